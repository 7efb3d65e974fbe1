/*
 * Turns JSON values into text laid out as Python's json module does, and puts bytes on disk by way
 * of a temporary file and a rename. A recursive value writer does the layout for the dump
 * functions, while the object and array writers append the same pieces step by step, sharing its
 * separator and indent helpers, so both routes give the same bytes. A spliced array's text is kept
 * as a list of views, which the file writer can hand to the system without joining them. A file
 * write goes open, write, commit in that order, and a step that fails after the temporary file was
 * made removes it. The descriptor of a replaced file goes to a background thread to be closed.
 */
#include "foundation/json_writer.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "foundation/json_reader.h"
#include "foundation/utf8.h"

namespace quorvel {
namespace {

// Shared by all threads, so two writes in one process get different temporary names; the pid in
// the name separates processes.
std::atomic<unsigned> temp_counter{0};

// Closes descriptors on a thread of its own. The file a write replaces is
// freed (its blocks, its cached pages) when its last descriptor closes:
// one held across the rename moves that work, which grows with the file,
// off the writer's thread. Never destroyed, so a write made while statics
// go still has it; descriptors left at exit are closed by the system.
class DescriptorCloser {
 public:
  // The static is initialised once even if several threads get here together. It holds a plain
  // pointer, so no destructor runs at exit under the detached thread.
  static DescriptorCloser& instance() {
    static auto* closer = new DescriptorCloser;
    return *closer;
  }

  // Takes over the descriptor: the caller must neither use nor close it afterwards.
  void close_later(int fd) {
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(fd);
    }
    // Notified after the lock is released, so the woken thread does not at once block on the
    // mutex.
    wake_.notify_one();
  }

 private:
  // The mutex, condition and list are constructed before this body runs, so the thread finds them
  // ready.
  DescriptorCloser() { std::thread([this] { run(); }).detach(); }

