/*
 * Builds the message card and runs it as a modal dialog. Both constructors end in init_ui, which
 * stacks a title row, a content row and a button row on the card. A click ends the dialog with a
 * code, which exec() hands back through the static operations. These go through run_box or
 * run_list_box, which ask is_unattended() first, so an unattended run constructs no dialog. The
 * theme is read while the card is built, so a missing key surfaces as an exception from the
 * constructor.
 */
#include "ui/chrome/custom_message_box.h"

#include <algorithm>

#include <QFrame>
#include <cmath>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/common/theme_values.h"
#include "ui/common/unattended.h"

namespace quorvel::ui {

namespace {

const QString kDefaultOverlay = "rgba(0, 0, 0, 0.5)";

}  // namespace

CustomMessageBox::CustomMessageBox(QWidget* parent, const QString& title, const QString& text,
                                   const QString& icon, const Buttons& buttons)
    : CoveringDialog(parent, kDefaultOverlay) {
  init_ui(title, text, icon, buttons);
}

CustomMessageBox::CustomMessageBox(QWidget* parent, const QString& title, const QString& text,
                                   const QStringList& lines, const QString& icon)
    : CoveringDialog(parent, kDefaultOverlay) {
  // The empty Buttons value holds std::monostate, so a box with a list gets the single OK button.
  init_ui(title, text, icon, {}, lines);
}

void CustomMessageBox::init_ui(const QString& title, const QString& text, const QString& icon,
                               const Buttons& buttons, const QStringList& lines) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // The alignment keeps the card at its preferred size in the middle instead of stretching it over
  // the whole covering dialog.
  outer->setAlignment(Qt::AlignCenter);

  // Must be set before the rows are built: add_button() and the widgets below take the card as
  // their parent.
  container_ = build_container();
  container_->setMaximumWidth(550);
  auto value = [this](std::string_view key) { return msg_theme_.text({key}); };

  auto* card = new QVBoxLayout(container_);
  card->setContentsMargins(20, 20, 20, 20);
  card->setSpacing(15);

  // Each row goes into its layout as it is made: a theme value missing
  // further on ends the construction, and a loose row would be left behind.
  auto* title_row = new QHBoxLayout();
  card->addLayout(title_row);
  auto* title_label = new QLabel(title, container_);
  title_label->setStyleSheet(
      QString("font-size: 16px; font-weight: 600; color: %1;").arg(value("title_color")));
  title_row->addWidget(title_label);
  title_row->addStretch();
  auto* close_button = new QPushButton(QString::fromUtf8("\u2715"), container_);
  close_button->setFixedSize(24, 24);
  close_button->setCursor(Qt::PointingHandCursor);
  close_button->setStyleSheet(
      "QPushButton { background: transparent; color: rgba(255, 255, 255, 0.5); border: none; "
      "font-weight: bold; }\n"
      "QPushButton:hover { color: rgba(255, 255, 255, 1.0); }");
  // reject() ends the dialog with 0, the value of NoButton, just as the Escape key does.
  connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
  title_row->addWidget(close_button);

