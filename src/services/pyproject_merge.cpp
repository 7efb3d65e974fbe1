#include "services/pyproject_merge.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "foundation/json_writer.h"
#include "foundation/utf8.h"

namespace quorvel {
namespace {

std::string read_utf8_text_impl(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("[Errno 2] No such file or directory: '" + file.string() + "'");
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  if (const auto at = utf8::first_invalid(text))
    throw std::runtime_error("'utf-8' codec can't decode byte in position " + std::to_string(*at) +
                             ": invalid start byte");
  // Line ends read as line feeds, as a text-mode read does.
  std::string normalised;
  normalised.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      normalised += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      normalised += text[i];
    }
  }
  return normalised;
}

// Where the [project] table's text lies (the whole text when there is none).
std::pair<size_t, size_t> project_table(const std::string& text) {
  static const std::regex header(R"((^|\n)[ \t]*\[project\][ \t]*(#[^\n]*)?(\n|$))");
  std::smatch m;
  if (!std::regex_search(text, m, header)) return {0, text.size()};
  const size_t start = size_t(m.position(0) + m.length(0));
  static const std::regex next_header(R"(\n[ \t]*\[)");
  std::smatch n;
  const std::string rest = text.substr(start);
  size_t end = text.size();
  if (std::regex_search(rest, n, next_header)) end = start + size_t(n.position(0)) + 1;
  return {start, end};
}

std::optional<size_t> project_header_end(const std::string& text) {
  static const std::regex header(R"((^|\n)[ \t]*\[project\][^\n]*)");
  std::smatch m;
  if (!std::regex_search(text, m, header)) return std::nullopt;
  return size_t(m.position(0) + m.length(0));
}

struct ArraySpan {
  size_t start = 0;       // first character of the key
  size_t body_start = 0;  // after "["
  size_t body_end = 0;    // at the closing "]"
  size_t end = 0;         // after the closing "]"
};

// The dependencies array of the [project] table. Strings and comments are
// skipped while looking for the closing bracket, so an entry with extras
// ("pkg[extra]") does not end the array early, and keys that merely end in
// "dependencies" never match.
std::optional<ArraySpan> find_dependencies_array(const std::string& text) {
  const auto [from, to] = project_table(text);
  static const std::regex key(R"((^|\n)([ \t]*)dependencies[ \t]*=[ \t]*\[)");
  const std::string table = text.substr(from, to - from);
  std::smatch m;
  if (!std::regex_search(table, m, key)) return std::nullopt;
  ArraySpan span;
  span.start = from + size_t(m.position(0)) + size_t(m.length(1)) + size_t(m.length(2));
  span.body_start = from + size_t(m.position(0) + m.length(0));
  int depth = 1;
  for (size_t i = span.body_start; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      for (++i; i < text.size() && text[i] != c && text[i] != '\n'; ++i)
        if (c == '"' && text[i] == '\\') ++i;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']' && --depth == 0) {
      span.body_end = i;
      span.end = i + 1;
      return span;
    }
  }
  return std::nullopt;
}

std::vector<std::string> entries_of(const std::string& body) {
  std::vector<std::string> entries;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '#') {
      while (i < body.size() && body[i] != '\n') ++i;
    } else if (c == '\'') {
      for (++i; i < body.size() && body[i] != '\'' && body[i] != '\n'; ++i) {
      }
    } else if (c == '"') {
      const size_t start = i + 1;
      size_t end = body.find('"', start);
      if (end == std::string::npos) break;
      if (end > start) entries.push_back(body.substr(start, end - start));
      i = end;
    }
  }
  return entries;
}

struct Requirement {
  std::string whole;
  std::string version;
};

std::optional<Requirement> find_requires_python(const std::string& text) {
  static const std::regex re(R"re(requires-python\s*=\s*"([^\n\r]*?)")re");
  std::smatch m;
  if (!std::regex_search(text, m, re)) return std::nullopt;
  return Requirement{m.str(0), m.str(1)};
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Base name -> entry, in first-seen order; a later entry of the same name
// replaces the text and keeps the place.
std::vector<std::pair<std::string, std::string>> by_base_name(const std::vector<std::string>& deps) {
  std::vector<std::pair<std::string, std::string>> map;
  for (const auto& dep : deps) {
    const std::string name = dep_base_name(dep);
    auto it = std::find_if(map.begin(), map.end(), [&](const auto& p) { return p.first == name; });
    if (it == map.end())
      map.emplace_back(name, dep);
    else
      it->second = dep;
  }
  return map;
}

std::string dependencies_block(const std::vector<std::string>& entries) {
  std::string block = "dependencies = [\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) block += ",\n";
    block += "    \"" + entries[i] + "\"";
  }
  block += ",\n]";
  return block;
}

}  // namespace

