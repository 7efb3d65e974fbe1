// The command listener against writers in the same process (the Python
// tests put the writer in a process of its own): the parent signs with the
// window's token, strangers do not or cannot.

#include <gtest/gtest.h>

#include "dds_test_support.h"
#include "lib/command_payload.h"
#include "lib/entities.h"
#include "lib/subprocess_command_listener.h"

namespace quorvel::dds {
namespace {

using testing::claim_domain;
using testing::wait_until;

const std::string TOKEN = "4f1c0a5e9b2d7c3e8a6f1b0d2c9e7a5b4f1c0a5e9b2d7c3e8a6f1b0d2c9e7a5b";

// A writer on a window's control topic; with a key, it signs as the handle does.
struct Sender {
  Sender(Participant p, const std::string& instance, std::string key = TOKEN)
      : instance(instance), key(std::move(key)),
        writer(DataWriter::create(
            Topic::create(p, "/ctrl/" + instance, *find_record_type("SubprocessCommand"), &SUBPROCESS_CMD_QOS))) {}
  void send(std::int32_t seq, const std::string& command, const std::string& payload) {
    send_raw(seq, command, key.empty() ? payload : sign_command_payload(key, instance, seq, command, payload));
  }
  void send_raw(std::int32_t seq, const std::string& command, const std::string& payload) {
    Sample s(*find_record_type("SubprocessCommand"));
    s.set_string("instance_id", instance);
    s.set_int("seq", seq);
    s.set_string("command", command);
    s.set_string("payload", payload);
    writer->write(s);
  }
  std::string instance;
  std::string key;
  std::shared_ptr<DataWriter> writer;
};

std::vector<SubprocessCommandListener::Command> poll_until(SubprocessCommandListener& l, std::size_t count) {
  std::vector<SubprocessCommandListener::Command> got;
  wait_until([&] {
    for (auto& c : l.poll_commands()) got.push_back(std::move(c));
    return got.size() >= count;
  });
  return got;
}

TEST(SubprocessCommandListener, TakesTheParentsCommandsInOrderBoundedPerPoll) {
  const int domain = claim_domain();
  Sender parent(Participant::open(domain), "dock_a");
  for (int seq = 1; seq <= 10; ++seq) parent.send(seq, "update", "{\"n\": " + std::to_string(seq) + "}");
  SubprocessCommandListener listener(domain, "dock_a", TOKEN, 4);  // joins late
  std::vector<SubprocessCommandListener::Command> got;
  ASSERT_TRUE(wait_until([&] {
    auto batch = listener.poll_commands();
    EXPECT_LE(batch.size(), 4u);
    for (auto& c : batch) got.push_back(std::move(c));
    return got.size() >= 10;
  }));
  ASSERT_EQ(got.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(got[i].seq, i + 1);
    EXPECT_EQ(got[i].params, nlohmann::ordered_json({{"n", i + 1}}));
  }
  parent.send(10, "update", "{}");  // a repeat
  parent.send(3, "update", "{}");   // an older number
  parent.send(15, "ping", "{}");
  const auto next = poll_until(listener, 1);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].seq, 15);
  EXPECT_EQ(next[0].params, nlohmann::ordered_json::object());
  EXPECT_EQ(listener.last_seq(), 15);
  EXPECT_EQ(listener.stranger_records(), 2u);
}

// A stranger that speaks first, with the highest number, cannot take the
// window over nor silence its parent; its records are only counted.
TEST(SubprocessCommandListener, ObeysOnlyTheTokenAndCountsStrangers) {
  const int domain = claim_domain();
  Participant p = Participant::open(domain);
  SubprocessCommandListener listener(domain, "dock_b", TOKEN);
  Sender stranger(p, "dock_b", "");
  Sender guesser(p, "dock_b", std::string(64, '0'));
  ASSERT_TRUE(wait_until([&] {
    return stranger.writer->matched_readers() == 1 && guesser.writer->matched_readers() == 1;
  }));
  stranger.send(2147483647, "shutdown", "{}");
  stranger.send(1, "create_tab", "{\"tab_id\": \"evil\"}");
  guesser.send(2147483647, "shutdown", "{}");
  // A signed record of the parent, replayed under another command or number.
  const std::string signed_close = sign_command_payload(TOKEN, "dock_b", 7, "close_tab", "{\"tab_id\": \"g1\"}");
  stranger.send_raw(7, "shutdown", signed_close);
  stranger.send_raw(2147483647, "close_tab", signed_close);
  ASSERT_TRUE(wait_until([&] {
    EXPECT_TRUE(listener.poll_commands().empty());
    return listener.stranger_records() == 5;
  }));
  EXPECT_EQ(listener.last_seq(), -1);
  EXPECT_TRUE(listener.take_dropped_reasons().empty());

  Sender parent(p, "dock_b");
  ASSERT_TRUE(wait_until([&] { return parent.writer->matched_readers() == 1; }));
  parent.send(1, "create_tab", "{\"tab_id\": \"g1\"}");
  parent.send(2, "close_tab", "{\"tab_id\": \"g1\"}");
  const auto got = poll_until(listener, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].command, "create_tab");
  EXPECT_EQ(got[0].params, nlohmann::ordered_json({{"tab_id", "g1"}}));  // the proof is not handed on
  EXPECT_EQ(got[1].command, "close_tab");
  // The parent's own records, replayed by the stranger, are not obeyed again.
  const std::string signed_create = sign_command_payload(TOKEN, "dock_b", 1, "create_tab", "{\"tab_id\": \"g1\"}");
  stranger.send_raw(1, "create_tab", signed_create);
  parent.send(3, "ping", "{}");
  const auto after = poll_until(listener, 1);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].command, "ping");
  EXPECT_EQ(listener.stranger_records(), 6u);
  EXPECT_TRUE(listener.take_dropped_reasons().empty());
}

