// The canvas's images kept per scale: the frames kept for what shows, the
// pace of the bands drawn ahead, and the node drawings' walk.

#include "ui/graph/kept_images.h"

#include <algorithm>

namespace quorvel::ui {

void KeptImages::keep_content(const FramesContent& now) {
  if (frames_state_ != viewport_painter_state_) {
    frames_state_ = viewport_painter_state_;
    frames_.clear();
  }
  if (frames_content_ == now) return;
  frames_content_ = now;
  frames_.drop_drawn();
}

bool KeptImages::keep_frames_of(const std::vector<double>& scales) {
  if (!frames_.keep_only(scales) || !frames_.empty()) return false;
  frame_scratch_ = QImage();
  return true;
}

QImage& KeptImages::scratch_like(const QImage& frame) {
  if (frame_scratch_.size() != frame.size() || frame_scratch_.format() != frame.format())
    frame_scratch_ = QImage(frame.size(), frame.format());
  return frame_scratch_;
}

int KeptImages::rows_that_fit(double left_ms, double band_cost, double row_cost) const {
  const double units = left_ms / std::max(frame_unit_.ms, 1e-5) - band_cost;
  return units <= 0 ? 0 : int(units / std::max(row_cost, 1e-3));
}

void KeptImages::note_band_drawn(double took_ms, double units) {
  // What a band draws besides its units (the scene's work for the nodes it
  // shows anew) varies: the pace forgets a slow band slowly.
  frame_unit_.note(took_ms / std::max(units, 1.0));
}

void KeptImages::note_band_dropped(double took_ms, double units) {
  ++bands_dropped_;
  frame_unit_.note(std::max(took_ms / std::max(units, 1.0), 2 * frame_unit_.ms));
}

void KeptImages::take_theme() {
  frames_.clear();
  ahead_body_painter_.update_theme();
}

void KeptImages::draw_ahead_for(const QTransform& view, bool this_scale, bool in, const QRect& viewport) {
  drawings_.ahead_to_view = view;
  drawings_.ahead_this_scale = this_scale;
  drawings_.ahead_in = in;
  drawings_.ahead_viewport = viewport;
}

void KeptImages::drawn_ahead() {
  drawings_.ahead_to_view.reset();
  drawings_.ahead_this_scale = false;
  drawings_.ahead_in = false;
  drawings_.ahead_viewport = QRect();
}

bool KeptImages::note_scale(double scale) {
  if (scale == drawings_scale_) return false;
  drawings_left_ = std::exchange(drawings_scale_, scale);
  return true;
}

bool KeptImages::take_forgotten_over(qint64 enough) {
  if (forgotten_bytes_ < enough) return false;
  forgotten_bytes_ = 0;
  return true;
}

}  // namespace quorvel::ui
