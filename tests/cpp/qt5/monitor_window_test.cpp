// The domain monitor window and the dock window's network monitor tab
// in-process, each with its real discovery thread, watching a writer
// process of the test's own: discovery, selection by clicking the tree, live
// values, a descriptor that comes late, participants that leave, a flood,
// rates, looks and closing.

#include <QApplication>
#include <QLabel>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <functional>
#include <set>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "plain_qtest_main.h"
#include "dock_window/network_monitor_tab.h"
#include "monitor/monitor_window.h"
#include "monitor_test_support.h"
#include "monitor_widgets/gruvesk.h"
#include "monitor_widgets/harnibel.h"
#include "monitor_widgets/sindrel.h"

using namespace quorvel;
using namespace quorvel::monitor;
using namespace quorvel::monitor::testing;
using dock::testing::wait_for;
using Json = nlohmann::ordered_json;

namespace {

const char* TEMP = "/mon/plant/temp";
const char* COUNT = "/mon/plant/count";

void click(Sindrel* tree, QTreeWidgetItem* item) {
  tree->scrollToItem(item);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
}

// The snapshot's record of `topic` once it holds its descriptor.
bool described(const DomainView& view, const char* topic) {
  const Json& topics = view.latest_snapshot().value("topics", Json::object());
  return topics.contains(topic) && topics[topic].contains("descriptor") && topics[topic].value("publishers", 0) > 0;
}

// What the program holds. Under AddressSanitizer freed blocks stay resident
// in its quarantine (256 MB by default), so there the live heap is read.
long memory_in_use_kib() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
#endif
}

QTreeWidgetItem* child_starting(QTreeWidgetItem* item, const QString& start) {
  for (int i = 0; item && i < item->childCount(); ++i)
    if (item->child(i)->text(0).startsWith(start)) return item->child(i);
  return nullptr;
}

}  // namespace

class MonitorWindowTest : public QObject {
  Q_OBJECT
  int domain_ = 0;
  QProcess* writer_ = nullptr;
  std::vector<std::string> errors_;

  std::string diagnosis(const DomainView& view) {
    std::string text = "snapshot: " + view.latest_snapshot().dump() + "\nerrors:";
    for (const std::string& e : errors_) text += "\n  " + e;
    if (writer_) text += "\nwriter: " + writer_->readAll().toStdString();
    return text;
  }

  DomainView::ErrorSink sink() {
    return [this](const std::string& text) { errors_.push_back(text); };
  }

 private Q_SLOTS:
  void initTestCase() { domain_ = dds::testing::claim_domain(); }
  void cleanup() {
    end_process(writer_);
    delete writer_;
    writer_ = nullptr;
  }

