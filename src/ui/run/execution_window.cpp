#include "ui/run/execution_window.h"

#include <QApplication>
#include <QColor>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QHideEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <QVBoxLayout>

#include "foundation/color_utils.h"
#include "foundation/data_manager.h"
#include "ui/common/theme_values.h"
#include "ui/run/console_view.h"

namespace quorvel::ui {
namespace {

// How long after showing the console a window system's activation of it is
// taken back (it comes as the window is mapped; a user's click comes later).
constexpr int KEYBOARD_KEPT_MS = 800;

// A stopped run's line and status: neither the error's red nor the
// success's green (a theme without the colour gets this one).
constexpr const char* STOPPED_COLOR = "#fb923c";
constexpr const char* STOPPED_MARK = "[STOPPED]";

// ESC followed by one of @A-Z\]^_ , or a CSI sequence ESC [ params
// intermediates final.
const QRegularExpression& escape_sequence() {
  static const QRegularExpression re(QStringLiteral("\\x1B(?:[@-Z\\\\-_]|\\[[0-?]*[ -/]*[@-~])"));
  return re;
}

// A drop shadow whose blurred outline is kept while the outline stays the
// same: the console's text changes many times a second, its frame never
// does, and blurring the whole window again at every new line cost more than
// the lines themselves. The shadow is drawn from the cache, the widget
// itself live on top.
class SteadyDropShadowEffect : public QGraphicsDropShadowEffect {
 public:
  using QGraphicsDropShadowEffect::QGraphicsDropShadowEffect;

 protected:
  void draw(QPainter* painter) override {
    if (blurRadius() <= 0 && offset().isNull()) return drawSource(painter);
    QPaintDevice* device = painter->device();
    const Key key{sourceBoundingRect(Qt::DeviceCoordinates).toAlignedRect(), QSize(device->width(), device->height()),
                  device->devicePixelRatio(), blurRadius(), color().rgba(), offset()};
    if (!(key == key_) || shadow_.isNull()) {
      // The whole effect drawn once into an image of the device's size (it
      // draws in device coordinates), then the widget's own area cut out.
      QImage image(key.device_size, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      {
        QPainter cache(&image);
        QGraphicsDropShadowEffect::draw(&cache);
        QPoint at;
        const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &at, QGraphicsEffect::NoPad);
        cache.setWorldTransform(QTransform());
        cache.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        cache.drawPixmap(at, source);
      }
      shadow_ = std::move(image);
      key_ = key;
    }
    painter->save();
    painter->setWorldTransform(QTransform());
    painter->drawImage(QPoint(0, 0), shadow_);
    painter->restore();
    drawSource(painter);
  }

  void sourceChanged(ChangeFlags flags) override {
    QGraphicsDropShadowEffect::sourceChanged(flags);
    shadow_ = QImage();
  }

