#pragma once
// One record of the data bus held as its C struct: `Sample` owns the memory
// (strings and sequence buffers included), `SampleView` reads one without
// owning it. Fields are addressed through the FieldInfo of the record's
// RecordType; accessors check the field's kind and throw std::invalid_argument
// on a mismatch, so a caller never reads one kind as another.

#include <cstdint>
#include <string>
#include <string_view>

#include "bus_types.h"

namespace quorvel::dds {

// A sequence field's elements: `length` values of the field's element kind.
struct SequenceView {
  const void* data;
  std::uint32_t length;
};

class SampleView {
 public:
  SampleView(const RecordType& type, const void* data) : type_(&type), data_(data) {}

  const RecordType& type() const { return *type_; }
  const void* data() const { return data_; }

  std::string_view get_string(const FieldInfo& f) const;
  bool get_bool(const FieldInfo& f) const;
  // Any signed integer kind or Quality, widened.
  std::int64_t get_int(const FieldInfo& f) const;
  // Any unsigned integer kind, widened.
  std::uint64_t get_uint(const FieldInfo& f) const;
  // Float32 or Float64, widened.
  double get_float(const FieldInfo& f) const;
  SequenceView get_sequence(const FieldInfo& f) const;

  // By field name; throw std::invalid_argument for a name the record lacks.
  std::string_view get_string(std::string_view field) const { return get_string(require(field)); }
  std::int64_t get_int(std::string_view field) const { return get_int(require(field)); }
  std::uint64_t get_uint(std::string_view field) const { return get_uint(require(field)); }
  double get_float(std::string_view field) const { return get_float(require(field)); }
  bool get_bool(std::string_view field) const { return get_bool(require(field)); }
  SequenceView get_sequence(std::string_view field) const { return get_sequence(require(field)); }

  const FieldInfo& require(std::string_view field) const;

 protected:
  const char* at(const FieldInfo& f) const { return static_cast<const char*>(data_) + f.offset; }

  const RecordType* type_;
  const void* data_;
};

class Sample : public SampleView {
 public:
  // A record with every field zero, false or empty.
  explicit Sample(const RecordType& type);
  // A deep copy of `other`'s record.
  explicit Sample(const SampleView& other);
  ~Sample();
  Sample(Sample&& other) noexcept;
  Sample& operator=(Sample&& other) noexcept;
  Sample(const Sample&) = delete;
  Sample& operator=(const Sample&) = delete;

  void* mutable_data() { return const_cast<void*>(data_); }
  SampleView view() const { return *this; }

  void set_string(const FieldInfo& f, std::string_view value);
  void set_bool(const FieldInfo& f, bool value);
  // Signed integer kinds and Quality; throws std::out_of_range when the value
  // does not fit the field's width.
  void set_int(const FieldInfo& f, std::int64_t value);
  // Unsigned integer kinds; std::out_of_range when the value does not fit.
  void set_uint(const FieldInfo& f, std::uint64_t value);
  // Float32 or Float64 (a float32 field takes the nearest float).
  void set_float(const FieldInfo& f, double value);
  // Copies `length` elements of the field's element kind from `values`.
  void set_sequence(const FieldInfo& f, const void* values, std::uint32_t length);

  void set_string(std::string_view field, std::string_view value) { set_string(require(field), value); }
  void set_int(std::string_view field, std::int64_t value) { set_int(require(field), value); }
  void set_uint(std::string_view field, std::uint64_t value) { set_uint(require(field), value); }
  void set_float(std::string_view field, double value) { set_float(require(field), value); }
  void set_bool(std::string_view field, bool value) { set_bool(require(field), value); }

 private:
  char* at_mut(const FieldInfo& f) { return static_cast<char*>(mutable_data()) + f.offset; }
  void release();
};

}  // namespace quorvel::dds
