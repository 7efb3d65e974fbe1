// The view's use of its grid: its background, the band filled ahead while
// idle and the layers readied for the next notch out and in.

#include <QElapsedTimer>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/graph/grid_view.h"
#include "ui/graph/grid_view_internal.h"
#include "ui/graph/node_drawing_cache.h"

namespace quorvel::ui {

using namespace grid_view_internal;

// ---- the view's grid ------------------------------------------------------------------------------

void GridView::drawBackground(QPainter* painter, const QRectF& rect) {
  if (painter->device() == viewport() && !images_.drawing_frame())
    images_.note_viewport_painter_state(NodeDrawingCache::Inherited::of(*painter));
  // Thousands of thin antialiased lines cost more than the rest of a
  // repaint: they are drawn once per scale (a tile of major cells, or the
  // newly exposed part of the view) and blitted while the view scrolls.
  QElapsedTimer clock;
  clock.start();
  grid_.take_layer_of(painter->worldTransform().m11());
  grid_.paint_layer(*painter, rect, grid_.is_opaque());
  grid_.set_last_ms(double(clock.nsecsElapsed()) / 1e6);
  fill_grid_later();
}

void GridView::fill_grid_later() {
  idle_.ask(IdleWork::Job::grid_band);
}

void GridView::fill_grid_slice() {
  if (!isVisible()) return;
  QElapsedTimer clock;
  clock.start();
  if (!grid_.fill_band(clock) || !ready_grids_ahead(clock)) fill_grid_later();
}

bool GridView::ready_grids_ahead(const QElapsedTimer& clock) {
  const std::optional<QTransform> next_views[2] = {view_after_notch(ZOOM_OUT_FACTOR), view_after_notch(ZOOM_IN_FACTOR)};
  for (int way = 0; way < 2; ++way) {
    const std::optional<QTransform>& next = next_views[way];
    if (!next || frames_can_draw(*next)) continue;
    // The part the repaint after the notch exposes: all of the viewport.
    if (!grid_.ready_ahead(way, *next, exposed_scene_rect(*next, viewport()->rect()), renderHints(), clock))
      return false;
  }
  return true;
}

}  // namespace quorvel::ui
