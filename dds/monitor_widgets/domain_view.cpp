/*
 * Connects a discovery thread to the statistics bar, topic tree and detail panel. The thread fills
 * two queues, one of snapshots and one of live samples, and tick() empties them on the UI thread,
 * so widgets are touched from there alone. The newest snapshot is kept in latest_snapshot_, which
 * the tree's selection signals also read to find the record to show. Teardown goes through stop(),
 * from the destructor or earlier from an owner.
 */
#include "domain_view.h"

#include <QLabel>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <vector>

#include "gruvesk.h"
#include "harnibel.h"
#include "sindrel.h"

namespace quorvel::monitor {

namespace {

// Returns a reference, either into the snapshot or to a static empty object, so the result must
// not be kept once the snapshot is replaced. A member of the wrong type counts as missing, which
// lets callers use find() and size() without checks.
const dds::Snapshot& member_or_empty(const dds::Snapshot& snapshot, const char* key) {
  static const dds::Snapshot empty = dds::Snapshot::object();
  auto it = snapshot.find(key);
  return it == snapshot.end() || !it->is_object() ? empty : *it;
}

// A member that is not a number gives the fallback; get() would throw on a text and end the tick.
template <class T>
T number_or(const dds::Snapshot& snapshot, const char* key, T fallback) {
  auto it = snapshot.find(key);
  return it != snapshot.end() && it->is_number() ? it->get<T>() : fallback;
}

}  // namespace

DomainView::DomainView(int domain_id, int refresh_rate_hz, const QString& theme, const QString& handle_color,
                       ErrorSink on_error, QWidget* parent, std::size_t sample_queue_limit)
    : QWidget(parent), start_time_(std::chrono::steady_clock::now()), on_error_(on_error) {
  discovery_ = std::make_unique<dds::Pelvanor>(domain_id, refresh_rate_hz, on_error, sample_queue_limit);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  stats_bar_ = new Harnibel(domain_id, theme);
  layout->addWidget(stats_bar_);
  error_banner_ = new QLabel;
  error_banner_->setObjectName("domainError");
  error_banner_->setWordWrap(true);
  error_banner_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  error_banner_->setStyleSheet("background-color: #B3261E; color: #FFFFFF; padding: 8px 12px;");
  error_banner_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  error_banner_->hide();
  layout->addWidget(error_banner_);
  splitter_ = new QSplitter;
  splitter_->setStyleSheet(QString("QSplitter::handle { background-color: %1; width: 1px; }").arg(handle_color));
  tree_ = new Sindrel(theme);
  detail_ = new Gruvesk(theme);
  splitter_->addWidget(tree_);
  splitter_->addWidget(detail_);
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  splitter_->setSizes({250, 650});
  layout->addWidget(splitter_, 1);
  connect(tree_, &Sindrel::topic_selected, this, &DomainView::on_topic_selected);
  connect(tree_, &Sindrel::participant_selected, this, &DomainView::on_participant_selected);
  // The thread starts only once every widget exists.
  discovery_->start();
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &DomainView::tick);
  timer_->start(tick_interval_ms(refresh_rate_hz));
}

DomainView::~DomainView() { stop(); }

// The timer is stopped first so that it starts no more ticks, and the thread is told to stop
// before the wait, which could otherwise only run out its time.
bool DomainView::stop() {
  if (timer_) timer_->stop();
  discovery_->stop();
  return discovery_->wait_stopped(std::chrono::milliseconds(2000));
}

// 10 Hz gives 100 ms; 60 Hz gives 16, raised to 33; 0 or -5 Hz becomes 1 Hz, so 1000 ms. The inner
// max also prevents a division by zero.
int DomainView::tick_interval_ms(int refresh_rate_hz) { return std::max(33, 1000 / std::max(1, refresh_rate_hz)); }

// insert() reports false for a text already in the set, so a failure that repeats on every tick is
// passed on once. The discovery thread's errors go straight to the sink and do not pass through
// this set.
void DomainView::report(const std::string& text) {
  if (!reported_.insert(text).second || !on_error_) return;
  on_error_(text);
}

