#include "ui/graph/painted_label.h"

#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyleOptionGraphicsItem>
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

namespace quorvel::ui {

namespace {

using LookKey = std::tuple<QString, int, bool>;

LookKey key_of(const PaintedLabel::Look& look) {
  return {look.style_sheet, int(look.format), look.translucent};
}

struct Hints {
  QSize preferred;
  QSize minimum;
};

std::map<std::pair<LookKey, QString>, Hints>& known_hints() {
  static auto* known = new std::map<std::pair<LookKey, QString>, Hints>();
  return *known;
}

// Counts the changes of font, palette or style that reach the labels: the
// drawings kept before them no longer hold.
unsigned& drawings_generation() {
  static unsigned generation = 0;
  return generation;
}

// The application's font reaches the labels too (a sheet sets only some of
// a font's properties): the hints worked out before no longer hold.
class FontWatch : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::FontChange) known_hints().clear();
    if (type == QEvent::FontChange || type == QEvent::PaletteChange || type == QEvent::StyleChange)
      ++drawings_generation();
    return false;
  }
};

// The drawings kept in Qt's pixmap cache, found by what they show. Qt's own
// look-up by text keeps every text it was given until that text is asked
// for again, its image evicted or the cache cleared long before: the texts
// of every place and scale a label was drawn at piled up as the user zoomed
// and panned, project after project. Here a text whose image is gone goes
// too, at the latest once the texts kept have doubled since the last look.
class KeptDrawings {
 public:
  bool find(const QString& text, QPixmap* image) {
    const auto found = keys_.constFind(text);
    if (found == keys_.cend()) return false;
    if (QPixmapCache::find(*found, image)) return true;
    keys_.erase(found);
    return false;
  }
  void insert(const QString& text, const QPixmap& image) {
    keys_.insert(text, QPixmapCache::insert(image));
    if (size_t(keys_.size()) < look_at_) return;
    keys_.removeIf([](const auto& entry) { return !entry.value().isValid(); });
    look_at_ = std::max<size_t>(MIN_LOOK_AT, 2 * size_t(keys_.size()));
  }
  size_t size() const { return size_t(keys_.size()); }
  void forget() {
    QPixmapCache::clear();
    keys_ = {};
    look_at_ = MIN_LOOK_AT;
  }

 private:
  static constexpr size_t MIN_LOOK_AT = 1024;
  QHash<QString, QPixmapCache::Key> keys_;
  size_t look_at_ = MIN_LOOK_AT;
};

KeptDrawings& kept_drawings() {
  static auto* kept = new KeptDrawings();
  return *kept;
}

// Where within a device pixel a kept drawing starts, in steps finer than
// anything the text is placed by (Qt places glyphs in 64ths of a pixel):
// the same place reached by other sums of the same transforms finds the
// same image.
constexpr double PLACE_STEPS = 4096;

// The label that sizes and draws every text of one look. Set up as the
// proxied labels were: polished before its sheet (so the sheet is worked out
// once), never shown on screen. Kept for the life of the program: a widget
// must not outlive the application object, and these go with the process.
QLabel& label_for(const PaintedLabel::Look& look) {
  static auto* labels = new std::map<LookKey, QLabel*>();
  auto [it, fresh] = labels->try_emplace(key_of(look), nullptr);
  if (fresh) {
    auto* label = new QLabel();
    label->setTextFormat(look.format);
    label->setAttribute(Qt::WA_DontShowOnScreen);
    label->ensurePolished();
    label->setStyleSheet(look.style_sheet);
    if (look.translucent) label->setAttribute(Qt::WA_TranslucentBackground);
    static auto* watch = new FontWatch();
    label->installEventFilter(watch);
    it->second = label;
  }
  return *it->second;
}

// Texts repeat across nodes ("A", "result", a type's title): their hints are
// worked out once per look.
Hints hints_for(const PaintedLabel::Look& look, const QString& text) {
  auto& known = known_hints();
  if (known.size() > 8192) known.clear();
  auto [it, fresh] = known.try_emplace({key_of(look), text}, Hints{});
  if (fresh) {
    QLabel& label = label_for(look);
    label.setText(text);
    const Hints hints{label.sizeHint(), label.minimumSizeHint()};
    // Polishing the label may have cleared the map.
    known_hints()[{key_of(look), text}] = hints;
    return hints;
  }
  return it->second;
}

}  // namespace

PaintedLabel::PaintedLabel(const QString& text, Look look, Qt::Alignment alignment, QGraphicsItem* parent)
    : QGraphicsWidget(parent), text_(text), look_(std::move(look)), alignment_(alignment) {
  setAcceptedMouseButtons(Qt::NoButton);
  setAcceptHoverEvents(false);
}

void PaintedLabel::set_text(const QString& text) {
  if (text == text_) return;
  text_ = text;
  update();
}

void PaintedLabel::set_style_sheet(const QString& style_sheet) {
  if (style_sheet == look_.style_sheet) return;
  look_.style_sheet = style_sheet;
  update();
}

