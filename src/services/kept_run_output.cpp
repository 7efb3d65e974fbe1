#include "services/kept_run_output.h"

#include <algorithm>
#include <cmath>

#include "foundation/data_manager.h"

namespace quorvel {
namespace {

// Lines are counted by their ends: a stream's last line, written without
// one, is ended by the first line end of a later piece of that stream (the
// closing status text starts with one), so a line cut between pieces counts
// once.
long long lines_in(std::string_view text) { return std::count(text.begin(), text.end(), '\n'); }

// The first place at or after `at` where a UTF-8 character starts.
std::size_t character_start_from(std::string_view text, std::size_t at) {
  for (int k = 0; k < 3 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; ++k) ++at;
  return at;
}

}  // namespace

std::size_t KeptRunOutput::configured_bytes() {
  const DataDocument config = DataManager::get_data(data_keys::APP_CONFIG);
  if (!config || !config->is_object()) return DEFAULT_KEPT_BYTES;
  const auto section = config->find("run_output");
  if (section == config->end() || !section->is_object()) return DEFAULT_KEPT_BYTES;
  const auto bound = section->find("kept_bytes");
  if (bound == section->end() || !bound->is_number()) return DEFAULT_KEPT_BYTES;
  const double bytes = bound->get<double>();
  if (!std::isfinite(bytes) || bytes < 1) return DEFAULT_KEPT_BYTES;
  return static_cast<std::size_t>(std::min(bytes, 1e15));
}

std::string KeptRunOutput::left_out_line(long long lines) {
  return "[" + std::to_string(lines) + " earlier lines left out]\n";
}

std::string KeptRunOutput::cut_mark(long long bytes) {
  return "[" + std::to_string(bytes) + " earlier bytes of this line left out]";
}

KeptRunOutput::KeptRunOutput(std::size_t max_bytes) : max_bytes_(std::max<std::size_t>(max_bytes, 1)) {}

void KeptRunOutput::append(std::string text, bool is_stdout) {
  if (text.empty()) return;
  append(std::make_shared<const std::string>(std::move(text)), is_stdout);
}

void KeptRunOutput::append(std::shared_ptr<const std::string> text, bool is_stdout) {
  if (!text || text->empty()) return;
  bytes_ += text->size();
  pieces_.push_back({std::move(text), is_stdout});
  trim();
}

void KeptRunOutput::clear() {
  pieces_.clear();
  front_dropped_ = 0;
  bytes_ = 0;
  left_out_[0] = left_out_[1] = 0;
  cut_[0] = cut_[1] = 0;
}

KeptRunOutput KeptRunOutput::within(std::size_t max_bytes) const {
  KeptRunOutput narrower = *this;
  narrower.max_bytes_ = std::max<std::size_t>(std::min(max_bytes, max_bytes_), 1);
  narrower.trim();
  return narrower;
}

std::string_view KeptRunOutput::oldest_kept() const {
  return std::string_view(*pieces_.front().text).substr(front_dropped_);
}

// The oldest lines go first, whole: a piece entirely, or its lines up to
// the end of the line the bound falls in. A line that is longer than the
// bound by itself, or goes on past the piece, is cut where the bound falls
// instead: it keeps its newest bytes.
void KeptRunOutput::trim() {
  while (bytes_ > max_bytes_ && !pieces_.empty()) {
    const std::string_view text = oldest_kept();
    const bool is_stdout = pieces_.front().is_stdout;
    const std::size_t excess = bytes_ - max_bytes_;
    if (excess >= text.size()) {
      drop_front(text.size());
      continue;
    }
    const std::size_t line_end = text.find('\n', excess - 1);
    if (line_end == excess - 1) {
      drop_front(excess);
      continue;
    }
    std::size_t drop = character_start_from(text, excess);
    if (line_end != std::string_view::npos) {
      // Earlier pieces of the stream are gone: the bytes they held of this
      // line are the stream's cut.
      const std::size_t before = excess >= 2 ? text.rfind('\n', excess - 2) : std::string_view::npos;
      const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
      const std::size_t earlier = before == std::string_view::npos ? static_cast<std::size_t>(cut_[is_stdout]) : 0;
      if (earlier + (line_end + 1 - start) <= max_bytes_) drop = line_end + 1;
    }
    drop_front(drop);
  }
}

// The oldest piece is not shortened in place (that would move the rest of
// it at every append): what is dropped of it is counted until it goes whole.
void KeptRunOutput::drop_front(std::size_t bytes) {
  const std::string_view dropped = oldest_kept().substr(0, bytes);
  const bool is_stdout = pieces_.front().is_stdout;
  const std::size_t last_end = dropped.rfind('\n');
  if (last_end == std::string_view::npos) {
    cut_[is_stdout] += static_cast<long long>(bytes);
  } else {
    left_out_[is_stdout] += lines_in(dropped.substr(0, last_end + 1));
    cut_[is_stdout] = static_cast<long long>(bytes - last_end - 1);
  }
  bytes_ -= bytes;
  front_dropped_ += bytes;
  if (front_dropped_ == pieces_.front().text->size()) {
    pieces_.pop_front();
    front_dropped_ = 0;
  }
}

std::string KeptRunOutput::text(bool is_stdout) const {
  const std::string left = left_out_[is_stdout] > 0 ? left_out_line(left_out_[is_stdout]) : std::string();
  const std::string mark = cut_[is_stdout] > 0 ? cut_mark(cut_[is_stdout]) : std::string();
  auto kept_of = [&](std::size_t k) { return std::string_view(*pieces_[k].text).substr(k ? 0 : front_dropped_); };
  // Made at its size: grown by doubling, the text would pass through
  // copies of up to twice the bound.
  std::size_t size = left.size() + mark.size();
  for (std::size_t k = 0; k < pieces_.size(); ++k)
    if (pieces_[k].is_stdout == is_stdout) size += kept_of(k).size();
  std::string out;
  out.reserve(size);
  out += left;
  out += mark;
  for (std::size_t k = 0; k < pieces_.size(); ++k)
    if (pieces_[k].is_stdout == is_stdout) out += kept_of(k);
  return out;
}

}  // namespace quorvel