 private:
  struct Key {
    QRect source;
    QSize device_size;
    qreal ratio = 1;
    qreal blur = 0;
    QRgb colour = 0;
    QPointF offset;
    bool operator==(const Key& o) const {
      return source == o.source && device_size == o.device_size && ratio == o.ratio && blur == o.blur &&
             colour == o.colour && offset == o.offset;
    }
  };
  Key key_;
  QImage shadow_;
};

int shadow_blur_of(const nlohmann::ordered_json& config) {
  const auto it = config.find("shadow_blur");
  if (it == config.end()) return 20;
  return theme::whole_number(*it).value_or(20);  // a value that is no integer keeps the default
}

}  // namespace

ExecutionConsoleWindow::ExecutionConsoleWindow(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Execution Console"));
  // A dialog, not a plain window: only then does the window system hear
  // that it belongs to the main window (WM_TRANSIENT_FOR) and keep it above
  // it, so a click on the canvas does not bury it.
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  resize(850, 600);
  setModal(false);
  read_theme();
  setup_ui();
}

void ExecutionConsoleWindow::read_theme() {
  config_ = theme::section(*theme::document(), {"components", "execution_console"});
}

QString ExecutionConsoleWindow::config_value(const char* key, const char* fallback) const {
  return QString::fromStdString(theme::text_or(config_, key, fallback));
}

void ExecutionConsoleWindow::update_theme() {
  read_theme();
  apply_theme();
}

void ExecutionConsoleWindow::setup_ui() {
  auto* main_layout = new QVBoxLayout(this);
  main_layout->setContentsMargins(15, 15, 15, 15);
  container = new QFrame(this);
  container->setObjectName(QStringLiteral("container"));
  auto* container_layout = new QVBoxLayout(container);
  container_layout->setContentsMargins(0, 0, 0, 0);
  container_layout->setSpacing(0);

  auto* shadow = new SteadyDropShadowEffect(this);
  shadow->setBlurRadius(shadow_blur_of(config_));
  shadow->setXOffset(0);
  shadow->setYOffset(8);
  shadow->setColor(ColorUtils::parse_color(config_value("shadow_color", "rgba(0, 0, 0, 0.5)")));
  container->setGraphicsEffect(shadow);

  create_header(container_layout);
  // Read-only, no wrap (long lines scroll sideways), bounded.
  text_area = new ConsoleView(container);
  container_layout->addWidget(text_area);
  create_footer(container_layout);
  main_layout->addWidget(container);
  apply_theme();
}

void ExecutionConsoleWindow::create_header(QVBoxLayout* parent_layout) {
  header_frame = new QFrame(container);
  header_frame->setFixedHeight(45);
  auto* header_layout = new QHBoxLayout(header_frame);
  header_layout->setContentsMargins(15, 0, 15, 0);
  title_label = new QLabel(QStringLiteral("Execution Console"), header_frame);
  header_layout->addWidget(title_label);
  header_layout->addStretch();
  close_btn = new QPushButton(QStringLiteral("X"), header_frame);
  close_btn->setFixedSize(30, 30);
  close_btn->setCursor(Qt::PointingHandCursor);
  connect(close_btn, &QPushButton::clicked, this, &QWidget::hide);
  header_layout->addWidget(close_btn);
  parent_layout->addWidget(header_frame);
}

void ExecutionConsoleWindow::create_footer(QVBoxLayout* parent_layout) {
  footer_frame = new QFrame(container);
  footer_frame->setFixedHeight(50);
  auto* footer_layout = new QHBoxLayout(footer_frame);
  footer_layout->setContentsMargins(15, 0, 15, 0);
  status_label = new QLabel(QStringLiteral("Ready"), footer_frame);
  footer_layout->addWidget(status_label);
  footer_layout->addStretch();
  clear_btn = new QPushButton(QStringLiteral("Clear"), footer_frame);
  clear_btn->setCursor(Qt::PointingHandCursor);
  connect(clear_btn, &QPushButton::clicked, this, &ExecutionConsoleWindow::clear_console);
  footer_layout->addWidget(clear_btn);
  stop_btn = new QPushButton(QStringLiteral("Stop Execution"), footer_frame);
  stop_btn->setCursor(Qt::PointingHandCursor);
  connect(stop_btn, &QPushButton::clicked, this, &ExecutionConsoleWindow::stop_requested);
  footer_layout->addWidget(stop_btn);
  parent_layout->addWidget(footer_frame);
}

void ExecutionConsoleWindow::apply_theme() {
  const QString background = config_value("background_color", "#0f0f13");
  const QString text_color = config_value("text_color", "#e0e0e0");
  const QString border = config_value("border", "1px solid #3f3f46");
  const QString radius = config_value("border_radius", "12px");
  container->setStyleSheet(QStringLiteral("QFrame#container { background-color: %1; border: %2; border-radius: %3; }")
                               .arg(background, border, radius));
  const QString header_bg = config_value("header_bg", "rgba(255, 255, 255, 0.02)");
  header_frame->setStyleSheet(
      QStringLiteral("QFrame { background-color: %1; border-bottom: %2; border-top-left-radius: %3; "
                     "border-top-right-radius: %3; }")
          .arg(header_bg, border, radius));
  const QString title_color = config_value("title_color", "#ffffff");
  title_label->setStyleSheet(
      QStringLiteral("QLabel { color: %1; font-weight: bold; font-size: 14px; }").arg(title_color));
  close_btn->setStyleSheet(QStringLiteral(
      "QPushButton { background-color: rgba(255, 255, 255, 0.1); color: #ffffff; border: none; "
      "font-weight: bold; font-size: 16px; border-radius: 15px; padding: 0px; margin: 0px; } "
      "QPushButton:hover { background-color: rgba(239, 68, 68, 0.4); color: #ffffff; } "
      "QPushButton:pressed { background-color: rgba(239, 68, 68, 0.6); }"));
  footer_frame->setStyleSheet(
      QStringLiteral("QFrame { background-color: %1; border-top: %2; border-bottom-left-radius: %3; "
                     "border-bottom-right-radius: %3; }")
          .arg(header_bg, border, radius));
  status_label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(text_color));
  const QString font_family = config_value("font_family", "Consolas, Monospace");
  const QString font_size = config_value("font_size", "13px");
  text_area->setStyleSheet(
      QStringLiteral("quorvel--ui--ConsoleView { background-color: transparent; color: %1; border: none; "
                     "font-family: %2; font-size: %3; padding: 10px; }")
          .arg(text_color, font_family, font_size));
  clear_btn->setStyleSheet(QStringLiteral(
      "QPushButton { background-color: rgba(255, 255, 255, 0.1); color: #ffffff; border: none; "
      "border-radius: 6px; padding: 6px 16px; font-weight: bold; } "
      "QPushButton:hover { background-color: rgba(255, 255, 255, 0.2); }"));
  const QString error_color = config_value("error_color", "#ef4444");
  stop_btn->setStyleSheet(
      QStringLiteral("QPushButton { background-color: rgba(239, 68, 68, 0.2); color: %1; border: 1px "
                     "solid rgba(239, 68, 68, 0.4); border-radius: 6px; padding: 6px 16px; "
                     "font-weight: bold; } QPushButton:hover { background-color: rgba(239, 68, 68, 0.4); } "
                     // Between runs the button is off, and looks it.
                     "QPushButton:disabled { background-color: rgba(255, 255, 255, 0.04); color: rgba(255, 255, "
                     "255, 0.3); border: 1px solid rgba(255, 255, 255, 0.08); }")
          .arg(error_color));
}

