#include "foundation/json_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvel {

namespace {

using ordered_json = nlohmann::ordered_json;

// Stand-ins for the non-finite tokens: numbers of the same length, so the
// parser's error positions stay those of the original text. A number of the
// text that happens to be spelt the same is told apart by its place in the
// order of such numbers (see NonFiniteTokens).
constexpr std::string_view NAN_STAND_IN = "0E0";               // NaN
constexpr std::string_view INFINITY_STAND_IN = "0.0E+000";     // Infinity
constexpr std::string_view MINUS_INFINITY_STAND_IN = "-0.0E+000";  // -Infinity

bool is_stand_in(std::string_view lexeme) {
  return lexeme == NAN_STAND_IN || lexeme == INFINITY_STAND_IN || lexeme == MINUS_INFINITY_STAND_IN;
}

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The end of the string that starts at `open` (the index of its quote): the
// index of the closing quote, or text.size() when there is none.
size_t string_end(std::string_view text, size_t open) {
  size_t i = open + 1;
  for (;;) {
    i = text.find_first_of("\"\\", i);
    if (i == std::string_view::npos) return text.size();
    if (text[i] == '"') return i;
    i += 2;
  }
}

[[noreturn]] void too_deep(size_t byte) {
  throw nlohmann::json::parse_error::create(
      101, byte, "syntax error while parsing value - nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels",
      nullptr);
}

// One pass over the text before anything is built: refuses nesting beyond
// the limit and tells whether a non-finite token may be present.
bool check_depth_and_find_non_finite(std::string_view text) {
  size_t depth = 0;
  bool non_finite = false;
  for (size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        i = string_end(text, i);
        break;
      case '[':
      case '{':
        if (++depth > MAX_JSON_DEPTH) too_deep(i + 1);
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case 'N':
      case 'I':
        non_finite = true;
        break;
      default:
        break;
    }
  }
  return non_finite;
}

// The text with each NaN / Infinity / -Infinity token outside strings
// replaced by its stand-in, and, in text order, what every number spelt
// like a stand-in really is: a non-finite value, or itself (nullopt).
struct NonFiniteTokens {
  std::string text;
  std::vector<std::optional<double>> stand_ins;
  size_t next = 0;

  explicit NonFiniteTokens(std::string_view original) {
    text.reserve(original.size());
    size_t i = 0;
    while (i < original.size()) {
      const char c = original[i];
      if (c == '"') {
        const size_t end = std::min(string_end(original, i) + 1, original.size());
        text.append(original.substr(i, end - i));
        i = end;
        continue;
      }
      // A token only where no number could run into its stand-in ("-NaN",
      // "NaN5" stay the bad text they are).
      auto token_at = [&](std::string_view token) {
        if (original.substr(i, token.size()) != token) return false;
        const size_t end = i + token.size();
        return (i == 0 || !is_number_char(original[i - 1])) &&
               (end == original.size() || !is_number_char(original[end]));
      };
      if (token_at("NaN")) {
        replace(NAN_STAND_IN, std::numeric_limits<double>::quiet_NaN(), i);
        continue;
      }
      if (token_at("Infinity")) {
        replace(INFINITY_STAND_IN, std::numeric_limits<double>::infinity(), i);
        continue;
      }
      if (token_at("-Infinity")) {
        replace(MINUS_INFINITY_STAND_IN, -std::numeric_limits<double>::infinity(), i);
        continue;
      }
      if (c == '-' || (c >= '0' && c <= '9')) {
        size_t end = i;
        while (end < original.size() && is_number_char(original[end])) ++end;
        const std::string_view lexeme = original.substr(i, end - i);
        if (is_stand_in(lexeme)) stand_ins.emplace_back(std::nullopt);
        text.append(lexeme);
        i = end;
        continue;
      }
      text.push_back(c);
      ++i;
    }
  }

  void replace(std::string_view stand_in, double value, size_t& i) {
    text.append(stand_in);
    stand_ins.emplace_back(value);
    i += stand_in.size();
  }

  // The value of a number the parser read as `value` from `lexeme`.
  double value_of(double value, std::string_view lexeme) {
    if (!is_stand_in(lexeme) || next >= stand_ins.size()) return value;
    const std::optional<double> real = stand_ins[next++];
    return real ? *real : value;
  }
};

// SAX events into a document; objects and arrays are gathered on a stack of
// open containers and built when they close.
class DocumentBuilder {
 public:
  using number_integer_t = ordered_json::number_integer_t;
  using number_unsigned_t = ordered_json::number_unsigned_t;
  using number_float_t = ordered_json::number_float_t;
  using string_t = ordered_json::string_t;
  using binary_t = ordered_json::binary_t;

  explicit DocumentBuilder(NonFiniteTokens* non_finite) : non_finite_(non_finite) {}

  bool null() { return put(ordered_json(nullptr)); }
  bool boolean(bool value) { return put(ordered_json(value)); }
  bool number_integer(number_integer_t value) { return put(ordered_json(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(ordered_json(value)); }
  bool number_float(number_float_t value, const string_t& lexeme) {
    return put(ordered_json(non_finite_ ? non_finite_->value_of(value, lexeme) : value));
  }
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
  // Up to this many members a repeated key is looked for member by member;
  // beyond it through an index, so a huge object costs linear time.
  static constexpr size_t SCAN_LIMIT = 16;

  struct Container {
    explicit Container(bool object) : is_object(object) {}
    bool is_object;
    std::string key;
    std::vector<std::pair<std::string, ordered_json>> members;
    std::vector<ordered_json> items;
    // Key -> position in members, built once the object outgrows the scan.
    std::unordered_map<std::string, size_t> index;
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
    if (into.members.size() < SCAN_LIMIT) {
      for (auto& member : into.members)
        if (member.first == into.key) {
          member.second = std::move(value);
          return true;
        }
    } else {
      if (into.index.empty())
        for (size_t i = 0; i < into.members.size(); ++i) into.index.emplace(into.members[i].first, i);
      const auto [found, added] = into.index.emplace(into.key, into.members.size());
      if (!added) {
        into.members[found->second].second = std::move(value);
        return true;
      }
    }
    into.members.emplace_back(std::move(into.key), std::move(value));
    return true;
  }

  NonFiniteTokens* non_finite_;
  std::vector<Container> open_;
  ordered_json root_;
};

}  // namespace

ordered_json parse_ordered_json(std::string_view text) {
  std::optional<NonFiniteTokens> non_finite;
  if (check_depth_and_find_non_finite(text)) {
    non_finite.emplace(text);
    // Without a token to replace the text is read as it stands.
    if (non_finite->stand_ins.empty() || std::all_of(non_finite->stand_ins.begin(), non_finite->stand_ins.end(),
                                                     [](const auto& real) { return !real; }))
      non_finite.reset();
  }
  DocumentBuilder builder(non_finite ? &*non_finite : nullptr);
  const std::string_view parsed = non_finite ? std::string_view(non_finite->text) : text;
  ordered_json::sax_parse(parsed.data(), parsed.data() + parsed.size(), &builder);
  return builder.take();
}

std::optional<ordered_json> try_parse_ordered_json(std::string_view text) {
  try {
    return parse_ordered_json(text);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

bool json_is_finite(const ordered_json& value) {
  std::vector<const ordered_json*> pending{&value};
  while (!pending.empty()) {
    const ordered_json* current = pending.back();
    pending.pop_back();
    if (current->is_number_float() && !std::isfinite(current->get<double>())) return false;
    if (current->is_structured())
      for (const auto& item : *current) pending.push_back(&item);
  }
  return true;
}

}  // namespace quorvel
