#include "ui/graph/painted_label.h"

#include <QEvent>
#include <QLabel>
#include <QPaintDevice>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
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

// The application's font reaches the labels too (a sheet sets only some of
// a font's properties): the hints worked out before no longer hold.
class FontWatch : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::FontChange) known_hints().clear();
    return false;
  }
};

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
  // What the proxy did for its label: the label sized as the item (whole
  // pixels, never under its own minimum), drawn over the exposed part.
  const QRect exposed = (option->exposedRect & rect()).toAlignedRect();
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

}  // namespace quorvel::ui
