#pragma once
// What the zoomed-out view's frames (kept_images.h) ask of the canvas they
// are frames of: its size and scales, the scene drawn into a painter the way
// the viewport's repaint draws it, what the viewport's edges may cut, and
// the scene's changes passed on. Nothing of the frames themselves.

#include <QLineF>
#include <QPainter>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QRegion>
#include <QSize>
#include <QTransform>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quorvel::ui {

class FrameHost {
 public:
  virtual ~FrameHost() = default;

  // What the frames show beyond the scene's items: the light layers'
  // drawing, and the marks of their nodes over a scene area. The frames
  // drawn before something else showed are drawn again.
  struct Content {
    std::uint64_t light = 0;
    std::uint64_t marks = 0;
    bool operator==(const Content&) const = default;
  };
  virtual Content frames_content(const QRectF& area) = 0;
  // Changes whenever what the light layers draw may have changed (the
  // frames' cuts at the edges are found anew).
  virtual std::uint64_t light_generation() const = 0;

  // The viewport's size in device pixels (the frames serve at one device
  // pixel per pixel), and the scales a frame is kept for.
  virtual QSize frame_size() const = 0;
  virtual std::vector<double> frame_scales() const = 0;
  // The scene rectangle a repaint of `pixels` under `view` exposes, as the
  // view works it out.
  virtual QRectF exposed_scene_rect(const QTransform& view, const QRect& pixels) const = 0;

  // The grid over `seen` (the whole view), on the device pixels of `part`,
  // from the layer of the scale shown, or from the one readied for the view
  // after the next notch out (0) or in (1).
  virtual void draw_frame_grid(QPainter& painter, const QRectF& seen, const QRegion& part,
                               std::optional<int> ahead) = 0;
  // One step of the readying of that layer for `view` over `seen`, with
  // `hints`; true once it is ready (false: the slice's time is up).
  virtual bool ready_grid_ahead(int way, const QTransform& view, const QRectF& seen,
                                QPainter::RenderHints hints) = 0;
  // The scene's items that meet one of `areas`, as the view draws them;
  // with `out_of_time`, asked before each few items, which are not drawn
  // once it says so.
  virtual void draw_frame_items(QPainter& painter, const std::vector<QRectF>& areas,
                                const std::function<bool()>& out_of_time) = 0;
  // How many nodes and wires a scene area holds (what drawing a part of a
  // frame over it costs besides its pixels).
  virtual size_t items_over(const QRectF& area) = 0;

  // What the viewport's edges may cut: the wires that meet one of `edges`
  // (scene rectangles), each once, as their lines (drawn `half_width` to
  // each side) and their bend points (drawn `radius` around), and the
  // comment boxes' bounds.
  struct Crossings {
    std::function<void(const QLineF& line, double half_width)> line;
    std::function<void(QPointF centre, double radius)> knot;
    std::function<void(const QRectF& bounds)> box;
  };
  virtual void each_crossing(const std::vector<QRectF>& edges, const Crossings& visit) = 0;

  // The scene's changes made so far reach the frames and the view now.
  // `unseen`: they are changes no picture shows (a node's children hidden
  // or shown again for its level of detail).
  virtual void take_scene_changes(bool unseen) = 0;
};

}  // namespace quorvel::ui
