#pragma once
// A graph's output kept for a caller that reads it after the run (the test
// interface's run log, the output a run returns to an agent): the newest
// whole lines of both streams together, up to a bound in bytes, so an
// endless print never grows the editor. The lines left out are counted per
// stream; a stream's text then starts with a line saying how many.
//
// The bound is the setting run_output.kept_bytes (8 MiB as shipped). One
// thread at a time (the user-interface thread).

#include <cstddef>
#include <deque>
#include <string>

namespace quorvel {

class KeptRunOutput {
 public:
  static constexpr std::size_t DEFAULT_KEPT_BYTES = std::size_t(8) << 20;
  // The setting's bound; the default when it is missing or not a number of
  // one byte or more.
  static std::size_t configured_bytes();
  // "[N earlier lines left out]\n"
  static std::string left_out_line(long long lines);

  explicit KeptRunOutput(std::size_t max_bytes = configured_bytes());

  // A piece of output: whole lines of one stream (the last one may lack its
  // line end), or a status line of the run controller.
  void append(std::string text, bool is_stdout);
  void clear();

  // The stream's kept lines, after the count of those left out (if any).
  std::string text(bool is_stdout) const;
  long long left_out(bool is_stdout) const { return left_out_[is_stdout]; }
  std::size_t kept_bytes() const { return bytes_; }
  std::size_t max_bytes() const { return max_bytes_; }
  bool empty() const { return pieces_.empty(); }

 private:
  struct Piece {
    std::string text;
    bool is_stdout;
  };
  void trim();

  std::size_t max_bytes_;
  std::deque<Piece> pieces_;
  std::size_t bytes_ = 0;
  long long left_out_[2] = {0, 0};
};

}  // namespace quorvel
