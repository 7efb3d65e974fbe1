/*
 * Defines six constant QoS profiles, finds them by name, and turns one into a DDS QoS object. A
 * name lookup walks a table of pointers, so the profile it returns is the same object as the named
 * constant, not a copy. Conversion sets reliability, then history, then durability, and reads
 * nothing but the profile it is given.
 */
#include "qos.h"

#include <stdexcept>
#include <string>

namespace quorvel::dds {

namespace {
// In nanoseconds, the unit of max_blocking_ns, so 2 * SECOND lets a reliable write block for up to
// two seconds.
constexpr std::int64_t SECOND = 1000000000;
}

const QosProfile FAST_QOS{"fast", Reliability::BestEffort, 0, History::KeepLast, 1, Durability::Volatile};
const QosProfile RELIABLE_QOS{"reliable", Reliability::Reliable, SECOND, History::KeepLast, 10, Durability::Volatile};
const QosProfile META_QOS{"meta", Reliability::Reliable, SECOND, History::KeepLast, 1, Durability::TransientLocal};
const QosProfile CONTROL_QOS{"control", Reliability::Reliable, 2 * SECOND, History::KeepLast, 10,
                             Durability::TransientLocal};
const QosProfile EVENT_QOS{"event", Reliability::Reliable, SECOND, History::KeepAll, 0, Durability::Volatile};
const QosProfile SUBPROCESS_CMD_QOS{"subprocess_cmd", Reliability::Reliable, 2 * SECOND, History::KeepAll, 0,
                                    Durability::TransientLocal};

const std::array<const QosProfile*, 6>& qos_profiles() {
  static const std::array<const QosProfile*, 6> all{&FAST_QOS,    &RELIABLE_QOS, &META_QOS,
                                                    &CONTROL_QOS, &EVENT_QOS,    &SUBPROCESS_CMD_QOS};
  return all;
}

const QosProfile& qos_profile(std::string_view name) {
  for (const QosProfile* p : qos_profiles())
    if (name == p->name) return *p;
  throw std::invalid_argument("Unknown QoS profile: " + std::string(name));
}

dds_qos_t* make_dds_qos(const QosProfile& profile) {
  dds_qos_t* qos = dds_create_qos();
  if (profile.reliability == Reliability::Reliable)
    dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, profile.max_blocking_ns);
  else
    dds_qset_reliability(qos, DDS_RELIABILITY_BEST_EFFORT, 0);
  // Worked out once because two settings must agree on it: the history itself and the durability
  // service. CONTROL_QOS gives keep-last 10 to both, SUBPROCESS_CMD_QOS gives keep-all with depth
  // 0 to both.
  const dds_history_kind_t history =
      profile.history == History::KeepAll ? DDS_HISTORY_KEEP_ALL : DDS_HISTORY_KEEP_LAST;
  dds_qset_history(qos, history, profile.history == History::KeepAll ? 0 : profile.depth);
  if (profile.durability == Durability::TransientLocal) {
    dds_qset_durability(qos, DDS_DURABILITY_TRANSIENT_LOCAL);
    dds_qset_durability_service(qos, 0, history, profile.history == History::KeepAll ? 0 : profile.depth,
                                DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED);
  } else {
    dds_qset_durability(qos, DDS_DURABILITY_VOLATILE);
  }
  return qos;
}

}  // namespace quorvel::dds
