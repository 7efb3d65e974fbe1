#pragma once
// The payload of a subprocess command: the JSON text of one object, as the
// graph side writes it (", " and ": " separators, \u escapes, NaN, Infinity
// and -Infinity as bare words for non-finite numbers). The decoder keeps
// member order and reads the three bare words back as numbers, which
// standard JSON parsers refuse.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvel::dds {

// The value of `text`, read by the editor's JSON reader
// (foundation/json_reader.h): std::invalid_argument with "not JSON: " and the
// parser's reason ("... nesting deeper than 512 levels") when it is no JSON
// value. A repeated key keeps its first place and takes its last value.
// Integers that fit 64 bits stay integers; others become floating numbers,
// and a number beyond a double's range infinity of its sign.
nlohmann::ordered_json parse_command_payload(std::string_view text);

// Commands carry proof of the key that the dock window's starter gave both
// ends (never sent itself: every reader of the domain sees the records). The
// proof is an HMAC-SHA256 by the key over the window's instance id, the
// number, the command and the payload text, so a record cannot be moved to
// another window, number or command. It rides in the payload as its last
// member, "_mac" with 64 lower-case hexadecimal digits: the record type stays
// as it is and the payload is still the JSON text of an object.
inline constexpr std::string_view COMMAND_MAC_MEMBER = "_mac";

// `payload` (the JSON text of an object, as the encoder writes it) with the
// proof added; std::invalid_argument for an empty key or a payload that is
// not "{...}".
std::string sign_command_payload(std::string_view key, std::string_view instance_id, std::int32_t seq,
                                 std::string_view command, std::string_view payload);
// The payload as it was signed, when `signed_payload` carries a valid proof
// by `key` for these values; none otherwise (also for an empty key).
std::optional<std::string> open_command_payload(std::string_view key, std::string_view instance_id, std::int32_t seq,
                                                std::string_view command, std::string_view signed_payload);

}  // namespace quorvel::dds
