#pragma once
// Readers of the DDS built-in topics: the participants, publications
// (writers) and subscriptions (readers) of a domain, as the library
// discovers them. Each sample is copied out; `alive` is false when the
// sample announces that the entity left.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "entities.h"

namespace quorvel::dds {

enum class BuiltinTopicKind { Participant, Publication, Subscription };

using Guid = std::array<std::uint8_t, 16>;

struct BuiltinSample {
  BuiltinTopicKind kind;
  Guid key{};                  // the entity's GUID
  bool alive = true;           // false: the entity left (or was disposed)
  // Publications and subscriptions only:
  Guid participant_key{};
  std::uint64_t participant_instance_handle = 0;
  std::string topic_name;
  std::string type_name;
  // Reliability, durability and history, e.g. "reliable, transient_local,
  // keep_all"; empty for participants.
  std::string qos;
};

class BuiltinReader : public EntityBase {
 public:
  static std::shared_ptr<BuiltinReader> create(Participant participant, BuiltinTopicKind kind);
  BuiltinTopicKind kind() const { return kind_; }
  // Takes up to `max_samples` samples, oldest first, without waiting.
  std::vector<BuiltinSample> take(std::size_t max_samples);

 private:
  BuiltinReader(Participant participant, BuiltinTopicKind kind) : EntityBase(std::move(participant)), kind_(kind) {}
  BuiltinTopicKind kind_;
  LoanGuard loans_;
};

// The GUID as 32 lower-case hexadecimal digits.
std::string guid_text(const Guid& guid);

}  // namespace quorvel::dds