  void run() {
    std::vector<int> closing;
    std::unique_lock lock(mutex_);
    for (;;) {
      // The predicate covers spurious wake-ups and a descriptor queued before the wait began,
      // whose notification would otherwise be missed.
      wake_.wait(lock, [this] { return !pending_.empty(); });
      // Takes the whole batch and leaves an empty list behind. The closes, which may be slow, then
      // run without the lock, so close_later() never waits for them.
      closing.swap(pending_);
      lock.unlock();
      for (int fd : closing) ::close(fd);
      closing.clear();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<int> pending_;
};

// Four lower-case hex digits, as Python writes them. The mask keeps the value to four, so six
// characters and the terminator fit the buffer.
void append_hex4(std::string& out, unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", v & 0xFFFF);
  out += buf;
}

// The text as json.dumps quotes it, appended to `out`.
void append_quoted(std::string& out, const std::string& s, bool ensure_ascii) {
  out += '"';
  // The loop has no step of its own: the plain run moves `i`, and decode_next must move it past
  // the character it reads, or the loop would not end.
  for (size_t i = 0; i < s.size();) {
    // Printable ASCII goes as it is, in one piece: most text is only that.
    size_t plain = i;
    while (plain < s.size()) {
      const auto byte = static_cast<unsigned char>(s[plain]);
      if (byte < 0x20 || byte >= 0x7F || byte == '"' || byte == '\\') break;
      ++plain;
    }
    out.append(s, i, plain - i);
    i = plain;
    if (i >= s.size()) break;
    char32_t cp = utf8::decode_next(s, i);
    switch (cp) {
      // `continue` here goes on with the outer loop, past the general handling below the switch.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (cp < 0x20) { append_hex4(out, cp); continue; }
    // With ensure_ascii off, DEL and all characters beyond ASCII are written as themselves; only
    // quotes, backslashes and control characters below 0x20 are escaped.
    if (cp < 0x7F || (!ensure_ascii)) {
      if (cp < 0x80) out += char(cp);
      else utf8::append(out, cp);
      continue;
    }
    if (cp == 0x7F) { append_hex4(out, 0x7F); continue; }
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      append_hex4(out, 0xD800 | (v >> 10));
      append_hex4(out, 0xDC00 | (v & 0x3FF));
    } else {
      append_hex4(out, cp);
    }
  }
  out += '"';
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  // A 64-bit integer takes at most 20 characters, sign included. to_chars adds no terminator,
  // hence the append by end pointer.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void newline(std::string& out, const JsonLayout& layout, int level) {
  // Only a negative indent means one line; an indent of 0 still breaks lines, with no spaces after
  // the break.
  if (layout.indent < 0) return;
  out += '\n';
  out.append(size_t(layout.indent) * size_t(level), ' ');
}

// What goes before an item of an array or object at `depth`, and after the
// last one.
void start_item(std::string& out, const JsonLayout& layout, int depth, bool first) {
  if (!first) out += layout.item_separator;
  newline(out, layout, depth + 1);
}

void end_items(std::string& out, const JsonLayout& layout, int depth) { newline(out, layout, depth); }

// The items of an array or object at `depth` as json.dump lays them out;
// `write_item` writes the one an iterator is at, at depth + 1.
template <class It, class WriteItem>
void write_items(std::string& out, char open, char close, It first, It last, const JsonLayout& layout, int depth,
                 WriteItem&& write_item) {
  // An empty container stays "[]" or "{}" in indented layouts too, with no line break inside.
  if (first == last) {
    out += open;
    out += close;
    return;
  }
  out += open;
  for (It it = first; it != last; ++it) {
    start_item(out, layout, depth, it == first);
    write_item(it);
  }
  end_items(out, layout, depth);
  out += close;
}

// Recurses once per nesting level and hands `splice` down, so a spliced value is found at any
// depth. `depth` is the level of the value itself; its items stand one deeper. The caller has
// already written whatever goes before the value, indent included.
template <class Json>
void write_value(std::string& out, const Json& v, const JsonLayout& layout, int depth,
                 const JsonSplice* splice = nullptr) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: out += "null"; return;
    case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; return;
    case nlohmann::json::value_t::number_integer: append_integer(out, v.template get<long long>()); return;
    // Read as unsigned, since values above the signed maximum, such as 18446744073709551615, would
    // come out negative otherwise.
    case nlohmann::json::value_t::number_unsigned: append_integer(out, v.template get<unsigned long long>()); return;
    case nlohmann::json::value_t::number_float: {
      double d = v.template get<double>();
      // These spellings are json.dumps's own and differ from the "nan" and "inf" of
      // python_float_repr, so both cases are caught before that call.
      if (std::isnan(d)) out += "NaN";
      else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
      else out += python_float_repr(d);
      return;
    }
    case nlohmann::json::value_t::string:
      append_quoted(out, v.template get_ref<const std::string&>(), layout.ensure_ascii);
      return;
    case nlohmann::json::value_t::binary: {
      // A raw number (json_reader.h) goes back as the text it was read from.
      const auto& bytes = v.get_binary();
      // So does a big integer, every digit.
      if (bytes.has_subtype() && (bytes.subtype() == RAW_NUMBER_SUBTYPE || bytes.subtype() == BIG_INTEGER_SUBTYPE))
        out.append(bytes.begin(), bytes.end());
      else if (bytes.has_subtype() && bytes.subtype() == SPLICED_SUBTYPE) {
        // Never "null" in place of what the document's own writer holds.
        if (!splice) throw std::logic_error("A spliced value without the writer of its text");
        (*splice)(out, depth);
      }
      else
        out += "null";
      return;
    }
    case nlohmann::json::value_t::discarded: out += "null"; return;
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object: break;
  }
  // The scalar cases have all returned, so what is not an object here is an array. Members come in
  // the container's own iteration order.
  if (v.is_object())
    write_items(out, '{', '}', v.begin(), v.end(), layout, depth, [&](auto it) {
      append_quoted(out, it.key(), layout.ensure_ascii);
      out += layout.key_separator;
      write_value(out, it.value(), layout, depth + 1, splice);
    });
  else
    write_items(out, '[', ']', v.begin(), v.end(), layout, depth,
                [&](auto it) { write_value(out, *it, layout, depth + 1, splice); });
}

}  // namespace

