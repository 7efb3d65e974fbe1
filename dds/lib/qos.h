#pragma once
// The six QoS profiles of the data bus, by object and by name. Each sets
// reliability, history and durability; everything else keeps the library's
// default. Both ends of a topic must be made with the same profile.

#include <array>
#include <cstdint>
#include <string_view>

#include "dds/dds.h"

namespace quorvel::dds {

enum class Reliability { BestEffort, Reliable };
enum class History { KeepLast, KeepAll };
enum class Durability { Volatile, TransientLocal };

struct QosProfile {
  const char* name;               // "fast", "reliable", "meta", "control", "event", "subprocess_cmd"
  Reliability reliability;
  std::int64_t max_blocking_ns;   // reliable only; 0 for best effort
  History history;
  std::int32_t depth;             // keep last only; 0 for keep all
  Durability durability;
};

extern const QosProfile FAST_QOS;            // live values: newest value per topic id
extern const QosProfile RELIABLE_QOS;
extern const QosProfile META_QOS;            // channel descriptors: late readers get the last one
extern const QosProfile CONTROL_QOS;
extern const QosProfile EVENT_QOS;
extern const QosProfile SUBPROCESS_CMD_QOS;  // commands to a subprocess: every one, in order

// The six, in the order above.
const std::array<const QosProfile*, 6>& qos_profiles();
// The profile of that name; throws std::invalid_argument("Unknown QoS profile: <name>").
const QosProfile& qos_profile(std::string_view name);

// A new DDS QoS object for the profile; the caller deletes it (dds_delete_qos).
// A transient-local profile also keeps its history for late readers (the
// library's durability service otherwise keeps only the last sample of each
// instance for them).
dds_qos_t* make_dds_qos(const QosProfile& profile);

}  // namespace quorvel::dds
