/*
 * Shows one topic or one participant as labelled rows, with two groups of rows of which one is
 * visible at a time. show_topic() and show_participant() fill the descriptive rows from a JSON
 * record, while update_live_value() fills the value and quality rows. current_topic_ links them:
 * it names the topic on display, is empty for a participant, and decides which live samples are
 * accepted. Absent fields become an em dash or a zero count, so incomplete records can be shown.
 */
#include "gruvesk.h"

#include <time.h>

#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lib/text_forms.h"

namespace quorvel::monitor {

namespace {

const QString EM_DASH = QString::fromUtf8("\u2014");

struct PanelColours {
  const char* label;
  const char* value;
  const char* background;
  const char* title;
  const char* separator;
};

// Any name other than exactly "Dark" gets the light set. Both sets are static, so the reference
// stays valid.
const PanelColours& colours(const QString& theme) {
  static const PanelColours dark{"#888888", "#DDDDDD", "#191919", "#DCDCDC", "#333333"};
  static const PanelColours light{"#666666", "#1E1E1E", "#FFFFFF", "#1E1E1E", "#DDDDDD"};
  return theme == "Dark" ? dark : light;
}

// Returns a reference to the member or to the fallback itself, so the fallback must live as long
// as the result is used; that is why callers pass named objects. A member that is present but null
// comes back as null, not as the fallback.
const Json& member_or(const Json& record, const char* key, const Json& fallback) {
  if (!record.is_object()) return fallback;
  auto it = record.find(key);
  return it == record.end() ? fallback : *it;
}

// A record's value as the panel writes it: texts unchanged, integers in
// decimal, floating numbers in their shortest form.
QString plain_text(const Json& value) {
  // Null becomes an empty text here; python_str() would write "None".
  if (value.is_null()) return {};
  return QString::fromStdString(dds::python_str(value));
}

// Missing, an empty text and zero all count as "not given".
bool given(const Json& value) {
  // Callers look fields up with a null fallback, so a missing field arrives here as null.
  // Booleans, lists and objects count as given, even false or empty ones.
  if (value.is_null()) return false;
  if (value.is_string()) return !value.get<std::string>().empty();
  if (value.is_number()) return value.get<double>() != 0.0;
  return true;
}

// A null item leaves an empty place between the commas; a missing or empty list gives the dash.
QString joined(const Json& list) {
  if (!list.is_array() || list.empty()) return EM_DASH;
  QStringList parts;
  for (const Json& item : list) parts << plain_text(item);
  return parts.join(", ");
}

}  // namespace

// The names are matched in capitals only: "good" gets the grey.
QString quality_color(const std::string& quality) {
  if (quality == "GOOD") return "#4CAF50";
  if (quality == "UNCERTAIN") return "#FFC107";
  if (quality == "BAD") return "#F44336";
  return "#9E9E9E";  // "OFFLINE" and every name outside the table
}

FieldRow::FieldRow(const QString& label, const QString& theme, QWidget* parent) : QFrame(parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 2, 0, 2);
  // Each row is a grid of its own, so the shared one-to-two ratio is what keeps the values of
  // different rows roughly in line.
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 2);
  const PanelColours& c = colours(theme);
  label_ = new QLabel(label);
  label_->setStyleSheet(QString("color: %1; font-size: 11px;").arg(c.label));
  value_ = new QLabel(EM_DASH);
  value_->setStyleSheet(QString("color: %1; font-size: 12px;").arg(c.value));
  value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Kept so that set_value() can return to the theme's colour after a call that passed another
  // one.
  value_color_ = c.value;
  grid->addWidget(label_, 0, 0);
  grid->addWidget(value_, 0, 1);
}

// The style is rewritten on each call, so a colour lasts only until the next value.
void FieldRow::set_value(const QString& text, const QString& color) {
  value_->setText(text);
  value_->setStyleSheet(QString("color: %1; font-size: 12px;").arg(color.isEmpty() ? value_color_ : color));
}

QString FieldRow::label_text() const { return label_->text(); }
QString FieldRow::value_text() const { return value_->text(); }
QString FieldRow::value_style() const { return value_->styleSheet(); }

Gruvesk::Gruvesk(const QString& theme, QWidget* parent) : QWidget(parent) {
  const PanelColours& c = colours(theme);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  // Lets the container follow the width of the scroll area, which the word-wrapped rows need.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(QString("background-color: %1;").arg(c.background));
  outer->addWidget(scroll);
  auto* container = new QWidget;
  layout_ = new QVBoxLayout(container);
  layout_->setContentsMargins(16, 12, 16, 12);
  layout_->setSpacing(4);
  scroll->setWidget(container);

  title_ = new QLabel("Select a topic or participant");
  QFont font;
  font.setPointSize(13);
  font.setBold(true);
  title_->setFont(font);
  title_->setStyleSheet(QString("color: %1; margin-bottom: 8px;").arg(c.title));
  layout_->addWidget(title_);
  auto* separator = new QFrame;
  separator->setFrameShape(QFrame::HLine);
  separator->setStyleSheet(QString("color: %1;").arg(c.separator));
  layout_->addWidget(separator);

  channel_ = new FieldRow("Channel", theme);
  sensor_ = new FieldRow("Sensor", theme);
  device_ = new FieldRow("Device", theme);
  unit_range_ = new FieldRow("Unit / Range", theme);
  sample_rate_ = new FieldRow("Sample Rate", theme);
  quality_ = new FieldRow("Quality", theme);
  value_ = new FieldRow("Value", theme);
  pub_sub_ = new FieldRow("Publishers / Subscribers", theme);
  for (FieldRow* row : {channel_, sensor_, device_, unit_range_, sample_rate_, quality_, value_, pub_sub_})
    layout_->addWidget(row);
  layout_->addStretch();
  participant_uuid_ = new FieldRow("UUID", theme);
  participant_pub_ = new FieldRow("Published", theme);
  participant_sub_ = new FieldRow("Subscribed", theme);
  // A participant's topics are joined into one text that can be far wider than the panel.
  participant_pub_->value_label()->setWordWrap(true);
  participant_sub_->value_label()->setWordWrap(true);
  for (FieldRow* row : {participant_uuid_, participant_pub_, participant_sub_}) {
    layout_->addWidget(row);
    // Before the first selection the topic rows are on view, holding their dashes.
    row->hide();
  }
}

