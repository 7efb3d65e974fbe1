/*
 * Draws a clickable title bar above a content frame and folds the frame by animating its
 * maximumHeight. A press on the bar or its arrow ends in toggle_collapsed, which flips
 * is_collapsed_, redraws the arrow and starts the animation; the animation's finished signal, or
 * the call itself when nothing is animated, then runs _on_animation_finished to set the lasting
 * state. The constructor needs its order: header with arrow, content frame, animation, and last
 * the first toggle.
 */
#include "ui/details/collapsible_section.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/theme_values.h"

namespace quorvel::ui {

namespace {

constexpr int kNoHeightLimit = 16777215;

// Right and bottom edge lines; plain text comparisons, as the theme writes them.
QString get_shadow_border_style(const theme::Section& config) {
  const QString width = config.text_or({"shadow_border_width"}, "0px");
  const QString color = config.text_or({"shadow_border_color"}, "transparent");
  // Both keys must ask for a line: a width of 2px with no colour key leaves the colour at
  // transparent and yields an empty text.
  if (width != "0px" && color != "transparent")
    return QString("border-right: %1 solid %2; border-bottom: %1 solid %2;").arg(width, color);
  return QString();
}

}  // namespace

ModernCollapsibleSection::ModernCollapsibleSection(const QString& title, QWidget* parent)
    : QWidget(parent), title_(title) {
  setObjectName("ModernCollapsibleSection");
  const theme::Section styles({"components", "panels", "details"});
  const theme::Section section = styles.sub({"collapsible_section"});

  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  main_layout_ = new QVBoxLayout(this);
  main_layout_->setContentsMargins(0, 0, 0, 0);
  main_layout_->setSpacing(0);
  // No alignment on these layouts: an aligned layout is given the height of
  // its size hint, and text that wraps in a narrow panel needs more.

  header_ = create_header(styles);
  main_layout_->addWidget(header_);

  content_frame_ = new QFrame(this);
  content_frame_->setObjectName("CollapsibleContentFrame");
  content_frame_->setFrameShape(QFrame::NoFrame);
  // As high as its content needs at its width (a fixed height is the one
  // it needs at its widest).
  content_frame_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto value = [&section](std::string_view key) { return section.text({key}); };
  content_frame_->setStyleSheet(
      QString("QFrame#CollapsibleContentFrame { background-color: %1; border: %2; "
              "margin-left: %3; }")
          .arg(value("content_background_color"), value("content_border"),
               value("content_margin_left")));
  content_layout_ = new QVBoxLayout(content_frame_);
  content_layout_->setContentsMargins(4, 2, 4, 2);
  content_layout_->setSpacing(1);
  main_layout_->addWidget(content_frame_);

  animation_ = new QPropertyAnimation(content_frame_, "maximumHeight", this);
  animation_->setDuration(animation_duration_);
  animation_->setEasingCurve(QEasingCurve::InOutCubic);
  connect(animation_, &QPropertyAnimation::finished, this,
          &ModernCollapsibleSection::_on_animation_finished);

  // is_collapsed_ starts as true, so this flip makes the section expanded, and without animation
  // the rest state is set before the constructor returns. The arrow button and the content frame
  // are both touched here and must exist.
  toggle_collapsed(false);
}

QFrame* ModernCollapsibleSection::create_header(const theme::Section& styles) {
  // Cut to whole pixels by the theme's number reader, as the start-up check
  // reads it (24.5 stands as 24).
  const theme::Json& height_value = styles.value({"header", "fixed_height"});
  const std::optional<int> height = height_value.is_number() ? theme::whole_number(height_value) : std::nullopt;
  if (!height)
    throw theme::ThemeKeyError("theme key is not an integer: " +
                               styles.dotted({"header", "fixed_height"}));
  const theme::Section section = styles.sub({"collapsible_section"});
  auto value = [&section](std::string_view key) { return section.text({key}); };

  auto* header = new QFrame(this);
  header->setObjectName("CollapsibleHeader");
  header->setFixedHeight(*height);
  QString shadow = get_shadow_border_style(section);
  // The shadow text follows "border: none" because the later declaration wins in a style sheet;
  // placed in front, its edge lines would be wiped out.
  header->setStyleSheet(QString("QFrame#CollapsibleHeader { background-color: %1; border: none; "
                                "border-radius: %2; %3 }\n"
                                "QFrame#CollapsibleHeader:hover { background-color: %4; %3 }")
                            .arg(value("frame_background_color"), value("frame_border_radius"),
                                 shadow, value("hover_background_color")));
  header->setCursor(Qt::PointingHandCursor);
  header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  auto* layout = new QHBoxLayout(header);
  layout->setContentsMargins(6, 0, 6, 0);
  layout->setSpacing(4);
  layout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  arrow_button_ = new QPushButton(header);
  arrow_button_->setFixedSize(12, 12);
  arrow_button_->setFlat(false);
  arrow_button_->setStyleSheet("QPushButton { border: none; background: transparent; }");
  // The flag is still true here, so the first arrow points right until the constructor's toggle
  // redraws it.
  update_arrow_icon();
  // The lambda drops the bool that clicked carries: connected directly, its false would arrive as
  // animate and clicks would fold without animation.
  connect(arrow_button_, &QPushButton::clicked, this, [this] { toggle_collapsed(); });

  title_label_ = new QLabel(title_, header);
  title_label_->setStyleSheet(QString("QLabel { color: %1; font-size: %2; "
                                      "background: transparent; }")
                                  .arg(value("title_color"), value("title_font_size")));

  layout->addWidget(arrow_button_);
  layout->addWidget(title_label_);
  layout->addStretch();
  return header;
}

void ModernCollapsibleSection::add_widget(QWidget* widget) { content_layout_->addWidget(widget); }

void ModernCollapsibleSection::add_layout(QLayout* layout) { content_layout_->addLayout(layout); }

QIcon ModernCollapsibleSection::create_arrow_icon(bool expanded) {
  QPixmap pixmap(12, 12);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor("#aaaaaa"), 1.2));
  // y grows downwards: the expanded arrow runs from (3,4) to its tip at (6,8) and up to (9,4), the
  // collapsed one has its tip at the right, (8,6).
  if (expanded) {
    painter.drawLine(QPointF(3, 4), QPointF(6, 8));
    painter.drawLine(QPointF(6, 8), QPointF(9, 4));
  } else {
    painter.drawLine(QPointF(4, 3), QPointF(8, 6));
    painter.drawLine(QPointF(8, 6), QPointF(4, 9));
  }
  painter.end();
  return QIcon(pixmap);
}

