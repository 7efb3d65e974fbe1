#pragma once
// Compact JSON dumps of documents that may hold megabytes (a run's output):
// counted without being made, made at their size, or handed on in pieces
// as they are made, so no dump is held twice or grown by doubling.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace quorvel {

// Where a dump goes: counted, and handed to `write` in pieces if given.
// `nested`: counted as written again as the text of a JSON string, where
// each quote and backslash takes one byte more (a dump holds no control
// characters, and with its bad bytes replaced only UTF-8).
class JsonDumpSink final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  using Write = std::function<void(const char*, std::size_t)>;
  explicit JsonDumpSink(bool nested = false, Write write = nullptr) : nested_(nested), write_(std::move(write)) {}
  ~JsonDumpSink() override { flush(); }
  void write_character(char c) override { write_characters(&c, 1); }
  void write_characters(const char* s, std::size_t length) override {
    bytes_ += length;
    if (nested_)
      bytes_ += static_cast<std::size_t>(std::count_if(s, s + length, [](char c) { return c == '"' || c == '\\'; }));
    if (!write_) return;
    if (buffer_.size() + length > BUFFER_BYTES) flush();
    if (length >= BUFFER_BYTES) return write_(s, length);
    buffer_.append(s, length);
  }
  void flush() {
    if (write_ && !buffer_.empty()) write_(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  std::size_t bytes() const { return bytes_; }

 private:
  static constexpr std::size_t BUFFER_BYTES = 64 * 1024;
  bool nested_;
  Write write_;
  std::string buffer_;
  std::size_t bytes_ = 0;
};

// What value.dump(-1, ' ', ensure_ascii, replace) writes, written to `out`.
template <typename Json>
void dump_json_into(const Json& value, nlohmann::detail::output_adapter_t<char> out, bool ensure_ascii = false) {
  nlohmann::detail::serializer<Json> serializer(std::move(out), ' ', Json::error_handler_t::replace);
  serializer.dump(value, false, ensure_ascii, 0);
}

template <typename Json>
std::size_t dumped_json_size(const Json& value, bool ensure_ascii = false, bool nested = false) {
  auto sink = std::make_shared<JsonDumpSink>(nested);
  dump_json_into(value, sink, ensure_ascii);
  return sink->bytes();
}

// The same text as value.dump(-1, ' ', ensure_ascii, replace), made at its
// size (dumped_json_size, or `size` where the caller counted it already):
// grown by doubling, a text of megabytes would pass through copies of up to
// twice its size.
template <typename Json>
std::string dumped_json_of_size(const Json& value, std::size_t size, bool ensure_ascii = false) {
  std::string text;
  text.reserve(size);
  dump_json_into(value, std::make_shared<nlohmann::detail::output_string_adapter<char, std::string>>(text),
                 ensure_ascii);
  return text;
}

template <typename Json>
std::string dumped_json(const Json& value, bool ensure_ascii = false) {
  return dumped_json_of_size(value, dumped_json_size(value, ensure_ascii), ensure_ascii);
}

// An ordered object keeps its members in a vector whose growth copies them
// (a pair with a const key has no move that cannot throw), so a text of
// megabytes is copied whole each time a member after it makes the vector
// grow. Room made first for `members` in all keeps that from happening.
template <typename Json>
void reserve_members(Json& object, std::size_t members) {
  if (object.is_null()) object = Json::object();
  object.template get_ref<typename Json::object_t&>().reserve(members);
}

}  // namespace quorvel