  auto* content_row = new QHBoxLayout();
  card->addLayout(content_row);
  content_row->setSpacing(15);
  if (!icon.isEmpty()) {
    auto* icon_label = new QLabel(container_);
    QPixmap pixmap = get_standard_icon(icon);
    // An unknown icon name gives a null pixmap; the label then stays empty but keeps its place in
    // the row.
    if (!pixmap.isNull())
      icon_label->setPixmap(
          pixmap.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    content_row->addWidget(icon_label, 0, Qt::AlignTop);
  }
  auto* text_label = new QLabel(container_);
  // In Markdown, characters such as * and _ can act as formatting, and a single line break in
  // `text` does not start a new line.
  text_label->setTextFormat(Qt::MarkdownText);
  text_label->setText(text);
  text_label->setWordWrap(true);
  text_label->setStyleSheet("font-size: 13px; line-height: 1.4;");
  if (lines.isEmpty()) {
    content_row->addWidget(text_label, 1);
  } else {
    // Plain text, one line each: a Markdown text would run them together
    // into one paragraph, and lays out many lines slowly.
    auto* column = new QVBoxLayout();
    content_row->addLayout(column, 1);
    column->setSpacing(10);
    // The text above the list is a heading of a line or two.
    text_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    column->addWidget(text_label, 0, Qt::AlignTop);
    // A plain-text view lays out only the lines it shows.
    auto* list = new QPlainTextEdit(container_);
    list->setReadOnly(true);
    list->setPlainText(lines.join('\n'));
    list->setFrameShape(QFrame::NoFrame);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Its own padding, border and size, whatever the application's sheet
    // gives text views; polished now, so the font it shows (the sheet's
    // family and weight) is the one it is measured with.
    list->setStyleSheet(
        "QPlainTextEdit { font-size: 13px; background: transparent; border: none; padding: 0px; margin: 0px; }");
    list->ensurePolished();
    const QFont font = list->font();
    list->document()->setDocumentMargin(0);
    // As tall as the lines need, wrapped as the list wraps them, up to a
    // height that leaves the box on the window; beyond it the list scrolls.
    // A short list is measured whole.
    constexpr int kListWidth = 440;
    constexpr int kMaxListHeight = 360;
    constexpr int kMeasuredLines = 40;
    // Stays at the full 360 for more than 40 lines, which are never measured, so a long list costs
    // no complete layout.
    int height = kMaxListHeight;
    if (lines.size() <= kMeasuredLines) {
      // This copy has to match the list in text, font and margin; a difference in one of them
      // would make the measured height wrong for the list.
      QTextDocument measured;
      measured.setDefaultFont(font);
      measured.setDocumentMargin(0);
      measured.setPlainText(lines.join('\n'));
      // Narrower by a scroll bar's width than the list: never short of a line.
      measured.setTextWidth(kListWidth - list->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
      // Rounded up, with the frame counted at top and bottom and 2 pixels to spare: a text 100.3
      // high with a frame width of 0 gives 101 + 0 + 2 = 103.
      height = int(std::ceil(measured.size().height())) + 2 * list->frameWidth() + 2;
    }
    // A few long lines can wrap into a tall text, so measured lists are capped too: 500 becomes
    // 360 and the list scrolls.
    list->setFixedHeight(std::min(height, kMaxListHeight));
    // 440 fits beside the icon: the card's 550 less 40 for margins, 32 for the icon and 15 for
    // spacing leaves 463, before any border from the theme.
    list->setMinimumWidth(kListWidth);
    auto* scroll = list;
    column->addWidget(scroll, 0, Qt::AlignTop);
  }

  auto* button_row = new QHBoxLayout();
  card->addLayout(button_row);
  button_row->addStretch();
  if (std::holds_alternative<std::monostate>(buttons)) {
    add_button("OK", button_row, Ok);
  } else if (const int* codes = std::get_if<int>(&buttons)) {
    // Zero has no bit set, so add_standard_buttons() would add nothing for it; it gets the OK
    // button here instead.
    if (*codes == NoButton)
      add_button("OK", button_row, Ok);
    else
      add_standard_buttons(*codes, button_row);
  } else if (const QStringList* labels = std::get_if<QStringList>(&buttons)) {
    // An empty list would otherwise leave the row without a button. Label buttons are added
    // without a role, so each of them ends the dialog with 1, whichever label was clicked.
    if (labels->isEmpty()) add_button("OK", button_row, Ok);
    for (const QString& label : *labels) add_button(label, button_row);
  }

  outer->addWidget(container_);
}

void CustomMessageBox::add_standard_buttons(int buttons, QHBoxLayout* layout) {
  // The table fixes the order from left to right, whatever order the caller combined the codes in.
  // Yes | No is 16384 + 65536 = 81920: the tests for Ok and Cancel give 0, so Yes and then No are
  // added.
  static const std::pair<int, const char*> kOrder[] = {
      {Ok, "OK"}, {Yes, "Yes"}, {No, "No"}, {Cancel, "Cancel"}};
  for (const auto& [code, label] : kOrder)
    if (buttons & code) add_button(label, layout, code);
}

QPushButton* CustomMessageBox::add_button(const QString& text, QHBoxLayout* layout, int role) {
  const theme::Section style = msg_theme_.sub({"button"});
  auto value = [&style](std::string_view key) { return style.text({key}); };
  // Given its parent at once: if a theme key read below is missing, the exception destroys the
  // dialog, and the button goes with the card.
  auto* button = new QPushButton(text, container_);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QString("QPushButton { background-color: %1; color: %2; "
                                "border-radius: %3; padding: %4; border: none; "
                                "font-weight: 500; }\n"
                                "QPushButton:hover { background-color: %5; }\n"
                                "QPushButton:pressed { background-color: %6; }")
                            .arg(value("background_color"), value("text_color"),
                                 value("border_radius"), value("padding"),
                                 value("hover_background_color"),
                                 value("pressed_background_color")));
  // done(role) makes the code the result of exec(). A role of 0 would read as a dismissal there,
  // so such a button uses accept(), which gives 1.
  if (role != 0)
    connect(button, &QPushButton::clicked, this, [this, role] { done(role); });
  else
    connect(button, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(button);
  return button;
}

// Names are compared exactly, case included, so "warning" gives a null pixmap. The last branch
// returns before `which` is read, so the lookup never sees it unset.
QPixmap CustomMessageBox::get_standard_icon(const QString& icon_type) const {
  QStyle::StandardPixmap which;
  if (icon_type == "Information")
    which = QStyle::SP_MessageBoxInformation;
  else if (icon_type == "Warning")
    which = QStyle::SP_MessageBoxWarning;
  else if (icon_type == "Critical")
    which = QStyle::SP_MessageBoxCritical;
  else if (icon_type == "Question")
    which = QStyle::SP_MessageBoxQuestion;
  else
    return QPixmap();
  return style()->standardIcon(which).pixmap(32, 32);
}

void CustomMessageBox::resizeEvent(QResizeEvent* event) { QDialog::resizeEvent(event); }

namespace {

// The box run modally; in an unattended run a report line instead, and the
// box counts as dismissed (0), which every caller takes as "no".
int run_box(QWidget* parent, const QString& title, const QString& text, const QString& icon,
            const CustomMessageBox::Buttons& buttons) {
  if (is_unattended()) {
    report_unattended(title, text);
    return CustomMessageBox::NoButton;
  }
  // The box is a temporary that lives until exec() has returned its code, so it is gone when the
  // caller gets the result, even though it has a parent.
  return CustomMessageBox(parent, title, text, icon, buttons).exec();
}

}  // namespace

int CustomMessageBox::information(QWidget* parent, const QString& title, const QString& text,
                                  const Buttons& buttons) {
  return run_box(parent, title, text, "Information", buttons);
}

int CustomMessageBox::warning(QWidget* parent, const QString& title, const QString& text,
                              const Buttons& buttons) {
  return run_box(parent, title, text, "Warning", buttons);
}

int CustomMessageBox::critical(QWidget* parent, const QString& title, const QString& text,
                               const Buttons& buttons) {
  return run_box(parent, title, text, "Critical", buttons);
}

int CustomMessageBox::question(QWidget* parent, const QString& title, const QString& text,
                               const Buttons& buttons, int /*defaultButton*/) {
  return run_box(parent, title, text, "Question", buttons);
}

int CustomMessageBox::about(QWidget* parent, const QString& title, const QString& text) {
  return run_box(parent, title, text, "Information", Ok);
}

namespace {

int run_list_box(QWidget* parent, const QString& title, const QString& text, const QStringList& lines,
                 const QString& icon) {
  if (is_unattended()) {
    // Heading and lines are joined by line breaks: "Skipped" with the lines "a" and "b" is passed
    // on as a text of three lines.
    report_unattended(title, text + "\n" + lines.join('\n'));
    return CustomMessageBox::NoButton;
  }
  return CustomMessageBox(parent, title, text, lines, icon).exec();
}

}  // namespace

// The result is Ok, or 0 when the box is dismissed or the run is unattended, because a box with a
// list has no other button.
int CustomMessageBox::warning_list(QWidget* parent, const QString& title, const QString& text,
                                   const QStringList& lines) {
  return run_list_box(parent, title, text, lines, "Warning");
}

int CustomMessageBox::information_list(QWidget* parent, const QString& title, const QString& text,
                                       const QStringList& lines) {
  return run_list_box(parent, title, text, lines, "Information");
}

}  // namespace quorvel::ui