void ModernCollapsibleSection::update_arrow_icon() {
  arrow_button_->setIcon(create_arrow_icon(!is_collapsed_));
}

void ModernCollapsibleSection::toggle_collapsed(bool animate) {
  is_collapsed_ = !is_collapsed_;
  update_arrow_icon();
  if (!animate) {
    _on_animation_finished();
    return;
  }
  if (is_collapsed_) {
    // A frame that is not on screen counts as 0 high, so its run goes from 0 to 0 and serves only
    // to reach the finished signal.
    int start = content_frame_->isVisible() ? content_frame_->height() : 0;
    // A second click within the 150 ms finds the animation running. stop() does not emit finished,
    // so the rest state is not applied halfway.
    animation_->stop();
    animation_->setStartValue(start);
    animation_->setEndValue(0);
    animation_->start();
  } else {
    content_frame_->show();
    // The hint is only where the movement ends: with a hint of 80 the limit grows from 0 to 80,
    // then the finished handler lifts it.
    int target = content_frame_->sizeHint().height();
    animation_->stop();
    animation_->setStartValue(0);
    animation_->setEndValue(target);
    animation_->start();
  }
}

// The rest state of the current is_collapsed; lifting the limit lets the
// content grow later.
void ModernCollapsibleSection::_on_animation_finished() {
  if (is_collapsed_) {
    content_frame_->hide();
    content_frame_->setMaximumHeight(0);
  } else {
    content_frame_->show();
    content_frame_->setMaximumHeight(kNoHeightLimit);
    content_frame_->setMinimumHeight(0);
  }
}

void ModernCollapsibleSection::mousePressEvent(QMouseEvent* event) {
  // The press reaches this widget because the header frame and the label leave it unhandled, while
  // the arrow button keeps its own presses, so one click toggles once. Both the position and
  // header_->geometry() are in this widget's coordinates.
  if (event->button() == Qt::LeftButton && header_->geometry().contains(event->position().toPoint())) {
    toggle_collapsed();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

}  // namespace quorvel::ui
