#pragma once
// The canvas's images kept per scale: the zoomed-out view's frames (images
// of the whole viewport, view_frames.h) with what they were drawn under and
// the cuts at the viewport's edges they drop, and what the node items' kept
// drawings share, with the drawings of scales no notch reaches any more
// dropped while idle. The canvas draws into them (it holds the scene).

#include <QImage>
#include <QRectF>
#include <QRegion>
#include <QSize>
#include <QTransform>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ui/graph/node_drawing_cache.h"
#include "ui/graph/view_frames.h"
#include "ui/painters/node_painter.h"

namespace quorvel {
class NodeLogic;
}

namespace quorvel::ui {

class GridView;

class KeptImages {
 public:
  // Zoomed out, the viewport is repainted from the frames; off, every
  // repaint draws the scene.
  bool keeps_frames() const { return frames_on_; }
  const ViewFrames& frames() const { return frames_; }
  // What the light layers and the marks of their nodes show now: the frames
  // drawn before something else showed are drawn again.
  struct FramesContent {
    std::uint64_t light = 0;
    std::uint64_t marks = 0;
    bool operator==(const FramesContent&) const = default;
  };
  // The frames kept for what shows now: all dropped when the painter state
  // the items inherit changed, their drawn pixels when `now` did.
  void keep_content(const FramesContent& now);
  // The cut at the viewport's edges under `view` of `pixels`, found by
  // `find` unless kept for the last views asked for while the scene and
  // the tab (`state`) stayed as they are: a pan asks for the view it
  // leaves, which the repaint before it asked for as the view it went to.
  template <typename Find>
  const ViewFrames::Cuts& cut_at_edges(const QTransform& view, QSize pixels,
                                       std::pair<std::uint64_t, std::uint64_t> state,
                              Find&& find) {
    if (state != kept_cuts_state_) {
      kept_cuts_state_ = state;
      kept_cuts_.clear();
    }
    for (const KeptCuts& kept : kept_cuts_)
      if (kept.view == view && kept.pixels == pixels) return kept.cut;
    if (kept_cuts_.size() >= 6) kept_cuts_.erase(kept_cuts_.begin());
    kept_cuts_.push_back({view, pixels, find(view, pixels)});
    return kept_cuts_.back().cut;
  }
  // An image of the size and format of `frame`'s, to draw a part in.
  QImage& scratch_like(const QImage& frame);

  // The nodes' kept drawings of the scales no notch reaches from `scale`
  // are to go, a slice at a time (the scale left stays: a notch back).
  // True where the scale changed.
  bool note_scale(double scale);

 private:
  friend class GridView;

  ViewFrames frames_;
  bool frames_on_ = true;
  bool drawing_frame_ = false;
  // The painter state the viewport's repaint gives the items, and the one
  // the frames were drawn with.
  std::optional<NodeDrawingCache::Inherited> viewport_painter_state_;
  std::optional<NodeDrawingCache::Inherited> frames_state_;
  std::optional<FramesContent> frames_content_;
  // How long a row of a frame drawn ahead took to draw, at the last band.
  double frame_row_ms_ = 0.05;
  // A part of a frame is drawn into an image of the whole view, unclipped,
  // and copied from there: Qt blends clipped lines with another rounding
  // than unclipped ones.
  QImage frame_scratch_;
  struct KeptCuts {
    QTransform view;
    QSize pixels;
    ViewFrames::Cuts cut;
  };
  std::vector<KeptCuts> kept_cuts_;
  std::pair<std::uint64_t, std::uint64_t> kept_cuts_state_;
  // What draws a node's body alone in the frames drawn ahead of a notch
  // into low detail, while the view still shows the node in detail.
  NodePainter ahead_body_painter_;
  // The scene area a frame's part is drawn over, while it is drawn (the
  // light layers cull to it).
  QRectF light_render_area_;

  // What the node items' kept drawings share: the region the viewport's
  // paint event repaints, while it runs (they keep drawings only when it
  // holds them whole), and the viewport's painter state.
  NodeDrawingCache::Shared drawings_;
  // The scale the nodes' kept drawings were last sorted out for, and the
  // one before it.
  double drawings_scale_ = 0;
  double drawings_left_ = 0;
  // The items whose drawings are still to be sorted out, and whether the
  // walk over them starts again (a notch since it began).
  bool forget_from_start_ = false;
  std::vector<const NodeLogic*> old_drawings_;
  // The images forgotten since the heap's free memory last went back to
  // the system.
  qint64 forgotten_bytes_ = 0;
};

}  // namespace quorvel::ui
