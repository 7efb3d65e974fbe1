#pragma once
// The canvas's images kept per scale: the zoomed-out view's frames (images
// of the whole viewport, view_frames.h) with what they were drawn under and
// the cuts at the viewport's edges they drop, drawn for a repaint and
// readied for the next notch while idle; and what the node items' kept
// drawings share, with the drawings of scales no notch reaches any more
// dropped while idle. The frames draw the scene through their host
// (frame_host.h), which holds it.

#include <QImage>
#include <QList>
#include <QRect>
#include <QRectF>
#include <QRegion>
#include <QScopedValueRollback>
#include <QSize>
#include <QTransform>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "ui/graph/frame_host.h"
#include "ui/graph/idle_work.h"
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

  // The frames are drawn through `host`, and readied ahead in `idle`'s
  // slices.
  KeptImages(FrameHost& host, const IdleWork& idle) : host_(host), idle_(idle) {}
  KeptImages(const KeptImages&) = delete;
  KeptImages& operator=(const KeptImages&) = delete;

  // ---- the frames ----
  // Zoomed out, the viewport is repainted from the frames; off, every
  // repaint draws the scene.
  bool keeps_frames() const { return frames_on_; }
  void set_keeps_frames(bool keep) { frames_on_ = keep; }
  // Whether a frame holds all of `viewport` under `view` (a repaint there
  // copies it; a view moved by whole pixels since counts as another view).
  bool has_whole_frame(const QTransform& view, const QRect& viewport) const;
  // The frames kept for what shows now over `seen` (the scene area the
  // view shows) and the frames' own areas: all dropped when the painter
  // state the items inherit changed, their drawn pixels when what the host
  // shows beyond the items did.
  void keep_content(const QRectF& seen);
  // The scene changed over `areas`: the frames' pixels there are drawn
  // again, and the cuts at the edges found anew.
  void note_scene_changed(const QList<QRectF>& areas);
  // Every frame goes (a tab in the background, a theme).
  void drop_frames() { frames_.clear(); }
  // The frame of `view` for a repaint of `region`: what it lacks there is
  // drawn first, as the viewport's repaint draws it.
  const QImage& frame_for_repaint(const QTransform& view, const QRegion& region);
  // The frame of `view`, the view after the next notch out (`way` 0) or
  // in (1), readied within the idle slice a step at a time: a kept frame
  // moved there, the grid's layer readied, then a band of rows at a time,
  // each as many as the time left draws at the pace of those before. True
  // once the frame holds the whole view; false where the slice ran out.
  bool ready_frame(int way, const QTransform& view);
  // A frame is being drawn (the viewport's painter state is not told then).
  bool drawing_frame() const { return drawing_frame_; }
  // The scene areas a frame's parts are drawn over, while they are drawn
  // (the light layers cull to them).
  const std::vector<QRectF>& light_render_areas() const { return light_render_areas_; }
  // Whether what draws a band of a frame readied ahead is past its time
  // (it stops at its next item; the band is dropped); false outside one.
  bool out_of_time();
  // The painter state the viewport's repaint gives the items (what the
  // frames are drawn with), once a repaint told it.
  const std::optional<PainterState>& viewport_painter_state() const { return viewport_painter_state_; }
  void note_viewport_painter_state(const PainterState& state) {
    if (viewport_painter_state_ != state) viewport_painter_state_ = state;
  }
  // How far past the idle slice a band of a frame readied ahead may run
  // before it is dropped, to be drawn smaller later, and how many were.
  double band_overrun_ms() const { return band_overrun_ms_; }
  void set_band_overrun_ms(double ms) { band_overrun_ms_ = ms; }
  int bands_dropped() const { return bands_dropped_; }
  // The least band and the largest a frame readied ahead is drawn in.
  static constexpr int MIN_BAND = 8;
  static constexpr int MAX_BAND = 96;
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
  // One slice of the nodes' images drawn ahead for `targets`, the likeliest
  // next first, within the viewport `viewport` (a view after a notch is
  // drawn only there): for each, its items made first where it lacks some,
  // then its nodes nearest its centre, each only where its drawing at the
  // pace of those before fits the slice (with the scene's changes of the
  // nodes drawn in detail from low detail, taken once after). A slice goes
  // on where the last one stopped while the host's generation holds. True
  // once every target is drawn.
  bool draw_nodes_ahead(const std::vector<FrameHost::AheadTarget>& targets, const QRect& viewport);

  // ---- the drawings no notch reaches ----
  // The view is shown at `scale`: where it changed (true then), the nodes'
  // kept drawings of the scales no notch reaches from it are to go, a slice
  // at a time (the scale left stays: a notch back).
  bool note_scale(double scale);
  // What a slice of that walk leaves.
  struct Forgetting {
    // Items whose drawings are still to be sorted out.
    bool left = false;
    // Enough went that the heap's free memory goes back to the system.
    bool free_memory = false;
  };
  // One slice of the walk (one node at least), over the nodes `nodes`
  // lists when the walk starts again after a notch: `forget(node, kept)`
  // drops a node's drawings of the scales not in `kept` (the view's, the
  // next notches' and the one left) and tells the bytes they held (0 for a
  // node without an item now). As it starts again, the frames of those
  // scales alone stay that show zoomed out.
  using ForgetDrawings = std::function<qint64(const NodeLogic* node, const std::vector<double>& kept)>;
  Forgetting forget_old_drawings(const std::function<std::vector<const NodeLogic*>()>& nodes,
                                 const ForgetDrawings& forget);
  // The bytes of images dropped since the heap's free memory last went
  // back to the system that send it back (the images, small and many,
  // leave free memory scattered through the heap that the C library keeps).
  static constexpr qint64 RETURNED_BYTES = 16 << 20;

 private:
  // Only the frames of `scales` kept; true where none is left (the scratch
  // image went with them).
  bool keep_frames_of(const std::vector<double>& scales);
  // How long a step of the work done ahead takes: the longest of late,
  // forgotten slowly (a long step after short ones is what runs a slice
  // past its end). A step starts only where its pace still fits.
  struct StepPace {
    double ms;
    void note(double took_ms) { ms = std::max(took_ms, 0.8 * ms); }
  };

  // ---- the node images drawn ahead ----
  // A target's nodes, nearest its centre first, from one slice to the next
  // while the host's generation holds: a slice goes on where the last one
  // stopped instead of looking them all up again (each is checked once
  // more when its turn comes).
  struct AheadList {
    FrameHost::AheadTarget target;
    std::uint64_t generation = 0;
    std::vector<const NodeLogic*> nodes;
    size_t next = 0;
  };
  AheadList& ahead_list_for(const FrameHost::AheadTarget& target, std::uint64_t generation);
  // What a slice of the drawing ahead has used: whether it took a step,
  // how many nodes it drew from low detail (their scene's changes are
  // taken after), on which painter.
  struct AheadSlice {
    QPainter& painter;
    QRect viewport;
    bool stepped = false;
    int dimmed = 0;
  };
  // The nodes of `target` drawn while the slice lasts; false where it ran
  // out first.
  bool draw_target_ahead(const FrameHost::AheadTarget& target, AheadSlice& slice);
  // The drawings made from now until drawn_ahead() are for `view` (see
  // NodeDrawingCache::Shared).
  void draw_ahead_for(const QTransform& view, bool this_scale, bool in, const QRect& viewport);
  void drawn_ahead();

  // The frame under `view` moved to it, its lines cut by the viewport's
  // edges under the view it was drawn under dropped (ViewFrames::at).
  ViewFrames::Frame& frame_at(const QTransform& view);
  // Draws the device pixels `todo` of the frame as the viewport's repaint
  // under its view draws them: the grid (from the layer `ahead` names, see
  // FrameHost::draw_frame_grid), then the scene's items. With `until_ms`:
  // stops once the idle slice has run that long and returns false, none of
  // `todo` marked drawn (a frame drawn over whole then holds nothing).
  bool draw_into_frame(ViewFrames::Frame& frame, const QRegion& todo, std::optional<int> ahead,
                       std::optional<double> until_ms);
  // The kept frame of `view` moved there, each of its steps (the cuts
  // under the view it was drawn under and under `view`, the pixels
  // shifted) started only where its pace fits the slice; false where one
  // did not (null then).
  ViewFrames::Frame* move_frame_to(const QTransform& view);
  // The bands of the frame still missing, while the slice lasts.
  bool draw_bands(ViewFrames::Frame& frame, const QTransform& view, int way);
  // The cut at the viewport's edges under `view` of `pixels`, kept for the
  // last views asked for while the scene and the light drawing stayed as
  // they are: a pan asks for the view it leaves, which the repaint before
  // it asked for as the view it went to.
  const ViewFrames::Cuts& cut_at_edges(const QTransform& view, QSize pixels);
  bool has_cuts(const QTransform& view, QSize pixels) const;
  ViewFrames::Cuts find_cuts_at_edges(const QTransform& view, QSize pixels);
  // What the kept cuts hold for: the light drawing and the scene as they
  // are now.
  std::pair<std::uint64_t, std::uint64_t> cuts_state() const { return {host_.light_generation(), scene_changes_}; }
  // An image of the size and format of `frame`'s, to draw a part in.
  QImage& scratch_like(const QImage& frame);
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
  // Whether a step of the readying of `pace` starts: the slice's first one
  // does whatever it costs.
  bool step_fits(const StepPace& pace) const;

  FrameHost& host_;
  const IdleWork& idle_;
  ViewFrames frames_;
  bool frames_on_ = true;
  bool drawing_frame_ = false;
  std::optional<PainterState> viewport_painter_state_;
  // The one the frames were drawn with.
  std::optional<PainterState> frames_state_;
  std::optional<FrameHost::Content> frames_content_;
  // Each change of the scene (the cuts at the edges follow it).
  std::uint64_t scene_changes_ = 0;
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
  // Until when the band drawn now may draw, on the idle slice's clock.
  std::optional<double> drawing_until_ms_;
  bool cut_short_ = false;
  // A kept frame moved ahead of a notch: the lines the edges cut found
  // under one view, and the pixels shifted.
  StepPace cutting_pace_{1.5};
  StepPace moving_pace_{1.0};

  // What the node items' kept drawings share: the region the viewport's
  // paint event repaints, while it runs (they keep drawings only when it
  // holds them whole), and the viewport's painter state.
  NodeDrawingCache::Shared drawings_;
  // A node's drawing ahead, and the scene's changes for each node in low
  // detail drawn in detail ahead (taken together once the slice's drawings
  // are done).
  StepPace drawing_pace_{0.5};
  StepPace dimming_pace_{0.1};
  std::vector<AheadList> ahead_lists_;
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