std::string read_project_text(const fs::path& file) { return read_utf8_text_impl(file); }

std::string with_dependencies(const std::string& text, const std::vector<std::string>& entries) {
  std::string result = text;
  const std::string block = dependencies_block(entries);
  if (const auto span = find_dependencies_array(result)) {
    result.replace(span->start, span->end - span->start, block);
  } else if (const auto header_end = project_header_end(result)) {
    result.insert(*header_end, "\n" + block);
  } else {
    if (!result.empty() && result.back() != '\n') result += '\n';
    result += "\n[project]\n" + block + "\n";
  }
  return result;
}

std::vector<std::string> parse_dependencies(const std::string& content) {
  const auto span = find_dependencies_array(content);
  if (!span) return {};
  return entries_of(content.substr(span->body_start, span->body_end - span->body_start));
}

std::string dep_base_name(const std::string& dep) {
  const size_t cut = dep.find_first_of("><=!~[");
  std::string name = dep.substr(0, cut);
  const auto first = name.find_first_not_of(" \t\n\r\f\v");
  const auto last = name.find_last_not_of(" \t\n\r\f\v");
  name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return name;
}

void copy_file_with_metadata(const fs::path& src, const fs::path& dst) {
  fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
  fs::permissions(dst, fs::status(src).permissions());
  fs::last_write_time(dst, fs::last_write_time(src));
}

bool smart_update_pyproject(const fs::path& src, const fs::path& dst,
                            const std::function<void(const std::string&)>& print) {
  if (!fs::exists(dst)) {
    copy_file_with_metadata(src, dst);
    return true;
  }
  try {
    const std::string src_text = read_project_text(src);
    std::string dst_text = read_project_text(dst);
    bool files_changed = false;

    const auto src_req = find_requires_python(src_text);
    const auto dst_req = find_requires_python(dst_text);
    if (src_req && (!dst_req || dst_req->version != src_req->version)) {
      if (dst_req) {
        print("[EXEC] Updating requires-python to " + src_req->version);
        replace_all(dst_text, dst_req->whole, src_req->whole);
        files_changed = true;
      } else if (dst_text.find("[project]") != std::string::npos) {
        print("[EXEC] Updating requires-python to " + src_req->version);
        replace_all(dst_text, "[project]",
                    "[project]\nrequires-python = \"" + src_req->version + "\"");
        files_changed = true;
      }
      // A file with neither has nowhere to take the requirement: it counts
      // as unchanged, so it does not trigger a sync at every preparation.
    }

    const auto src_deps = parse_dependencies(src_text);
    const auto dst_deps = parse_dependencies(dst_text);
    if (!src_deps.empty()) {
      const auto src_names = by_base_name(src_deps);
      const auto dst_names = by_base_name(dst_deps);
      std::vector<std::string> to_add;
      std::map<std::string, std::string> to_update;
      for (const auto& [name, entry] : src_names) {
        auto it = std::find_if(dst_names.begin(), dst_names.end(),
                               [&](const auto& p) { return p.first == name; });
        if (it == dst_names.end())
          to_add.push_back(entry);
        else if (it->second != entry)
          to_update[it->second] = entry;
      }
      const auto span = find_dependencies_array(dst_text);
      const auto header_end = project_header_end(dst_text);
      if ((!to_add.empty() || !to_update.empty()) && (span || header_end)) {
        std::vector<std::string> merged;
        for (const auto& dep : dst_deps) {
          auto it = to_update.find(dep);
          if (it != to_update.end()) {
            print("[EXEC] Updated dependency: " + dep + " -> " + it->second);
            merged.push_back(it->second);
          } else {
            merged.push_back(dep);
          }
        }
        for (const auto& dep : to_add) {
          print("[EXEC] Added missing dependency: " + dep);
          merged.push_back(dep);
        }
        dst_text = with_dependencies(dst_text, merged);
        files_changed = true;
      }
    }

    if (files_changed) {
      std::string error;
      if (!write_file_atomic(dst, dst_text, &error)) throw std::runtime_error(error);
    }
    return files_changed;
  } catch (const std::exception& e) {
    print(std::string("[EXEC] Error in smart update: ") + e.what());
    return false;
  }
}

}  // namespace quorvel
