/*
 * Draws the strip with the domain's number and four badges for topics, participants, throughput
 * and uptime. The bar keeps no figures of its own: its owner passes the current ones to
 * update_stats(), which formats them and overwrites the badge texts. The two static formatters
 * turn unusable numbers into zero before converting them.
 */
#include "harnibel.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <cmath>
#include <cstdio>

#include "lib/text_forms.h"

namespace quorvel::monitor {

namespace {

struct BarColours {
  const char* background;
  const char* border;
  const char* title;
  const char* badge_background;
  const char* badge_border;
  const char* badge_title;
  const char* badge_value;
};

// The detail panel has a function of the same name; each sits in an unnamed namespace, so they do
// not clash.
const BarColours& colours(const QString& theme) {
  static const BarColours dark{"#232323", "#333333", "#DCDCDC", "#2D2D2D", "#3A3A3A", "#999999", "#DCDCDC"};
  static const BarColours light{"#F5F5F5", "#DDDDDD", "#1E1E1E", "#EEEEEE", "#DDDDDD", "#666666", "#1E1E1E"};
  return theme == "Dark" ? dark : light;
}

}  // namespace

StatBadge::StatBadge(const QString& label, const QString& value, const QString& theme, QWidget* parent)
    : QFrame(parent) {
  const BarColours& c = colours(theme);
  setStyleSheet(QString("background-color: %1; border: 1px solid %2; border-radius: 4px; padding: 2px 8px;")
                    .arg(c.badge_background, c.badge_border));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 2, 6, 2);
  layout->setSpacing(4);
  label_ = new QLabel(label);
  // A style sheet without a selector also reaches child widgets, so without "border: none" the
  // label would repeat the badge's frame around itself.
  label_->setStyleSheet(QString("color: %1; border: none; font-size: 11px;").arg(c.badge_title));
  value_ = new QLabel(value);
  value_->setStyleSheet(QString("color: %1; border: none; font-size: 11px; font-weight: bold;").arg(c.badge_value));
  layout->addWidget(label_);
  layout->addWidget(value_);
}

void StatBadge::set_value(const QString& value) { value_->setText(value); }
QString StatBadge::label_text() const { return label_->text(); }
QString StatBadge::value_text() const { return value_->text(); }

Harnibel::Harnibel(int domain_id, const QString& theme, QWidget* parent) : QFrame(parent) {
  const BarColours& c = colours(theme);
  setStyleSheet(QString("background-color: %1; border-bottom: 1px solid %2;").arg(c.background, c.border));
  setFixedHeight(44);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 4, 12, 4);
  layout->setSpacing(12);
  title_ = new QLabel("Domain " + QString::number(domain_id));
  QFont font;
  font.setPointSize(12);
  font.setBold(true);
  title_->setFont(font);
  // As in the badges, this keeps the bar's bottom border from being drawn under the title too.
  title_->setStyleSheet(QString("color: %1; border: none;").arg(c.title));
  layout->addWidget(title_);
  layout->addSpacing(8);
  // The starting texts are what the formatters give for zero, so the badges look the same before
  // and after a first update with no traffic.
  topics_ = new StatBadge("Topics", "0", theme);
  participants_ = new StatBadge("Participants", "0", theme);
  throughput_ = new StatBadge("Throughput", "0 msg/s", theme);
  uptime_ = new StatBadge("Uptime", "00:00:00", theme);
  for (StatBadge* badge : {topics_, participants_, throughput_, uptime_}) layout->addWidget(badge);
  layout->addStretch();
}

QString Harnibel::title_text() const { return title_->text(); }

QString Harnibel::throughput_text(double t) {
  if (!std::isfinite(t) || t < 0) t = 0;  // the discovery thread never reports such rates
  // The unit is chosen before rounding: 1500 gives "1.5k msg/s", 999.6 gives "1000 msg/s" and 1000
  // gives "1.0k msg/s".
  return QString::fromStdString(t >= 1000 ? dds::python_fixed(t / 1000, 1) + "k msg/s"
                                           : dds::python_fixed(t, 0) + " msg/s");
}

QString Harnibel::uptime_text(double u) {
  // Converting NaN or infinity to an integer is undefined, so both are replaced before the casts
  // below.
  if (!std::isfinite(u) || u < 0) u = 0;
  // 3725.9 seconds split into 1 hour, 2 minutes and 5 seconds, shown as "01:02:05"; the fraction
  // is cut. Hours are not wrapped into days, so 360000 seconds show as "100:00:00".
  const long long hours = static_cast<long long>(std::floor(u / 3600));
  const long long minutes = static_cast<long long>(std::floor(std::fmod(u, 3600) / 60));
  const long long seconds = static_cast<long long>(std::floor(std::fmod(u, 60)));
  // Leaves room for hour counts far beyond two digits, since %02lld sets a minimum width and not a
  // maximum.
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", hours, minutes, seconds);
  return QString::fromLatin1(text);
}

// Depends on its arguments alone, so calling it twice in one tick, as happens when a new snapshot
// arrives, does no harm.
void Harnibel::update_stats(long long topic_count, long long participant_count, double throughput,
                            double uptime_seconds) {
  topics_->set_value(QString::number(topic_count));
  participants_->set_value(QString::number(participant_count));
  throughput_->set_value(throughput_text(throughput));
  uptime_->set_value(uptime_text(uptime_seconds));
}

}  // namespace quorvel::monitor
