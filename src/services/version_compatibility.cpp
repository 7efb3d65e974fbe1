/*
 * Turns dotted version text into lists of signed decimal parts and decides which versions an
 * application version may use. Parsing strips blanks, splits at dots and reads each part.
 * Comparison then works on the parsed parts, never on the raw text. An expression is tested by its
 * separator, and the catalogue search runs that test on the entries before ranking those that
 * pass. Malformed versions surface as PluginValueError, which the catalogue search catches entry
 * by entry.
 */
#include "services/version_compatibility.h"

#include <algorithm>
#include <cctype>

namespace quorvel {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string strip(const std::string& text) {
  size_t start = 0, end = text.size();
  while (start < end && is_space(text[start])) ++start;
  while (end > start && is_space(text[end - 1])) --end;
  return text.substr(start, end - start);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One part as Python's int() reads it: blanks around, an optional sign,
// digits with single underscores between them.
std::optional<VersionPart> read_part(const std::string& raw) {
  const std::string text = strip(raw);
  size_t i = 0;
  VersionPart part;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) part.negative = text[i++] == '-';
  // A sign must be followed directly by a digit, so "+ 5" and a lone "-" fail. This also
  // guarantees that text[i - 1] exists when the loop meets an underscore.
  if (i == text.size() || !is_digit(text[i])) return std::nullopt;
  std::string digits;
  for (; i < text.size(); ++i) {
    if (is_digit(text[i])) {
      digits += text[i];
    } else if (text[i] == '_' && i + 1 < text.size() && is_digit(text[i + 1]) && is_digit(text[i - 1])) {
      continue;
    } else {
      return std::nullopt;
    }
  }
  // "007" becomes "7", while "000" has no such position and becomes "0". Comparison by length
  // relies on this form.
  const size_t first = digits.find_first_not_of('0');
  part.digits = first == std::string::npos ? "0" : digits.substr(first);
  // Zero never carries a sign, so "-0" and "0" compare equal.
  if (part.digits == "0") part.negative = false;
  return part;
}

int compare_parts(const VersionPart& a, const VersionPart& b) {
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  // Without leading zeros the longer number is the larger: "10" beats "9", though plain text order
  // would say otherwise.
  int magnitude = a.digits.size() != b.digits.size() ? (a.digits.size() < b.digits.size() ? -1 : 1)
                                                     : a.digits.compare(b.digits);
  magnitude = magnitude < 0 ? -1 : (magnitude > 0 ? 1 : 0);
  // Between two negatives the larger magnitude is the lesser value: -3 against -2 gives magnitude
  // 1, returned as -1.
  return a.negative ? -magnitude : magnitude;
}

// Keeps empty pieces: "1..2" gives "1", "" and "2", and empty text gives one empty piece. Callers
// depend on this to reject stray separators.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t cut = text.find(separator, start);
    pieces.push_back(text.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
    if (cut == std::string::npos) return pieces;
    start = cut + 1;
  }
}

}  // namespace

int compare_versions(const Version& a, const Version& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (int c = compare_parts(a[i], b[i])) return c;
  // Missing parts do not count as zero, so 1.2 sorts before 1.2.0 and does not equal it.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

Version VersionCompatibility::parse_version(const std::string& version_str) {
  const std::string text = strip(version_str);
  if (text.empty()) throw PluginValueError("Empty version string: '" + version_str + "'");
  Version version;
  for (const auto& piece : split(text, '.')) {
    auto part = read_part(piece);
    if (!part) throw PluginValueError("Invalid version string: '" + version_str + "'");
    version.push_back(std::move(*part));
  }
  return version;
}

bool VersionCompatibility::is_compatible(const std::optional<std::string>& compatibility,
                                         const std::string& app_version) {
  // Returns before app_version is parsed, so even a malformed one passes here.
  if (!compatibility || strip(*compatibility).empty()) return true;
  const std::string text = strip(*compatibility);
  const Version app = parse_version(app_version);
  if (text.find(';') != std::string::npos) {
    bool found = false;
    // Runs on after a match so that a malformed later piece still throws; "1.0;" fails on its
    // empty last piece.
    for (const auto& piece : split(text, ';'))
      if (compare_versions(parse_version(piece), app) == 0) found = true;
    return found;
  }
  if (text.back() == '+') return compare_versions(app, parse_version(text.substr(0, text.size() - 1))) >= 0;
  if (const size_t dash = text.find('-'); dash != std::string::npos) {
    const Version low = parse_version(text.substr(0, dash));
    const Version high = parse_version(text.substr(dash + 1));
    return compare_versions(low, app) <= 0 && compare_versions(app, high) <= 0;
  }
  return compare_versions(app, parse_version(text)) == 0;
}

std::optional<size_t> VersionCompatibility::best_compatible_index(const nlohmann::ordered_json& versions,
                                                                  const std::string& app_version) {
  struct Candidate {
    size_t index;
    Version version;
  };
  std::vector<Candidate> compatible;
  if (!versions.is_array()) return std::nullopt;
  for (size_t i = 0; i < versions.size(); ++i) {
    const auto& entry = versions[i];
    if (!entry.is_object()) continue;
    const auto compatibility = entry.find("compatibility");
    std::optional<std::string> expression;
    if (compatibility != entry.end() && !compatibility->is_null()) {
      // Anything but text or null is no expression at all.
      if (!compatibility->is_string()) continue;
      expression = compatibility->get<std::string>();
    }
    const auto version = entry.find("version");
    try {
      if (!is_compatible(expression, app_version)) continue;
      // An entry whose own version cannot be read cannot be chosen; the
      // others still can.
      if (version == entry.end() || !version->is_string()) continue;
      compatible.push_back({i, parse_version(version->get<std::string>())});
    } catch (const PluginValueError&) {
    }
  }
  if (compatible.empty()) return std::nullopt;
  // The strict comparison with a stable sort keeps equal versions in catalogue order.
  std::stable_sort(compatible.begin(), compatible.end(), [](const Candidate& a, const Candidate& b) {
    return compare_versions(a.version, b.version) > 0;
  });
  return compatible.front().index;
}

std::optional<nlohmann::ordered_json> VersionCompatibility::find_best_compatible_version(
    const nlohmann::ordered_json& versions, const std::string& app_version) {
  const auto index = best_compatible_index(versions, app_version);
  if (!index) return std::nullopt;
  return versions[*index];
}

}  // namespace quorvel
