// Requirement entries of a package's post_commands.json: the PEP 508 reader
// (name, extras, version specifiers, markers), local archive entries checked
// against their folder, distribution names and the names of archive files.

#include <algorithm>
#include <cstring>

#include "foundation/python_repr.h"
#include "foundation/text_bounds.h"
#include "services/plugin_installer.h"
#include "services/plugin_installer_internal.h"

namespace quorvel {

using namespace plugin_installer_internal;

namespace {

bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

class RequirementParser {
 public:
  explicit RequirementParser(const std::string& text) : s_(text) {}

  RequirementEntry parse() {
    RequirementEntry entry;
    entry.distribution = identifier("a distribution name");
    entry.normalized_name = normalize_distribution_name(entry.distribution);
    space();
    if (peek() == '[') extras();
    space();
    if (peek() == '@') fail("it names a URL; only registry requirements and archives of the package are taken");
    if (peek() == '(') {
      ++i_;
      space();
      specifiers();
      space();
      expect(')');
    } else if (is_operator_start(peek())) {
      specifiers();
    }
    space();
    if (peek() == ';') {
      ++i_;
      space();
      marker_or();
    }
    space();
    if (i_ != s_.size()) fail("unexpected text at " + python_str_repr(excerpt(s_.substr(i_), 80, 20)));
    entry.text = requoted();
    return entry;
  }

 private:
  [[noreturn]] void fail(const std::string& why) { throw PluginValueError(why); }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  void expect(char c) {
    if (peek() != c) fail(std::string("\"") + c + "\" expected at position " + std::to_string(i_));
    ++i_;
  }
  static bool is_operator_start(char c) { return c == '<' || c == '>' || c == '=' || c == '!' || c == '~'; }

  std::string identifier(const char* what) {
    const size_t start = i_;
    while (i_ < s_.size() && (is_alnum(s_[i_]) || s_[i_] == '.' || s_[i_] == '_' || s_[i_] == '-')) ++i_;
    const std::string id = s_.substr(start, i_ - start);
    if (id.empty() || !is_alnum(id.front()) || !is_alnum(id.back()))
      fail(std::string("it does not begin with ") + what);
    return id;
  }

  void extras() {
    expect('[');
    space();
    if (peek() != ']') {
      for (;;) {
        identifier("an extra's name");
        space();
        if (peek() != ',') break;
        ++i_;
        space();
      }
    }
    expect(']');
  }

  bool take(const char* token) {
    const size_t n = std::strlen(token);
    if (s_.compare(i_, n, token) != 0) return false;
    i_ += n;
    return true;
  }

  bool version_operator() {
    for (const char* op : {"===", "~=", "==", "!=", "<=", ">=", "<", ">"})
      if (take(op)) return true;
    return false;
  }

  void specifiers() {
    for (;;) {
      if (!version_operator()) fail("a version comparison expected at position " + std::to_string(i_));
      space();
      const size_t start = i_;
      while (i_ < s_.size() && (is_alnum(s_[i_]) || std::strchr("._*+!-", s_[i_]))) ++i_;
      if (i_ == start) fail("a version expected at position " + std::to_string(start));
      space();
      if (peek() != ',') return;
      ++i_;
      space();
    }
  }

  // ---- markers
  void marker_or() {
    marker_and();
    while (keyword("or")) marker_and();
  }
  void marker_and() {
    marker_expr();
    while (keyword("and")) marker_expr();
  }
  bool keyword(const char* word) {
    space();
    const size_t n = std::strlen(word);
    if (s_.compare(i_, n, word) != 0) return false;
    const char after = i_ + n < s_.size() ? s_[i_ + n] : '\0';
    if (after != ' ' && after != '\t' && after != '(') return false;
    i_ += n;
    space();
    return true;
  }
  void marker_expr() {
    space();
    if (peek() == '(') {
      // The reader recurses with the nesting: a package's text bounds neither.
      if (++depth_ > MAX_MARKER_DEPTH)
        fail("the marker nests parentheses more than " + std::to_string(MAX_MARKER_DEPTH) + " deep");
      ++i_;
      marker_or();
      space();
      expect(')');
      --depth_;
      return;
    }
    marker_value();
    space();
    if (!version_operator()) {
      if (keyword("in")) {
      } else if (keyword("not")) {
        if (!keyword("in")) fail("\"in\" expected after \"not\" in the marker");
      } else {
        fail("a marker comparison expected at position " + std::to_string(i_));
      }
    }
    space();
    marker_value();
  }
  void marker_value() {
    const char quote = peek();
    if (quote == '\'' || quote == '"') {
      const size_t end = s_.find(quote, i_ + 1);
      if (end == std::string::npos) fail("a marker text is not closed");
      if (quote == '"') {
        if (s_.substr(i_ + 1, end - i_ - 1).find('\'') != std::string::npos)
          fail("a marker text holds both kinds of quote");
        double_quoted_.push_back(i_);
        double_quoted_.push_back(end);
      }
      i_ = end + 1;
      return;
    }
    static const std::vector<std::string> variables{
        "python_version", "python_full_version", "os_name", "sys_platform", "platform_release",
        "platform_system", "platform_version", "platform_machine", "platform_python_implementation",
        "implementation_name", "implementation_version", "extra"};
    const size_t start = i_;
    while (i_ < s_.size() && (is_alnum(s_[i_]) || s_[i_] == '_' || s_[i_] == '.')) ++i_;
    const std::string name = s_.substr(start, i_ - start);
    if (std::find(variables.begin(), variables.end(), name) == variables.end())
      fail("unknown marker " + python_str_repr(excerpt(name, 80, 20)));
  }