void ExecutionConsoleWindow::append_text(const QString& text, const QString& output_type) {
  if (text.isEmpty()) return;
  // Each line takes the colour of its own stream and keywords, as if it had
  // come alone; neighbours of one colour go in together.
  const bool is_stderr = output_type == QLatin1String("stderr");
  const QColor colours[] = {ColorUtils::parse_color(config_value("error_color", "#ef4444")),
                            ColorUtils::parse_color(config_value("warning_color", "#eab308")),
                            ColorUtils::parse_color(config_value("success_color", "#22c55e")),
                            ColorUtils::parse_color(config_value("text_color", "#e0e0e0")),
                            ColorUtils::parse_color(config_value("stopped_color", STOPPED_COLOR))};
  // The controller's line for a stopped run comes on the error stream (the
  // interfaces report it there), but a stop is no failure.
  const bool has_stop = text.contains(QLatin1String(STOPPED_MARK));
  auto colour_of = [&](QStringView line) {
    if (line.startsWith(QLatin1String(STOPPED_MARK))) return 4;
    if (is_stderr || line.contains(QLatin1String("ERROR")) || line.contains(QLatin1String("FAILED"))) return 0;
    if (line.contains(QLatin1String("WARNING"))) return 1;
    if (line.contains(QLatin1String("SUCCESS"))) return 2;
    return 3;
  };
  auto insert = [&](qsizetype from, qsizetype to, int colour) {
    if (to <= from) return;
    QStringView piece = QStringView(text).mid(from, to - from);
    if (piece.contains(QChar(0x1B))) {
      QString cleaned = piece.toString();
      cleaned.remove(escape_sequence());
      text_area->append(cleaned, colours[colour]);
    } else {
      text_area->append(piece, colours[colour]);
    }
  };
  // Most output names none of the keywords: then it is one run, found with
  // a few scans of the whole text instead of four searches a line.
  if (!has_stop && (is_stderr || colour_of(text) == 3)) {
    insert(0, text.size(), is_stderr ? 0 : 3);
    return;
  }
  qsizetype run_start = 0;
  int run_colour = -1;
  for (qsizetype start = 0; start < text.size();) {
    qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    end = end < 0 ? text.size() : end + 1;
    const int colour = colour_of(QStringView(text).mid(start, end - start));
    if (colour != run_colour) {
      insert(run_start, start, run_colour);
      run_start = start;
      run_colour = colour;
    }
    start = end;
  }
  insert(run_start, text.size(), run_colour);
  // The view follows the newest line only when it was at the bottom
  // (ConsoleView keeps to that when it shows the new text).
}