void PaintedLabel::set_alignment(Qt::Alignment alignment) {
  if (alignment == alignment_) return;
  alignment_ = alignment;
  update();
}

QSize PaintedLabel::label_size_hint() const { return hints_for(look_, text_).preferred; }

QSize PaintedLabel::label_minimum_size_hint() const { return hints_for(look_, text_).minimum; }

void PaintedLabel::adjust_label_size() { resize(QSizeF(label_size_hint().expandedTo(label_minimum_))); }

void PaintedLabel::set_label_minimum_size(QSize size) { label_minimum_ = size; }

const QLabel& PaintedLabel::styled_label() const {
  QLabel& label = label_for(look_);
  label.setText(text_);
  label.setAlignment(alignment_);
  return label;
}

QSizeF PaintedLabel::sizeHint(Qt::SizeHint which, const QSizeF& constraint) const {
  switch (which) {
    case Qt::PreferredSize: return QSizeF(label_size_hint());
    case Qt::MinimumSize: return QSizeF(label_minimum_size_hint());
    case Qt::MaximumSize: return QSizeF(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    case Qt::MinimumDescent: return constraint;
    default: return QGraphicsWidget::sizeHint(which, constraint);
  }
}

void PaintedLabel::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*) {
  const QTransform& world = painter->worldTransform();
  if (keep_drawing_ && world.type() <= QTransform::TxScale && world.m11() > 0 && world.m22() > 0)
    return draw_kept(painter);
  draw_label(painter, option->exposedRect);
}

void PaintedLabel::draw_label(QPainter* painter, const QRectF& exposed_area) {
  // What the proxy did for its label: the label sized as the item (whole
  // pixels, never under its own minimum), drawn over the exposed part.
  const QRect exposed = (exposed_area & rect()).toAlignedRect();
  if (exposed.isEmpty()) return;
  if (painter->device()->devType() != QInternal::Widget && !(flags() & ItemClipsChildrenToShape))
    painter->setClipRect(exposed, Qt::IntersectClip);
  QLabel& label = label_for(look_);
  label.setText(text_);
  label.setAlignment(alignment_);
  label.setEnabled(isEnabled());
  label.setLayoutDirection(layoutDirection());
  label.resize(size().toSize().expandedTo(label_minimum_));
  label.render(painter, exposed.topLeft(), exposed);
}

void PaintedLabel::forget_kept_drawings() { kept_drawings().forget(); }

size_t PaintedLabel::kept_drawings_found() { return kept_drawings().size(); }

void PaintedLabel::draw_kept(QPainter* painter) {
  // As Qt's device coordinate cache draws an item (the image a device pixel
  // wider than the item on each side, painted with the painter's hints,
  // blitted untransformed), but found by the place within a pixel.
  const QTransform world = painter->worldTransform();
  const QRectF bounds = boundingRect();
  const QRectF mapped = world.mapRect(bounds);
  if (mapped.isEmpty()) return;
  // The whole device pixel the label starts in, and where within it.
  const auto split = [](double at, double& whole, double& place) {
    whole = std::floor(at);
    place = std::round((at - whole) * PLACE_STEPS) / PLACE_STEPS;
    if (place >= 1) {
      whole += 1;
      place -= 1;
    }
  };
  double left = 0, top = 0, place_x = 0, place_y = 0;
  split(mapped.left(), left, place_x);
  split(mapped.top(), top, place_y);
  const QPoint corner(int(left) - 1, int(top) - 1);
  const QSize size(int(std::ceil(place_x + mapped.width())) + 2, int(std::ceil(place_y + mapped.height())) + 2);
  const double ratio = painter->device()->devicePixelRatio();
  const QPainter::RenderHints hints = painter->renderHints();
  const QLabel& look = label_for(look_);
  const QSizeF item_size = this->size();
  const QString key =
      QString::asprintf("quorvel-label %p %u %d %d %d %.17g %.17g %d %d %.17g %.17g %.17g %.17g %.17g %d ",
                        static_cast<const void*>(&look), drawings_generation(), int(alignment_), int(isEnabled()),
                        int(layoutDirection()), item_size.width(), item_size.height(), label_minimum_.width(),
                        label_minimum_.height(), world.m11(), world.m22(), place_x, place_y, ratio, int(hints)) +
      text_;
  QPixmap image;
  if (!kept_drawings().find(key, &image)) {
    image = QPixmap(size * ratio);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter into(&image);
    into.setRenderHints(into.renderHints(), false);
    into.setRenderHints(hints, true);
    into.setWorldTransform(QTransform(world.m11(), 0, 0, world.m22(), 1 + place_x - world.m11() * bounds.left(),
                                      1 + place_y - world.m22() * bounds.top()));
    into.setLayoutDirection(layoutDirection());
    draw_label(&into, bounds.adjusted(-1, -1, 1, 1));
    into.end();
    kept_drawings().insert(key, image);
  }
  painter->setWorldTransform(QTransform());
  painter->drawPixmap(corner, image);
  painter->setWorldTransform(world);
}

}  // namespace quorvel::ui