  // Marker texts in single quotes, as every reader of the project file and
  // requirements file takes them.
  std::string requoted() const {
    std::string text = s_;
    for (size_t at : double_quoted_) text[at] = '\'';
    return text;
  }

  static constexpr int MAX_MARKER_DEPTH = 32;
  const std::string& s_;
  size_t i_ = 0;
  int depth_ = 0;
  std::vector<size_t> double_quoted_;
};

}  // namespace

std::string normalize_distribution_name(const std::string& name) {
  std::string result;
  bool in_run = false;
  for (char c : name) {
    if (c == '-' || c == '_' || c == '.') {
      if (!in_run) result += '-';
      in_run = true;
    } else {
      result += char(std::tolower(static_cast<unsigned char>(c)));
      in_run = false;
    }
  }
  return result;
}

bool is_local_archive_entry(const std::string& entry) {
  return entry.ends_with(".whl") || entry.ends_with(".tar.gz") || entry.ends_with(".zip") ||
         entry.starts_with("./") || entry.starts_with(".\\");
}

RequirementEntry parse_requirement_entry(const std::string& raw, const std::optional<fs::path>& deps_folder) {
  auto refused = [&](const std::string& why) {
    return PluginValueError("Invalid requirement entry " + python_str_repr(excerpt(raw, 200, 40)) + ": " + why);
  };
  if (raw.size() > MAX_REQUIREMENT_BYTES)
    throw refused("it is longer than " + std::to_string(MAX_REQUIREMENT_BYTES) + " bytes");
  for (unsigned char c : raw)
    if (c < 0x20 || c == 0x7f) throw refused("it holds a line break or another control character");
  const std::string entry = trim(raw);
  if (entry.empty()) throw refused("it is empty");
  if (entry[0] == '-') throw refused("it begins with \"-\", which uv and pip take as an option");
  if (entry.find("://") != std::string::npos) throw refused("it names a URL");

  if (!is_local_archive_entry(entry)) {
    try {
      return RequirementParser(entry).parse();
    } catch (const PluginValueError& e) {
      throw refused(e.what());
    }
  }

  std::string relative = entry;
  std::replace(relative.begin(), relative.end(), '\\', '/');
  if (relative[0] == '/' || (relative.size() >= 2 && std::isalpha(static_cast<unsigned char>(relative[0])) &&
                             relative[1] == ':'))
    throw refused("it is an absolute path; an archive entry names a file of the package's external_libs");
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t cut = relative.find('/', start);
    parts.push_back(relative.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  if (std::find(parts.begin(), parts.end(), "..") != parts.end())
    throw refused("it leaves the package's external_libs folder");
  const std::string filename = parts.back();
  RequirementEntry result;
  result.kind = RequirementEntry::Kind::LocalArchive;
  result.distribution = PluginInstaller::_parse_wheel_name(filename).first;
  result.normalized_name = normalize_distribution_name(result.distribution);
  if (filename.empty() || result.distribution.empty()) throw refused("it names no archive file");
  result.text = entry;
  if (deps_folder) {
    const fs::path file = (*deps_folder / relative).lexically_normal();
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || !resolves_inside(file, *deps_folder))
      throw refused("no such archive in " + deps_folder->string());
    result.text = fs::absolute(file, ec).string();
  }
  return result;
}

std::pair<std::string, std::string> PluginInstaller::_parse_wheel_name(const std::string& filename) {
  if (filename.ends_with(".whl")) {
    // name-version(-build)?-python-abi-platform; "-" inside the name is "_".
    const std::string stem = filename.substr(0, filename.size() - 4);
    const size_t cut = stem.find('-');
    if (cut == std::string::npos) return {stem, "0.0.0"};
    const size_t next = stem.find('-', cut + 1);
    return {stem.substr(0, cut), stem.substr(cut + 1, next == std::string::npos ? std::string::npos : next - cut - 1)};
  }
  std::string stem = filename;
  if (stem.ends_with(".tar.gz"))
    stem.resize(stem.size() - 7);
  else if (stem.ends_with(".zip"))
    stem.resize(stem.size() - 4);
  // name-version: the version is what follows the last "-", and begins
  // with a digit (my-tool-1.2 is my-tool 1.2).
  const size_t cut = stem.rfind('-');
  if (cut != std::string::npos && cut + 1 < stem.size() &&
      std::isdigit(static_cast<unsigned char>(stem[cut + 1])))
    return {stem.substr(0, cut), stem.substr(cut + 1)};
  return {stem, "0.0.0"};
}

}  // namespace quorvel
