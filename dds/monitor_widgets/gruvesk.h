#pragma once
// The detail panel of a domain view: for a topic its descriptor fields,
// publisher and subscriber counts and the latest live value with its
// quality colour; for a participant its key and topic lists. It shows the
// records it is given; its owner shows a topic's record again when it
// changes, and hands it each live value.

#include <QFrame>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class QLabel;
class QVBoxLayout;

namespace quorvel::monitor {

using Json = nlohmann::ordered_json;

// Quality name -> colour; "#9E9E9E" for a name not in the table.
QString quality_color(const std::string& quality);

class FieldRow : public QFrame {
  Q_OBJECT
 public:
  explicit FieldRow(const QString& label, const QString& theme = "Dark", QWidget* parent = nullptr);
  // `color` empty: the theme's value colour.
  void set_value(const QString& text, const QString& color = {});
  QString label_text() const;
  QString value_text() const;
  QString value_style() const;
  QLabel* value_label() const { return value_; }

 private:
  QLabel* label_;
  QLabel* value_;
  QString value_color_;
};

class Gruvesk : public QWidget {
  Q_OBJECT
 public:
  explicit Gruvesk(const QString& theme = "Dark", QWidget* parent = nullptr);

  void show_topic(const std::string& topic_name, const Json& topic_info);
  void show_participant(const std::string& key, const Json& info);
  void update_live_value(const std::string& topic_name, const Json& value, std::int64_t timestamp_ns,
                         const std::string& quality);

  // "HH:MM:SS.mmm" of the local time of day; milliseconds cut, not rounded.
  static QString format_time(std::int64_t timestamp_ns);
  // A live value's text: true/false as 1/0, a floating value with six
  // significant digits, anything else as its text.
  static QString value_text(const Json& value);

  const std::optional<std::string>& current_topic() const { return current_topic_; }
  QString title_text() const;
  FieldRow* channel() const { return channel_; }
  FieldRow* sensor() const { return sensor_; }
  FieldRow* device() const { return device_; }
  FieldRow* unit_range() const { return unit_range_; }
  FieldRow* sample_rate() const { return sample_rate_; }
  FieldRow* quality() const { return quality_; }
  FieldRow* value() const { return value_; }
  FieldRow* pub_sub() const { return pub_sub_; }
  FieldRow* participant_uuid() const { return participant_uuid_; }
  FieldRow* participant_pub() const { return participant_pub_; }
  FieldRow* participant_sub() const { return participant_sub_; }

 private:
  void show_group(bool topic);

  std::optional<std::string> current_topic_;
  QVBoxLayout* layout_ = nullptr;
  QLabel* title_ = nullptr;
  FieldRow* channel_;
  FieldRow* sensor_;
  FieldRow* device_;
  FieldRow* unit_range_;
  FieldRow* sample_rate_;
  FieldRow* quality_;
  FieldRow* value_;
  FieldRow* pub_sub_;
  FieldRow* participant_uuid_;
  FieldRow* participant_pub_;
  FieldRow* participant_sub_;
};

}  // namespace quorvel::monitor
