#pragma once
// A graph's output kept for a caller that reads it after the run (the test
// interface's run log, the output a run returns to an agent): the newest
// output of both streams together, up to a bound in bytes, so an endless
// print never grows the editor. Whole lines go first; a line that alone
// passes the bound keeps its newest bytes. What was left out is counted per
// stream; a stream's text then starts with a line saying how many lines, and
// a line kept cut starts with a mark saying how many of its bytes.
//
// The bound is the setting run_output.kept_bytes (8 MiB as shipped). One
// thread at a time (the user-interface thread).

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace quorvel {

class KeptRunOutput {
 public:
  static constexpr std::size_t DEFAULT_KEPT_BYTES = std::size_t(8) << 20;
  // The setting's bound; the default when it is missing or not a number of
  // one byte or more.
  static std::size_t configured_bytes();
  // "[N earlier lines left out]\n"
  static std::string left_out_line(long long lines);
  // "[N earlier bytes of this line left out]", before the bytes kept.
  static std::string cut_mark(long long bytes);

  explicit KeptRunOutput(std::size_t max_bytes = configured_bytes());

  // A piece of output of one stream: lines, the last of which may lack its
  // line end (the next piece of the stream goes on with it), or a status
  // line of the run controller.
  void append(std::string text, bool is_stdout);
  // The same for a text another holder shares, kept without a copy.
  void append(std::shared_ptr<const std::string> text, bool is_stdout);
  void clear();
  // The same output within a tighter bound: what this keeps, less its
  // oldest, counted as left out as the bound would have left it. The two
  // share the text they hold.
  KeptRunOutput within(std::size_t max_bytes) const;

  // The stream's kept output, after the count of the lines left out and the
  // mark of a first line kept cut (if any).
  std::string text(bool is_stdout) const;
  long long left_out(bool is_stdout) const { return left_out_[is_stdout]; }
  // Bytes left out of the stream's first kept line (0: it is whole).
  long long cut_bytes(bool is_stdout) const { return cut_[is_stdout]; }
  std::size_t kept_bytes() const { return bytes_; }
  std::size_t max_bytes() const { return max_bytes_; }
  bool empty() const { return pieces_.empty(); }

 private:
  // Never changed once kept (what goes of it is counted in front_dropped_),
  // so a narrower copy shares it instead of copying what may be megabytes.
  struct Piece {
    std::shared_ptr<const std::string> text;
    bool is_stdout;
  };
  void trim();
  // What is kept of the oldest piece.
  std::string_view oldest_kept() const;
  // Takes the first `bytes` of what is kept of the oldest piece away,
  // counting them.
  void drop_front(std::size_t bytes);

  std::size_t max_bytes_;
  std::deque<Piece> pieces_;
  std::size_t front_dropped_ = 0;  // bytes of the oldest piece left out
  std::size_t bytes_ = 0;
  long long left_out_[2] = {0, 0};
  long long cut_[2] = {0, 0};
};

}  // namespace quorvel
