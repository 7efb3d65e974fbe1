/*
 * Turns the records of wires that could not be restored into a modal report of up to two sections.
 * The constructor sorts the records into the two lists, then init_ui builds the card, and
 * create_section joins the records of one list into a single rich text. message_line and
 * version_line write the sentences of that text, and take their names through name_of, which
 * escapes them before any markup is put around them. ReportLines then holds the finished text,
 * measures it once and paints the part asked for. Theme values are read while the card is built,
 * so a missing one ends the construction.
 */
#include "ui/graph/broken_connections_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace quorvel::ui {

namespace {

using ordered_json = nlohmann::ordered_json;

// A record's text member, "Unknown" when missing or null; escaped for rich text.
QString name_of(const ordered_json& record, const char* key, const char* fallback = "Unknown") {
  // The const operator[] of the JSON library needs the key to exist, so contains is tested before
  // the value is read. A value that is not a string is shown as its JSON text: the number 3 gives
  // "3".
  QString text = QString::fromUtf8(fallback);
  if (record.is_object() && record.contains(key) && !record[key].is_null())
    text = record[key].is_string() ? QString::fromStdString(record[key].get<std::string>())
                                   : QString::fromStdString(record[key].dump());
  return text.toHtmlEscaped();
}

// Only a boolean true counts. A record with 1 or "true" there, or with no such member, goes to the
// standard list, and get<bool>() is never called on another type.
bool is_update(const ordered_json& record) {
  return record.is_object() && record.contains("is_update") && record["is_update"].is_boolean() &&
         record["is_update"].get<bool>();
}

// Puts the name into the markup as it is, so it must have been escaped already; the callers pass
// text that came through name_of.
QString node_fragment(const QString& name) {
  return "<span style='color: #CBD5E0; font-weight: bold;'>" + name + "</span>";
}

// As with node_fragment, the name must come in escaped. The square brackets are part of what the
// reader sees, so a port called "out" shows as [out].
QString port_fragment(const QString& name) {
  return "<span style='color: #ED8936; font-weight: bold;'>[" + name + "]</span>";
}


}  // namespace

// The font and the style sheet are set before setHtml: a QTextDocument applies its default style
// sheet only to HTML set afterwards, and the measured size depends on the font.
ReportLines::ReportLines(const QString& html, QWidget* parent) : QWidget(parent), html_(html) {
  QFont font = this->font();
  font.setPixelSize(14);
  document_.setDefaultFont(font);
  document_.setDefaultStyleSheet("body { color: #E2E8F0; }");
  document_.setDocumentMargin(0);
  document_.setHtml("<body>" + html + "</body>");
  // Laid out once, unwrapped: a line per wire, however many.
  document_.setTextWidth(-1);
  // This is both the size hint and the minimum size hint, so asking for either costs no layout.
  // The text does not change after the constructor, which keeps the stored size valid.
  size_ = document_.size().toSize();
  // The widget may become wider than its longest line but not narrower, and its height stays that
  // of the text; a smaller viewport scrolls instead of squeezing the lines.
  setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

// The document is drawn from the widget's own origin, so the event's rectangle can be used as the
// document's clip without any translation.
void ReportLines::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // Only the lines in view are drawn.
  document_.drawContents(&painter, event->rect());
}

BrokenConnectionsDialog::BrokenConnectionsDialog(QWidget* parent, const ordered_json& broken_connections)
    : CoveringDialog(parent, "rgba(0, 0, 0, 0.7)") {
  if (broken_connections.is_array()) {
    // Each pass keeps the order the records came in, so both sections list their wires as the
    // canvas reported them.
    for (const auto& record : broken_connections)
      if (is_update(record)) update_messages_.push_back(record);
    for (const auto& record : broken_connections)
      if (!is_update(record)) standard_messages_.push_back(record);
  }
  // Comes last because init_ui reads both lists; filling them later would leave the report without
  // its lines.
  init_ui();
}

