#pragma once
// What the installer keeps of a command's output: its first and its last
// lines, each cut to a bound, so the whole is bounded in bytes; the lines in
// between are only counted. A command may print anything (200 MiB, one word
// without a line end): what reaches a box, a log or the secret blanking
// costs the same small amount. Each line is taken with its tokens and
// passwords blanked out (blank_secrets).

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class CollectedOutput {
 public:
  struct Bounds {
    std::size_t head_lines = 40;
    std::size_t tail_lines = 40;
    std::size_t line_bytes = 1000;  // of one line; the rest of it is counted
  };

  explicit CollectedOutput(Bounds bounds);
  CollectedOutput() : CollectedOutput(Bounds{}) {}

  // A piece of output: the rest of the current line, ended or not. A line
  // is taken once it ends (or at finish()), trimmed; a blank one is dropped.
  // Returns the line taken (cut as it is kept) when the piece ended one,
  // else an empty text.
  std::string add(std::string_view piece, bool ends_line);
  // Takes an unended last line.
  std::string finish();

  // The lines kept: the first ones, a line counting what was left out, the
  // last ones; joined by "\n".
  std::string text() const;
  // Lines taken so far (blank ones not counted), and those not kept.
  long long lines() const { return lines_; }
  long long left_out_lines() const { return left_out_lines_; }
  // The first lines and the last ones (after the first), as kept.
  const std::vector<std::string>& head() const { return head_; }
  const std::deque<std::string>& tail() const { return tail_; }
  // True while a line taken now would be among the first ones.
  bool in_head() const { return head_.size() < bounds_.head_lines; }
  // What text() says of the lines not kept ("[... 12 lines left out ...]").
  std::string left_out_line() const;

  // `line` cut to `bytes` at a character's end, with what was cut counted
  // after it ("… [N more bytes]").
  static std::string cut_line(std::string_view line, std::size_t bytes, std::size_t more = 0);

 private:
  std::string take_line();

  Bounds bounds_;
  std::string current_;        // the line being read, up to its bound
  std::size_t current_more_ = 0;  // bytes of it past the bound
  std::vector<std::string> head_;
  std::deque<std::string> tail_;
  long long lines_ = 0;
  long long left_out_lines_ = 0;
};

}  // namespace quorvel
