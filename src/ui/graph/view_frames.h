#pragma once
// A zoomed-out canvas kept as images of its whole viewport, one per scale:
// the scale shown, and the scales of the next wheel notch out and in (drawn
// while the canvas is idle, or left by the last notch). A repaint at a kept
// scale whose view moved by whole device pixels (a pan, a notch anchored
// elsewhere than the image was drawn for) copies the pixels the image holds
// and has only the rest drawn. What changes in the scene or the tab leaves
// the images: a change in an area drops the pixels it covers, a change the
// canvas cannot place (the tab's program, the theme) drops every image.
// The frames hold no drawing code: their canvas draws into them the way its
// viewport's repaint draws (so an image is the repaint it stands for).

#include <QImage>
#include <QRectF>
#include <QRegion>
#include <QSize>
#include <QTransform>
#include <functional>
#include <vector>

namespace quorvel::ui {

class ViewFrames {
 public:
  struct Frame {
    QImage image;     // the viewport's device pixels
    QTransform view;  // the viewport transform they were drawn under
    QRegion valid;    // the device pixels that hold that drawing
  };

  // The frame of the scale of `view`, moved there, of `pixels` device pixels
  // at `ratio`: its pixels move with the view by whole device pixels, and
  // what moved out of it or cannot move leaves `valid`. A new frame, empty,
  // where none of that scale is kept; the frames of scales not in `keep`
  // make room first.
  //
  // Qt draws a line the viewport's edge cuts from where it is cut, a shade
  // off here and there along it from the same line drawn whole: moved, the
  // device pixels `cut_at_edges` names for the view the frame was drawn
  // under and for the view it moves to are drawn again. Those of the lines
  // only the edges a move runs along cut stay: cut at the same place, such
  // a line moved by whole pixels is the line drawn there.
  struct Cuts {
    QRegion by_left_right;  // the lines the left or the right edge cuts
    QRegion by_top_bottom;
  };
  using EdgeCuts = std::function<const Cuts&(const QTransform& drawn_under, QSize pixels)>;
  Frame& at(const QTransform& view, QSize pixels, double ratio, const std::vector<double>& keep,
            const EdgeCuts& cut_at_edges);
  // The views whose cuts `at` looks up to move the frame kept at the scale
  // of `view` there: the one it was drawn under and `view` where it moves
  // by whole pixels and holds some; none otherwise.
  std::vector<QTransform> cut_by_move_to(const QTransform& view, QSize pixels, double ratio) const;
  // The frame kept at the scale of `view`, or null.
  Frame* find(const QTransform& view);
  const Frame* find(const QTransform& view) const { return const_cast<ViewFrames*>(this)->find(view); }
  // The scene changed over `scene_area`: the pixels it covers (and a margin
  // for antialiasing) are drawn again.
  void drop(const QRectF& scene_area);
  // What the frames show changed where the canvas cannot tell: every pixel
  // is drawn again.
  void drop_drawn();
  void clear() { frames_.clear(); }
  // Drops the frames of scales not in `keep`; whether one went.
  bool keep_only(const std::vector<double>& keep);
  template <typename Visit>
  void each(Visit&& visit) const {
    for (const Frame& frame : frames_) visit(frame);
  }
  bool empty() const { return frames_.empty(); }

 private:
  std::vector<Frame> frames_;
};

}  // namespace quorvel::ui