std::string json_quote(const std::string& s, bool ensure_ascii) {
  std::string out;
  // Room for the text and its two quotes; escapes make the string grow beyond it.
  out.reserve(s.size() + 2);
  append_quoted(out, s, ensure_ascii);
  return out;
}

std::string python_float_repr(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string out;
  // signbit also sees the sign of negative zero, which a comparison with 0 would miss: -0.0 gives
  // "-0.0".
  if (std::signbit(value)) { out += '-'; value = -value; }
  if (value == 0.0) return out + "0.0";
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double, which
  // is also Python's rule. 120.0 comes as "1.2e+02": digits "12", exponent 2, decpt 3.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  const auto e_pos = sci.find('e');
  std::string mantissa = sci.substr(0, e_pos);
  const int exponent = std::stoi(sci.substr(e_pos + 1));
  std::string digits;
  for (char ch : mantissa)
    if (ch != '.') digits += ch;
  const int ndigits = int(digits.size());
  const int decpt = exponent + 1;  // value = 0.DIGITS * 10^decpt
  // Python's limits for the exponent form: 0.0001 has decpt -3 and stays plain, 0.00001 has -4 and
  // becomes "1e-05"; 1e15 has 16 and stays plain, 1e16 has 17 and becomes "1e+16".
  if (decpt <= -4 || decpt > 16) {
    out += digits[0];
    if (ndigits > 1) { out += '.'; out += digits.substr(1); }
    const int e = decpt - 1;
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", e < 0 ? '-' : '+', e < 0 ? -e : e);
    out += ebuf;
    return out;
  }
  // Leading zeros fill the gap after the point: 0.0001 has decpt -3, so "0." is followed by "000"
  // and "1".
  if (decpt <= 0) {
    out += "0.";
    out.append(size_t(-decpt), '0');
    out += digits;
  } else if (decpt >= ndigits) {
    out += digits;
    out.append(size_t(decpt - ndigits), '0');
    out += ".0";
  } else {
    // The point falls among the digits: 12.5 has digits "125" and decpt 2, giving "12" and "5".
    out += digits.substr(0, size_t(decpt));
    out += '.';
    out += digits.substr(size_t(decpt));
  }
  return out;
}

std::string dump_json(const ordered_json& value, const JsonLayout& layout) {
  std::string out;
  write_value(out, value, layout, 0);
  return out;
}

// The first line gets no indent, as the caller's text already stands there. With indent 2 and
// depth 1, members are indented by 4 spaces and the closing brace by 2.
std::string dump_json_at(const ordered_json& value, const JsonLayout& layout, int depth) {
  std::string out;
  write_value(out, value, layout, depth);
  return out;
}

// The string and the layout are held by reference, so both must outlive the writer. The opening
// brace is appended at once.
JsonObjectWriter::JsonObjectWriter(std::string& out, const JsonLayout& layout, int depth)
    : out_(out), layout_(layout), depth_(depth) {
  out_ += '{';
}

// Writes everything up to the value; each member function must append exactly one value after it.
// Keys are not compared, so a key given twice is written twice.
void JsonObjectWriter::start_member(std::string_view key) {
  start_item(out_, layout_, depth_, empty_);
  empty_ = false;
  append_quoted(out_, std::string(key), layout_.ensure_ascii);
  out_ += layout_.key_separator;
}

void JsonObjectWriter::member(std::string_view key, const std::string& text) {
  start_member(key);
  append_quoted(out_, text, layout_.ensure_ascii);
}

void JsonObjectWriter::member(std::string_view key, const ordered_json& value) {
  start_member(key);
  // No splice is passed, so a spliced value in here throws, with the key already appended to the
  // output.
  write_value(out_, value, layout_, depth_ + 1);
}