  void discoveryShowsTopicsParticipantsAndLiveValues() {
    writer_ = start_writer(nullptr, domain_);
    QVERIFY(writer_->waitForReadyRead(30000));
    MonitorWindow window(domain_, 10, "Dark", sink());
    window.show();
    QCOMPARE(window.windowTitle(), QString::fromUtf8("DDS Domain Monitor \u2014 Domain ") + QString::number(domain_));
    DomainView& view = *window.view();
    Sindrel* tree = view.tree();
    QVERIFY2(wait_for([&] { return described(view, TEMP) && described(view, COUNT); }, 30000),
             diagnosis(view).c_str());

    // Topics by name segment; the writer's participant grouped by its topics.
    QTreeWidgetItem* plant = tree->topic_item(TEMP) ? tree->topic_item(TEMP)->parent() : nullptr;
    QVERIFY(plant);
    QCOMPARE(plant->text(0), QString("plant"));
    QCOMPARE(plant->parent()->text(0), QString("mon"));
    QCOMPARE(plant->parent()->parent(), tree->topics_root());
    QCOMPARE(tree->topic_item(COUNT)->parent(), plant);
    QVERIFY(wait_for([&] { return child_starting(child_starting(tree->participants_root(), "mon ("), "plant (2 pub)"); },
                     30000));

    // Clicking a topic shows its descriptor, its publisher and its live value.
    click(tree, tree->topic_item(TEMP));
    Gruvesk* detail = view.detail();
    QCOMPARE(detail->title_text(), QString("Topic: ") + TEMP);
    QCOMPARE(detail->channel()->value_text(), QString("Temperature"));
    QCOMPARE(detail->sensor()->value_text(), QString("Temperature sensor"));
    QCOMPARE(detail->device()->value_text(), QString("bench / b1"));
    QCOMPARE(detail->unit_range()->value_text(), QString("degC  [-10.0 .. 10.0]"));
    QCOMPARE(detail->sample_rate()->value_text(), QString("100.0 Hz"));
    QVERIFY(detail->pub_sub()->value_text().startsWith("1  /  "));
    QVERIFY(wait_for([&] { return detail->value()->value_text().startsWith("21.5  @"); }));
    QCOMPARE(detail->quality()->value_text(), QString::fromUtf8("\u25CF Good"));
    QVERIFY(detail->quality()->value_style().contains("#4CAF50"));
    click(tree, tree->topic_item(COUNT));
    QVERIFY(wait_for([&] { return detail->value()->value_text().startsWith("7  @"); }));

    // The statistics bar: two topics, samples flowing.
    Harnibel* bar = view.stats_bar();
    QCOMPARE(bar->topics_badge()->value_text(), QString("2"));
    QVERIFY(wait_for([&] { return bar->throughput_badge()->value_text() != "0 msg/s"; }));
    QVERIFY(bar->participants_badge()->value_text().toInt() >= 2);  // the writer and the monitor itself

    // A participant by clicking.
    click(tree, child_starting(child_starting(tree->participants_root(), "mon ("), "plant (2 pub)"));
    QCOMPARE(detail->title_text(), QString("Participant"));
    QCOMPARE(detail->participant_pub()->value_text(), QString("/mon/plant/count, /mon/plant/temp"));
    QVERIFY(errors_.empty());

    // Closing waits for the thread.
    window.close();
    QVERIFY(!view.discovery().is_running());
  }

  // A data topic seen before its descriptor gets no live reader until the
  // descriptor names its type; then its values show.
  void aLateDescriptorFixesTheReader() {
    writer_ = start_writer(nullptr, domain_, 6.0);
    QVERIFY(writer_->waitForReadyRead(30000));
    MonitorWindow window(domain_, 20, "Light", sink());
    window.show();
    DomainView& view = *window.view();
    QVERIFY(wait_for([&] { return view.tree()->topic_item(TEMP) != nullptr; }, 30000));
    click(view.tree(), view.tree()->topic_item(TEMP));
    const Json& topics = view.latest_snapshot()["topics"];
    QCOMPARE(topics[TEMP].value("live_status", std::string()), std::string("waiting for its channel descriptor"));
    QCOMPARE(view.detail()->channel()->value_text(), QString::fromUtf8("\u2014"));
    // Well past the three seconds after which a guessed type would be used.
    QTest::qWait(3500);
    QCOMPARE(view.detail()->value()->value_text(), QString::fromUtf8("\u2014"));
    QVERIFY(wait_for([&] { return described(view, TEMP); }, 30000));
    QVERIFY(wait_for([&] { return view.detail()->value()->value_text().startsWith("21.5  @"); }));
    QVERIFY(!view.latest_snapshot()["topics"][TEMP].contains("live_status"));
  }

