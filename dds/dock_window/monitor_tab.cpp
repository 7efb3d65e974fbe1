/*
 * Shows channel figures in a four-column table that is filled from two sides: a timer takes the
 * logger's status samples and works out rates, and handle_update writes rows it is handed. Both
 * write from the first row on, so the later one replaces what the earlier one showed. Rates need
 * memory between polls, namely the last count by channel and the time of the last status handled.
 * cleanup() ends both paths by stopping the timer and clearing the reader and the table pointer
 * that they test first.
 */
#include "monitor_tab.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "lib/bus_types.h"
#include "lib/command_payload.h"
#include "lib/qos.h"
#include "lib/text_forms.h"

namespace quorvel::dock {

namespace {

// "samples_written" as int(value or 0) reads it.
long long samples_written(const Json& entry) {
  auto it = entry.find("samples_written");
  if (it == entry.end() || it->is_null()) return 0;
  const Json& v = *it;
  // False and the empty text count as 0, as null and a missing key do above; other values go to
  // to_integer.
  if ((v.is_boolean() && !v.get<bool>()) || (v.is_string() && v.get<std::string>().empty())) return 0;
  return to_integer(v, "samples_written");
}

}  // namespace

MonitorTab::MonitorTab(std::string id, Json payload, QWidget* parent)
    : DockTabWidget(std::move(id), std::move(payload), parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  table_ = new QTableWidget(0, 4, this);
  table_->setHorizontalHeaderLabels({"Channel", "Status", "Samples", "Rate (Hz)"});
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(table_);

  domain_id_ = to_integer(param("domain_id", 0), "domain_id");
  last_poll_ = std::chrono::steady_clock::now();

  const Json rate = param("refresh_rate", 2);
  // Checked before the participant is opened, so a rate of the wrong type ends the constructor
  // with no DDS resources taken. Booleans pass and are turned into 1 or 0 below.
  if (!rate.is_number() && !rate.is_boolean()) throw std::invalid_argument("refresh_rate is not a number");

  try {
    // The logger keeps its last status for late readers: reliable (1 s),
    // keep last 1, transient local; the META profile is exactly that.
    participant_ = dds::Participant::open(int(domain_id_));
    auto topic = dds::Topic::create(*participant_, "/logger/status", *dds::find_record_type("LoggerStatus"),
                                    &dds::META_QOS);
    status_reader_ = dds::DataReader::create(topic);
  } catch (const std::exception& e) {
    // Failing to reach DDS does not fail the tab: with no reader poll() returns at once, and
    // handle_update can still fill the table.
    status_reader_.reset();
    log(std::string("DDS status reader init failed: ") + e.what());
  }

  const double hz = rate.is_boolean() ? (rate.get<bool>() ? 1.0 : 0.0) : rate.get<double>();
  // The floor of 0.1 Hz avoids a division by zero and caps the wait: a rate of 0 or below gives
  // 10000 ms, the default 2 gives 500 ms, and 3 gives 333 ms.
  const double interval = std::trunc(1000.0 / std::max(hz, 0.1));
  timer_ = new QTimer(this);
  timer_->setInterval(int(std::min(interval, 2147483647.0)));
  connect(timer_, &QTimer::timeout, this, &MonitorTab::poll);
  timer_->start();
}

void MonitorTab::poll() {
  if (!status_reader_) return;
  try {
    std::vector<dds::TakenSample> taken = status_reader_->take(1);
    // Samples without valid data announce a change of instance state and have no contents to read.
    // The pointer leads into taken, which has to outlive it.
    const dds::TakenSample* status = nullptr;
    for (const auto& t : taken)
      if (t.info.valid_data) status = &t;
    // Leaves last_poll_ alone, so dt runs from the last status handled and not from the last tick.
    // If a status comes after two empty ticks of 500 ms, its rate covers about 1.5 s.
    if (!status) return;
    const std::string state(status->sample.get_string("state"));
    std::string stats(status->sample.get_string("channel_stats_json"));
    if (stats.empty()) stats = "[]";
    const Json channels = dds::parse_command_payload(stats);
    if (!channels.is_array()) throw std::invalid_argument("channel_stats_json is not a JSON array");
    const auto now = std::chrono::steady_clock::now();
    // The lower bound keeps the division below from meeting a zero when two polls fall together.
    const double dt = std::max(std::chrono::duration<double>(now - last_poll_).count(), 1e-6);
    last_poll_ = now;
    table_->setRowCount(int(channels.size()));
    for (std::size_t i = 0; i < channels.size(); ++i) {
      const Json& entry = channels[i];
      if (!entry.is_object()) throw std::invalid_argument("channel entry " + std::to_string(i) + " is not an object");
      const std::string channel = entry.contains("topic_id") ? dds::python_str(entry["topic_id"]) : "";
      const long long written = samples_written(entry);
      auto known = last_samples_written_.find(channel);
      // A channel seen for the first time is compared with itself and starts at 0.0, where its
      // whole count would show as a burst.
      const long long previous = known == last_samples_written_.end() ? written : known->second;
      // From 1200 to 1250 samples in 0.5 s gives 100.0. A count that falls, as after a restart,
      // gives 0.0, and the lower count is stored as the next base.
      const double rate = std::max(0.0, double(written - previous) / dt);
      last_samples_written_[channel] = written;
      const int row = int(i);
      // The table takes ownership of the item and deletes the one it replaces.
      table_->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(channel)));
      table_->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(state)));
      table_->setItem(row, 2, new QTableWidgetItem(QString::fromStdString(dds::grouped_thousands(written))));
      table_->setItem(row, 3, new QTableWidgetItem(QString::fromStdString(dds::python_fixed(rate, 1))));
    }
  } catch (const std::exception& e) {
    log(std::string("poll failed: ") + e.what());
  }
}

void MonitorTab::handle_update(const Json& data) {
  if (!table_) return;
  // Data without "rows" counts as an empty list and so empties the table.
  const Json rows = data.is_object() && data.contains("rows") ? data["rows"] : Json::array();
  if (!rows.is_array()) throw std::invalid_argument("\"rows\" is not a list");
  table_->setRowCount(int(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].is_array()) throw std::invalid_argument("row " + std::to_string(i) + " is not a list");
    // The table keeps its four columns: further values are not shown.
    const std::size_t shown = std::min<std::size_t>(rows[i].size(), std::size_t(table_->columnCount()));
    for (std::size_t j = 0; j < shown; ++j)
      table_->setItem(int(i), int(j), new QTableWidgetItem(QString::fromStdString(dds::python_str(rows[i][j]))));
  }
}

void MonitorTab::cleanup() {
  if (timer_) timer_->stop();
  // The reader goes before the participant it was made from. A failing close is swallowed so that
  // the rest of the cleanup still runs, and a second call finds nothing left to release.
  status_reader_.reset();
  if (participant_) {
    try {
      participant_->close();
    } catch (...) {
    }
    participant_.reset();
  }
  // The widget still belongs to this tab as its child; clearing the pointer makes later updates
  // return early.
  table_ = nullptr;
}

}  // namespace quorvel::dock