// Records that carry no proof are dropped as they arrive, never queued: a
// flood of them leaves the parent's command the first one a poll finds.
TEST(SubprocessCommandListener, AFloodOfStrangersNeverReachesTheQueue) {
  const int domain = claim_domain();
  Participant p = Participant::open(domain);
  SubprocessCommandListener listener(domain, "dock_f", TOKEN, 4);
  Sender stranger(p, "dock_f", std::string(64, '1'));
  Sender parent(p, "dock_f");
  ASSERT_TRUE(wait_until([&] {
    return stranger.writer->matched_readers() == 1 && parent.writer->matched_readers() == 1;
  }));
  constexpr int FLOOD = 20000;
  for (int i = 1; i <= FLOOD; ++i) stranger.send(i, "update", "{\"tab_id\": \"g1\", \"n\": " + std::to_string(i) + "}");
  parent.send(1, "ping", "{}");
  // Counted as they arrive, with no poll taking them.
  ASSERT_TRUE(wait_until([&] { return listener.stranger_records() == std::uint64_t(FLOOD); }, 60000));
  std::vector<SubprocessCommandListener::Command> got;
  ASSERT_TRUE(wait_until([&] {
    got = listener.poll_commands();
    return !got.empty();
  }));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].command, "ping");
  EXPECT_EQ(listener.last_seq(), 1);
}

TEST(SubprocessCommandListener, DropsBadPayloadsOfTheParentWithoutLosingTheNext) {
  const int domain = claim_domain();
  Sender parent(Participant::open(domain), "dock_c");
  SubprocessCommandListener listener(domain, "dock_c", TOKEN);
  ASSERT_TRUE(wait_until([&] { return parent.writer->matched_readers() == 1; }));
  parent.send_raw(1, "update", sign_command_payload(TOKEN, "dock_c", 1, "update", "{not json}"));
  parent.send_raw(2, "update", sign_command_payload(TOKEN, "dock_c", 2, "update", "{\"a\": [1, 2]]}"));
  parent.send(3, "update", "{\"tab_id\": \"g1\", \"v\": NaN}");
  const auto got = poll_until(listener, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].seq, 3);
  EXPECT_TRUE(std::isnan(got[0].params["v"].get<double>()));
  const auto reasons = listener.take_dropped_reasons();
  ASSERT_EQ(reasons.size(), 2u);
  EXPECT_EQ(reasons[0].rfind("command 1 (update) dropped: payload not JSON", 0), 0u) << reasons[0];
  EXPECT_EQ(reasons[1].rfind("command 2 (update) dropped: payload not JSON", 0), 0u) << reasons[1];
  EXPECT_EQ(listener.last_seq(), 3);
  listener.close();
  listener.close();
  EXPECT_TRUE(listener.poll_commands().empty());
}

// The parent keeps only its newest commands for a window that falls behind:
// the numbers that never came are said.
TEST(SubprocessCommandListener, SaysWhichCommandsOfTheParentNeverCame) {
  const int domain = claim_domain();
  Sender parent(Participant::open(domain), "dock_g");
  SubprocessCommandListener listener(domain, "dock_g", TOKEN);
  ASSERT_TRUE(wait_until([&] { return parent.writer->matched_readers() == 1; }));
  for (int seq : {2, 3, 6, 8, 9}) parent.send(seq, "update", "{}");
  const auto got = poll_until(listener, 5);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(listener.take_dropped_reasons(),
            (std::vector<std::string>{"command 1 of the parent never came", "commands 4 to 5 of the parent never came",
                                      "command 7 of the parent never came"}));
}

TEST(SubprocessCommandListener, WithoutATokenObeysNothing) {
  const int domain = claim_domain();
  Sender parent(Participant::open(domain), "dock_d");
  SubprocessCommandListener listener(domain, "dock_d", "");
  ASSERT_TRUE(wait_until([&] { return parent.writer->matched_readers() == 1; }));
  parent.send(1, "shutdown", "{}");
  parent.send(2, "ping", "{}");
  ASSERT_TRUE(wait_until([&] {
    EXPECT_TRUE(listener.poll_commands().empty());
    return listener.stranger_records() == 2;
  }));
  EXPECT_EQ(listener.last_seq(), -1);
  EXPECT_TRUE(listener.take_dropped_reasons().empty());
}

// The listener reads through the process's shared participant of its
// domain, and closing it leaves that participant to the others.
TEST(SubprocessCommandListener, SharesTheProcesssParticipantOfItsDomain) {
  const int domain = claim_domain();
  SubprocessCommandListener listener(domain, "dock_e", TOKEN);
  Participant shared = shared_participant(domain);
  ASSERT_TRUE(listener.participant().has_value());
  EXPECT_TRUE(*listener.participant() == shared);
  listener.close();
  EXPECT_FALSE(listener.participant().has_value());
  EXPECT_FALSE(shared.is_closed());
  EXPECT_TRUE(shared_participant(domain) == shared);
}

TEST(SubprocessCommandListener, RefusesInstanceIdsThatWouldReshapeTheTopic) {
  const int domain = claim_domain();
  for (const char* bad : {"", "dock/0", "dock 0", "dock-0", "dock_\xc3\xa9", "a*"}) {
    try {
      SubprocessCommandListener refused(domain, bad, TOKEN);
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid instance id '" + std::string(bad) +
                                           "': only letters, digits and '_' are allowed");
    }
  }
  SubprocessCommandListener ok(domain, "dock_0A", TOKEN);
  EXPECT_EQ(ok.topic_name(), "/ctrl/dock_0A");
}

}  // namespace
}  // namespace quorvel::dds