  // 20,000 samples a second for 10 s: memory stays bounded, the UI thread
  // keeps running; a consumer that falls behind gets drops counted.
  void aFloodStaysBounded() {
    writer_ = start_writer(nullptr, domain_, 0.0, 10000);
    QVERIFY(writer_->waitForReadyRead(30000));
    MonitorWindow window(domain_, 30, "Dark", sink());
    window.show();
    DomainView& view = *window.view();
    // A reader with a small queue that nobody drains for a while.
    dds::Pelvanor behind(domain_, 30, {}, 50);
    behind.start();
    int ticks = 0;
    QTimer beat;
    connect(&beat, &QTimer::timeout, [&] { ++ticks; });
    beat.start(100);
    QVERIFY(wait_for([&] { return described(view, TEMP); }, 30000));
    QTest::qWait(2000);
    const long early = memory_in_use_kib();
    const int early_ticks = ticks;
    QTest::qWait(8000);
    const long grown = memory_in_use_kib() - early;
    QVERIFY2(grown < 64 * 1024, qPrintable(QString::number(grown)));
    QVERIFY2(ticks - early_ticks >= 20, qPrintable(QString::number(ticks - early_ticks)));
    QVERIFY(view.stats_bar()->throughput_badge()->value_text() != "0 msg/s");
    QVERIFY(view.discovery().data_queue().size() <= dds::Pelvanor::SAMPLE_QUEUE_LIMIT);
    QVERIFY(behind.data_queue().size() <= 50);
    std::optional<dds::Snapshot> last;
    QVERIFY(wait_for([&] {
      while (auto s = behind.discovery_queue().try_get()) last = std::move(s);
      return last && last->value("dropped_samples", 0) > 0;
    }));
    window.close();
  }

  // A descriptor naming a type the registry lacks, and topics past the
  // live-reader cap: listed without a live value, the snapshot says why.
  void topicsThatAreNotReadLiveSayWhy() {
    writer_ = start_writer(nullptr, domain_, 0.0, 100, "complex128");
    QVERIFY(writer_->waitForReadyRead(30000));
    dds::Pelvanor capped(domain_, 30, {}, dds::Pelvanor::SAMPLE_QUEUE_LIMIT, 0);
    dds::Pelvanor discovery(domain_, 30);
    capped.start();
    discovery.start();
    Json latest = Json::object(), latest_capped = Json::object();
    auto status = [](const Json& snapshot, const char* topic) {
      return snapshot.value("topics", Json::object()).value(topic, Json::object()).value("live_status", std::string());
    };
    std::set<std::string> live_topics;
    QVERIFY(wait_for([&] {
      while (auto s = discovery.discovery_queue().try_get()) latest = std::move(*s);
      while (auto s = capped.discovery_queue().try_get()) latest_capped = std::move(*s);
      while (auto sample = discovery.data_queue().try_get()) live_topics.insert(sample->topic);
      return status(latest, TEMP) == "unknown data type 'complex128'" && live_topics.count(COUNT) &&
             status(latest_capped, COUNT) == "not read live: 0 topics are read live already";
    }, 30000));
    QVERIFY(latest["topics"][TEMP].contains("descriptor"));
    QVERIFY(!live_topics.count(TEMP));
    QVERIFY(capped.data_queue().empty());
  }

