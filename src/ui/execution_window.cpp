/*
 * Shows program output in a frameless, non-modal window, coloured by what each chunk of text
 * contains. The constructor loads the theme section into config_ before it builds the widgets, and
 * all later styling reads config_ through config_value, which supplies a default for a missing
 * key. A run begins with prepare_for_execution, feeds append_text and ends with
 * set_running_state(false). The window stops nothing itself: the Stop button merely emits a signal
 * for its owner to act on.
 */
#include "ui/execution_window.h"

#include <QColor>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>

#include "foundation/data_manager.h"

namespace quorvel::ui {
namespace {

// ESC followed by one of @A-Z\]^_ , or a CSI sequence ESC [ params
// intermediates final.
const QRegularExpression& escape_sequence() {
  // The first branch leaves '[' out of its range; otherwise a CSI sequence would lose just its
  // first two characters. With ESC[31mred the second branch takes '[', the parameters 31 and the
  // final m, so "red" remains.
  static const QRegularExpression re(QStringLiteral("\\x1B(?:[@-Z\\\\-_]|\\[[0-?]*[ -/]*[@-~])"));
  return re;
}

// Accepts a number or a string holding an integer. 12.9 is cut to 12 and " 24 " gives 24, but
// "24px" does not parse and yields the default 20.
int shadow_blur_of(const nlohmann::ordered_json& config) {
  const auto it = config.find("shadow_blur");
  if (it == config.end()) return 20;
  if (it->is_number()) return int(it->get<double>());
  if (it->is_string()) {
    bool ok = false;
    const int value = QString::fromStdString(it->get<std::string>()).trimmed().toInt(&ok);
    if (ok) return value;
  }
  return 20;  // a value that is no integer keeps the default
}

}  // namespace

ExecutionConsoleWindow::ExecutionConsoleWindow(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Execution Console"));
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  // Lets the rounded corners and the margin around the container stay see-through, leaving room
  // for the shadow.
  setAttribute(Qt::WA_TranslucentBackground);
  resize(850, 600);
  setModal(false);
  // Must precede setup_ui, which already reads config_ for the shadow and the first styling.
  read_theme();
  setup_ui();
}

void ExecutionConsoleWindow::read_theme() {
  const auto theme = DataManager::get_data("theme");
  // Starting from an empty object drops the values of an earlier theme; if any level below is
  // missing or is no object, config_ stays empty and the defaults apply.
  config_ = nlohmann::ordered_json::object();
  if (theme && theme->is_object()) {
    const auto components = theme->find("components");
    if (components != theme->end() && components->is_object()) {
      const auto section = components->find("execution_console");
      if (section != components->end() && section->is_object()) config_ = *section;
    }
  }
}

QString ExecutionConsoleWindow::config_value(const char* key, const char* fallback) const {
  const auto it = config_.find(key);
  if (it == config_.end()) return QString::fromUtf8(fallback);
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  // A value that is no string is given as its JSON text: the number 12 becomes "12", with no unit
  // added for the style sheet.
  return QString::fromStdString(it->dump());
}

// Can be called at any time after construction. Text already appended keeps its colours, since
// they live in the document's character formats and not in the style sheet.
void ExecutionConsoleWindow::update_theme() {
  read_theme();
  apply_theme();
}

// The container comes first because header, text area and footer are its children; apply_theme
// comes last because it touches all of them without null checks.
void ExecutionConsoleWindow::setup_ui() {
  auto* main_layout = new QVBoxLayout(this);
  main_layout->setContentsMargins(15, 15, 15, 15);
  container = new QFrame(this);
  container->setObjectName(QStringLiteral("container"));
  auto* container_layout = new QVBoxLayout(container);
  container_layout->setContentsMargins(0, 0, 0, 0);
  container_layout->setSpacing(0);

  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(shadow_blur_of(config_));
  shadow->setXOffset(0);
  shadow->setYOffset(8);
  shadow->setColor(QColor(config_value("shadow_color", "rgba(0, 0, 0, 0.5)")));
  container->setGraphicsEffect(shadow);

  create_header(container_layout);
  text_area = new QPlainTextEdit(container);
  text_area->setReadOnly(true);
  text_area->setLineWrapMode(QPlainTextEdit::NoWrap);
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
  // Hiding keeps the window, its text and its state, so output can still be appended while it is
  // out of sight.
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
  // The #container selector confines the border to this frame. A plain QFrame rule would pass down
  // to the header, the footer and the labels, which are QFrames too.
  container->setStyleSheet(QStringLiteral("QFrame#container { background-color: %1; border: %2; border-radius: %3; }")
                               .arg(background, border, radius));
  const QString header_bg = config_value("header_bg", "rgba(255, 255, 255, 0.02)");
  // The single radius argument fills both %3 markers, one per upper corner, to match the
  // container's rounding.
  header_frame->setStyleSheet(
      QStringLiteral("QFrame { background-color: %1; border-bottom: %2; border-top-left-radius: %3; "
                     "border-top-right-radius: %3; }")
          .arg(header_bg, border, radius));
  const QString title_color = config_value("title_color", "#ffffff");
  title_label->setStyleSheet(
      QStringLiteral("QLabel { color: %1; font-weight: bold; font-size: 14px; }").arg(title_color));
  // The 15px radius is half of the button's fixed 30 by 30 size, which makes it round.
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
      QStringLiteral("QPlainTextEdit { background-color: transparent; color: %1; border: none; "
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
                     "font-weight: bold; } QPushButton:hover { background-color: rgba(239, 68, 68, 0.4); }")
          .arg(error_color));
}

