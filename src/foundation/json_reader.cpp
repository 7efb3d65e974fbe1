#include "foundation/json_reader.h"

#include <string>
#include <utility>
#include <vector>

namespace quorvel {

namespace {

using ordered_json = nlohmann::ordered_json;

// SAX events into a document; objects and arrays are gathered on a stack of
// open containers and built when they close.
class DocumentBuilder {
 public:
  using number_integer_t = ordered_json::number_integer_t;
  using number_unsigned_t = ordered_json::number_unsigned_t;
  using number_float_t = ordered_json::number_float_t;
  using string_t = ordered_json::string_t;
  using binary_t = ordered_json::binary_t;

  bool null() { return put(ordered_json(nullptr)); }
  bool boolean(bool value) { return put(ordered_json(value)); }
  bool number_integer(number_integer_t value) { return put(ordered_json(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(ordered_json(value)); }
  bool number_float(number_float_t value, const string_t&) { return put(ordered_json(value)); }
  bool string(string_t& value) { return put(ordered_json(std::move(value))); }
  bool binary(binary_t& value) { return put(ordered_json::binary(std::move(value))); }

  bool start_object(std::size_t) {
    open_.emplace_back(true);
    return true;
  }
  bool key(string_t& name) {
    open_.back().key = std::move(name);
    return true;
  }
  bool end_object() {
    Container done = std::move(open_.back());
    open_.pop_back();
    ordered_json object(ordered_json::value_t::object);
    auto& members = object.get_ref<ordered_json::object_t&>();
    members.reserve(done.members.size());
    for (auto& [name, value] : done.members) members.emplace_back(std::move(name), std::move(value));
    return put(std::move(object));
  }

  bool start_array(std::size_t) {
    open_.emplace_back(false);
    return true;
  }
  bool end_array() {
    Container done = std::move(open_.back());
    open_.pop_back();
    ordered_json array(ordered_json::value_t::array);
    array.get_ref<ordered_json::array_t&>() = std::move(done.items);
    return put(std::move(array));
  }

  // The parser's own exception, thrown as it is.
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

  ordered_json take() { return std::move(root_); }

 private:
  struct Container {
    explicit Container(bool object) : is_object(object) {}
    bool is_object;
    std::string key;
    std::vector<std::pair<std::string, ordered_json>> members;
    std::vector<ordered_json> items;
  };

  bool put(ordered_json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Container& into = open_.back();
    if (!into.is_object) {
      into.items.push_back(std::move(value));
      return true;
    }
    for (auto& member : into.members)
      if (member.first == into.key) {
        member.second = std::move(value);
        return true;
      }
    into.members.emplace_back(std::move(into.key), std::move(value));
    return true;
  }

  std::vector<Container> open_;
  ordered_json root_;
};

}  // namespace

ordered_json parse_ordered_json(std::string_view text) {
  DocumentBuilder builder;
  ordered_json::sax_parse(text.data(), text.data() + text.size(), &builder);
  return builder.take();
}

}  // namespace quorvel