QString Gruvesk::title_text() const { return title_->text(); }

// Sets both groups each time, so the result does not depend on what was shown before.
void Gruvesk::show_group(bool topic) {
  for (FieldRow* row : {participant_uuid_, participant_pub_, participant_sub_}) row->setVisible(!topic);
  for (FieldRow* row : {channel_, sensor_, device_, unit_range_, sample_rate_, quality_, value_, pub_sub_})
    row->setVisible(topic);
}

void Gruvesk::show_topic(const std::string& topic_name, const Json& topic_info) {
  static const Json none;
  static const Json empty_object = Json::object();
  // topic_name may refer to the string inside current_topic_, since DomainView passes it back when
  // it refreshes the shown topic. Assigning a string to itself is harmless, but calling reset()
  // first would leave the reference dangling.
  current_topic_ = topic_name;
  show_group(true);
  const Json& d = member_or(topic_info, "descriptor", empty_object);
  title_->setText("Topic: " + QString::fromStdString(topic_name));

  // Channel and sensor are tested for null alone, so an empty text shows as empty, whereas the
  // device, unit and rate rows below turn empty or zero into a dash.
  const Json& channel = member_or(d, "channel_name", none);
  channel_->set_value(channel.is_null() ? EM_DASH : plain_text(channel));
  const Json& sensor = member_or(d, "name", none);
  sensor_->set_value(sensor.is_null() ? EM_DASH : plain_text(sensor));
  const Json& device_type = member_or(d, "device_type", none);
  device_->set_value(given(device_type) ? plain_text(device_type) + " / " + plain_text(member_or(d, "device_id", none))
                                        : EM_DASH);
  const Json& unit = member_or(d, "unit", none);
  // The unit alone decides whether the row is filled, so a limit of 0 still shows: "bar", 0 and 10
  // give "bar  [0 .. 10]".
  unit_range_->set_value(given(unit) ? plain_text(unit) + "  [" + plain_text(member_or(d, "range_min", none)) + " .. " +
                                           plain_text(member_or(d, "range_max", none)) + "]"
                                     : EM_DASH);
  const Json& rate = member_or(d, "sample_rate_hz", none);
  sample_rate_->set_value(given(rate) ? plain_text(rate) + " Hz" : EM_DASH);
  const Json zero = 0;
  pub_sub_->set_value(plain_text(member_or(topic_info, "publishers", zero)) + "  /  " +
                      plain_text(member_or(topic_info, "subscribers", zero)));
}

void Gruvesk::show_participant(const std::string& key, const Json& info) {
  static const Json none;
  // With no current topic, update_live_value() ignores samples and the owner's refresh finds
  // nothing to show again.
  current_topic_.reset();
  show_group(false);
  title_->setText("Participant");
  participant_uuid_->set_value(QString::fromStdString(key));
  participant_pub_->set_value(joined(member_or(info, "pub_topics", none)));
  participant_sub_->set_value(joined(member_or(info, "sub_topics", none)));
}

void Gruvesk::update_live_value(const std::string& topic_name, const Json& value, std::int64_t timestamp_ns,
                                const std::string& quality) {
  // The owner hands over samples of whatever topics arrived; those not on display end here.
  if (!current_topic_ || *current_topic_ != topic_name) return;
  value_->set_value(value_text(value) + "  @" + format_time(timestamp_ns));
  QString name = EM_DASH;
  // "GOOD" is shown as "Good". The check for an empty text keeps the dash for a sample without a
  // quality, and a single letter works because substr(1) is then empty. The colour below is looked
  // up with the unchanged name.
  if (!quality.empty()) name = QString::fromStdString(quality.substr(0, 1)).toUpper() +
                               QString::fromStdString(quality.substr(1)).toLower();
  quality_->set_value(QString::fromUtf8("\u25CF ") + name, quality_color(quality));
}

QString Gruvesk::value_text(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  // 1234567.0 becomes "1.23457e+06", while the integer 1234567 falls through to plain_text() and
  // keeps all its digits.
  if (value.is_number_float()) return QString::fromStdString(dds::python_general6(value.get<double>()));
  return plain_text(value);
}

QString Gruvesk::format_time(std::int64_t timestamp_ns) {
  // Whole numbers throughout: a double of today's nanoseconds cannot hold
  // the milliseconds exactly (.007 would read .006).
  std::int64_t seconds = timestamp_ns / 1000000000;
  std::int64_t rest = timestamp_ns % 1000000000;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For -1 ns,
  // seconds is 0 and rest is -1; the correction makes them -1 and 999999999, which prints as .999
  // of the second before.
  if (rest < 0) {
    rest += 1000000000;
    --seconds;
  }
  const time_t whole = time_t(seconds);
  struct tm local {};
  // Writes into the local struct, unlike localtime(), whose result is shared between callers.
  localtime_r(&whole, &local);
  char text[32];
  // The integer division cuts: a rest of 7999999 ns prints as "007".
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                int(rest / 1000000));
  return QString::fromLatin1(text);
}

}  // namespace quorvel::monitor
