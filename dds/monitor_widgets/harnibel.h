#pragma once
// The header strip of a domain view: "Domain N" and four badges (Topics,
// Participants, Throughput, Uptime). It keeps no statistics of its own; its
// owner pushes the four values on every refresh tick.

#include <QFrame>
#include <QString>

class QLabel;

namespace quorvel::monitor {

class StatBadge : public QFrame {
  Q_OBJECT
 public:
  StatBadge(const QString& label, const QString& value = "0", const QString& theme = "Dark",
            QWidget* parent = nullptr);
  void set_value(const QString& value);
  QString label_text() const;
  QString value_text() const;

 private:
  QLabel* label_;
  QLabel* value_;
};

class Harnibel : public QFrame {
  Q_OBJECT
 public:
  explicit Harnibel(int domain_id, const QString& theme = "Dark", QWidget* parent = nullptr);
  void update_stats(long long topic_count, long long participant_count, double throughput, double uptime_seconds);

  StatBadge* topics_badge() const { return topics_; }
  StatBadge* participants_badge() const { return participants_; }
  StatBadge* throughput_badge() const { return throughput_; }
  StatBadge* uptime_badge() const { return uptime_; }
  QString title_text() const;

  // "43 msg/s", "1.2k msg/s"; "12:03:09".
  static QString throughput_text(double throughput);
  static QString uptime_text(double uptime_seconds);

 private:
  QLabel* title_;
  StatBadge* topics_;
  StatBadge* participants_;
  StatBadge* throughput_;
  StatBadge* uptime_;
};

}  // namespace quorvel::monitor
