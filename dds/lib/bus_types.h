#pragma once
// The type-support table of the data bus: every record of quorvel_bus.idl by
// its record name ("Float64Sample") and, for samples and batches, by the
// channel data-type name ("float64"), with the layout of its C struct (as
// idlc generated it) field by field, so records can be read and written
// without knowing their C type at compile time.

#include <cstddef>
#include <string_view>
#include <vector>

#include "dds/dds.h"

namespace quorvel::dds {

// What one field holds. Sequence fields carry their element kind apart.
enum class FieldKind {
  String,
  Bool,
  Int8,
  Int16,
  Int32,
  Int64,
  Uint8,
  Uint16,
  Uint32,
  Uint64,
  Float32,
  Float64,
  Quality,  // the Quality enumeration, a 32-bit code in declaration order
  Sequence,
};

struct FieldInfo {
  const char* name;
  FieldKind kind;
  FieldKind element;  // the element kind of a Sequence; unused otherwise
  std::size_t offset;
  bool is_key;
  bool has_default;  // only ChannelDescriptor's direction and config_json (empty text)
};

enum class RecordKind { Sample, Batch, ChannelDescriptor, ControlCommand, SubprocessCommand, LoggerStatus };

struct RecordType {
  const char* name;       // "Float64Sample"
  RecordKind kind;
  const char* data_type;  // "float64" for samples and batches, nullptr for the others
  const dds_topic_descriptor_t* descriptor;
  std::size_t size;
  std::vector<FieldInfo> fields;

  // The field of that name, nullptr when there is none.
  const FieldInfo* field(std::string_view field_name) const;
};

// Codes of the Quality enumeration and their member names.
inline constexpr int QUALITY_GOOD = 0;
inline constexpr int QUALITY_UNCERTAIN = 1;
inline constexpr int QUALITY_BAD = 2;
inline constexpr int QUALITY_OFFLINE = 3;
// "GOOD" ... "OFFLINE"; an empty view for a code outside the enumeration.
std::string_view quality_name(int code);

// Every record, in the order of the IDL file.
const std::vector<const RecordType*>& record_types();
// nullptr for an unknown name; names are exact (case-sensitive).
const RecordType* find_record_type(std::string_view record_name);
// The twelve data-type names, "float64" to "string", in registry order.
const std::vector<std::string_view>& data_type_names();
// The sample record of a data type; nullptr for an unknown name.
const RecordType* sample_type_for(std::string_view data_type);
// The batch record of a data type; nullptr for "bool", "string" and unknown names.
const RecordType* batch_type_for(std::string_view data_type);

// Size in bytes of one value of a scalar kind (1 for Bool, 4 for Quality);
// 0 for String and Sequence.
std::size_t scalar_size(FieldKind kind);
// "float64", "int8", ... "string", "bool", "Quality", "sequence".
std::string_view kind_name(FieldKind kind);

}  // namespace quorvel::dds
