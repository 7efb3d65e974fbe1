#pragma once
// The canvas's images kept per scale: the zoomed-out view's frames (images
// of the whole viewport, view_frames.h) with what they were drawn under and
// the cuts at the viewport's edges they drop, and what the node items' kept
// drawings share, with the drawings of scales no notch reaches any more
// dropped while idle. The canvas draws into them (it holds the scene).

#include <QElapsedTimer>
#include <QImage>
#include <QRect>
#include <QRectF>
#include <QRegion>
#include <QScopedValueRollback>
#include <QSize>
#include <QTransform>
#include <algorithm>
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

class KeptImages {
 public:
  using PainterState = NodeDrawingCache::Inherited;

  // ---- the frames ----
  // Zoomed out, the viewport is repainted from the frames; off, every
  // repaint draws the scene.
  bool keeps_frames() const { return frames_on_; }
  void set_keeps_frames(bool keep) { frames_on_ = keep; }
  const ViewFrames& frames() const { return frames_; }
  ViewFrames& frames() { return frames_; }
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
  // Only the frames of `scales` kept; true where none is left (the scratch
  // image went with them).
  bool keep_frames_of(const std::vector<double>& scales);
  // The cut at the viewport's edges under `view` of `pixels`, found by
  // `find` unless kept for the last views asked for while the scene and
  // the tab (`state`) stayed as they are: a pan asks for the view it
  // leaves, which the repaint before it asked for as the view it went to.
  template <typename Find>
  const ViewFrames::Cuts& cut_at_edges(const QTransform& view, QSize pixels,
                                       std::pair<std::uint64_t, std::uint64_t> state, Find&& find) {
    if (state != kept_cuts_state_) {
      kept_cuts_state_ = state;
      kept_cuts_.clear();
    }
    if (const ViewFrames::Cuts* kept = kept_cut(view, pixels)) return *kept;
    if (kept_cuts_.size() >= 6) kept_cuts_.erase(kept_cuts_.begin());
    kept_cuts_.push_back({view, pixels, find(view, pixels)});
    return kept_cuts_.back().cut;
  }
  // Whether the lines cut under `view` are kept for the tab as it is.
  bool has_cuts(const QTransform& view, QSize pixels, std::pair<std::uint64_t, std::uint64_t> state) const {
    return state == kept_cuts_state_ && kept_cut(view, pixels);
  }
  // An image of the size and format of `frame`'s, to draw a part in.
  QImage& scratch_like(const QImage& frame);
  // A frame is being drawn while the returned guard lives.
  bool drawing_frame() const { return drawing_frame_; }
  [[nodiscard]] QScopedValueRollback<bool> while_drawing_frame() { return QScopedValueRollback<bool>(drawing_frame_, true); }
  // The scene areas a frame's parts are drawn over, while they are drawn
  // (the light layers cull to them).
  const std::vector<QRectF>& light_render_areas() const { return light_render_areas_; }
  [[nodiscard]] QScopedValueRollback<std::vector<QRectF>> while_drawing_over(std::vector<QRectF> areas) {
    return QScopedValueRollback<std::vector<QRectF>>(light_render_areas_, std::move(areas));
  }
  // What draws a frame's part from now on stops at its next item once
  // `clock` passes `ms` (a band drawn ahead that runs long is dropped rather
  // than holding the canvas), `cut_short()` then true; none stops without
  // a clock.
  void draw_until(const QElapsedTimer* clock, double ms) {
    drawing_until_ = clock;
    drawing_until_ns_ = qint64(ms * 1e6);
    cut_short_ = false;
  }
  bool out_of_time() {
    if (!cut_short_ && drawing_until_ && drawing_until_->nsecsElapsed() > drawing_until_ns_) cut_short_ = true;
    return cut_short_;
  }
  bool cut_short() const { return cut_short_; }
  // The painter state the viewport's repaint gives the items (what the
  // frames are drawn with), once a repaint told it.
  const std::optional<PainterState>& viewport_painter_state() const { return viewport_painter_state_; }
  void note_viewport_painter_state(const PainterState& state) {
    if (viewport_painter_state_ != state) viewport_painter_state_ = state;
  }
  // The rows of a band of a frame drawn ahead that `left_ms` draw at the
  // pace of the bands before: a band costs `band_cost` units (what it
  // draws around its rows and looks up) and `row_cost` a row (its pixels
  // and the items over them).
  int rows_that_fit(double left_ms, double band_cost, double row_cost) const;
  void note_band_drawn(double took_ms, double units);
  // A band that ran out of time was dropped: the pace at least doubles (the
  // next band is half as high at most, down to the least band, which is
  // drawn whole).
  void note_band_dropped(double took_ms, double units);
  int bands_dropped() const { return bands_dropped_; }
  // How far past the idle slice a band may run before it is dropped.
  double band_overrun_ms() const { return band_overrun_ms_; }
  void set_band_overrun_ms(double ms) { band_overrun_ms_ = ms; }
  // The theme changed: the frames go, the bodies drawn ahead take it.
  void take_theme();

