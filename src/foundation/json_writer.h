#pragma once
// Python json.dump layouts, byte for byte, for the files and texts the program
// writes: member order kept, integral floats as 120.0, no final newline.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

using ordered_json = nlohmann::ordered_json;

struct JsonLayout {
  int indent = -1;                // -1: one line
  bool ensure_ascii = true;
  const char* item_separator = ", ";
  const char* key_separator = ": ";
};

// indent 2 + ensure_ascii: data store, node catalogue
inline constexpr JsonLayout JSON_DATA_FILE{2, true, ",", ": "};
// indent 4, UTF-8 kept: project files
inline constexpr JsonLayout JSON_PROJECT_FILE{4, false, ",", ": "};
// json.dumps default: clipboard, token plaintext
inline constexpr JsonLayout JSON_ONE_LINE{-1, true, ", ", ": "};

std::string dump_json(const ordered_json& value, const JsonLayout& layout = JSON_ONE_LINE);
std::string dump_json(const nlohmann::json& value, const JsonLayout& layout = JSON_ONE_LINE);
// The text of `value` as dump_json writes it `depth` levels deep in a
// document: its inner lines indented for that depth.
std::string dump_json_at(const ordered_json& value, const JsonLayout& layout, int depth);
// What follows an item `depth` levels deep in an array or object when
// another item comes after it.
std::string item_separator_at(const JsonLayout& layout, int depth);

// An array of items already written, spliced into a document's text without
// being copied into it: each item is written depth + 1 levels deep
// (dump_json_at) and followed by item_separator_at(depth + 1), `separator`
// bytes, as the items of a file are kept. The text is the frame (the
// document's own writer) up to `at`, the items, the last one without its
// separator, and the rest of the frame (text_pieces).
struct SplicedArray {
  std::vector<std::string_view> items;
  size_t separator = 0;
  size_t at = 0;
  // A splice's work: writes the array's opening and end into `frame` as
  // dump_json writes an array `depth` levels deep, and marks where the items
  // go between them.
  void write_frame(std::string& frame, const JsonLayout& layout, int depth);
};
// The pieces of the text, in order; none is empty.
std::vector<std::string_view> text_pieces(const std::string& frame, const SplicedArray& array);
std::string join_pieces(const std::vector<std::string_view>& pieces);

// Writes an object member by member as dump_json_at lays it out `depth`
// levels deep, byte for byte, for a writer that has the members at hand and
// need not build the object first. close() ends it (once, last).
class JsonObjectWriter {
 public:
  JsonObjectWriter(std::string& out, const JsonLayout& layout, int depth);
  void member(std::string_view key, const std::string& text);
  void member(std::string_view key, const ordered_json& value);
  void member(std::string_view key, bool value);
  void member(std::string_view key, long long value);
  // A member whose value `write` appends, as it stands depth + 1 levels deep.
  void member_written(std::string_view key, const std::function<void(std::string& out, int depth)>& write);
  void close();

 private:
  void start_member(std::string_view key);
  std::string& out_;
  const JsonLayout& layout_;
  int depth_;
  bool empty_ = true;
};

// The same for an array, item by item: a writer that makes its items one at
// a time need not hold them all.
class JsonArrayWriter {
 public:
  JsonArrayWriter(std::string& out, const JsonLayout& layout, int depth);
  void item(const ordered_json& value);
  void close();

 private:
  std::string& out_;
  const JsonLayout& layout_;
  int depth_;
  bool empty_ = true;
};

// A value whose text the writer leaves to a splice (a binary value of this
// subtype): text made elsewhere for its place, written straight into the
// document's text. Text never reads as one; dumped without a splice, it
// throws std::logic_error.
inline constexpr std::uint64_t SPLICED_SUBTYPE = 0x53;
ordered_json spliced_value();
// Appends the text of a spliced value standing `depth` levels deep.
using JsonSplice = std::function<void(std::string& out, int depth)>;
// dump_json with `splice` writing each spliced value, `size_hint` bytes
// reserved first.
std::string dump_json(const ordered_json& value, const JsonLayout& layout, const JsonSplice& splice,
                      size_t size_hint = 0);

// Python's repr() of a float ("1e+16", "0.0001", "120.0", "nan", "inf").
std::string python_float_repr(double value);
// json.dumps of one string.
std::string json_quote(const std::string& utf8, bool ensure_ascii);

// Writes to a temporary file beside the target and renames it into place, so
// a failed write never replaces what was there. The temporary file is created
// with `mode` (less the umask) before anything is written, so a secret written
// with 0600 is never readable by others, not even for a moment. Only a
// regular file (or nothing) is replaced: a folder, device or pipe at the
// target is a failure. Returns false and fills `error` on failure.
bool write_file_atomic(const std::filesystem::path& target, const std::string& bytes,
                       std::string* error = nullptr, unsigned mode = 0666);
// The same for bytes in pieces, written one after the other as they stand.
bool write_file_atomic(const std::filesystem::path& target, const std::vector<std::string_view>& pieces,
                       std::string* error = nullptr, unsigned mode = 0666);

// The same for bytes that come in parts: open(), write() as they are made,
// commit() once at the end. Dropped before commit() (or after a failed
// write), the temporary file goes and the target stays as it was.
class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();
  bool open(const std::filesystem::path& target, std::string* error = nullptr, unsigned mode = 0666);
  bool write(const std::vector<std::string_view>& pieces, std::string* error = nullptr);
  bool commit(std::string* error = nullptr);

 private:
  void abandon();
  std::filesystem::path target_, temp_;
  std::filesystem::file_status existing_;
  int fd_ = -1;
};

// Whether write_file_atomic could replace `target` now: a temporary file can
// be made beside it (one is made and removed again). False with the reason,
// as a write would give it, in `error`.
bool can_write_file_atomic(const std::filesystem::path& target, std::string* error = nullptr);

// Removes the temporary files of `target` that writers which no longer run
// left behind (a save killed half-way); returns how many. Every atomic
// write does this first; loading a project does it too.
int remove_stale_temp_files(const std::filesystem::path& target);

}  // namespace quorvel
