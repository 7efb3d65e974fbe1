#pragma once
// The discovery thread behind every live view of a DDS domain (the domain
// monitor and the dock window's network monitor tab).
//
// It joins one domain with a participant of its own, follows the built-in
// participant, publication and subscription topics, reads the channel
// descriptors on the "/meta/..." topics, reads each data topic live with the
// sample type its descriptor names, and hands out two kinds of items:
//
// - snapshots (the whole picture of the domain), after every pass in which
//   something changed and at least once a second; they coalesce, so a slow
//   consumer only ever finds the newest;
// - live samples, one per value read, in a queue of bounded length (the
//   oldest are dropped and counted into the next snapshot).
//
// Snapshot keys: "participants" (key -> {"key", "qos", "pub_topics",
// "sub_topics", "self" (true on the thread's own participant only)}), "topics" (data topic name -> {"topic_name", "publishers",
// "subscribers", "descriptor" (absent until known), "live_status" (absent
// while the topic is read live, else why it is not), "samples_received"
// (every sample that reached the thread's readers of the topic, since the
// first one was made; absent before)}), "throughput" (samples arrived a second, over all
// topics), "participant_count", "dropped_samples" (live samples dropped
// because the queue was full, since the thread started).
//
// Throughput counts what arrives on every data topic, not what a pass
// takes: a live reader keeps only the newest sample, and a pass takes at
// most a few from each; a topic without a live reader is counted by a reader
// of the type its writers announce. Publisher and subscriber counts (and a
// participant's topic lists) are of the endpoints that are there now: one
// that leaves the domain is forgotten, and so is a participant that leaves
// (its program ended, or its lease ran out). A topic that no other
// participant writes or reads any more goes after two seconds, with its
// readers and all that was kept of it. A topic's descriptor is the
// newest of a descriptor writer that is still there (the last one read
// when none is).
//
// A data topic gets its live reader only once its descriptor names a data
// type of the registry; a later descriptor naming another type replaces the
// reader. At most LIVE_READER_LIMIT topics are read live. Errors are never
// swallowed: each distinct error text goes once to the error sink (from the
// thread), and the thread goes on.
//
// `stop()` returns at once; `wait_stopped(limit)` waits a bounded time for the
// thread to end. The thread keeps what it uses alive by itself, so the object
// may go while the thread still finishes its pass.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bounded_queue.h"

namespace quorvel::dds {

struct LiveSample {
  std::string topic;             // the data topic's name
  nlohmann::json value;          // a number, a truth value or a text, as the topic's type holds it
  std::int64_t timestamp_ns = 0; // as the writer stamped the sample
  std::string quality;           // "GOOD", "UNCERTAIN", "BAD" or "OFFLINE"
};

using Snapshot = nlohmann::ordered_json;

class Pelvanor {
 public:
  static constexpr std::size_t SAMPLE_QUEUE_LIMIT = 10000;
  static constexpr std::size_t LIVE_READER_LIMIT = 256;
  using ErrorSink = std::function<void(const std::string&)>;

  // No DDS work and no thread yet. The rate is clamped to 1 .. 30 passes a
  // second. `on_error` is called from the thread, once per distinct text.
  Pelvanor(int domain_id, int refresh_rate_hz = 10, ErrorSink on_error = {},
           std::size_t sample_queue_limit = SAMPLE_QUEUE_LIMIT, std::size_t live_reader_limit = LIVE_READER_LIMIT);
  // Stops the thread and waits for it at most 2 s.
  ~Pelvanor();
  Pelvanor(const Pelvanor&) = delete;
  Pelvanor& operator=(const Pelvanor&) = delete;

  void start();
  // Asks the thread to end after its current pass; never waits. Safe before
  // start and more than once.
  void stop();
  // Waits up to `limit` for the thread to end; true when it has (or never ran).
  bool wait_stopped(std::chrono::milliseconds limit);
  bool is_running() const;
  // Why the thread could not join its domain (it then ended); none while it
  // runs or before it tried.
  std::optional<std::string> setup_error() const;

  int domain_id() const { return domain_id_; }
  int refresh_rate_hz() const { return refresh_rate_hz_; }

  BoundedQueue<Snapshot>& discovery_queue();
  BoundedQueue<LiveSample>& data_queue();

  // A clamped copy of a requested rate.
  static int clamp_rate(int refresh_rate_hz);

  struct State;

 private:
  int domain_id_;
  int refresh_rate_hz_;
  std::shared_ptr<State> state_;
  std::thread thread_;
  bool started_ = false;
};

// The text form of a DDS GUID in the usual hyphenated UUID layout
// (8-4-4-4-12 lower-case hexadecimal digits).
std::string guid_uuid_text(const std::array<std::uint8_t, 16>& guid);

}  // namespace quorvel::dds
