#include "services/run_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <set>

#include "foundation/child_process.h"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

// Batches the UI thread may have waiting at once.
constexpr int MAX_IN_FLIGHT = 2;
constexpr size_t READ_CHUNK = size_t(64) << 10;
// One stream is read at most this much per turn, so the other is not
// starved and the batch limits are looked at often.
constexpr size_t READ_PER_TURN = size_t(256) << 10;
// Lines of one piece; a batch takes whole pieces.
constexpr size_t PIECE_LINES = 1024;
// Without a process descriptor, the end of the graph is looked for this often.
constexpr int EXIT_POLL_MS = 20;
// A graph printing line by line writes each line on its own: woken for
// each, reader and user-interface thread would spend a core apiece. After a
// read that emptied the pipes they are left to fill this long (the pipe
// holds the output meanwhile), so both take output in blocks. A read that
// left output behind is followed at once: the graph is ahead.
constexpr auto GATHER = std::chrono::milliseconds(8);
// What each pipe may hold meanwhile (the system's default is 64 KiB).
constexpr int PIPE_BYTES = 1 << 20;

struct Piece {
  bool is_stderr = false;
  std::string text;
  size_t lines = 0;
};

struct Stream {
  int fd = -1;
  bool is_stderr = false;
  bool open = false;
  // The splitter hands a line too long for one piece on in several.
  LineSplitter splitter;
};

// The report channel: lines kept whole up to the bound, longer ones dropped.
struct Reports {
  int fd = -1;
  bool open = false;
  std::string line;
  size_t overlong = 0;  // bytes of the line being dropped (0: none)
};