  // ---- the node items' kept drawings ----
  // The effect that keeps the drawings of a node item.
  NodeDrawingCache* new_drawing_cache(PaintedNode& node) { return new NodeDrawingCache(drawings_, node); }
  // Whether a node item told the viewport's painter state.
  bool knows_viewport_state() const { return drawings_.viewport_state.has_value(); }
  // The viewport repaints `region` while the returned guard lives.
  [[nodiscard]] QScopedValueRollback<QRegion> while_painting(const QRegion& region) {
    return QScopedValueRollback<QRegion>(drawings_.painting, region);
  }
  // The scene reports nodes' children hidden or shown for their level of
  // detail (`switching`): the drawings stay.
  [[nodiscard]] QScopedValueRollback<bool> while_detail_switching(bool switching) {
    return QScopedValueRollback<bool>(drawings_.detail_switching, switching);
  }
  // Zoomed in (`low_detail` false), the frames drawn ahead of a notch into
  // low detail draw the nodes' bodies alone.
  [[nodiscard]] QScopedValueRollback<const NodePainter*> while_drawing_bodies_ahead(bool low_detail) {
    return QScopedValueRollback<const NodePainter*>(drawings_.body_painter,
                                                    low_detail ? nullptr : &ahead_body_painter_);
  }
  // The drawings made from now until drawn_ahead() are for `view` (see
  // NodeDrawingCache::Shared).
  void draw_ahead_for(const QTransform& view, bool this_scale, bool in, const QRect& viewport);
  void drawn_ahead();

  // How long a step of the work done ahead of the view takes: the longest
  // of late, forgotten slowly (a long step after short ones is what runs a
  // slice past its end). A step starts only where its pace still fits.
  struct StepPace {
    double ms;
    void note(double took_ms) { ms = std::max(took_ms, 0.8 * ms); }
  };
  // A node's drawing ahead, a node item made ahead, and the scene's changes
  // for each node in low detail drawn in detail ahead (taken together once
  // the slice's drawings are done).
  StepPace& drawing_pace() { return drawing_pace_; }
  StepPace& making_pace() { return making_pace_; }
  StepPace& dimming_pace() { return dimming_pace_; }
  // A kept frame moved ahead of a notch: the lines the edges cut found
  // under one view, and the pixels shifted.
  StepPace& cutting_pace() { return cutting_pace_; }
  StepPace& moving_pace() { return moving_pace_; }

  // The nodes' kept drawings of the scales no notch reaches from `scale`
  // are to go, a slice at a time (the scale left stays: a notch back).
  // True where the scale changed.
  bool note_scale(double scale);
  double scale_left() const { return drawings_left_; }
  // The walk over the items whose drawings are sorted out starts again (a
  // notch since it began); true once, when it is to.
  void forget_from_start() { forget_from_start_ = true; }
  bool take_forget_from_start() { return std::exchange(forget_from_start_, false); }
  void start_forgetting(std::vector<const NodeLogic*> nodes) { old_drawings_ = std::move(nodes); }
  bool forgetting_left() const { return !old_drawings_.empty(); }
  // The next node whose drawings are sorted out (it may be gone).
  const NodeLogic* next_to_forget() {
    const NodeLogic* node = old_drawings_.back();
    old_drawings_.pop_back();
    return node;
  }
  // The bytes of images forgotten; true once they reach `enough` since the
  // last time (the heap's free memory then goes back to the system).
  void note_forgotten(qint64 bytes) { forgotten_bytes_ += bytes; }
  bool take_forgotten_over(qint64 enough);

 private:
  ViewFrames frames_;
  bool frames_on_ = true;
  bool drawing_frame_ = false;
  std::optional<PainterState> viewport_painter_state_;
  // The one the frames were drawn with.
  std::optional<PainterState> frames_state_;
  std::optional<FramesContent> frames_content_;
  // How long a unit of a band of a frame drawn ahead takes to draw.
  StepPace frame_unit_{0.05};
  int bands_dropped_ = 0;
  double band_overrun_ms_ = 0.5;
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
  const ViewFrames::Cuts* kept_cut(const QTransform& view, QSize pixels) const {
    for (const KeptCuts& kept : kept_cuts_)
      if (kept.view == view && kept.pixels == pixels) return &kept.cut;
    return nullptr;
  }
  std::pair<std::uint64_t, std::uint64_t> kept_cuts_state_;
  // What draws a node's body alone in the frames drawn ahead of a notch
  // into low detail, while the view still shows the node in detail.
  NodePainter ahead_body_painter_;
  std::vector<QRectF> light_render_areas_;
  const QElapsedTimer* drawing_until_ = nullptr;
  qint64 drawing_until_ns_ = 0;
  bool cut_short_ = false;

  // What the node items' kept drawings share: the region the viewport's
  // paint event repaints, while it runs (they keep drawings only when it
  // holds them whole), and the viewport's painter state.
  NodeDrawingCache::Shared drawings_;
  StepPace drawing_pace_{0.5};
  StepPace making_pace_{0.5};
  StepPace dimming_pace_{0.1};
  StepPace cutting_pace_{1.5};
  StepPace moving_pace_{1.0};
  // The scale the nodes' kept drawings were last sorted out for, and the
  // one before it.
  double drawings_scale_ = 0;
  double drawings_left_ = 0;
  bool forget_from_start_ = false;
  // The items whose drawings are still to be sorted out.
  std::vector<const NodeLogic*> old_drawings_;
  // The images forgotten since the heap's free memory last went back to
  // the system.
  qint64 forgotten_bytes_ = 0;
};

}  // namespace quorvel::ui
