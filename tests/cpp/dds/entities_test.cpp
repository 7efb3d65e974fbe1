// Participants, topics, writers, readers and wait sets in one process.

#include <gtest/gtest.h>

#include <thread>

#include "dds_test_support.h"
#include "lib/builtin_topics.h"
#include "lib/entities.h"
#include "lib/errors.h"

namespace quorvel::dds {
namespace {

using testing::claim_domain;
using testing::wait_until;

// Timestamp and quality are fixed, so samples of one topic differ by value alone, and the tests
// tell by it which write they got.
Sample float_sample(const std::string& topic, double value) {
  Sample s(*sample_type_for("float64"));
  s.set_string("topic_id", topic);
  s.set_int("timestamp_ns", 5);
  s.set_float("value", value);
  s.set_int("quality", QUALITY_UNCERTAIN);
  return s;
}

TEST(Entities, WrittenSamplesAreTakenInOrderAndTimedTakesWait) {
  // claim_domain also puts the loopback configuration in place, so it has to run before the
  // participant is opened.
  Participant p = Participant::open(claim_domain());
  auto topic = Topic::create(p, "/e/x", *sample_type_for("float64"), &EVENT_QOS);
  auto reader = DataReader::create(topic);
  auto writer = DataWriter::create(topic);
  // Matching happens in the background after both ends exist; the writes below count on the reader
  // being known to the writer.
  ASSERT_TRUE(wait_until([&] { return writer->matched_readers() == 1; }));
  // Without a time-out, finding nothing is an empty result and not an error.
  EXPECT_TRUE(reader->take(10).empty());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(reader->take(10, 200'000'000).empty());
  // The wait asked for is 200 ms; the bound of 150 leaves room for timer inaccuracy and still
  // rules out an immediate return.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
  for (int i = 0; i < 5; ++i) writer->write(float_sample("/e/x", i));
  // Five samples with the values 0 to 4 were written. This take stops at its maximum of 3 and
  // removes them, so the next one finds 3 and 4, and got[1] holds 4.0.
  std::vector<TakenSample> got = reader->take(3, 5'000'000'000);
  ASSERT_EQ(got.size(), 3u);
  got = reader->take(10);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].sample.get_float("value"), 4.0);
  EXPECT_EQ(got[1].sample.get_int("quality"), QUALITY_UNCERTAIN);
  EXPECT_TRUE(got[1].info.valid_data);
  EXPECT_NE(got[1].info.publication_handle, 0u);
  // A sample of another type than the topic's is refused as a bad argument, not reported as a DDS
  // error.
  EXPECT_THROW(writer->write(Sample(*sample_type_for("int32"))), std::invalid_argument);
}

// A reader that keeps one sample and never takes it: a writer runs out of
// room and says which limit and which readers. (A writer that keeps the
// newest only never waits for a reader of another process that stops:
// test_dds_command_channel.py.)
TEST(Entities, AWriteThatFindsNoRoomSaysWhichLimitAndWhichReaders) {
  Participant p = Participant::open(claim_domain());
  auto topic = Topic::create(p, "/e/full", *sample_type_for("float64"), &EVENT_QOS);
  auto stalled = DataReader::create(topic, nullptr, std::nullopt, nullptr, ReaderLimits{1, 1});
  auto every = DataWriter::create(topic);
  ASSERT_TRUE(wait_until([&] { return every->matched_readers() == 1; }));
  std::string why;
  try {
    // The write that throws ends the loop. The count is only a bound: if no write ever failed, why
    // would stay empty and the comparison below would fail instead of the test running on forever.
    for (int i = 0; i < 100000 && why.empty(); ++i) every->write(float_sample("/e/full", i));
  } catch (const DdsError& e) {
    why = e.what();
    EXPECT_EQ(e.retcode(), DDS_RETCODE_TIMEOUT);
  }
  // The stalled reader belongs to this same participant, so the guid named in the message is p's
  // own.
  EXPECT_EQ(why, "Could not write to /e/full: Timeout: the writer keeps what it wrote until every matched reader "
                 "has it, and one of them took nothing for 1000 ms (the event profile's blocking time); 1 reader is "
                 "matched, of the participants " + guid_text(p.guid()));
}

TEST(Entities, WaitSetsReportTheTriggeredConditionOnly) {
  Participant p = Participant::open(claim_domain());
  auto a = Topic::create(p, "/e/a", *sample_type_for("float64"), &RELIABLE_QOS);
  auto b = Topic::create(p, "/e/b", *sample_type_for("float64"), &RELIABLE_QOS);
  auto ra = DataReader::create(a);
  auto rb = DataReader::create(b);
  // Both conditions ask for samples not yet read, of living instances, whatever their view state.
  const std::uint32_t mask = SAMPLE_STATE_NOT_READ | VIEW_STATE_ANY | INSTANCE_STATE_ALIVE;
  auto ca = ReadCondition::create(ra, mask);
  auto cb = ReadCondition::create(rb, mask);
  auto ws = WaitSet::create(p);
  ws->attach(ca);
  ws->attach(cb);
  EXPECT_THROW(ws->attach(ca), DdsError);
  // A wait that times out returns an empty list; this also shows that neither condition is
  // triggered before a write.
  EXPECT_TRUE(ws->wait(50'000'000).empty());
  auto wb = DataWriter::create(b);
  ASSERT_TRUE(wait_until([&] { return wb->matched_readers() == 1; }));
  wb->write(float_sample("/e/b", 1));
  const auto triggered = ws->wait(5'000'000'000);
  ASSERT_EQ(triggered.size(), 1u);
  EXPECT_EQ(triggered[0], cb);
  ws->detach(cb);
  EXPECT_THROW(ws->detach(cb), DdsError);
  // The sample on /e/b was never taken, so cb's condition still holds; the wait stays empty
  // because cb is detached, not because the data is gone.
  EXPECT_TRUE(ws->wait(50'000'000).empty());
}

TEST(Entities, ClosingTheParticipantEndsEveryUseAndWakesWaiters) {
  Participant p = Participant::open(claim_domain());
  auto topic = Topic::create(p, "/e/close", *sample_type_for("float64"), &RELIABLE_QOS);
  auto reader = DataReader::create(topic);
  auto writer = DataWriter::create(topic);
  // Carries the exception out of the thread, since one that escaped the thread's function would
  // end the whole program. It is read only after join, so the two threads never touch it at once.
  std::exception_ptr waited;
  std::thread waiter([&] {
    try {
      // The 20 s time-out lies far above the 5 s allowed below, so an early end can only come from
      // the close.
      reader->take(1, 20'000'000'000);
    } catch (...) {
      waited = std::current_exception();
    }
  });
  // Gives the waiter time to get into its take; nothing signals that it has.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto started = std::chrono::steady_clock::now();
  Participant(p).close();  // any holder may close it for all
  waiter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(p.is_closed());
  EXPECT_THROW(writer->write(float_sample("/e/close", 1)), ClosedError);
  EXPECT_THROW(reader->take(1), ClosedError);
  EXPECT_THROW(Topic::create(p, "/e/other", *sample_type_for("float64")), ClosedError);
  EXPECT_THROW(BuiltinReader::create(p, BuiltinTopicKind::Participant), ClosedError);
  // Closing a second time must do no harm.
  p.close();
  ASSERT_TRUE(waited);  // the wait ended with the close, not by its time-out
  EXPECT_THROW(std::rethrow_exception(waited), DdsError);
}

TEST(Entities, TheLastHolderDeletesTheParticipant) {
  const int domain = claim_domain();
  std::shared_ptr<DataWriter> writer;
  // A weak pointer watches the core without holding it, so the test doesn't itself prolong the
  // life it measures.
  std::weak_ptr<ParticipantCore> core;
  {
    Participant p = Participant::open(domain);
    core = p.core();
    writer = DataWriter::create(Topic::create(p, "/e/held", *sample_type_for("float64")));
  }
  EXPECT_FALSE(core.expired());  // the writer holds it
  // The participant and topic variables are gone by now, yet writing still works through what the
  // writer holds.
  writer->write(float_sample("/e/held", 1));
  writer.reset();
  EXPECT_TRUE(core.expired());
}

TEST(Entities, SharedParticipantsAreOnePerDomainAndInterface) {
  const int domain = claim_domain();
  Participant a = shared_participant(domain);
  EXPECT_EQ(shared_participant(domain), a);
  EXPECT_THROW(shared_participant(domain, "lo"), DdsError);  // one configuration per domain and process
  a.close();
  // A closed shared participant is not handed out again: the same call now makes a new one, which
  // differs from a.
  Participant b = shared_participant(domain);
  EXPECT_FALSE(b == a);
  close_shared_participants();
  EXPECT_TRUE(b.is_closed());
}

TEST(Entities, InterfacesAreCheckedAndEscaped) {
  EXPECT_THROW(configuration_for(std::string("no-such-if")), std::invalid_argument);
  try {
    // The name would close the attribute and add an element if it went into the XML as it stands.
    // It is refused as unknown, and the message repeats it unescaped.
    configuration_for(std::string("lo\"/><Evil/>"));
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unknown network interface: lo\"/><Evil/>");
  }
  EXPECT_EQ(configuration_for(std::string("lo")),
            "<CycloneDDS><Domain><General><Interfaces><NetworkInterface name=\"lo\" /></Interfaces></General>"
            "</Domain></CycloneDDS>");
  // Each character is escaped once: the ampersands that the other replacements bring in are not
  // escaped again, or < would end as &amp;lt;.
  EXPECT_EQ(xml_escape("a&<>\"'b"), "a&amp;&lt;&gt;&quot;&apos;b");
  // claim_domain hands out 1 to 230, so 231 is the first id past the tests' range; it and -1 are
  // refused as bad arguments.
  EXPECT_THROW(Participant::open(231), std::invalid_argument);
  EXPECT_THROW(Participant::open(-1), std::invalid_argument);
}

}  // namespace
}  // namespace quorvel::dds
