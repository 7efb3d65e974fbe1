/*
 * Builds and runs a dimming overlay with a progress card on top of its parent widget. The
 * constructor lays out the card, styles it from the theme and leaves the overlay hidden. Showing
 * it takes the parent's size and starts the timer, and hiding it stops the timer. Button presses
 * leave through the cancelled signal, and a theme change reruns only the styling, on the same
 * widgets.
 */
#include "ui/chrome/progress_indicator.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <iostream>

#include "foundation/data_manager.h"
#include "foundation/diagnostic_line.h"
#include "ui/common/theme_values.h"

namespace quorvel::ui {

namespace {

constexpr int kTickMs = 50;

}  // namespace

CircularProgress::CircularProgress(QWidget* parent) : QWidget(parent), _timer(this) {
  setAttribute(Qt::WA_StyledBackground);
  setObjectName("circularProgress");
  connect(&_timer, &QTimer::timeout, this, &CircularProgress::_update_progress);
  _setup_ui();
  // Passing this as the context ends the connection when the overlay is destroyed, so the lambda
  // never runs on a dead object.
  connect(&DataManager::signals(), &DataSignals::data_updated, this, [this](const QString& key) {
    if (key != QLatin1String(data_keys::THEME)) return;
    // An exception must not escape into Qt's signal delivery. The old style survives a missing key
    // because every colour is read before setStyleSheet is called.
    try {
      _apply_theme();
    } catch (const std::exception& error) {
      diagnostic() << "The progress overlay keeps its style: " << error.what();
    }
  });
  // An explicit hide keeps the overlay hidden when its parent is shown, since Qt otherwise shows
  // child widgets together with their parent.
  hide();
}

void CircularProgress::_setup_ui() {
  main_layout_ = new QVBoxLayout(this);
  main_layout_->setContentsMargins(0, 0, 0, 0);
  main_layout_->setSpacing(0);
  main_layout_->setAlignment(Qt::AlignCenter);

  auto* card = new QFrame(this);
  card->setObjectName("progressContainer");
  card->setFixedWidth(450);
  auto* card_layout = new QVBoxLayout(card);
  card_layout->setContentsMargins(20, 16, 20, 16);
  card_layout->setSpacing(10);

  title_label_ = new QLabel("Compiling", card);
  title_label_->setAlignment(Qt::AlignLeft);
  title_label_->setObjectName("titleLabel");
  card_layout->addWidget(title_label_);

  label_ = new QLabel("Compiling files...", card);
  label_->setAlignment(Qt::AlignLeft);
  label_->setObjectName("statusLabel");
  card_layout->addWidget(label_);

  progress_bar_ = new QProgressBar(card);
  progress_bar_->setObjectName("progressBar");
  progress_bar_->setTextVisible(false);
  progress_bar_->setMinimum(0);
  // Minimum and maximum both at 0 put the bar in Qt's busy mode; setting a real range turns it
  // into an ordinary bar.
  progress_bar_->setMaximum(0);
  progress_bar_->setFixedHeight(4);
  card_layout->addWidget(progress_bar_);

  auto* button_row = new QHBoxLayout();
  button_row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  cancel_button_ = new QPushButton("Cancel", card);
  cancel_button_->setObjectName("cancelButton");
  // Signal to signal: a click is only passed on, and the overlay stays as it is.
  connect(cancel_button_, &QPushButton::clicked, this, &CircularProgress::cancelled);
  button_row->addWidget(cancel_button_);
  card_layout->addLayout(button_row);

  main_layout_->addWidget(card);
  _apply_theme();
}

void CircularProgress::_apply_theme() {
  const theme::Section colors({"components", "widgets", "progress_indicator"});
  auto value = [&colors](std::string_view key) { return colors.text({key}); };
  // The nine markers of the first string are filled in one call, so their order must match the
  // argument order. The hover and pressed rules are a separate string whose numbering starts again
  // at %1.
  setStyleSheet(
      QString(R"(
#circularProgress { background-color: rgba(0, 0, 0, 0); }
#progressContainer { background-color: %1; border: 1px solid %2; border-radius: 4px; }
#titleLabel { color: %3; font-size: 13px; font-weight: 600; }
#statusLabel { color: %4; font-size: 12px; }
#progressBar { background-color: %5; border: none; border-radius: 2px; }
#progressBar::chunk { background-color: %6; border-radius: 2px; }
#cancelButton {
  background-color: %7; color: %8; border: 1px solid %9; border-radius: 4px; padding: 5px 12px;
  min-width: 70px;
}
)")
          .arg(value("container_bg_color"), value("container_border_color"), value("title_color"),
               value("status_color"), value("progress_bar_bg_color"),
               value("progress_bar_chunk_color"), value("cancel_button_bg_color"),
               value("cancel_button_text_color"), value("cancel_button_border_color")) +
      QString("#cancelButton:hover { background-color: %1; }\n"
              "#cancelButton:pressed { background-color: %2; }\n")
          .arg(value("cancel_button_hover_bg_color"), value("cancel_button_pressed_bg_color")));
}

void CircularProgress::set_title(const QString& title) { title_label_->setText(title); }

void CircularProgress::set_status(const QString& status) { label_->setText(status); }

void CircularProgress::start_animation() {
  // Starting a running QTimer would restart its interval, so a repeated call leaves it alone.
  if (!_timer.isActive()) _timer.start(kTickMs);
}

void CircularProgress::stop_animation() {
  if (_timer.isActive()) _timer.stop();
}

// The visible motion is the busy bar's own; the tick only keeps the clock.
void CircularProgress::_update_progress() {}

// Black at alpha 150 of 255 covers the parent at about 59 percent. Child widgets paint after this
// one, so the card stays undimmed.
void CircularProgress::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), QColor(0, 0, 0, 150));
}

void CircularProgress::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The size may have gone stale while hidden, because resizeEvent corrects it only when visible.
  if (QWidget* parent = parentWidget()) resize(parent->size());
  start_animation();
}

void CircularProgress::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  stop_animation();
}

void CircularProgress::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The size comparison ends the recursion: with an 800x600 parent, a resize to 400x300 calls
  // resize(800, 600), and the nested event finds equal sizes and stops.
  if (QWidget* parent = parentWidget(); parent && isVisible() && size() != parent->size())
    resize(parent->size());
}

}  // namespace quorvel::ui
