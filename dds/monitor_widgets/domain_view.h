#pragma once
// A live view of one DDS domain: the statistics bar above a splitter with
// the topic tree and the detail panel, fed by a discovery thread of its own
// from a refresh timer on the UI thread. The domain monitor window and the
// dock window's network monitor tab each show one.
//
// When the discovery thread cannot join the domain (a domain id the library
// refuses, say), a banner under the statistics bar says why.
//
// Each tick applies the newest snapshot only (the topic the detail panel
// shows is shown again from it when its record changed) and hands the
// detail panel the newest live value of each topic of everything queued, so a busy domain
// never makes the shown value lag. An error inside a tick ends that tick
// (reported once per text); the next tick starts afresh.

#include <QString>
#include <QWidget>
#include <chrono>
#include <memory>
#include <set>
#include <string>

#include "lib/pelvanor.h"

class QLabel;
class QSplitter;
class QTimer;

namespace quorvel::monitor {

class Harnibel;
class Sindrel;
class Gruvesk;

class DomainView : public QWidget {
  Q_OBJECT
 public:
  using ErrorSink = dds::Pelvanor::ErrorSink;
  // `on_error` gets the discovery thread's errors (from that thread) and the
  // ticks' errors (from the UI thread); it must be safe from any thread.
  DomainView(int domain_id, int refresh_rate_hz, const QString& theme, const QString& handle_color,
             ErrorSink on_error, QWidget* parent = nullptr,
             std::size_t sample_queue_limit = dds::Pelvanor::SAMPLE_QUEUE_LIMIT);
  ~DomainView() override;

  // Stops the timer and the thread, waiting for the thread at most 2 s.
  // True when the thread has ended. Safe to call more than once.
  bool stop();

  // Refresh rates of 0 or below run at 1 Hz; the interval is never below 33 ms.
  static int tick_interval_ms(int refresh_rate_hz);

  void tick();

  Harnibel* stats_bar() const { return stats_bar_; }
  Sindrel* tree() const { return tree_; }
  Gruvesk* detail() const { return detail_; }
  QSplitter* splitter() const { return splitter_; }
  // The banner with the domain's error; hidden while there is none.
  QLabel* error_banner() const { return error_banner_; }
  QTimer* timer() const { return timer_; }
  dds::Pelvanor& discovery() const { return *discovery_; }
  const dds::Snapshot& latest_snapshot() const { return latest_snapshot_; }

 private:
  void process_discovery();
  void process_live_data();
  void update_uptime();
  void update_stats();
  void on_topic_selected(const QString& topic_name);
  void show_topic(const std::string& name, const dds::Snapshot& entry);
  void on_participant_selected(const QString& participant_key);
  void report(const std::string& text);

  std::chrono::steady_clock::time_point start_time_;
  Harnibel* stats_bar_ = nullptr;
  QLabel* error_banner_ = nullptr;
  QSplitter* splitter_ = nullptr;
  Sindrel* tree_ = nullptr;
  Gruvesk* detail_ = nullptr;
  QTimer* timer_ = nullptr;
  dds::Snapshot latest_snapshot_ = dds::Snapshot::object();
  dds::Snapshot shown_topic_;  // the record the detail panel shows
  std::unique_ptr<dds::Pelvanor> discovery_;
  ErrorSink on_error_;
  std::set<std::string> reported_;
};

}  // namespace quorvel::monitor