void DomainView::tick() {
  // isHidden() reads the banner's own flag. isVisible() would also be false while the window is
  // off screen, and the text would be set again on each tick. Once shown, the banner stays.
  if (error_banner_->isHidden()) {
    if (std::optional<std::string> error = discovery_->setup_error()) {
      error_banner_->setText(QString::fromStdString(*error));
      error_banner_->show();
    }
  }
  // Exceptions must not leave a slot into Qt's event loop. A failure in one step skips the steps
  // after it until the next tick.
  try {
    process_discovery();
    process_live_data();
    update_uptime();
  } catch (const std::exception& e) {
    report(std::string("A refresh of the domain view failed: ") + e.what());
  }
}

void DomainView::process_discovery() {
  std::optional<dds::Snapshot> latest;
  while (auto snapshot = discovery_->discovery_queue().try_get()) latest = std::move(snapshot);
  // Without a new snapshot the tree and the shown record stay as they are; the uptime still
  // advances through update_uptime().
  if (!latest) return;
  latest_snapshot_ = std::move(*latest);
  tree_->update_data(latest_snapshot_);
  update_stats();
  // The topic on display follows the domain: a newer descriptor, writers
  // and readers that came or went.
  if (const std::optional<std::string>& shown = detail_->current_topic()) {
    const dds::Snapshot& topics = member_or_empty(latest_snapshot_, "topics");
    auto it = topics.find(*shown);
    // A topic that has left the domain becomes an empty object, so the panel keeps its name but
    // falls back to dashes and zero counts.
    const dds::Snapshot entry = it == topics.end() ? dds::Snapshot::object() : *it;
    if (entry != shown_topic_) show_topic(*shown, entry);
  }
}

// Both a click and a refresh come through here, so shown_topic_ matches what the panel was last
// given and the comparison in process_discovery() can skip unchanged records.
void DomainView::show_topic(const std::string& name, const dds::Snapshot& entry) {
  shown_topic_ = entry;
  detail_->show_topic(name, entry);
}

void DomainView::process_live_data() {
  // What is queued now, no more: the thread keeps putting while we drain.
  const std::size_t queued = discovery_->data_queue().size();
  std::map<std::string, std::size_t> newest;  // topic -> index into taken
  std::vector<dds::LiveSample> taken;
  for (std::size_t i = 0; i < queued; ++i) {
    auto sample = discovery_->data_queue().try_get();
    if (!sample) break;
    // The index stored is the slot push_back is about to fill, and the topic is copied into the
    // map before the sample is moved from. With A1, B1, A2 queued, A2 overwrites slot 0 and taken
    // ends as A2, B1.
    auto [it, added] = newest.emplace(sample->topic, taken.size());
    if (added)
      taken.push_back(std::move(*sample));
    else
      taken[it->second] = std::move(*sample);
  }
  // Samples of topics not on display are handed over too; the panel drops them by name.
  for (const dds::LiveSample& s : taken) detail_->update_live_value(s.topic, s.value, s.timestamp_ns, s.quality);
}

void DomainView::update_uptime() { update_stats(); }

void DomainView::update_stats() {
  // The steady clock keeps the uptime from jumping when the system time is changed. It counts from
  // the construction of this view.
  const double uptime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time_).count();
  stats_bar_->update_stats(static_cast<long long>(member_or_empty(latest_snapshot_, "topics").size()),
                           number_or<long long>(latest_snapshot_, "participant_count", 0),
                           number_or<double>(latest_snapshot_, "throughput", 0.0), uptime);
}

void DomainView::on_topic_selected(const QString& topic_name) {
  const std::string name = topic_name.toStdString();
  const dds::Snapshot& topics = member_or_empty(latest_snapshot_, "topics");
  auto it = topics.find(name);
  show_topic(name, it == topics.end() ? dds::Snapshot::object() : *it);
}

// The lists come from the snapshot held at the time of the click. A key no longer in it still
// shows, with dashes for both lists.
void DomainView::on_participant_selected(const QString& participant_key) {
  const std::string key = participant_key.toStdString();
  const dds::Snapshot& participants = member_or_empty(latest_snapshot_, "participants");
  auto it = participants.find(key);
  detail_->show_participant(key, it == participants.end() ? dds::Snapshot::object() : *it);
}

}  // namespace quorvel::monitor
