/*
 * Builds one static table that describes the bus's C structs field by field, and answers lookups
 * in it by record name, data-type name or position. The macros turn each struct into a RecordType
 * with its descriptor, size and field offsets, so generic code can reach a member through its
 * offset and kind. The table is built on first use and is not changed afterwards, so the pointers
 * that the lookups return stay valid while the program runs and can be compared by address. The
 * last functions translate kinds, quality codes and DDS return codes into sizes, names and
 * exceptions.
 */
#include "bus_types.h"

#include <cstring>

#include "errors.h"
#include "quorvel_bus.h"

namespace quorvel::dds {

namespace {

constexpr FieldKind NONE = FieldKind::String;  // element kind of non-sequence fields

// The member's name is used both as text and in offsetof, so the name a caller looks up and the
// place it reads cannot drift apart; a member that the struct lacks fails to compile.
#define QV_FIELD(type, member, kind) \
  FieldInfo{#member, FieldKind::kind, NONE, offsetof(quorvel_##type, member), false, false}
// A key is described as a String, so a struct whose key has another type cannot use this macro.
#define QV_KEY(type, member) FieldInfo{#member, FieldKind::String, NONE, offsetof(quorvel_##type, member), true, false}
// The second kind is the type of the sequence's elements; the first says only that the field is a
// sequence.
#define QV_SEQ(type, member, element) \
  FieldInfo{#member, FieldKind::Sequence, FieldKind::element, offsetof(quorvel_##type, member), false, false}

// Expands to a whole RecordType from a prefix: Float64 gives the name "Float64Sample", the struct
// quorvel_Float64Sample and its descriptor. The last argument is the kind of the value member and
// has to agree with that member's C type, because nothing here checks it.
#define QV_SAMPLE(prefix, data_name, kind)                                                              \
  RecordType {                                                                                          \
    #prefix "Sample", RecordKind::Sample, data_name, &quorvel_##prefix##Sample_desc,                    \
        sizeof(quorvel_##prefix##Sample), {                                                             \
      QV_KEY(prefix##Sample, topic_id), QV_FIELD(prefix##Sample, timestamp_ns, Int64),                  \
          QV_FIELD(prefix##Sample, value, kind), QV_FIELD(prefix##Sample, quality, Quality)             \
    }                                                                                                   \
  }

// As for samples, but the timestamps and values are sequences, and there is one batch_seq for the
// whole record.
#define QV_BATCH(prefix, data_name, kind)                                                               \
  RecordType {                                                                                          \
    #prefix "Batch", RecordKind::Batch, data_name, &quorvel_##prefix##Batch_desc,                       \
        sizeof(quorvel_##prefix##Batch), {                                                              \
      QV_KEY(prefix##Batch, topic_id), QV_FIELD(prefix##Batch, batch_seq, Int32),                       \
          QV_SEQ(prefix##Batch, timestamps_ns, Int64), QV_SEQ(prefix##Batch, values, kind)              \
    }                                                                                                   \
  }

// Initialisation of a local static is thread-safe, so the first callers may come from several
// threads. Callers get a const reference and keep addresses of its elements; growing the vector
// after it is returned would invalidate them.
const std::vector<RecordType>& table() {
  static const std::vector<RecordType> records = [] {
    std::vector<RecordType> r{
        QV_SAMPLE(Float64, "float64", Float64), QV_SAMPLE(Float32, "float32", Float32),
        QV_SAMPLE(Int64, "int64", Int64),       QV_SAMPLE(Int32, "int32", Int32),
        QV_SAMPLE(Int16, "int16", Int16),       QV_SAMPLE(Int8, "int8", Int8),
        QV_SAMPLE(Uint64, "uint64", Uint64),    QV_SAMPLE(Uint32, "uint32", Uint32),
        QV_SAMPLE(Uint16, "uint16", Uint16),    QV_SAMPLE(Uint8, "uint8", Uint8),
        QV_SAMPLE(Bool, "bool", Bool),          QV_SAMPLE(String, "string", String),
        QV_BATCH(Float64, "float64", Float64),  QV_BATCH(Float32, "float32", Float32),
        QV_BATCH(Int64, "int64", Int64),        QV_BATCH(Int32, "int32", Int32),
        QV_BATCH(Int16, "int16", Int16),        QV_BATCH(Int8, "int8", Int8),
        QV_BATCH(Uint64, "uint64", Uint64),     QV_BATCH(Uint32, "uint32", Uint32),
        QV_BATCH(Uint16, "uint16", Uint16),     QV_BATCH(Uint8, "uint8", Uint8),
    };
    // The data type is nullptr because this record does not belong to one channel data type;
    // find_by_data_type skips such entries.
    r.push_back(RecordType{"ChannelDescriptor",
                           RecordKind::ChannelDescriptor,
                           nullptr,
                           &quorvel_ChannelDescriptor_desc,
                           sizeof(quorvel_ChannelDescriptor),
                           {QV_KEY(ChannelDescriptor, topic_id), QV_FIELD(ChannelDescriptor, name, String),
                            QV_FIELD(ChannelDescriptor, channel_name, String),
                            QV_FIELD(ChannelDescriptor, category, String),
                            QV_FIELD(ChannelDescriptor, module_type, String),
                            QV_FIELD(ChannelDescriptor, device_type, String),
                            QV_FIELD(ChannelDescriptor, device_id, String), QV_FIELD(ChannelDescriptor, unit, String),
                            QV_FIELD(ChannelDescriptor, range_min, Float64),
                            QV_FIELD(ChannelDescriptor, range_max, Float64),
                            QV_FIELD(ChannelDescriptor, data_type, String),
                            QV_FIELD(ChannelDescriptor, sample_rate_hz, Float64),
                            QV_FIELD(ChannelDescriptor, group, String),
                            QV_FIELD(ChannelDescriptor, direction, String),
                            QV_FIELD(ChannelDescriptor, config_json, String)}});
    // Positions count from 0 in the list above: 13 is direction and 14 is config_json. A field
    // inserted before them shifts both numbers, and these lines must run before the next
    // push_back, while back() is still the ChannelDescriptor.
    r.back().fields[13].has_default = true;
    r.back().fields[14].has_default = true;
    r.push_back(RecordType{"ControlCommand",
                           RecordKind::ControlCommand,
                           nullptr,
                           &quorvel_ControlCommand_desc,
                           sizeof(quorvel_ControlCommand),
                           {QV_KEY(ControlCommand, topic_id), QV_FIELD(ControlCommand, timestamp_ns, Int64),
                            QV_FIELD(ControlCommand, command, String), QV_FIELD(ControlCommand, payload, String)}});
    // Keyed by instance_id rather than topic_id, so DDS keeps a separate instance for each
    // instance_id.
    r.push_back(RecordType{"SubprocessCommand",
                           RecordKind::SubprocessCommand,
                           nullptr,
                           &quorvel_SubprocessCommand_desc,
                           sizeof(quorvel_SubprocessCommand),
                           {QV_KEY(SubprocessCommand, instance_id), QV_FIELD(SubprocessCommand, seq, Int32),
                            QV_FIELD(SubprocessCommand, command, String),
                            QV_FIELD(SubprocessCommand, payload, String)}});
    // No field is a key, so all samples of a topic of this type belong to a single DDS instance.
    r.push_back(RecordType{"LoggerStatus",
                           RecordKind::LoggerStatus,
                           nullptr,
                           &quorvel_LoggerStatus_desc,
                           sizeof(quorvel_LoggerStatus),
                           {QV_FIELD(LoggerStatus, state, String), QV_FIELD(LoggerStatus, channel_stats_json, String)}});
    return r;
  }();
  return records;
}

}  // namespace

// A linear search with exact comparison. The pointer refers into this record's own field vector,
// so it lasts only as long as the record does.
const FieldInfo* RecordType::field(std::string_view field_name) const {
  for (const FieldInfo& f : fields)
    if (field_name == f.name) return &f;
  return nullptr;
}

// The empty view from the default branch lets a caller detect an unknown code, such as 4 or -1,
// without an exception.
std::string_view quality_name(int code) {
  switch (code) {
    case QUALITY_GOOD: return "GOOD";
    case QUALITY_UNCERTAIN: return "UNCERTAIN";
    case QUALITY_BAD: return "BAD";
    case QUALITY_OFFLINE: return "OFFLINE";
    default: return {};
  }
}

// Holds addresses of table()'s elements, not copies, so an entry here is the same object that
// find_record_type returns for its name.
const std::vector<const RecordType*>& record_types() {
  static const std::vector<const RecordType*> all = [] {
    std::vector<const RecordType*> v;
    for (const RecordType& r : table()) v.push_back(&r);
    return v;
  }();
  return all;
}

const RecordType* find_record_type(std::string_view record_name) {
  for (const RecordType& r : table())
    if (record_name == r.name) return &r;
  return nullptr;
}

// These spellings must equal the data_type texts given to the macros in table(), or
// sample_type_for would return nullptr for a name listed here.
const std::vector<std::string_view>& data_type_names() {
  static const std::vector<std::string_view> names{"float64", "float32", "int64", "int32",  "int16", "int8",
                                                   "uint64",  "uint32",  "uint16", "uint8", "bool",  "string"};
  return names;
}

namespace {
// A data type alone is not unique: "int16" names both Int16Sample and Int16Batch, so the kind
// decides. The null test comes before the comparison because a string_view cannot be made from a
// null pointer.
const RecordType* find_by_data_type(std::string_view data_type, RecordKind kind) {
  for (const RecordType& r : table())
    if (r.kind == kind && r.data_type && data_type == r.data_type) return &r;
  return nullptr;
}
}  // namespace

const RecordType* sample_type_for(std::string_view data_type) {
  return find_by_data_type(data_type, RecordKind::Sample);
}

const RecordType* batch_type_for(std::string_view data_type) {
  return find_by_data_type(data_type, RecordKind::Batch);
}

// The sizes match the C types in the structs, so they can serve as the step between the elements
// of a sequence: the third Int16 value starts 4 bytes in.
std::size_t scalar_size(FieldKind kind) {
  switch (kind) {
    case FieldKind::Bool:
    case FieldKind::Int8:
    case FieldKind::Uint8: return 1;
    case FieldKind::Int16:
    case FieldKind::Uint16: return 2;
    case FieldKind::Int32:
    case FieldKind::Uint32:
    case FieldKind::Float32:
    case FieldKind::Quality: return 4;
    case FieldKind::Int64:
    case FieldKind::Uint64:
    case FieldKind::Float64: return 8;
    // Neither has one fixed value size; a caller that multiplies or copies by this result has to
    // handle 0 separately.
    case FieldKind::String:
    case FieldKind::Sequence: return 0;
  }
  // Reached only by a value outside the enumeration, since the switch covers every enumerator.
  return 0;
}

// For the scalar kinds other than Quality, and for String, the result is also a valid data-type
// name for sample_type_for; "Quality" and "sequence" are not.
std::string_view kind_name(FieldKind kind) {
  switch (kind) {
    case FieldKind::String: return "string";
    case FieldKind::Bool: return "bool";
    case FieldKind::Int8: return "int8";
    case FieldKind::Int16: return "int16";
    case FieldKind::Int32: return "int32";
    case FieldKind::Int64: return "int64";
    case FieldKind::Uint8: return "uint8";
    case FieldKind::Uint16: return "uint16";
    case FieldKind::Uint32: return "uint32";
    case FieldKind::Uint64: return "uint64";
    case FieldKind::Float32: return "float32";
    case FieldKind::Float64: return "float64";
    case FieldKind::Quality: return "Quality";
    case FieldKind::Sequence: return "sequence";
  }
  return "";
}

// DDS calls report errors as negative numbers and use the others for results such as entity
// handles or sample counts. Passing those through lets a call be wrapped in place: 3 comes back as
// 3, while a negative code becomes a DdsError with the action, the library's text and the code
// itself.
int check_retcode(int rc, const char* action) {
  if (rc < 0) throw DdsError(std::string(action) + ": " + dds_strretcode(rc), rc);
  return rc;
}

}  // namespace quorvel::dds