int ExecutionConsoleWindow::history_limit() const { return text_area->history_limit(); }

void ExecutionConsoleWindow::set_history_limit(int lines) { text_area->set_history_limit(lines); }

long long ExecutionConsoleWindow::dropped_lines() const { return text_area->dropped_lines(); }

void ExecutionConsoleWindow::clear_console() {
  text_area->clear();
  Q_EMIT clear_requested();
}

void ExecutionConsoleWindow::set_running_state(bool is_running) {
  if (is_running) {
    status_label->setText(QStringLiteral("Executing..."));
    status_label->setStyleSheet(
        QStringLiteral("color: %1; font-weight: bold;").arg(config_value("success_color", "#22c55e")));
  } else {
    status_label->setText(QStringLiteral("Finished"));
    status_label->setStyleSheet(
        QStringLiteral("color: %1; font-weight: bold;").arg(config_value("text_color", "#e0e0e0")));
  }
  stop_btn->setEnabled(is_running);
}

void ExecutionConsoleWindow::show_stopped() {
  status_label->setText(QStringLiteral("Stopped"));
  status_label->setStyleSheet(
      QStringLiteral("color: %1; font-weight: bold;").arg(config_value("stopped_color", STOPPED_COLOR)));
  stop_btn->setEnabled(false);
}

void ExecutionConsoleWindow::show_failed() {
  status_label->setText(QStringLiteral("Failed"));
  status_label->setStyleSheet(
      QStringLiteral("color: %1; font-weight: bold;").arg(config_value("error_color", "#ef4444")));
  stop_btn->setEnabled(false);
}

void ExecutionConsoleWindow::prepare_for_execution() {
  if (!isVisible()) clear_console();
  show_in_front();
  set_running_state(true);
}

void ExecutionConsoleWindow::show_in_front() {
  // The window system is told not to hand it the keyboard on showing; one
  // that does so all the same is overruled, for a moment.
  QWidget* active = QApplication::activeWindow();
  keyboard_owner_ = active != this ? active : nullptr;
  keyboard_deadline_ = QDeadlineTimer(KEYBOARD_KEPT_MS);
  if (!isVisible()) {
    // Shown again where it was, not where the window system would place a
    // new window.
    if (last_position_) move(*last_position_);
    setAttribute(Qt::WA_ShowWithoutActivating);
    show();
  }
  raise();
}

void ExecutionConsoleWindow::show_console() {
  show_in_front();
  keyboard_owner_ = nullptr;
  activateWindow();
}

bool ExecutionConsoleWindow::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate && keyboard_owner_) {
    QPointer<QWidget> owner = keyboard_owner_;
    keyboard_owner_ = nullptr;
    if (!keyboard_deadline_.hasExpired())
      QTimer::singleShot(0, owner, [owner] {
        if (owner) owner->activateWindow();
      });
  }
  return QDialog::event(event);
}

void ExecutionConsoleWindow::hideEvent(QHideEvent* event) {
  if (!event->spontaneous()) last_position_ = pos();
  QDialog::hideEvent(event);
}

void ExecutionConsoleWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton &&
      header_frame->geometry().translated(container->pos()).contains(event->position().toPoint())) {
    drag_pos_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
  }
}

void ExecutionConsoleWindow::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() == Qt::LeftButton && !drag_pos_.isNull()) {
    move(event->globalPosition().toPoint() - drag_pos_);
    event->accept();
  }
}

void ExecutionConsoleWindow::mouseReleaseEvent(QMouseEvent* event) {
  drag_pos_ = QPoint();
  event->accept();
}

}  // namespace quorvel::ui
