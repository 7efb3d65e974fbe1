#pragma once
// The data logger's recording status as a table (widget type "monitor"):
// one row per recorded channel with the logger's state, the channel's
// sample count and the write rate the tab works out between two status
// records. Rows come from the tab's own reader of "/logger/status" (polled
// from a timer, one record at most per tick) and from "update" commands
// whose "rows" replace the table cell by cell.

#include <QTimer>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "dock_tab_widget.h"
#include "lib/entities.h"

class QTableWidget;

namespace quorvel::dock {

class MonitorTab : public DockTabWidget {
  Q_OBJECT
 public:
  MonitorTab(std::string tab_id, Json params, QWidget* parent = nullptr);
  void handle_update(const Json& data) override;
  void cleanup() override;

  QTableWidget* table() const { return table_; }
  bool has_status_reader() const { return static_cast<bool>(status_reader_); }
  int poll_interval_ms() const { return timer_->interval(); }

 public Q_SLOTS:
  void poll();

 private:
  QTableWidget* table_ = nullptr;
  long long domain_id_ = 0;
  std::optional<dds::Participant> participant_;
  std::shared_ptr<dds::DataReader> status_reader_;
  std::map<std::string, long long> last_samples_written_;
  std::chrono::steady_clock::time_point last_poll_;
  QTimer* timer_ = nullptr;
};

}  // namespace quorvel::dock
