#pragma once
// Reading JSON text into an ordered document. Every text that comes from
// outside the program (project files, the clipboard, settings, request
// bodies of the two interfaces, typed values) is read here.
//
// ordered_json::parse grows each object's member vector one member at a
// time, and because the keys are const the vector copies (not moves) every
// member, value and all, whenever it regrows: for a project file that is a
// deep copy of whole tabs. This reader gathers an object's members first and
// builds the object in one allocation.
//
// Header-only and C++17, on nlohmann::json and the standard library alone:
// the DDS library reads its command payloads with it too.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/number_text.h"

namespace quorvel {

// The deepest nesting of arrays and objects a text may have. Writing,
// comparing and converting documents recurse, so a deeper document would
// overflow the stack of whoever touched it next.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// What becomes of a number beyond the range of a double (1e999), or too
// small for one (1e-400).
enum class OutOfRangeNumbers {
  refuse,       // the parser's "number overflow" parse_error, as ordered_json::parse
  keep_raw,     // a raw number (below): the rest of the text is read
  as_infinity,  // infinity (zero) of its sign, as Python's json module reads it
};

// The document ordered_json::parse(text) gives (member order kept, a repeated
// key keeps its first place and takes its last value), with the same
// exceptions (nlohmann::json parse_error / out_of_range, same texts), except:
//   * nesting deeper than MAX_JSON_DEPTH is a parse_error (nothing is built);
//   * the bare tokens NaN, Infinity and -Infinity outside strings are read
//     as those floats, as Python's json module writes and reads them, so
//     files written with such values stay readable;
//   * with keep_raw, a number beyond the range of a double is read as a raw
//     number, so one such value costs only the record that holds it, and an
//     integer beyond 64 bits as a big integer, every digit kept; with
//     as_infinity, such a number is read as infinity of its sign.
inline nlohmann::ordered_json parse_ordered_json(std::string_view text,
                                                 OutOfRangeNumbers out_of_range = OutOfRangeNumbers::refuse);

// The same, with nullopt instead of an exception for text that is not JSON.
inline std::optional<nlohmann::ordered_json> try_parse_ordered_json(std::string_view text);

// Whether every number in the document is finite.
inline bool json_is_finite(const nlohmann::ordered_json& value);

// A raw number: the text of a number no double holds, exactly as it was
// written, kept in a binary value of its own subtype (text never yields a
// binary value otherwise). The shared writer writes it back as that text.
inline constexpr std::uint64_t RAW_NUMBER_SUBTYPE = 0x51;
inline bool is_raw_number(const nlohmann::ordered_json& value);
inline std::string raw_number_text(const nlohmann::ordered_json& value);

// A big integer: an integer beyond 64 bits, kept as the text of its digits
// in a binary value of its own subtype (read with keep_raw, or made from a
// Python int), so it reaches Python and the files written every digit. The
// shared writer writes it as that text; Python sees an int.
inline constexpr std::uint64_t BIG_INTEGER_SUBTYPE = 0x52;
inline bool is_big_integer(const nlohmann::ordered_json& value);
inline std::string big_integer_text(const nlohmann::ordered_json& value);
inline nlohmann::ordered_json make_big_integer(const std::string& digits);
// The text of the first raw number inside `value`, if it holds one.
inline std::optional<std::string> find_raw_number(const nlohmann::ordered_json& value);
// "it holds the number <text>, which is out of range": why a record that
// holds a raw number cannot be loaded.
inline std::string out_of_range_text(const std::string& raw_text);

// ---------------------------------------------------------------------------
// What the reader is made of.

namespace json_reader_internal {

using ordered_json = nlohmann::ordered_json;

// Stand-ins for the non-finite tokens: numbers of the same length, so the
// parser's error positions stay those of the original text. A number of the
// text that happens to be spelt the same is told apart by its place in the
// order of such numbers (see StandIns). None has a decimal point: the
// parser hands on a number's text with the locale's point in its place.
constexpr std::string_view NAN_STAND_IN = "0E0";                // NaN
constexpr std::string_view INFINITY_STAND_IN = "0E+00000";      // Infinity
constexpr std::string_view MINUS_INFINITY_STAND_IN = "-0E+00000";  // -Infinity
// A number out of range stands in as "0e" and zeros, at its own length.

inline bool is_out_of_range_stand_in(std::string_view lexeme) {
  if (lexeme.size() < 3 || lexeme[0] != '0' || lexeme[1] != 'e') return false;
  return lexeme.find_first_not_of('0', 2) == std::string_view::npos;
}

inline bool is_stand_in(std::string_view lexeme) {
  return lexeme == NAN_STAND_IN || lexeme == INFINITY_STAND_IN || lexeme == MINUS_INFINITY_STAND_IN ||
         is_out_of_range_stand_in(lexeme);
}

inline bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `lexeme` is one JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
inline bool is_json_number(std::string_view lexeme) {
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < lexeme.size() && is_digit(lexeme[i])) ++i;
    return i > from;
  };
  if (i < lexeme.size() && lexeme[i] == '-') ++i;
  if (i < lexeme.size() && lexeme[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < lexeme.size() && lexeme[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < lexeme.size() && (lexeme[i] == 'e' || lexeme[i] == 'E')) {
    ++i;
    if (i < lexeme.size() && (lexeme[i] == '+' || lexeme[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == lexeme.size();
}

// A JSON number no double holds (1e999, -1e999, 1e-400): its value
// overflows, or is not zero and would be read as zero.
inline bool is_out_of_range(std::string_view lexeme) {
  return is_json_number(lexeme) && (decimal_overflows(lexeme) || decimal_underflows(lexeme));
}

// An integer (no fraction, no exponent) that neither a 64-bit signed nor
// an unsigned integer holds.
inline bool is_big_integer_lexeme(std::string_view lexeme) {
  if (!is_json_number(lexeme) || lexeme.find_first_of(".eE") != std::string_view::npos) return false;
  const bool negative = lexeme[0] == '-';
  const std::string_view digits = negative ? lexeme.substr(1) : lexeme;
  // Beyond 2^64 - 1 (20 digits), or beyond -2^63 when negative.
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != limit.size()) return digits.size() > limit.size();
  return digits > limit;
}

struct BigInteger {
  std::string digits;
};

// The end of the string that starts at `open` (the index of its quote): the
// index of the closing quote, or text.size() when there is none.
inline size_t string_end(std::string_view text, size_t open) {
  size_t i = open + 1;
  for (;;) {
    i = text.find_first_of("\"\\", i);
    if (i == std::string_view::npos) return text.size();
    if (text[i] == '"') return i;
    i += 2;
  }
}

[[noreturn]] inline void too_deep(size_t byte) {
  throw nlohmann::json::parse_error::create(
      101, byte, "syntax error while parsing value - nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels",
      nullptr);
}

struct TextScan {
  bool non_finite = false;  // a non-finite token may be present
  bool big_number = false;  // a number may lie beyond the range of a double
};

// One pass over the text before anything is built: refuses nesting beyond
// the limit and tells whether a token to stand in for may be present. Big
// numbers are looked for only when `find_big` is set: a number with an
// exponent, or a run of more digits than a double's largest value has.
inline TextScan check_depth_and_find_stand_ins(std::string_view text, bool find_big) {
  size_t depth = 0;
  TextScan scan;
  size_t digit_run = 0;
  char previous = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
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
        scan.non_finite = true;
        break;
      default:
        break;
    }
    if (find_big) {
      if (is_digit(c)) {
        // From 19 digits an integer may not fit 64 bits: below -2^63 a
        // negative one does.
        if (++digit_run >= 19) scan.big_number = true;
      } else {
        if ((c == 'e' || c == 'E') && (is_digit(previous) || previous == '.')) scan.big_number = true;
        digit_run = 0;
      }
    }
    previous = c;
  }
  return scan;
}

// The text with each NaN / Infinity / -Infinity token outside strings, and
// with keep_raw each number beyond the range of a double, replaced by its
// stand-in, and, in text order, what every number spelt like a stand-in
// really is: itself (monostate), a non-finite value, or a number out of
// range (its text).
struct StandIns {
  std::string text;
  std::vector<std::variant<std::monostate, double, std::string, BigInteger>> stand_ins;
  bool replaced = false;
  size_t next = 0;

  StandIns(std::string_view original, OutOfRangeNumbers out_of_range) {
    const bool keep_raw = out_of_range == OutOfRangeNumbers::keep_raw;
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
      if (c == '-' || is_digit(c)) {
        size_t end = i;
        while (end < original.size() && is_number_char(original[end])) ++end;
        const std::string_view lexeme = original.substr(i, end - i);
        if (is_stand_in(lexeme)) {
          stand_ins.emplace_back(std::monostate{});
          text.append(lexeme);
        } else if (out_of_range != OutOfRangeNumbers::refuse && lexeme.size() >= 3 && is_out_of_range(lexeme)) {
          text.append("0e");
          text.append(lexeme.size() - 2, '0');
          const double sign = lexeme[0] == '-' ? -1.0 : 1.0;
          if (keep_raw)
            stand_ins.emplace_back(std::string(lexeme));
          else if (decimal_underflows(lexeme))
            stand_ins.emplace_back(sign * 0.0);
          else
            stand_ins.emplace_back(sign * std::numeric_limits<double>::infinity());
          replaced = true;
        } else if (keep_raw && lexeme.size() >= 20 && is_big_integer_lexeme(lexeme)) {
          text.append("0e");
          text.append(lexeme.size() - 2, '0');
          stand_ins.emplace_back(BigInteger{std::string(lexeme)});
          replaced = true;
        } else {
          text.append(lexeme);
        }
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
    replaced = true;
    i += stand_in.size();
  }

  // The value of a number the parser read as `value` from `lexeme`.
  ordered_json value_of(double value, std::string_view lexeme) {
    if (!is_stand_in(lexeme) || next >= stand_ins.size()) return value;
    const auto& real = stand_ins[next++];
    if (const double* non_finite = std::get_if<double>(&real)) return *non_finite;
    if (const std::string* raw = std::get_if<std::string>(&real))
      return ordered_json::binary(std::vector<std::uint8_t>(raw->begin(), raw->end()), RAW_NUMBER_SUBTYPE);
    if (const BigInteger* big = std::get_if<BigInteger>(&real)) return make_big_integer(big->digits);
    return value;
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

  explicit DocumentBuilder(StandIns* stand_ins) : stand_ins_(stand_ins) {}

  bool null() { return put(ordered_json(nullptr)); }
  bool boolean(bool value) { return put(ordered_json(value)); }
  bool number_integer(number_integer_t value) { return put(ordered_json(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(ordered_json(value)); }
  bool number_float(number_float_t value, const string_t& lexeme) {
    return put(stand_ins_ ? stand_ins_->value_of(value, lexeme) : ordered_json(value));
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

  StandIns* stand_ins_;
  std::vector<Container> open_;
  ordered_json root_;
};

}  // namespace json_reader_internal

inline nlohmann::ordered_json parse_ordered_json(std::string_view text, OutOfRangeNumbers out_of_range) {
  using namespace json_reader_internal;
  std::optional<StandIns> stand_ins;
  const bool find_big = out_of_range != OutOfRangeNumbers::refuse;
  if (const TextScan scan = check_depth_and_find_stand_ins(text, find_big); scan.non_finite || scan.big_number) {
    stand_ins.emplace(text, out_of_range);
    // Without a token to replace the text is read as it stands.
    if (!stand_ins->replaced) stand_ins.reset();
  }
  DocumentBuilder builder(stand_ins ? &*stand_ins : nullptr);
  const std::string_view parsed = stand_ins ? std::string_view(stand_ins->text) : text;
  nlohmann::ordered_json::sax_parse(parsed.data(), parsed.data() + parsed.size(), &builder);
  return builder.take();
}

inline std::optional<nlohmann::ordered_json> try_parse_ordered_json(std::string_view text) {
  try {
    return parse_ordered_json(text);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

inline bool json_is_finite(const nlohmann::ordered_json& value) {
  std::vector<const nlohmann::ordered_json*> pending{&value};
  while (!pending.empty()) {
    const nlohmann::ordered_json* current = pending.back();
    pending.pop_back();
    if (current->is_number_float() && !std::isfinite(current->get<double>())) return false;
    if (current->is_structured())
      for (const auto& item : *current) pending.push_back(&item);
  }
  return true;
}

namespace json_reader_internal {

// The bytes of a binary value of `subtype` as text; none for any other value.
inline std::optional<std::string> text_of_binary(const nlohmann::ordered_json& value, std::uint64_t subtype) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != subtype) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace json_reader_internal

inline bool is_raw_number(const nlohmann::ordered_json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == RAW_NUMBER_SUBTYPE;
}

inline std::string raw_number_text(const nlohmann::ordered_json& value) {
  return json_reader_internal::text_of_binary(value, RAW_NUMBER_SUBTYPE).value_or("");
}

inline bool is_big_integer(const nlohmann::ordered_json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == BIG_INTEGER_SUBTYPE;
}

inline std::string big_integer_text(const nlohmann::ordered_json& value) {
  return json_reader_internal::text_of_binary(value, BIG_INTEGER_SUBTYPE).value_or("");
}

inline nlohmann::ordered_json make_big_integer(const std::string& digits) {
  return nlohmann::ordered_json::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()), BIG_INTEGER_SUBTYPE);
}

inline std::string out_of_range_text(const std::string& raw_text) {
  return "it holds the number " + raw_text + ", which is out of range";
}

inline std::optional<std::string> find_raw_number(const nlohmann::ordered_json& value) {
  std::vector<const nlohmann::ordered_json*> pending{&value};
  while (!pending.empty()) {
    const nlohmann::ordered_json* current = pending.back();
    pending.pop_back();
    if (is_raw_number(*current)) return raw_number_text(*current);
    if (current->is_structured())
      for (auto it = current->rbegin(); it != current->rend(); ++it) pending.push_back(&*it);
  }
  return std::nullopt;
}

}  // namespace quorvel