  // The monitor counts every sample that reaches it, whatever the rate: the
  // count over a run equals what the writer published in it (within 10 %),
  // and the bar's throughput follows the count, not the passes' takes.
  void countsEverySamplePublished_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("described");
    QTest::newRow("100 Hz") << 100 << true;
    QTest::newRow("20 kHz") << 20000 << true;
    // Not read live (no descriptor names its type), counted all the same.
    QTest::newRow("20 kHz without a descriptor") << 20000 << false;
  }
  void countsEverySamplePublished() {
    QFETCH(int, rate);
    QFETCH(bool, described);
    const char* topic = "/mon/rate/x";
    writer_ = start_counted_writer(nullptr, domain_, described);
    QVERIFY(writer_->waitForReadyRead(30000));
    writer_->readAll();
    MonitorWindow window(domain_, 10, "Dark", sink());
    DomainView& view = *window.view();
    auto received = [&]() -> long long {
      const Json& topics = view.latest_snapshot().value("topics", Json::object());
      return topics.contains(topic) ? topics[topic].value("samples_received", -1LL) : -1LL;
    };
    // Single samples until one arrives: the reader is matched.
    QVERIFY2(wait_for([&] {
      writer_->write("one\n");
      writer_->waitForReadyRead(1000);
      writer_->readAll();
      return received() > 0;
    }, 60000), diagnosis(view).c_str());
    // Nothing more in flight: the count holds still over a few snapshots.
    long long before = received();
    QVERIFY(wait_for([&] {
      QTest::qWait(1200);
      const long long now = received();
      const bool still = now == before;
      before = now;
      return still;
    }, 60000));
    writer_->write(("go " + std::to_string(rate) + " 3\n").c_str());
    std::string said;
    double fastest = 0;
    QVERIFY(wait_for([&] {
      fastest = std::max(fastest, view.latest_snapshot().value("throughput", 0.0));
      writer_->waitForReadyRead(50);
      said += writer_->readAll().toStdString();
      return said.find("sent ") != std::string::npos && said.back() == '\n';
    }, 120000));
    const long long sent = std::stoll(said.substr(said.find("sent ") + 5));
    QCOMPARE(sent, 3LL * rate);
    long long counted = 0;
    wait_for([&] {
      fastest = std::max(fastest, view.latest_snapshot().value("throughput", 0.0));
      counted = received() - before;
      return counted >= sent;
    }, 20000);
    QVERIFY2(counted >= sent * 0.9 && counted <= sent * 1.1,
             qPrintable(QString("counted %1 of %2 published").arg(counted).arg(sent)));
    // Three seconds of writing hold a whole second of throughput, far above
    // the ten a second that taking from the reader would show.
    QVERIFY2(fastest > std::min(rate * 0.5, 1000.0), qPrintable(QString::number(fastest)));
    QCOMPARE(view.stats_bar()->throughput_badge()->value_text(),
             Harnibel::throughput_text(view.latest_snapshot().value("throughput", 0.0)));
    QCOMPARE(view.latest_snapshot()["topics"][topic].contains("live_status"), !described);
  }

  // The topic on display follows the domain without a new click: a second
  // writer with a newer descriptor, and a writer that ends, which no longer
  // counts and whose descriptor gives way to the live writer's.
  void theDetailPanelFollowsTheSelectedTopic() {
    writer_ = start_writer(nullptr, domain_, 0.0, 100);
    QVERIFY(writer_->waitForReadyRead(30000));
    MonitorWindow window(domain_, 20, "Dark", sink());
    window.show();
    DomainView& view = *window.view();
    QVERIFY2(wait_for([&] { return described(view, TEMP); }, 30000), diagnosis(view).c_str());
    click(view.tree(), view.tree()->topic_item(TEMP));
    Gruvesk* detail = view.detail();
    QCOMPARE(detail->sample_rate()->value_text(), QString("100.0 Hz"));
    QVERIFY2(wait_for([&] { return detail->pub_sub()->value_text() == "1  /  1"; }), diagnosis(view).c_str());

    QProcess* second = start_writer(nullptr, domain_, 0.0, 2000);
    QVERIFY(second->waitForReadyRead(30000));
    QVERIFY2(wait_for([&] { return detail->sample_rate()->value_text() == "2000.0 Hz"; }, 30000),
             diagnosis(view).c_str());
    QVERIFY2(wait_for([&] { return detail->pub_sub()->value_text() == "2  /  1"; }, 30000), diagnosis(view).c_str());
    QCOMPARE(detail->title_text(), QString("Topic: ") + TEMP);

    finish_process(second);
    delete second;
    QVERIFY2(wait_for([&] { return detail->pub_sub()->value_text() == "1  /  1"; }, 30000), diagnosis(view).c_str());
    QCOMPARE(view.latest_snapshot()["topics"][TEMP].value("publishers", -1), 1);
    // The descriptor shown is the live writer's again; the live value goes on.
    QVERIFY2(wait_for([&] { return detail->sample_rate()->value_text() == "100.0 Hz"; }, 30000),
             diagnosis(view).c_str());
    QVERIFY(wait_for([&] { return detail->value()->value_text().startsWith("21.5  @"); }));
    QVERIFY(errors_.empty());
  }

  // Participants that leave go from the statistics bar's count and the
  // tree's list within a few seconds: three writers one after another, then
  // two at once, the later one leaving first.
  void participantsThatLeaveGoFromTheCountAndTheList() {
    MonitorWindow window(domain_, 20, "Dark", sink());
    window.show();
    DomainView& view = *window.view();
    Sindrel* tree = view.tree();
    auto count = [&] { return view.stats_bar()->participants_badge()->value_text().toInt(); };
    // The participant leaves of the tree, under their groups.
    std::function<int(QTreeWidgetItem*)> listed = [&](QTreeWidgetItem* item) {
      int n = 0;
      for (int i = 0; i < item->childCount(); ++i) {
        const QStringList role = item->child(i)->data(0, Qt::UserRole).toStringList();
        n += role.value(0) == "participant" ? 1 : listed(item->child(i));
      }
      return n;
    };
    auto shows = [&](int participants) {
      return wait_for([&] { return count() == participants && listed(tree->participants_root()) == participants; },
                      15000);
    };
    // The monitor's own participant is the one there all along.
    QVERIFY2(shows(1), diagnosis(view).c_str());
    for (int i = 0; i < 3; ++i) {
      writer_ = start_writer(nullptr, domain_, 0.0, 100);
      QVERIFY(writer_->waitForReadyRead(30000));
      QVERIFY2(shows(2), diagnosis(view).c_str());
      finish_process(writer_);
      delete writer_;
      writer_ = nullptr;
      QVERIFY2(shows(1), diagnosis(view).c_str());
    }
    writer_ = start_writer(nullptr, domain_, 0.0, 100);
    QVERIFY(writer_->waitForReadyRead(30000));
    QProcess* second = start_writer(nullptr, domain_, 0.0, 2000);
    QVERIFY(second->waitForReadyRead(30000));
    QVERIFY2(shows(3), diagnosis(view).c_str());
    finish_process(second);
    delete second;
    QVERIFY2(shows(2), diagnosis(view).c_str());
    finish_process(writer_);
    delete writer_;
    writer_ = nullptr;
    QVERIFY2(shows(1), diagnosis(view).c_str());
    QCOMPARE(tree->participants_root()->text(0), QString("Participants (1)"));
    QVERIFY(errors_.empty());
  }

  // Topics whose writers all left go from the tree and the count within a
  // few seconds (their path nodes with them), and a topic still written
  // stays; channels made and dropped one after another leave the monitor's
  // memory where it was. The monitor's own participant is named as such.
  void topicsThatLoseTheirWritersGo() {
    writer_ = start_churn_writer(nullptr, domain_);
    QVERIFY(writer_->waitForReadyRead(30000));
    QVERIFY(writer_->readLine().trimmed() == "ready");
    MonitorWindow window(domain_, 20, "Dark", sink());
    window.show();
    DomainView& view = *window.view();
    Sindrel* tree = view.tree();
    auto topics_shown = [&] { return view.stats_bar()->topics_badge()->value_text().toInt(); };
    auto shows = [&](int topics) {
      return wait_for([&] {
        return topics_shown() == topics && tree->topics_root()->text(0) == QString("Topics (%1)").arg(topics);
      }, 15000);
    };
    QVERIFY(tell(writer_, "new 0", "made 0"));
    QVERIFY(tell(writer_, "new 1", "made 1"));
    QVERIFY2(shows(2), diagnosis(view).c_str());
    QVERIFY(wait_for([&] { return described(view, "/mon/churn/0") && described(view, "/mon/churn/1"); }, 15000));
    QVERIFY(tree->topic_item("/mon/churn/0"));

    QVERIFY(tell(writer_, "drop 0", "dropped 0"));
    QVERIFY2(shows(1), diagnosis(view).c_str());
    QVERIFY(!tree->topic_item("/mon/churn/0"));
    QVERIFY(tree->topic_item("/mon/churn/1"));
    QVERIFY(!view.latest_snapshot().value("topics", Json::object()).contains("/mon/churn/0"));
    QVERIFY(tell(writer_, "drop 1", "dropped 1"));
    QVERIFY2(shows(0), diagnosis(view).c_str());
    QCOMPARE(tree->topics_root()->childCount(), 0);

    // The monitor's participant reads as the monitor, the writer's by its
    // topics no longer (it has none): it is still there.
    QVERIFY(wait_for([&] { return child_starting(tree->participants_root(), "Domain Monitor"); }, 15000));
    QVERIFY(!child_starting(tree->participants_root(), "churn"));

    // A channel back on a name that went: listed again, with its descriptor.
    QVERIFY(tell(writer_, "new 0", "made 0"));
    QVERIFY2(shows(1), diagnosis(view).c_str());
    QVERIFY(wait_for([&] { return described(view, "/mon/churn/0"); }, 15000));
    QVERIFY(tell(writer_, "drop 0", "dropped 0"));
    QVERIFY2(shows(0), diagnosis(view).c_str());

    // Channels that come and go, two alive at a time: after a first round
    // the memory stays where it was over rounds three times as long.
    auto churn = [&](int from, int to) {
      for (int n = from; n < to; ++n) {
        if (!tell(writer_, "new " + std::to_string(n), "made " + std::to_string(n))) return false;
        if (n - 2 >= from && !tell(writer_, "drop " + std::to_string(n - 2), "dropped " + std::to_string(n - 2)))
          return false;
        QTest::qWait(100);
      }
      for (int n = std::max(from, to - 2); n < to; ++n)
        if (!tell(writer_, "drop " + std::to_string(n), "dropped " + std::to_string(n))) return false;
      return true;
    };
    QVERIFY(churn(100, 140));
    QVERIFY2(shows(0), diagnosis(view).c_str());
    const long settled = memory_in_use_kib();
    QVERIFY(churn(200, 320));
    QVERIFY2(shows(0), diagnosis(view).c_str());
    const long grown = memory_in_use_kib() - settled;
    // 120 topics kept would be some 4 MB at the 34 kB each they cost.
    QVERIFY2(grown < 2048, qPrintable(QString("%1 kB more after 120 topics").arg(grown)));
    QVERIFY(errors_.empty());
    window.close();
  }

  // A leaf reads the last segment of its topic, whichever came first: the
  // channel's descriptor (naming it "Temperature") or its samples.
  void labelsComeFromTheTopicsPath_data() {
    QTest::addColumn<double>("describe_after");
    QTest::newRow("descriptor first") << -3.0;
    QTest::newRow("samples first") << 3.0;
  }
  void labelsComeFromTheTopicsPath() {
    QFETCH(double, describe_after);
    MonitorWindow window(domain_, 20, "Dark", sink());
    window.show();
    DomainView& view = *window.view();
    writer_ = start_writer(nullptr, domain_, describe_after, 100);
    QVERIFY(writer_->waitForReadyRead(30000));
    // The writer's two topics are discovered one at a time: a busy machine
    // can show one well before the other.
    QVERIFY2(wait_for([&] { return view.tree()->topic_item(TEMP) && view.tree()->topic_item(COUNT); }, 30000),
             diagnosis(view).c_str());
    QVERIFY2(wait_for([&] { return described(view, TEMP); }, 30000), diagnosis(view).c_str());
    QCOMPARE(view.tree()->topic_item(TEMP)->text(0), QString("temp"));
    QCOMPARE(view.tree()->topic_item(COUNT)->text(0), QString("count"));
    QCOMPARE(view.tree()->topic_item(TEMP)->toolTip(0), QString(TEMP));
    click(view.tree(), view.tree()->topic_item(TEMP));
    QCOMPARE(view.detail()->channel()->value_text(), QString("Temperature"));
  }

  // A domain that cannot be joined is reported once, in the window's banner
  // as well, and the window lives; a domain that can shows no banner.
  void aDiscoveryThatCannotStartIsReported() {
    MonitorWindow window(5000, 10, "Dark", sink());
    window.show();
    QVERIFY(!window.view()->error_banner()->isVisible());
    QVERIFY(wait_for([&] { return !window.view()->discovery().is_running(); }));
    QCOMPARE(int(errors_.size()), 1);
    QVERIFY2(errors_.front().rfind("DDS discovery could not start on domain 5000: ", 0) == 0, errors_.front().c_str());
    QVERIFY(wait_for([&] { return window.view()->error_banner()->isVisible(); }));
    QCOMPARE(window.view()->error_banner()->text(), QString::fromStdString(errors_.front()));
    QVERIFY(window.view()->error_banner()->text().endsWith("DDS domain id must be between 0 and 230, not 5000"));
    window.view()->tick();
    QCOMPARE(window.view()->stats_bar()->topics_badge()->value_text(), QString("0"));
    errors_.clear();

    MonitorWindow joined(domain_, 10, "Dark", sink());
    joined.show();
    QVERIFY(wait_for([&] { return !joined.view()->latest_snapshot().empty(); }));
    QVERIFY(!joined.view()->error_banner()->isVisible());
  }

  void ratesAndLooks_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("theme");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("passes");
    QTest::addColumn<int>("window_grey");
    QTest::addColumn<QString>("handle");
    QTest::newRow("default") << 10 << "Dark" << 100 << 10 << 30 << "#333333";
    QTest::newRow("zero") << 0 << "Light" << 1000 << 1 << 240 << "#DDDDDD";
    QTest::newRow("negative") << -4 << "light" << 1000 << 1 << 30 << "#DDDDDD";
    QTest::newRow("seven") << 7 << "" << 142 << 7 << 30 << "#DDDDDD";
    QTest::newRow("too fast") << 60 << "Dark" << 33 << 30 << 30 << "#333333";
  }
  void ratesAndLooks() {
    QFETCH(int, rate);
    QFETCH(QString, theme);
    MonitorWindow window(domain_, rate, theme, sink());
    QTEST(window.view()->timer()->interval(), "interval");
    QTEST(window.view()->discovery().refresh_rate_hz(), "passes");
    QFETCH(int, window_grey);
    QCOMPARE(window.palette().color(QPalette::Window), QColor(window_grey, window_grey, window_grey));
    QCOMPARE(window.palette().color(QPalette::Disabled, QPalette::Text),
             window.palette().color(QPalette::Active, QPalette::Text));
    QFETCH(QString, handle);
    QVERIFY(window.view()->splitter()->styleSheet().contains(handle));
    QCOMPARE(window.size(), QSize(900, 600));
  }

  // The same view as a dock tab: created by command, fed by its thread,
  // stopped by close_tab; parameters that are not numbers create no tab.
  void networkMonitorTabInTheDockWindow() {
    dock::testing::start_python_with_plugin_folder();
    writer_ = start_writer(nullptr, domain_);
    QVERIFY(writer_->waitForReadyRead(30000));
    auto dock_window = dock::testing::make_dock_window(domain_);
    dock_window->show();
    dock::testing::LogView log;
    auto* tab = qobject_cast<dock::NetworkMonitorTab*>(dock::testing::create_and_wait(
        *dock_window, "net", "network_monitor", Json{{"domain_id", std::to_string(domain_)}, {"refresh_rate", 20},
                                                       {"theme", "dark"}}));
    QVERIFY(tab);
    QCOMPARE(tab->view()->timer()->interval(), 50);
    QVERIFY(tab->view()->splitter()->styleSheet().contains("#333333"));
    Sindrel* tree = tab->view()->tree();
    QVERIFY(wait_for([&] { return described(*tab->view(), TEMP); }, 30000));
    click(tree, tree->topic_item(TEMP));
    QVERIFY(wait_for([&] { return tab->view()->detail()->value()->value_text().startsWith("21.5  @"); }));
    dock::DockTabWidget* same = tab;
    same->handle_update(Json{{"action", "anything"}});  // not acted on

    QPointer<dock::NetworkMonitorTab> gone = tab;
    dock::testing::LogView closing;
    dock_window->dispatch("close_tab", Json{{"tab_id", "net"}});
    QVERIFY(wait_for([&] { return dock_window->tab("net") == nullptr; }));
    QVERIFY(!closing.text().empty());

    for (const Json& bad : {Json{{"domain_id", "abc"}}, Json{{"refresh_rate", "fast"}}}) {
      dock::testing::LogView failing;
      Json params = bad;
      params["tab_id"] = "bad";
      params["type"] = "network_monitor";
      dock_window->dispatch("create_tab", params);
      QVERIFY(wait_for([&] { return failing.text().find("_create_tab: widget creation FAILED: ") != std::string::npos; }));
      QVERIFY(dock_window->tab("bad") == nullptr);
    }
    dock_window->close();
  }
};

QUORVEL_PLAIN_QTEST_MAIN(MonitorWindowTest)
#include "monitor_window_test.moc"
