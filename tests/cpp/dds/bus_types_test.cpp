// The type table, records held as C structs, and the QoS profiles.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "lib/bus_types.h"
#include "lib/qos.h"
#include "lib/sample.h"

namespace quorvel::dds {
namespace {

TEST(BusTypes, TableHoldsEveryRecordInIdlOrderWithItsLookups) {
  std::vector<std::string> names;
  for (const RecordType* t : record_types()) names.emplace_back(t->name);
  ASSERT_EQ(names.size(), 26u);
  EXPECT_EQ(names.front(), "Float64Sample");
  EXPECT_EQ(names[11], "StringSample");
  EXPECT_EQ(names[12], "Float64Batch");
  EXPECT_EQ(names[21], "Uint8Batch");
  EXPECT_EQ((std::vector<std::string>{names[22], names[23], names[24], names[25]}),
            (std::vector<std::string>{"ChannelDescriptor", "ControlCommand", "SubprocessCommand", "LoggerStatus"}));
  for (std::string_view data_type : data_type_names()) {
    ASSERT_NE(sample_type_for(data_type), nullptr) << data_type;
    EXPECT_EQ(sample_type_for(data_type)->data_type, data_type);
    const bool has_batch = data_type != "bool" && data_type != "string";
    EXPECT_EQ(batch_type_for(data_type) != nullptr, has_batch) << data_type;
  }
  EXPECT_EQ(sample_type_for("Float64"), nullptr);
  EXPECT_EQ(find_record_type("float64sample"), nullptr);
  const RecordType& command = *find_record_type("SubprocessCommand");
  EXPECT_TRUE(command.fields[0].is_key);
  EXPECT_STREQ(command.fields[0].name, "instance_id");
  const RecordType& descriptor = *find_record_type("ChannelDescriptor");
  ASSERT_EQ(descriptor.fields.size(), 15u);
  for (std::size_t i = 0; i < descriptor.fields.size(); ++i)
    EXPECT_EQ(descriptor.fields[i].has_default, i >= 13) << descriptor.fields[i].name;
  for (const RecordType* t : record_types()) {
    std::size_t last = 0;
    for (const FieldInfo& f : t->fields) {
      EXPECT_GE(f.offset, last) << t->name << "." << f.name;
      EXPECT_LT(f.offset, t->size);
      last = f.offset;
    }
  }
  EXPECT_EQ(quality_name(QUALITY_OFFLINE), "OFFLINE");
  EXPECT_EQ(quality_name(4), "");
}

TEST(BusTypes, SamplesHoldTheirFieldsAndCopyDeeply) {
  const RecordType& type = *batch_type_for("int16");
  Sample batch(type);
  batch.set_string("topic_id", "/a/\xc3\xa9");
  batch.set_int("batch_seq", std::numeric_limits<std::int32_t>::min());
  const std::int64_t stamps[] = {1, 2, 3};
  const std::int16_t values[] = {-32768, 0, 32767};
  batch.set_sequence(*type.field("timestamps_ns"), stamps, 3);
  batch.set_sequence(*type.field("values"), values, 3);
  Sample copy(batch.view());
  batch.set_string("topic_id", "/changed");
  batch.set_sequence(*type.field("values"), values, 1);
  EXPECT_EQ(copy.get_string("topic_id"), "/a/\xc3\xa9");
  EXPECT_EQ(copy.get_int("batch_seq"), std::numeric_limits<std::int32_t>::min());
  const SequenceView seq = copy.get_sequence("values");
  ASSERT_EQ(seq.length, 3u);
  EXPECT_EQ(std::memcmp(seq.data, values, sizeof values), 0);
  EXPECT_EQ(batch.get_sequence("values").length, 1u);
  Sample moved(std::move(copy));
  EXPECT_EQ(moved.get_string("topic_id"), "/a/\xc3\xa9");
}

TEST(BusTypes, SettersRefuseWrongKindsAndValuesOutOfRange) {
  Sample s(*sample_type_for("int8"));
  EXPECT_THROW(s.set_int("value", 128), std::out_of_range);
  EXPECT_THROW(s.set_int("value", -129), std::out_of_range);
  s.set_int("value", -128);
  EXPECT_EQ(s.get_int("value"), -128);
  EXPECT_THROW(s.set_float("value", 1.0), std::invalid_argument);
  EXPECT_THROW(s.set_string("value", "x"), std::invalid_argument);
  EXPECT_THROW(s.get_string("nothing"), std::invalid_argument);
  EXPECT_THROW(s.set_int("quality", 4), std::out_of_range);
  Sample u(*sample_type_for("uint64"));
  u.set_uint("value", std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(u.get_uint("value"), std::numeric_limits<std::uint64_t>::max());
  Sample f(*sample_type_for("float32"));
  f.set_float("value", std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isinf(f.get_float("value")));
}

TEST(BusTypes, ProfilesSetTheirThreePoliciesAndLateReadersKeepTheHistory) {
  struct Row {
    const char* name;
    dds_reliability_kind_t reliability;
    dds_duration_t blocking;
    dds_history_kind_t history;
    int32_t depth;
    dds_durability_kind_t durability;
  };
  const Row rows[] = {
      {"fast", DDS_RELIABILITY_BEST_EFFORT, 0, DDS_HISTORY_KEEP_LAST, 1, DDS_DURABILITY_VOLATILE},
      {"reliable", DDS_RELIABILITY_RELIABLE, DDS_SECS(1), DDS_HISTORY_KEEP_LAST, 10, DDS_DURABILITY_VOLATILE},
      {"meta", DDS_RELIABILITY_RELIABLE, DDS_SECS(1), DDS_HISTORY_KEEP_LAST, 1, DDS_DURABILITY_TRANSIENT_LOCAL},
      {"control", DDS_RELIABILITY_RELIABLE, DDS_SECS(2), DDS_HISTORY_KEEP_LAST, 10, DDS_DURABILITY_TRANSIENT_LOCAL},
      {"event", DDS_RELIABILITY_RELIABLE, DDS_SECS(1), DDS_HISTORY_KEEP_ALL, 0, DDS_DURABILITY_VOLATILE},
      {"subprocess_cmd", DDS_RELIABILITY_RELIABLE, DDS_SECS(2), DDS_HISTORY_KEEP_ALL, 0,
       DDS_DURABILITY_TRANSIENT_LOCAL},
  };
  for (const Row& row : rows) {
    dds_qos_t* qos = make_dds_qos(qos_profile(row.name));
    dds_reliability_kind_t reliability;
    dds_duration_t blocking;
    ASSERT_TRUE(dds_qget_reliability(qos, &reliability, &blocking));
    EXPECT_EQ(reliability, row.reliability) << row.name;
    if (row.reliability == DDS_RELIABILITY_RELIABLE) {
      EXPECT_EQ(blocking, row.blocking) << row.name;
    }
    dds_history_kind_t history;
    int32_t depth;
    ASSERT_TRUE(dds_qget_history(qos, &history, &depth));
    EXPECT_EQ(history, row.history) << row.name;
    if (row.history == DDS_HISTORY_KEEP_LAST) {
      EXPECT_EQ(depth, row.depth) << row.name;
    }
    dds_durability_kind_t durability;
    ASSERT_TRUE(dds_qget_durability(qos, &durability));
    EXPECT_EQ(durability, row.durability) << row.name;
    dds_duration_t cleanup;
    dds_history_kind_t kept;
    int32_t kept_depth, a, b, c;
    const bool has_service = dds_qget_durability_service(qos, &cleanup, &kept, &kept_depth, &a, &b, &c);
    EXPECT_EQ(has_service, row.durability == DDS_DURABILITY_TRANSIENT_LOCAL) << row.name;
    if (has_service) {
      EXPECT_EQ(kept, row.history) << row.name;
    }
    dds_delete_qos(qos);
  }
  EXPECT_THROW(qos_profile("stream"), std::invalid_argument);
  EXPECT_EQ(&qos_profile("meta"), &META_QOS);
}

}  // namespace
}  // namespace quorvel::dds
