/*
 * Reads, writes, copies and frees one DDS record through raw memory, using each field's offset and
 * kind in place of its C type. Readers check the kind, then load the bytes at the offset; setters
 * check it, then store there or swap in a newly allocated buffer. Those buffers come from the DDS
 * allocator because the library's own call finally frees the whole record. A moved-from Sample
 * holds null data, which the field accessors do not test for.
 */
#include "sample.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace quorvel::dds {

namespace {

// The layout idlc gives every sequence<T>.
struct RawSequence {
  std::uint32_t maximum;
  std::uint32_t length;
  void* buffer;
  bool release;
};
// set_sequence treats a field's memory as a RawSequence, so a size mismatch would make it touch
// neighbouring fields.
static_assert(sizeof(RawSequence) == sizeof(dds_sequence_t), "sequence layout");

[[noreturn]] void wrong_kind(const FieldInfo& f, const char* wanted) {
  throw std::invalid_argument(std::string("Field '") + f.name + "' holds " + std::string(kind_name(f.kind)) +
                              ", not " + wanted);
}

// Copies bytes instead of dereferencing a cast pointer, so neither alignment nor aliasing rules
// matter for T.
template <class T>
T load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void store(char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// A view may lack a terminator, so its length decides the copy and the NUL is added. A NUL inside
// the text is copied too, but get_string stops at it.
char* dup_string(std::string_view s) {
  char* out = static_cast<char*>(dds_alloc(s.size() + 1));
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}

void copy_sequence(RawSequence& to, const RawSequence& from, std::size_t element_size) {
  // An empty source ends here with a null buffer, and its own buffer is never read. Otherwise
  // maximum shrinks to length: 3 elements of 4 bytes with room for 8 become a 12-byte buffer with
  // maximum 3.
  to = RawSequence{0, 0, nullptr, true};
  if (from.length == 0) return;
  to.buffer = dds_alloc(std::size_t(from.length) * element_size);
  std::memcpy(to.buffer, from.buffer, std::size_t(from.length) * element_size);
  to.maximum = to.length = from.length;
}

}  // namespace

const FieldInfo& SampleView::require(std::string_view field) const {
  if (const FieldInfo* f = type_->field(field)) return *f;
  throw std::invalid_argument(std::string(type_->name) + " has no field '" + std::string(field) + "'");
}

std::string_view SampleView::get_string(const FieldInfo& f) const {
  if (f.kind != FieldKind::String) wrong_kind(f, "string");
  const char* s = load<const char*>(at(f));
  // The view borrows the record's memory, so replacing the field or freeing the record leaves it
  // dangling. A null pointer reads as empty text.
  return s ? std::string_view(s) : std::string_view();
}

bool SampleView::get_bool(const FieldInfo& f) const {
  if (f.kind != FieldKind::Bool) wrong_kind(f, "bool");
  return load<bool>(at(f));
}

std::int64_t SampleView::get_int(const FieldInfo& f) const {
  switch (f.kind) {
    case FieldKind::Int8: return load<std::int8_t>(at(f));
    case FieldKind::Int16: return load<std::int16_t>(at(f));
    case FieldKind::Int32:
    case FieldKind::Quality: return load<std::int32_t>(at(f));
    case FieldKind::Int64: return load<std::int64_t>(at(f));
    default: wrong_kind(f, "a signed integer");
  }
}

std::uint64_t SampleView::get_uint(const FieldInfo& f) const {
  switch (f.kind) {
    case FieldKind::Uint8: return load<std::uint8_t>(at(f));
    case FieldKind::Uint16: return load<std::uint16_t>(at(f));
    case FieldKind::Uint32: return load<std::uint32_t>(at(f));
    case FieldKind::Uint64: return load<std::uint64_t>(at(f));
    default: wrong_kind(f, "an unsigned integer");
  }
}

double SampleView::get_float(const FieldInfo& f) const {
  if (f.kind == FieldKind::Float32) return load<float>(at(f));
  if (f.kind == FieldKind::Float64) return load<double>(at(f));
  wrong_kind(f, "a floating-point number");
}

SequenceView SampleView::get_sequence(const FieldInfo& f) const {
  if (f.kind != FieldKind::Sequence) wrong_kind(f, "sequence");
  const RawSequence seq = load<RawSequence>(at(f));
  return {seq.buffer, seq.length};
}

Sample::Sample(const RecordType& type) : SampleView(type, dds_alloc(type.size)) {
  // The setters rely on this: a null string pointer can be freed, and a false release flag tells
  // set_sequence there is nothing to free.
  std::memset(mutable_data(), 0, type.size);
}

// Starts from a zeroed record, then gives strings and sequences buffers of their own, since
// copying the pointers would have both records free them. A null string in the source becomes an
// allocated empty one.
Sample::Sample(const SampleView& other) : Sample(other.type()) {
  for (const FieldInfo& f : type_->fields) {
    if (f.kind == FieldKind::String) {
      const char* s = load<const char*>(static_cast<const char*>(other.data()) + f.offset);
      store<char*>(at_mut(f), dup_string(s ? s : ""));
    } else if (f.kind == FieldKind::Sequence) {
      RawSequence to;
      copy_sequence(to, load<RawSequence>(static_cast<const char*>(other.data()) + f.offset),
                    scalar_size(f.element));
      store(at_mut(f), to);
    } else {
      std::memcpy(at_mut(f), static_cast<const char*>(other.data()) + f.offset, scalar_size(f.kind));
    }
  }
}

Sample::~Sample() { release(); }

Sample::Sample(Sample&& other) noexcept : SampleView(other) { other.data_ = nullptr; }

Sample& Sample::operator=(Sample&& other) noexcept {
  if (this != &other) {
    release();
    type_ = other.type_;
    data_ = other.data_;
    other.data_ = nullptr;
  }
  return *this;
}

void Sample::release() {
  if (data_) dds_sample_free(mutable_data(), type_->descriptor, DDS_FREE_ALL);
  data_ = nullptr;
}

void Sample::set_string(const FieldInfo& f, std::string_view value) {
  if (f.kind != FieldKind::String) wrong_kind(f, "string");
  char*& slot = *reinterpret_cast<char**>(at_mut(f));
  // Copied before the old text is freed, because value may be a view of this very field.
  char* fresh = dup_string(value);
  dds_free(slot);
  slot = fresh;
}

void Sample::set_bool(const FieldInfo& f, bool value) {
  if (f.kind != FieldKind::Bool) wrong_kind(f, "bool");
  store(at_mut(f), value);
}

namespace {
template <class T>
void store_checked_int(char* p, std::int64_t v, const FieldInfo& f) {
  // For Int8, 127 passes and 128 throws before anything is written, so a refused value leaves the
  // field as it was.
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
    throw std::out_of_range(std::to_string(v) + " is out of range for " + std::string(kind_name(f.kind)) +
                            " field '" + f.name + "'");
  store(p, static_cast<T>(v));
}
template <class T>
void store_checked_uint(char* p, std::uint64_t v, const FieldInfo& f) {
  if (v > std::numeric_limits<T>::max())
    throw std::out_of_range(std::to_string(v) + " is out of range for " + std::string(kind_name(f.kind)) +
                            " field '" + f.name + "'");
  store(p, static_cast<T>(v));
}
}  // namespace

void Sample::set_int(const FieldInfo& f, std::int64_t value) {
  switch (f.kind) {
    case FieldKind::Int8: return store_checked_int<std::int8_t>(at_mut(f), value, f);
    case FieldKind::Int16: return store_checked_int<std::int16_t>(at_mut(f), value, f);
    case FieldKind::Int32: return store_checked_int<std::int32_t>(at_mut(f), value, f);
    case FieldKind::Int64: return store(at_mut(f), value);
    case FieldKind::Quality:
      // int(value) may cut off high bits, so the name lookup alone is not enough: 4294967297
      // narrows to 1, and the second test refuses it even if 1 has a name.
      if (quality_name(int(value)).empty() || value != int(value))
        throw std::out_of_range(std::to_string(value) + " is not a Quality code (field '" + f.name + "')");
      return store(at_mut(f), std::int32_t(value));
    default: wrong_kind(f, "a signed integer");
  }
}

void Sample::set_uint(const FieldInfo& f, std::uint64_t value) {
  switch (f.kind) {
    case FieldKind::Uint8: return store_checked_uint<std::uint8_t>(at_mut(f), value, f);
    case FieldKind::Uint16: return store_checked_uint<std::uint16_t>(at_mut(f), value, f);
    case FieldKind::Uint32: return store_checked_uint<std::uint32_t>(at_mut(f), value, f);
    case FieldKind::Uint64: return store(at_mut(f), value);
    default: wrong_kind(f, "an unsigned integer");
  }
}

void Sample::set_float(const FieldInfo& f, double value) {
  if (f.kind == FieldKind::Float32) return store(at_mut(f), static_cast<float>(value));
  if (f.kind == FieldKind::Float64) return store(at_mut(f), value);
  wrong_kind(f, "a floating-point number");
}

void Sample::set_sequence(const FieldInfo& f, const void* values, std::uint32_t length) {
  if (f.kind != FieldKind::Sequence) wrong_kind(f, "sequence");
  RawSequence& seq = *reinterpret_cast<RawSequence*>(at_mut(f));
  RawSequence fresh;
  copy_sequence(fresh, RawSequence{length, length, const_cast<void*>(values), false}, scalar_size(f.element));
  // The old buffer goes only after the copy, so values may point into it, and only if its release
  // flag says the record owns it.
  if (seq.release) dds_free(seq.buffer);
  seq = fresh;
}

}  // namespace quorvel::dds