void JsonObjectWriter::member(std::string_view key, bool value) {
  start_member(key);
  out_ += value ? "true" : "false";
}

void JsonObjectWriter::member(std::string_view key, long long value) {
  start_member(key);
  append_integer(out_, value);
}

void JsonObjectWriter::member_written(std::string_view key,
                                      const std::function<void(std::string& out, int depth)>& write) {
  start_member(key);
  // The callback writes the value only, since separator, indent and key are already out. The depth
  // it gets is for the value's inner lines.
  write(out_, depth_ + 1);
}

void JsonObjectWriter::close() {
  // The line break before the brace is left out when there were no members, which gives the same
  // "{}" as dump_json.
  if (!empty_) end_items(out_, layout_, depth_);
  out_ += '}';
}

JsonArrayWriter::JsonArrayWriter(std::string& out, const JsonLayout& layout, int depth)
    : out_(out), layout_(layout), depth_(depth) {
  out_ += '[';
}

void JsonArrayWriter::item(const ordered_json& value) {
  start_item(out_, layout_, depth_, empty_);
  empty_ = false;
  write_value(out_, value, layout_, depth_ + 1);
}

void JsonArrayWriter::close() {
  if (!empty_) end_items(out_, layout_, depth_);
  out_ += ']';
}

// The value carries no data of its own. The splice gets just the output and the depth, so it
// cannot tell two spliced values in one document apart by its arguments.
ordered_json spliced_value() { return ordered_json::binary({}, SPLICED_SUBTYPE); }

std::string dump_json(const ordered_json& value, const JsonLayout& layout, const JsonSplice& splice,
                      size_t size_hint) {
  std::string out;
  out.reserve(size_hint);
  write_value(out, value, layout, 0, &splice);
  return out;
}

// Matches what start_item puts between items, with `depth` being the items' own level.
// JSON_DATA_FILE at depth 1 gives a comma, a line break and two spaces, 4 bytes; JSON_ONE_LINE
// gives ", ", 2 bytes.
std::string item_separator_at(const JsonLayout& layout, int depth) {
  std::string separator = layout.item_separator;
  newline(separator, layout, depth);
  return separator;
}

// `at` is an offset into the whole frame, so text may be appended to the frame afterwards, but
// nothing may be inserted before that point.
void SplicedArray::write_frame(std::string& frame, const JsonLayout& layout, int depth) {
  if (items.empty()) {
    frame += "[]";
    at = frame.size();
    return;
  }
  frame += '[';
  start_item(frame, layout, depth, true);
  at = frame.size();
  end_items(frame, layout, depth);
  frame += ']';
}

// The pieces are views into `frame` and the items' storage, which must stay alive and unchanged
// while they are used. Items "1, " and "2, " with separator 2, in the frame "[]" with `at` 1, give
// "[", "1, ", "2" and "]".
std::vector<std::string_view> text_pieces(const std::string& frame, const SplicedArray& array) {
  std::vector<std::string_view> pieces;
  pieces.reserve(array.items.size() + 2);
  const std::string_view whole(frame);
  const auto add = [&](std::string_view piece) {
    if (!piece.empty()) pieces.push_back(piece);
  };
  add(whole.substr(0, array.at));
  for (size_t i = 0; i < array.items.size(); ++i) {
    const std::string_view item = array.items[i];
    // Only the last item is cut, so it must end in its separator and be at least that long.
    add(i + 1 < array.items.size() ? item : item.substr(0, item.size() - array.separator));
  }
  add(whole.substr(array.at));
  return pieces;
}

