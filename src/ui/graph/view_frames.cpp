#include "ui/graph/view_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quorvel::ui {

namespace {

// Frames of more scales than the one shown and its two neighbours only hold
// memory: a notch reaches no other.
constexpr size_t MAX_FRAMES = 3;

// Device pixels around a changed area that its antialiased edges and a
// wire's pen may reach.
constexpr int CHANGE_MARGIN = 3;

// The last device pixels of a view at its right and bottom edges hold the
// grid as it ends there (a line just past the edge is not drawn, though its
// antialiasing would reach in), and the first ones of each edge the grid as
// its lines along the edge begin: moved into the view, or to that edge from
// inside it, they are drawn again.
constexpr int EDGE_BAND = 8;

bool same_scale(const QTransform& a, const QTransform& b) {
  return a.m11() == b.m11() && a.m12() == b.m12() && a.m21() == b.m21() && a.m22() == b.m22() && a.m13() == 0 &&
         a.m23() == 0 && b.m13() == 0 && b.m23() == 0;
}

// The pixels of the bands at the right and bottom edges (and at the first
// end of each) that a move by (dx, dy) leaves holding another grid than the
// view's edges end it with.
QRegion edges_moved(QSize pixels, int dx, int dy) {
  const QRect right(pixels.width() - EDGE_BAND, 0, EDGE_BAND, pixels.height());
  const QRect bottom(0, pixels.height() - EDGE_BAND, pixels.width(), EDGE_BAND);
  QRegion edges;
  if (dx != 0) edges += QRegion(right) + QRect(bottom.topLeft(), QSize(EDGE_BAND, EDGE_BAND));
  if (dy != 0) edges += QRegion(bottom) + QRect(right.topLeft(), QSize(EDGE_BAND, EDGE_BAND));
  return edges;
}

// The offset in whole device pixels, if it is one.
bool whole_pixels(double offset, int& pixels) {
  const double rounded = std::round(offset);
  if (std::abs(offset - rounded) > 1e-6) return false;
  pixels = int(rounded);
  return true;
}

// Moves the image's pixels by (dx, dy); what moves in from outside is left
// as it was.
void shift_pixels(QImage& image, int dx, int dy) {
  const int width = image.width(), height = image.height();
  const int columns = width - std::abs(dx);
  if (columns <= 0 || std::abs(dy) >= height) return;
  const int depth = image.depth() / 8;
  const size_t bytes = size_t(columns) * depth;
  const int to_x = std::max(dx, 0) * depth, from_x = std::max(-dx, 0) * depth;
  auto move_row = [&](int y) { std::memmove(image.scanLine(y) + to_x, image.constScanLine(y - dy) + from_x, bytes); };
  if (dy > 0)
    for (int y = height - 1; y >= dy; --y) move_row(y);
  else
    for (int y = 0; y < height + dy; ++y) move_row(y);
}

// Whether `frame` moves to `view` by whole device pixels, and by how many.
bool moves_by_whole_pixels(const ViewFrames::Frame& frame, const QTransform& view, QSize pixels, double ratio, int& dx,
                           int& dy) {
  return frame.image.size() == pixels && frame.image.devicePixelRatio() == ratio &&
         whole_pixels((view.dx() - frame.view.dx()) * ratio, dx) &&
         whole_pixels((view.dy() - frame.view.dy()) * ratio, dy);
}

}  // namespace

ViewFrames::Frame* ViewFrames::find(const QTransform& view) {
  for (Frame& frame : frames_)
    if (same_scale(frame.view, view)) return &frame;
  return nullptr;
}

std::vector<QTransform> ViewFrames::cut_by_move_to(const QTransform& view, QSize pixels, double ratio) const {
  const Frame* frame = find(view);
  int dx = 0, dy = 0;
  if (!frame || frame->valid.isEmpty() || !moves_by_whole_pixels(*frame, view, pixels, ratio, dx, dy) ||
      (dx == 0 && dy == 0))
    return {};
  return {frame->view, view};
}

ViewFrames::Frame& ViewFrames::at(const QTransform& view, QSize pixels, double ratio,
                                  const std::vector<double>& keep, const EdgeCuts& cut_at_edges) {
  if (Frame* frame = find(view)) {
    int dx = 0, dy = 0;
    if (!moves_by_whole_pixels(*frame, view, pixels, ratio, dx, dy)) {
      frame->valid = QRegion();
      if (frame->image.size() != pixels) frame->image = QImage(pixels, QImage::Format_RGB32);
      frame->image.setDevicePixelRatio(ratio);
    } else if (dx != 0 || dy != 0) {
      const auto cut_across = [&](const QTransform& under) {
        const Cuts& cuts = cut_at_edges(under, pixels);
        if (dy == 0) return cuts.by_left_right;
        if (dx == 0) return cuts.by_top_bottom;
        return cuts.by_left_right + cuts.by_top_bottom;
      };
      shift_pixels(frame->image, dx, dy);
      if (!frame->valid.isEmpty()) frame->valid -= cut_across(frame->view);
      // The edge bands where the view moved across them, before the move and
      // after it (pixels of the inside moved there hold lines the edge
      // leaves out); where it moved along one, the band's pixels stay but
      // at its first end, where the lines along it begin.
      const QRegion edges = edges_moved(pixels, dx, dy);
      frame->valid -= edges;
      frame->valid.translate(dx, dy);
      frame->valid &= QRect(QPoint(0, 0), pixels);
      frame->valid -= edges;
      // And the lines the new edges cut, which the frame holds whole.
      if (!frame->valid.isEmpty()) frame->valid -= cut_across(view);
    }
    frame->view = view;
    return *frame;
  }
  keep_only(keep);
  while (frames_.size() >= MAX_FRAMES) frames_.erase(frames_.begin());
  Frame frame;
  frame.image = QImage(pixels, QImage::Format_RGB32);
  frame.image.setDevicePixelRatio(ratio);
  frame.view = view;
  frames_.push_back(std::move(frame));
  return frames_.back();
}

bool ViewFrames::keep_only(const std::vector<double>& keep) {
  const size_t before = frames_.size();
  frames_.erase(std::remove_if(frames_.begin(), frames_.end(),
                               [&](const Frame& frame) {
                                 return std::find(keep.begin(), keep.end(), frame.view.m11()) == keep.end();
                               }),
                frames_.end());
  return frames_.size() != before;
}

void ViewFrames::drop_drawn() {
  for (Frame& frame : frames_) frame.valid = QRegion();
}

void ViewFrames::drop(const QRectF& scene_area) {
  for (Frame& frame : frames_) {
    if (frame.valid.isEmpty()) continue;
    const double ratio = frame.image.devicePixelRatio();
    const QRectF device = frame.view.mapRect(scene_area);
    const QRect pixels = QRectF(device.left() * ratio, device.top() * ratio, device.width() * ratio,
                                device.height() * ratio)
                             .toAlignedRect()
                             .adjusted(-CHANGE_MARGIN, -CHANGE_MARGIN, CHANGE_MARGIN, CHANGE_MARGIN);
    frame.valid -= pixels;
  }
}

}  // namespace quorvel::ui