// Inserts the text as it comes, adding no line break, so the caller supplies its own. A chunk gets
// one colour as a whole.
void ExecutionConsoleWindow::append_text(const QString& text, const QString& output_type) {
  QScrollBar* bar = text_area->verticalScrollBar();
  // Must be read before the insertion, which can raise the maximum. A reader at the end (value 40
  // of 40) is carried along; one who scrolled up to 10 stays there.
  const bool at_bottom = bar->value() == bar->maximum();
  // A cursor of its own leaves the user's selection in the text area alone.
  QTextCursor cursor(text_area->document());
  cursor.movePosition(QTextCursor::End);

  QString colour;
  // The first match wins and case matters: "WARNING: 1 FAILED" gets the error colour, as does
  // anything from stderr, whatever it says.
  if (output_type == QLatin1String("stderr") || text.contains(QLatin1String("ERROR")) ||
      text.contains(QLatin1String("FAILED")))
    colour = config_value("error_color", "#ef4444");
  else if (text.contains(QLatin1String("WARNING")))
    colour = config_value("warning_color", "#eab308");
  else if (text.contains(QLatin1String("SUCCESS")))
    colour = config_value("success_color", "#22c55e");
  else
    colour = config_value("text_color", "#e0e0e0");
  QTextCharFormat format;
  format.setForeground(QBrush(QColor(colour)));

  QString cleaned = text;
  cleaned.remove(escape_sequence());
  // A chunk made up of escape sequences alone is empty by now and adds nothing.
  if (!cleaned.isEmpty()) cursor.insertText(cleaned, format);
  if (at_bottom) bar->setValue(bar->maximum());
}

// Also runs from prepare_for_execution, so clear_requested is not proof of a click on the button.
void ExecutionConsoleWindow::clear_console() {
  text_area->clear();
  Q_EMIT clear_requested();
}

// The flag carries no result: a run that failed also ends as "Finished". Stop can be clicked only
// while the state is running.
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

void ExecutionConsoleWindow::prepare_for_execution() {
  // The test has to come before show(). A hidden window starts the run with an empty console,
  // while a visible one keeps the earlier output and appends below it.
  if (!isVisible()) clear_console();
  show();
  set_running_state(true);
}

void ExecutionConsoleWindow::mousePressEvent(QMouseEvent* event) {
  // The header's geometry is relative to the container, so it is shifted by the container's
  // position into window coordinates. With margins of 15 and a height of 45, the drag zone covers
  // y 15 to 59.
  if (event->button() == Qt::LeftButton &&
      header_frame->geometry().translated(container->pos()).contains(event->position().toPoint())) {
    // Keeps the grip as an offset from the window's corner: window at (100, 100), press at (130,
    // 120), offset (30, 20). Moving the mouse to (230, 170) then puts the window at (200, 150).
    drag_pos_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
  }
}

void ExecutionConsoleWindow::mouseMoveEvent(QMouseEvent* event) {
  // A null offset means no drag is under way. A real one is never null, because the header begins
  // 15 pixels inside the window. The left button must be the sole one held.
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