int open_process_fd(pid_t pid) {
#ifdef SYS_pidfd_open
  return int(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

class Pump {
 public:
  explicit Pump(const RunOutputOptions& options)
      : o_(options), paced_(bool(options.post_receipt)), credit_(std::make_shared<OutputCredit>()) {
    streams_[0].fd = o_.stdout_fd;
    streams_[1].fd = o_.stderr_fd;
    streams_[1].is_stderr = true;
    for (Stream& s : streams_) {
      s.open = s.fd >= 0;
      if (!s.open) continue;
      ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) | O_NONBLOCK);
      // Best effort: a smaller pipe only makes a fast graph wait sooner.
      (void)::fcntl(s.fd, F_SETPIPE_SZ, PIPE_BYTES);
    }
    reports_.fd = o_.report_fd;
    reports_.open = reports_.fd >= 0;
    if (reports_.open) ::fcntl(reports_.fd, F_SETFL, ::fcntl(reports_.fd, F_GETFL) | O_NONBLOCK);
    process_fd_ = open_process_fd(o_.pid);
    buffer_.resize(READ_CHUNK);
  }
  ~Pump() {
    if (process_fd_ >= 0) ::close(process_fd_);
  }

  RunOutputResult run() {
    RunOutputResult result;
    for (;;) {
      // With a process descriptor the poll below tells of the end.
      if (!exited_ && process_fd_ < 0 && o_.has_exited && o_.has_exited()) note_exit();
      const bool any_open = streams_[0].open || streams_[1].open || reports_.open;
      if (exited_ && !any_open) break;
      if (exited_ && Clock::now() >= drain_until_) {
        // Still open past the grace: held by a process outside the tree.
        std::set<pid_t> holders;
        for (Stream& s : streams_) {
          if (!s.open) continue;
          read_stream(s);
          for (pid_t pid : list_pipe_holders(s.fd)) holders.insert(pid);
          close_stream(s);
        }
        if (reports_.open) read_reports();
        reports_.open = false;
        result.pipe_holders.assign(holders.begin(), holders.end());
        break;
      }
      send_ready_batches();
      wait_and_read();
    }
    // Everything left goes now, whatever the UI thread still has to show.
    while (!pending_.empty()) send_batch();
    result.read_failures = std::move(read_failures_);
    return result;
  }

 private:
  bool has_room() const {
    return !paced_ || exited_ || (pending_lines_ < 2 * o_.batch_lines && pending_bytes_ < 2 * o_.batch_bytes);
  }

  void wait_and_read() {
    std::vector<pollfd> fds;
    const bool room = has_room();
    // Gathering: the pipes are looked at again only once it is over (at the
    // end of the graph, at once).
    const auto gathered_at = last_read_ + GATHER;
    const bool gathering = paced_ && !exited_ && emptied_ && Clock::now() < gathered_at;
    for (Stream& s : streams_)
      if (s.open && room && !gathering) fds.push_back({s.fd, POLLIN, 0});
    // Reports are small and few: read whenever they come.
    const size_t reports_index = fds.size();
    if (reports_.open) fds.push_back({reports_.fd, POLLIN, 0});
    const size_t process_index = fds.size();
    if (!exited_ && process_fd_ >= 0) fds.push_back({process_fd_, POLLIN, 0});
    const size_t credit_index = fds.size();
    if (paced_) fds.push_back({credit_->wake_fd(), POLLIN, 0});

    auto until = [](Clock::time_point when) {
      return int(std::max<long long>(
          0, std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count()));
    };
    int timeout = -1;
    if (exited_) {
      timeout = until(drain_until_);
    } else if (process_fd_ < 0) {
      timeout = EXIT_POLL_MS;
    }
    if (gathering && room) timeout = timeout < 0 ? until(gathered_at) : std::min(timeout, until(gathered_at));
    const int n = ::poll(fds.data(), nfds_t(fds.size()), timeout);
    if (n < 0) return;  // EINTR: look again
    if (paced_ && fds[credit_index].revents) credit_->clear_wake();
    bool read_any = false, emptied = true;
    if (reports_index < process_index && fds[reports_index].revents) read_reports();
    for (size_t k = 0; k < reports_index; ++k) {
      if (!fds[k].revents) continue;
      for (Stream& s : streams_)
        if (s.open && s.fd == fds[k].fd && !read_stream(s)) emptied = false;
      read_any = true;
    }
    if (read_any) {
      last_read_ = Clock::now();
      emptied_ = emptied;
    }
    if (process_index < credit_index && fds[process_index].revents) note_exit();
  }

  void note_exit() {
    if (exited_) return;
    exited_ = true;
    if (o_.on_exited) o_.on_exited();
    drain_until_ = Clock::now() + o_.grace;
  }

  // True when the stream is empty for now (or ended), false when the turn
  // stopped with output still in the pipe.
  bool read_stream(Stream& s) {
    size_t taken = 0;
    while (s.open && taken < READ_PER_TURN && has_room()) {
      const ssize_t got = ::read(s.fd, buffer_.data(), buffer_.size());
      if (got > 0) {
        taken += size_t(got);
        s.splitter.feed(buffer_.data(), size_t(got), [&](std::string& line) { add_line(line, s); });
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      // A read that fails ends the stream like its end, and is told: what
      // the graph printed after it is missing.
      if (got < 0) read_failures_.emplace_back(s.is_stderr ? "stderr" : "stdout", std::strerror(errno));
      close_stream(s);
    }
    return !s.open;
  }

  void read_reports() {
    for (;;) {
      const ssize_t got = ::read(reports_.fd, buffer_.data(), buffer_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) reports_.open = false;
        return;
      }
      for (const char* at = buffer_.data(); at < buffer_.data() + got;) {
        const char* end = static_cast<const char*>(std::memchr(at, '\n', size_t(buffer_.data() + got - at)));
        const size_t size = size_t((end ? end : buffer_.data() + got) - at);
        if (reports_.overlong == 0 && reports_.line.size() + size <= MAX_REPORT_BYTES) {
          reports_.line.append(at, size);
        } else {
          reports_.overlong += reports_.line.size() + size;
          reports_.line.clear();
        }
        if (!end) break;
        if (reports_.overlong) {
          if (o_.on_overlong_report) o_.on_overlong_report(reports_.overlong);
        } else if (o_.on_report) {
          o_.on_report(reports_.line);
        }
        reports_.line.clear();
        reports_.overlong = 0;
        at = end + 1;
      }
    }
  }

  void close_stream(Stream& s) {
    std::string rest = s.splitter.finish();
    if (!rest.empty()) add_line(rest, s);
    s.open = false;
  }

  // A line, or a piece of one.
  void add_line(std::string& line, Stream& s) {
    const bool is_stderr = s.is_stderr;
    if (pending_.empty() || pending_.back().is_stderr != is_stderr || pending_.back().lines >= PIECE_LINES)
      pending_.push_back(Piece{is_stderr, {}, 0});
    Piece& piece = pending_.back();
    piece.text += line;
    ++piece.lines;
    ++pending_lines_;
    pending_bytes_ += line.size();
  }

  void send_ready_batches() {
    while (!pending_.empty() && (!paced_ || credit_->in_flight() < MAX_IN_FLIGHT)) send_batch();
  }

  // One batch: whole pieces up to the limits, neighbours of one stream
  // joined into one emission.
  void send_batch() {
    size_t lines = 0, bytes = 0;
    while (!pending_.empty() && lines < o_.batch_lines && bytes < o_.batch_bytes) {
      Piece piece = std::move(pending_.front());
      pending_.pop_front();
      while (!pending_.empty() && pending_.front().is_stderr == piece.is_stderr &&
             lines + piece.lines < o_.batch_lines && bytes + piece.text.size() < o_.batch_bytes) {
        piece.text += pending_.front().text;
        piece.lines += pending_.front().lines;
        pending_.pop_front();
      }
      lines += piece.lines;
      bytes += piece.text.size();
      pending_lines_ -= piece.lines;
      pending_bytes_ -= piece.text.size();
      o_.emit(piece.text, piece.is_stderr);
    }
    if (paced_) {
      credit_->sent();
      o_.post_receipt([credit = credit_] { credit->receipt(); });
    }
  }

  const RunOutputOptions& o_;
  const bool paced_;
  std::shared_ptr<OutputCredit> credit_;
  Stream streams_[2];
  Reports reports_;
  std::vector<std::pair<std::string, std::string>> read_failures_;
  int process_fd_ = -1;
  std::vector<char> buffer_;
  std::deque<Piece> pending_;
  size_t pending_lines_ = 0, pending_bytes_ = 0;
  bool exited_ = false;
  Clock::time_point drain_until_{};
  Clock::time_point last_read_{};
  bool emptied_ = false;  // the last read left the pipes empty
};

}  // namespace

OutputCredit::OutputCredit() : wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

OutputCredit::~OutputCredit() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void OutputCredit::receipt() {
  --in_flight_;
  const uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
}

void OutputCredit::clear_wake() {
  uint64_t count = 0;
  if (wake_fd_ >= 0) (void)!::read(wake_fd_, &count, sizeof count);
}

RunOutputResult pump_run_output(const RunOutputOptions& options) { return Pump(options).run(); }

}  // namespace quorvel