std::string join_pieces(const std::vector<std::string_view>& pieces) {
  // The sizes are summed first so that the text is allocated once.
  size_t size = 0;
  for (const auto piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  for (const auto piece : pieces) text += piece;
  return text;
}

// nlohmann::json keeps its members sorted by key, so this overload writes them in that order, not
// in the order they were added.
std::string dump_json(const nlohmann::json& value, const JsonLayout& layout) {
  std::string out;
  write_value(out, value, layout, 0);
  return out;
}

namespace {

// "<name>.tmp<pid>_<n>": the temporary files write_file_atomic makes for a
// target named <name>; the pid of their writer, or nullopt for other names.
std::optional<long> temp_file_writer(const std::string& file_name, const std::string& target_name) {
  // For the target "a.json", the name "a.json.tmp123_4" gives 123, while "a.json.tmp" and
  // "a.json.tmpx_4" give nothing.
  const std::string prefix = target_name + ".tmp";
  if (file_name.size() <= prefix.size() || file_name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string rest = file_name.substr(prefix.size());
  const size_t underscore = rest.find('_');
  auto is_number = [](const std::string& text) {
    // Nine digits fit even a 32-bit long, so the stol below cannot overflow and throw.
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
  };
  if (underscore == std::string::npos || !is_number(rest.substr(0, underscore)) ||
      !is_number(rest.substr(underscore + 1)))
    return std::nullopt;
  return std::stol(rest.substr(0, underscore));
}

}  // namespace

int remove_stale_temp_files(const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A bare file name has an empty parent path, which cannot be listed; its folder is the current
  // one.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string target_name = target.filename().string();
  int removed = 0;
  // A folder that cannot be read ends the loop without an exception, and the count so far is
  // returned.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Signal 0 sends nothing and only tests whether the process exists. Just ESRCH counts as gone:
    // a process of another user gives EPERM and keeps its file, and so do this process's own
    // writes in progress.
    const auto writer = temp_file_writer(it->path().filename().string(), target_name);
    // A writer that still runs may be writing it right now.
    if (!writer || (::kill(pid_t(*writer), 0) == 0 || errno != ESRCH)) continue;
    // An error code of its own, so one file that cannot be removed does not end the loop over the
    // others.
    std::error_code remove_error;
    if (it->is_regular_file(remove_error) && fs::remove(it->path(), remove_error)) ++removed;
  }
  return removed;
}

namespace {

// The temporary file an atomic write of `target` goes through.
std::filesystem::path temp_file_of(const std::filesystem::path& target) {
  // Beside the target because a rename cannot cross file systems. The name must keep the form
  // temp_file_writer reads, or leftovers would no longer be recognised.
  return target.parent_path() / (target.filename().string() + ".tmp" + std::to_string(::getpid()) + "_" +
                                 std::to_string(temp_counter.fetch_add(1)));
}

}  // namespace

bool can_write_file_atomic(const std::filesystem::path& target, std::string* error) {
  const std::filesystem::path temp = temp_file_of(target);
  // O_EXCL makes the open fail if the name is already there, so the file removed below is one this
  // call created.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(0600));
  if (fd < 0) {
    if (error) *error = "cannot open " + temp.string() + " for writing: " + std::strerror(errno);
    return false;
  }
  ::close(fd);
  std::error_code ec;
  std::filesystem::remove(temp, ec);
  return true;
}

bool write_file_atomic(const std::filesystem::path& target, const std::string& bytes,
                       std::string* error, unsigned mode) {
  return write_file_atomic(target, std::vector<std::string_view>{bytes}, error, mode);
}

bool write_file_atomic(const std::filesystem::path& target, const std::vector<std::string_view>& pieces,
                       std::string* error, unsigned mode) {
  AtomicFileWriter writer;
  // The first step that fails stops the chain and has filled `error`; the writer's destructor then
  // removes a temporary file that is still open.
  return writer.open(target, error, mode) && writer.write(pieces, error) && writer.commit(error);
}

AtomicFileWriter::~AtomicFileWriter() { abandon(); }

void AtomicFileWriter::abandon() {
  // An open descriptor is the mark that a temporary file is owned, so calling this again, or after
  // commit(), does nothing.
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  std::error_code ec;
  std::filesystem::remove(temp_, ec);
}

bool AtomicFileWriter::open(const std::filesystem::path& target, std::string* error, unsigned mode) {
  namespace fs = std::filesystem;
  // Opening again drops an unfinished earlier write and its temporary file.
  abandon();
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  if (ec) {
    if (error) *error = "cannot create folder " + target.parent_path().string() + ": " + ec.message();
    return false;
  }
  // The rename would put a file in the place of a folder, a device or a
  // pipe; only files are replaced.
  existing_ = fs::status(target, ec);
  // A target that does not exist passes. The status follows links, so a link to a regular file
  // passes too.
  if (fs::exists(existing_) && !fs::is_regular_file(existing_)) {
    if (error) *error = target.string() + " is not a regular file";
    return false;
  }
  // What a writer killed half-way left behind.
  remove_stale_temp_files(target);
  target_ = target;
  temp_ = temp_file_of(target);
  // The mode is given at creation, not set later, and O_EXCL refuses a file or link already
  // standing under the name.
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
  if (fd_ < 0) {
    if (error) *error = "cannot open " + temp_.string() + " for writing: " + std::strerror(errno);
    return false;
  }
  return true;
}

bool AtomicFileWriter::write(const std::vector<std::string_view>& pieces, std::string* error) {
  // True before open(), after a failed write() and after commit(). Otherwise each call goes on
  // where the last one ended.
  if (fd_ < 0) {
    if (error) *error = "cannot write " + temp_.string() + ": it is not open";
    return false;
  }
  // Straight from where the pieces are: no copy of the whole is made.
  std::vector<iovec> left;
  // Empty pieces are dropped because a batch made of them alone would write 0 bytes, which the
  // loop below takes for an error.
  left.reserve(pieces.size());
  for (const auto piece : pieces)
    if (!piece.empty()) left.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});
  for (size_t next = 0; next < left.size();) {
    // writev refuses more than IOV_MAX pieces in one call, so longer lists go in several rounds.
    const ssize_t n = ::writev(fd_, &left[next], int(std::min<size_t>(left.size() - next, IOV_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Taken before abandon(), whose close and remove may change errno.
      const std::string reason = std::strerror(n < 0 ? errno : EIO);
      abandon();
      if (error) *error = "cannot write " + temp_.string() + ": " + reason;
      return false;
    }
    // A short write goes on from the byte it stopped at.
    for (size_t done = size_t(n); done > 0;) {
      // With pieces of 5 and 7 bytes and 8 written, the first is used up and the second moves on
      // by 3, leaving 4 bytes for the next round.
      iovec& piece = left[next];
      const size_t taken = std::min(done, piece.iov_len);
      piece.iov_base = static_cast<char*>(piece.iov_base) + taken;
      piece.iov_len -= taken;
      done -= taken;
      if (piece.iov_len == 0) ++next;
    }
  }
  return true;
}

bool AtomicFileWriter::commit(std::string* error) {
  namespace fs = std::filesystem;
  if (fd_ < 0) {
    if (error) *error = "cannot write " + temp_.string() + ": it is not open";
    return false;
  }
  std::error_code ec;
  // Some file systems report a failed write only at close, so the result is checked before the
  // target is touched. The descriptor is forgotten either way, since its number may be reused and
  // must not be closed twice.
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) {
    const std::string reason = std::strerror(errno);
    fs::remove(temp_, ec);
    if (error) *error = "cannot write " + temp_.string() + ": " + reason;
    return false;
  }
  // Not through a link: the rename replaces the link, not what it names.
  const int replaced = fs::is_regular_file(existing_)
                           ? ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)
                           : -1;
  // The old file had to be opened before this, as the path names the new one afterwards. If that
  // open failed, the write still goes on; the old file is just not held across the rename.
  fs::rename(temp_, target_, ec);
  // Handed over before the rename's result is looked at, so the descriptor is closed on failure
  // too.
  if (replaced >= 0) DescriptorCloser::instance().close_later(replaced);
  if (ec) {
    // The reason is taken before the clean-up, which resets it.
    const std::string reason = ec.message();
    fs::remove(temp_, ec);
    if (error) *error = "cannot replace " + target_.string() + ": " + reason;
    return false;
  }
  return true;
}

}  // namespace quorvel
