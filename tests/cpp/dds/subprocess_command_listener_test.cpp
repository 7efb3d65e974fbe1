// The command listener against a writer in the same process (the Python
// tests put the writer in a process of its own).

#include <gtest/gtest.h>

#include "dds_test_support.h"
#include "lib/entities.h"
#include "lib/subprocess_command_listener.h"

namespace quorvel::dds {
namespace {

using testing::claim_domain;
using testing::wait_until;

struct Sender {
  Sender(Participant p, const std::string& instance)
      : instance(instance),
        writer(DataWriter::create(
            Topic::create(p, "/ctrl/" + instance, *find_record_type("SubprocessCommand"), &SUBPROCESS_CMD_QOS))) {}
  void send(std::int32_t seq, const std::string& command, const std::string& payload) {
    Sample s(*find_record_type("SubprocessCommand"));
    s.set_string("instance_id", instance);
    s.set_int("seq", seq);
    s.set_string("command", command);
    s.set_string("payload", payload);
    writer->write(s);
  }
  std::string instance;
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
  SubprocessCommandListener listener(domain, "dock_a", 4);  // joins late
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
  parent.send(15, "ping", "");
  const auto next = poll_until(listener, 1);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].seq, 15);
  EXPECT_EQ(next[0].params, nlohmann::ordered_json::object());
  EXPECT_EQ(listener.last_seq(), 15);
}

TEST(SubprocessCommandListener, DropsStrangersAndBadPayloadsWithoutLosingTheNext) {
  const int domain = claim_domain();
  Participant p = Participant::open(domain);
  Sender parent(p, "dock_b");
  SubprocessCommandListener listener(domain, "dock_b");
  ASSERT_TRUE(wait_until([&] { return parent.writer->matched_readers() == 1; }));
  parent.send(1, "create_tab", "{\"tab_id\": \"g1\"}");
  ASSERT_EQ(poll_until(listener, 1).size(), 1u);
  Sender stranger(p, "dock_b");
  ASSERT_TRUE(wait_until([&] { return stranger.writer->matched_readers() == 1; }));
  stranger.send(2147483647, "shutdown", "{}");
  stranger.send(2147483647, "update", "garbage");
  parent.send(2, "update", "not json");
  parent.send(3, "update", "[1, 2]");
  parent.send(4, "update", "{\"tab_id\": \"g1\", \"v\": NaN}");
  const auto got = poll_until(listener, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].seq, 4);
  EXPECT_TRUE(std::isnan(got[0].params["v"].get<double>()));
  EXPECT_TRUE(wait_until([&] { return listener.stranger_records() == 2; }));
  const auto reasons = listener.take_dropped_reasons();
  ASSERT_EQ(reasons.size(), 2u);
  EXPECT_EQ(reasons[0].rfind("command 2 (update) dropped: payload not JSON", 0), 0u) << reasons[0];
  EXPECT_EQ(reasons[1], "command 3 (update) dropped: payload is not a JSON object");
  EXPECT_TRUE(listener.take_dropped_reasons().empty());
  listener.close();
  listener.close();
  EXPECT_TRUE(listener.poll_commands().empty());
}

TEST(SubprocessCommandListener, RefusesInstanceIdsThatWouldReshapeTheTopic) {
  const int domain = claim_domain();
  for (const char* bad : {"", "dock/0", "dock 0", "dock-0", "dock_\xc3\xa9", "a*"})
    EXPECT_THROW(SubprocessCommandListener(domain, bad), std::invalid_argument) << bad;
  SubprocessCommandListener ok(domain, "dock_0A");
  EXPECT_EQ(ok.topic_name(), "/ctrl/dock_0A");
}

}  // namespace
}  // namespace quorvel::dds