// Picks the sentence by the record's type. The node names are escaped by name_of inside node_of,
// so the pieces can be joined as rich text.
QString BrokenConnectionsDialog::message_line(const ordered_json& record) {
  // A node by its name and id, where the record holds one (a name that is
  // only the id already, "node 99", keeps it once).
  auto node_of = [&record](const char* name_key, const char* id_key) {
    // A record with the name "Load" and the id 7 gives "Load (id 7)", while the name "node 7" with
    // the same id stays "node 7". An id that is not an integer is left out.
    QString text = name_of(record, name_key);
    if (record.is_object() && record.contains(id_key) && record[id_key].is_number_integer()) {
      const QString id = QString::number(record[id_key].get<long long>());
      if (text != "node " + id) text += " (id " + id + ")";
    }
    return text;
  };
  const QString start = node_of("start_node", "start_node_id");
  const QString end = node_of("end_node", "end_node_id");
  const std::string type = record.is_object() && record.contains("type") && record["type"].is_string()
                               ? record["type"].get<std::string>()
                               : std::string();
  // Each end with its port where the record names one.
  auto port = [&record](const char* key) {
    // A missing or null port gives an empty string, not "[Unknown]", and the leading space belongs
    // to the fragment so that no double space is left without it.
    return record.is_object() && record.contains(key) && !record[key].is_null()
               ? " " + port_fragment(name_of(record, key))
               : QString();
  };
  if (type == "missing_port")
    return "Missing Port link between " + node_fragment(start) + port("start_port") + " and " + node_fragment(end) +
           port("end_port");
  if (type == "port_taken")
    return "Port Already Connected on " + node_fragment(start) + port("start_port") + QString::fromUtf8(" \u2192 ") +
           node_fragment(end) + port("end_port");
  // Here the ports are the point of the message, so they are named even when the record lacks
  // them: name_of then gives "[Unknown]".
  if (type == "type_mismatch")
    return "Incompatible Connection on " + node_fragment(start) + QString::fromUtf8(" \u2192 ") + node_fragment(end) +
           " : " + port_fragment(name_of(record, "start_port")) + " to " + port_fragment(name_of(record, "end_port"));
  // A missing, non-text or unlisted type ends here too, so each record yields a line. A record
  // that is not an object reads "Missing Node between Unknown and Unknown".
  return "Missing Node between " + start + port("start_port") + " and " + end + port("end_port");
}

// A member that is missing shows as "?", so an entry without its old version reads "from v?".
// Numbers work as well as text: 2 gives "v2".
QString BrokenConnectionsDialog::version_line(const ordered_json& entry) {
  return "Node <span style='color: #F6AD55; font-weight: bold;'>" + name_of(entry, "name", "?") +
         "</span> was updated from <span style='color: #FC8181;'>v" + name_of(entry, "old", "?") +
         "</span> to <span style='color: #68D391; font-weight: bold;'>v" + name_of(entry, "new", "?") + "</span>";
}

