#include "services/collected_output.h"

#include "foundation/utf8.h"
#include "services/secret_blanking.h"

namespace quorvel {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

CollectedOutput::CollectedOutput(Bounds bounds) : bounds_(bounds) {}

std::string CollectedOutput::cut_line(std::string_view line, std::size_t bytes, std::size_t more) {
  if (line.size() <= bytes && more == 0) return std::string(line);
  const std::string whole(line.substr(0, std::min(line.size(), bytes + 4)));
  const std::size_t cut = utf8::cut_before(whole, std::min(bytes, whole.size()));
  return whole.substr(0, cut) + "\u2026 [" + std::to_string(line.size() - cut + more) + " more bytes]";
}

std::string CollectedOutput::add(std::string_view piece, bool ends_line) {
  // Room for the character the bound cuts through; the rest is counted.
  const std::size_t room = bounds_.line_bytes + 4;
  if (current_.size() < room) {
    const std::size_t taken = std::min(piece.size(), room - current_.size());
    current_.append(piece.substr(0, taken));
    current_more_ += piece.size() - taken;
  } else {
    current_more_ += piece.size();
  }
  return ends_line ? take_line() : std::string();
}

std::string CollectedOutput::finish() {
  if (current_.empty() && current_more_ == 0) return {};
  return take_line();
}

std::string CollectedOutput::take_line() {
  // A line cut at its bound keeps its end blanks: its end was never seen.
  std::string_view line = trimmed(current_);
  if (current_more_) {
    line = current_;
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
  }
  // The one place a command's output is taken: every place that shows or
  // stores it (progress, standard output, boxes, cards, records, the log)
  // holds this blanked form.
  std::string kept =
      line.empty() && !current_more_ ? std::string() : blank_secrets(cut_line(line, bounds_.line_bytes, current_more_));
  current_.clear();
  current_more_ = 0;
  if (kept.empty()) return {};
  ++lines_;
  if (head_.size() < bounds_.head_lines) {
    head_.push_back(kept);
    return kept;
  }
  tail_.push_back(kept);
  if (tail_.size() > bounds_.tail_lines) {
    ++left_out_lines_;
    tail_.pop_front();
  }
  return kept;
}

std::string CollectedOutput::left_out_line() const {
  return "[... " + std::to_string(left_out_lines_) + (left_out_lines_ == 1 ? " line" : " lines") +
         " left out ...]";
}

std::string CollectedOutput::text() const {
  std::string text;
  auto add_line = [&](const std::string& line) {
    if (!text.empty()) text += '\n';
    text += line;
  };
  for (const auto& line : head_) add_line(line);
  if (left_out_lines_ > 0) add_line(left_out_line());
  for (const auto& line : tail_) add_line(line);
  return text;
}

}  // namespace quorvel
