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

#include <nlohmann/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The deepest nesting of arrays and objects a text may have. Writing,
// comparing and converting documents recurse, so a deeper document would
// overflow the stack of whoever touched it next.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// What becomes of a number beyond the range of a double (1e999).
enum class OutOfRangeNumbers {
  refuse,    // the parser's "number overflow" parse_error, as ordered_json::parse
  keep_raw,  // a raw number (below): the rest of the text is read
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
//     integer beyond 64 bits as a big integer, every digit kept.
nlohmann::ordered_json parse_ordered_json(std::string_view text,
                                          OutOfRangeNumbers out_of_range = OutOfRangeNumbers::refuse);

// The same, with nullopt instead of an exception for text that is not JSON.
std::optional<nlohmann::ordered_json> try_parse_ordered_json(std::string_view text);

// Whether every number in the document is finite.
bool json_is_finite(const nlohmann::ordered_json& value);

// A raw number: the text of a number no double holds, exactly as it was
// written, kept in a binary value of its own subtype (text never yields a
// binary value otherwise). The shared writer writes it back as that text.
inline constexpr std::uint64_t RAW_NUMBER_SUBTYPE = 0x51;
bool is_raw_number(const nlohmann::ordered_json& value);
std::string raw_number_text(const nlohmann::ordered_json& value);

// A big integer: an integer beyond 64 bits, kept as the text of its digits
// in a binary value of its own subtype (read with keep_raw, or made from a
// Python int), so it reaches Python and the files written every digit. The
// shared writer writes it as that text; Python sees an int.
inline constexpr std::uint64_t BIG_INTEGER_SUBTYPE = 0x52;
bool is_big_integer(const nlohmann::ordered_json& value);
std::string big_integer_text(const nlohmann::ordered_json& value);
nlohmann::ordered_json make_big_integer(const std::string& digits);
// The text of the first raw number inside `value`, if it holds one.
std::optional<std::string> find_raw_number(const nlohmann::ordered_json& value);
// "it holds the number <text>, which is out of range": why a record that
// holds a raw number cannot be loaded.
std::string out_of_range_text(const std::string& raw_text);

}  // namespace quorvel