void BrokenConnectionsDialog::init_ui() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setAlignment(Qt::AlignCenter);

  container_ = build_container();
  container_->setMinimumWidth(650);
  container_->setMaximumWidth(850);
  container_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* card = new QVBoxLayout(container_);
  card->setSizeConstraint(QLayout::SetFixedSize);
  card->setContentsMargins(25, 25, 25, 25);
  card->setSpacing(15);
  outer->addWidget(container_);

  // Rows go into the card as they are made: a theme value missing further
  // on ends the construction, and a loose row would be left behind.
  auto* title_row = new QHBoxLayout();
  card->addLayout(title_row);
  auto* icon = new QLabel(container_);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(24, 24));
  title_row->addWidget(icon);
  auto* title = new QLabel(" Broken Connections", container_);
  title->setStyleSheet("font-size: 18px; font-weight: bold; color: " + msg_theme_.text({"title_color"}) + ";");
  title_row->addWidget(title);
  title_row->addStretch();
  auto* close_button = new QPushButton(QString::fromUtf8("\u2715"), container_);
  close_button->setFixedSize(24, 24);
  close_button->setCursor(Qt::PointingHandCursor);
  close_button->setStyleSheet(
      "QPushButton { background: transparent; color: rgba(255, 255, 255, 0.5); border: none; font-weight: bold; "
      "font-size: 16px; }\n"
      "QPushButton:hover { color: rgba(255, 255, 255, 1.0); }");
  connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
  title_row->addWidget(close_button);

  auto* explanation = new QLabel(
      "The following connections could not be restored. This is often caused by updating a plugin or removing a "
      "package.",
      container_);
  explanation->setStyleSheet("font-size: 13px; color: rgba(255, 255, 255, 0.7); margin-bottom: 10px;");
  explanation->setWordWrap(true);
  card->addWidget(explanation);

  auto* scroll = new QScrollArea(container_);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(
      "QScrollArea { background: transparent; border: 1px solid rgba(255, 255, 255, 0.1); border-radius: 8px; }\n"
      "QScrollBar:vertical { background: rgba(0, 0, 0, 0.2); width: 8px; border-radius: 4px; }\n"
      "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 0.3); border-radius: 4px; }\n"
      "QScrollBar::handle:vertical:hover { background: rgba(255, 255, 255, 0.5); }\n"
      // Lines are not wrapped (a line per wire): a long one scrolls sideways.
      "QScrollBar:horizontal { background: rgba(0, 0, 0, 0.2); height: 8px; border-radius: 4px; }\n"
      "QScrollBar::handle:horizontal { background: rgba(255, 255, 255, 0.3); border-radius: 4px; }\n"
      "QScrollBar::handle:horizontal:hover { background: rgba(255, 255, 255, 0.5); }\n"
      "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }");
  // Has no parent until the scroll area takes it over in setWidget below.
  auto* content = new QWidget();
  content->setStyleSheet("background: transparent;");
  auto* scroll_layout = new QVBoxLayout(content);
  scroll_layout->setContentsMargins(15, 15, 15, 15);
  scroll_layout->setSpacing(24);
  create_section(scroll_layout, "Connections broken due to package updates:", update_messages_, true);
  create_section(scroll_layout, "Other broken connections:", standard_messages_, false);
  // Takes up the spare height when the lines are shorter than the viewport, so the sections stay
  // at the top.
  scroll_layout->addStretch();
  // Called once the content has its layout: QScrollArea needs the layout to be in place before it
  // is given the widget.
  scroll->setWidget(content);
  scroll->setMinimumHeight(150);
  // Past this height the list scrolls inside the card, so a long report does not push the button
  // row off the window.
  scroll->setMaximumHeight(400);
  card->addWidget(scroll);

  const theme::Section button_theme = msg_theme_.sub({"button"});
  auto value = [&button_theme](std::string_view key) { return button_theme.text({key}); };
  auto* button_row = new QHBoxLayout();
  card->addLayout(button_row);
  button_row->addStretch();
  auto* acknowledge = new QPushButton("Acknowledge", container_);
  acknowledge->setCursor(Qt::PointingHandCursor);
  // The six values go into one arg call, which replaces the markers in a single pass; a percent
  // sign within a theme value is therefore not taken for a marker.
  acknowledge->setStyleSheet(QString("QPushButton { background-color: %1; color: %2; border-radius: %3; padding: %4; "
                                     "border: none; font-weight: bold; min-width: 100px; }\n"
                                     "QPushButton:hover { background-color: %5; }\n"
                                     "QPushButton:pressed { background-color: %6; }")
                                 .arg(value("background_color"), value("text_color"), value("border_radius"),
                                      value("padding"), value("hover_background_color"),
                                      value("pressed_background_color")));
  connect(acknowledge, &QPushButton::clicked, this, &QDialog::accept);
  button_row->addWidget(acknowledge);
}

void BrokenConnectionsDialog::create_section(QVBoxLayout* scroll_layout, const QString& title,
                                             const std::vector<ordered_json>& messages, bool is_update) {
  // An empty list adds neither heading nor frame, so a report with only one kind of wire shows one
  // section.
  if (messages.empty()) return;
  auto* section = new QWidget();
  auto* layout = new QVBoxLayout(section);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  auto* heading = new QLabel(title, section);
  heading->setStyleSheet(QString("font-size: 15px; font-weight: bold; color: %1;")
                             .arg(is_update ? "#4fd1c5" : "#fc8181"));
  layout->addWidget(heading);
  // One text for the whole section, a paragraph per wire: a report of
  // thousands of wires costs one layout of its text, not widgets per wire.
  QString text;
  // A rough guess at the characters per wire, to save regrowing the string: 1000 records reserve
  // 160000. A longer text still grows as needed.
  text.reserve(int(messages.size()) * 160);
  for (const auto& record : messages) {
    if (!text.isEmpty()) text += "<br>";
    text += message_line(record);
    // The parameter is_update hides the function of the same name, hence the full qualification.
    // Version lines follow their wire's line, one for each outdated entry.
    if (quorvel::ui::is_update(record) && record.contains("outdated_info") && record["outdated_info"].is_array())
      for (const auto& entry : record["outdated_info"])
        text += "<br><span style='font-size: 13px; color: #A0AEC0;'>" + version_line(entry) + "</span>";
  }
  auto* frame = new QFrame(section);
  frame->setStyleSheet(
      "QFrame { background-color: rgba(255, 255, 255, 0.05); border-radius: 6px; border: 1px solid "
      "rgba(255,255,255,0.08); }");
  auto* card = new QVBoxLayout(frame);
  card->setContentsMargins(12, 10, 12, 10);
  card->addWidget(new ReportLines(text, frame));
  layout->addWidget(frame);
  scroll_layout->addWidget(section);
}

}  // namespace quorvel::ui
