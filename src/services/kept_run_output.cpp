#include "services/kept_run_output.h"

#include <algorithm>
#include <cmath>

#include "foundation/data_manager.h"

namespace quorvel {
namespace {

// Lines are counted by their ends: a stream's last line, written without
// one, is ended by the first line end of the next piece (the closing status
// text starts with one), so a line cut between two pieces counts once.
long long lines_in(const std::string& text, std::size_t end) {
  return std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n');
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

KeptRunOutput::KeptRunOutput(std::size_t max_bytes) : max_bytes_(std::max<std::size_t>(max_bytes, 1)) {}

void KeptRunOutput::append(std::string text, bool is_stdout) {
  if (text.empty()) return;
  bytes_ += text.size();
  pieces_.push_back({std::move(text), is_stdout});
  trim();
}

void KeptRunOutput::clear() {
  pieces_.clear();
  bytes_ = 0;
  left_out_[0] = left_out_[1] = 0;
}

// The oldest lines go first, whole: a piece entirely, or its lines up to
// the first line end that brings the total within the bound.
void KeptRunOutput::trim() {
  while (bytes_ > max_bytes_ && !pieces_.empty()) {
    Piece& oldest = pieces_.front();
    const std::size_t excess = bytes_ - max_bytes_;
    const std::size_t line_end = excess < oldest.text.size() ? oldest.text.find('\n', excess - 1) : std::string::npos;
    if (line_end == std::string::npos || line_end + 1 >= oldest.text.size()) {
      left_out_[oldest.is_stdout] += lines_in(oldest.text, oldest.text.size());
      bytes_ -= oldest.text.size();
      pieces_.pop_front();
      continue;
    }
    left_out_[oldest.is_stdout] += lines_in(oldest.text, line_end + 1);
    oldest.text.erase(0, line_end + 1);
    bytes_ -= line_end + 1;
  }
}

std::string KeptRunOutput::text(bool is_stdout) const {
  std::string out;
  if (left_out_[is_stdout] > 0) out = left_out_line(left_out_[is_stdout]);
  for (const auto& piece : pieces_)
    if (piece.is_stdout == is_stdout) out += piece.text;
  return out;
}

}  // namespace quorvel
