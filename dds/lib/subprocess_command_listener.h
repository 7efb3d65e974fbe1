#pragma once
// The child end of the subprocess command channel: a visualisation process
// (the dock window) listens on "/ctrl/" + its instance id for the numbered
// commands its parent's handle publishes, and polls from its UI timer.
//
// A poll never waits. It returns the commands waiting in the reader, in
// order, up to a bound per call. It obeys only records that carry proof of
// the key its parent gave it (command_payload.h), and checks that proof as
// the library delivers each record, before the record is stored: any other
// record is dropped there and only counted, so a stranger flooding the topic
// costs neither memory nor time on the owner's thread. Of the proven records
// it takes only numbers above the last one taken (a replayed record is
// dropped and counted as well). What the reader keeps is bounded
// (HISTORY_LIMIT): a parent that writes faster than the owner polls waits
// for room (reliable delivery) instead of growing this process. A record
// whose payload is not the JSON text of an object is dropped with a reason
// the caller can log; the commands after it still arrive. The parent keeps
// only its newest commands for a window that falls behind, so numbers that
// never came are such a reason too.
//
// The listener reads through the process's shared participant of its domain
// (shared_participant), so other code of the process, a plug-in's Python
// for one, opens that domain beside it; closing the listener lets go of its
// reader and topic, not of that participant.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "entities.h"

namespace quorvel::dds {

class SubprocessCommandListener {
 public:
  static constexpr std::size_t DEFAULT_MAX_PER_POLL = 64;
  // Proven commands the reader keeps until they are taken.
  static constexpr std::int32_t HISTORY_LIMIT = 4096;

  struct Command {
    std::int32_t seq;
    std::string command;
    nlohmann::ordered_json params;  // always an object; {} for an empty payload
  };

  // Joins `domain_id` (the default network configuration) and reads
  // "/ctrl/" + `instance_id` with the subprocess command profile, obeying
  // records signed with `key` (an empty key obeys none). Throws
  // std::invalid_argument for an instance id that is empty or holds
  // characters other than letters, digits and '_' (the DDS library refuses
  // other characters in topic names), and DdsError when the library refuses.
  SubprocessCommandListener(int domain_id, const std::string& instance_id, std::string key,
                            std::size_t max_per_poll = DEFAULT_MAX_PER_POLL);
  ~SubprocessCommandListener();
  SubprocessCommandListener(const SubprocessCommandListener&) = delete;
  SubprocessCommandListener& operator=(const SubprocessCommandListener&) = delete;

  // The accepted commands waiting now, oldest first, at most max_per_poll;
  // empty after close().
  std::vector<Command> poll_commands();
  // Why records of the parent were dropped (bad payloads) since the last
  // call; cleared.
  std::vector<std::string> take_dropped_reasons();
  // Records dropped because they carry no valid proof of the key, or repeat
  // a number already taken (replays); counted from the library's threads.
  std::uint64_t stranger_records() const;
  // The highest number taken from the parent; -1 before the first.
  std::int32_t last_seq() const;
  // Releases the reader and the topic; a second call does nothing.
  void close();
  bool is_closed() const;

  int domain_id() const { return domain_id_; }
  const std::string& instance_id() const { return instance_id_; }
  const std::string& topic_name() const { return topic_name_; }
  // The participant it reads through; none once closed.
  std::optional<Participant> participant() const;

 private:
  // What the check at delivery needs; the library's delivery threads read
  // it while the reader exists.
  struct Gate;
  static bool admit_record(const void* record, void* gate);

  int domain_id_;
  std::string instance_id_;
  std::string topic_name_;
  std::size_t max_per_poll_;
  std::shared_ptr<Gate> gate_;
  mutable std::mutex mutex_;
  std::optional<Participant> participant_;
  std::shared_ptr<Topic> topic_;
  std::shared_ptr<DataReader> reader_;
  std::vector<std::string> dropped_;
};

// True for a non-empty text of letters, digits and '_' only.
bool is_valid_instance_id(const std::string& instance_id);

}  // namespace quorvel::dds
