/*
 * Reads DDS discovery data, the participants, publications and subscriptions of a domain, and
 * turns it into plain C++ values. A BuiltinReader is created for one kind of topic, and that kind
 * decides which C structure take casts the lent samples to. Keys, names and a short QoS text are
 * copied out, so the results can be used after the samples are gone.
 */
#include "builtin_topics.h"

#include <algorithm>
#include <cstring>

#include "errors.h"

namespace quorvel::dds {

namespace {

Guid to_guid(const dds_guid_t& g) {
  Guid out;
  std::memcpy(out.data(), g.v, out.size());
  return out;
}

// Adds only the policies that are set in the QoS, so the text can be shorter or empty. With all
// three set it reads, for example, "reliable, transient_local, keep_last 5".
std::string describe_qos(const dds_qos_t* qos) {
  if (!qos) return {};
  std::string text;
  dds_reliability_kind_t reliability;
  dds_duration_t blocking;
  if (dds_qget_reliability(qos, &reliability, &blocking))
    text += reliability == DDS_RELIABILITY_RELIABLE ? "reliable" : "best_effort";
  dds_durability_kind_t durability;
  if (dds_qget_durability(qos, &durability)) {
    static const char* names[] = {"volatile", "transient_local", "transient", "persistent"};
    if (!text.empty()) text += ", ";
    // The table follows the order of the DDS durability values, 0 to 3; the cap keeps a larger
    // value inside it.
    text += names[std::min<int>(durability, 3)];
  }
  dds_history_kind_t history;
  int32_t depth;
  if (dds_qget_history(qos, &history, &depth)) {
    if (!text.empty()) text += ", ";
    text += history == DDS_HISTORY_KEEP_ALL ? std::string("keep_all") : "keep_last " + std::to_string(depth);
  }
  return text;
}

dds_entity_t builtin_topic(BuiltinTopicKind kind) {
  switch (kind) {
    case BuiltinTopicKind::Participant: return DDS_BUILTIN_TOPIC_DCPSPARTICIPANT;
    case BuiltinTopicKind::Publication: return DDS_BUILTIN_TOPIC_DCPSPUBLICATION;
    case BuiltinTopicKind::Subscription: return DDS_BUILTIN_TOPIC_DCPSSUBSCRIPTION;
  }
  return DDS_BUILTIN_TOPIC_DCPSPARTICIPANT;
}

}  // namespace

// Writes two lower-case digits per byte, high half first: 0x3f becomes "3f" and 0x05 becomes "05",
// so equal keys give equal text of fixed length.
std::string guid_text(const Guid& guid) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : guid) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::shared_ptr<BuiltinReader> BuiltinReader::create(Participant participant, BuiltinTopicKind kind) {
  std::shared_ptr<BuiltinReader> reader(new BuiltinReader(participant, kind));
  // Lives until the function returns, so the handle from handle_held is used, and the new reader
  // adopted, under the hold.
  auto hold = participant.core()->hold();
  reader->adopt(check_retcode(
      dds_create_reader(participant.core()->handle_held(), builtin_topic(kind), nullptr, nullptr),
      "Could not create a reader of a built-in topic"));
  return reader;
}

std::vector<BuiltinSample> BuiltinReader::take(std::size_t max_samples) {
  std::vector<BuiltinSample> out;
  if (max_samples == 0) return out;
  const dds_entity_t reader = handle();
  auto hold = participant().core()->hold();
  LentSamples lent(reader, loans_, max_samples, true);
  for (int i = 0; i < lent.count(); ++i) {
    const dds_sample_info_t& info = lent.info(i);
    BuiltinSample s;
    s.kind = kind_;
    // A sample without valid data reports a change of instance state, such as a participant that
    // left. It is still returned, with alive false, so the caller can remove the entry by its key.
    s.alive = info.valid_data && info.instance_state == DDS_ALIVE_INSTANCE_STATE;
    if (kind_ == BuiltinTopicKind::Participant) {
      // The cast is right only because kind_ also chose the topic in create; a new kind needs both
      // places changed.
      const auto* p = static_cast<const dds_builtintopic_participant_t*>(lent.data(i));
      s.key = to_guid(p->key);
    } else {
      const auto* e = static_cast<const dds_builtintopic_endpoint_t*>(lent.data(i));
      s.key = to_guid(e->key);
      s.participant_key = to_guid(e->participant_key);
      s.participant_instance_handle = e->participant_instance_handle;
      // Without valid data only the key can be relied on, so names and QoS stay empty.
      if (info.valid_data) {
        // Building a std::string from a null pointer is undefined, hence the fallback to an empty
        // name.
        s.topic_name = e->topic_name ? e->topic_name : "";
        s.type_name = e->type_name ? e->type_name : "";
        s.qos = describe_qos(e->qos);
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace quorvel::dds
