// The logger status tab: a second process publishes LoggerStatus records on
// "/logger/status" (the data logger's topic) and the tab's table follows;
// "update" rows fill the table; the poll interval follows the refresh rate.

#include <QHeaderView>
#include <QTableWidget>
#include <QTest>

#include "plain_qtest_main.h"
#include "dock_test_support.h"
#include "dock_window/monitor_tab.h"

using namespace quorvel::dock;
using namespace quorvel::dock::testing;
using Json = nlohmann::ordered_json;

namespace {

// Each input line is a state, a tab and the stats JSON, split at the first tab only, so the JSON
// arrives whole. Both prints flush because stdout is a pipe here and the test waits for that
// output. The script never assigns domain, so whatever launches it has to supply it.
const char* const LOGGER = R"PY(
import sys
from Quorvel import _quorvel_dds as dds
from Quorvel.config.nodes_default.pkg_dds_core.utils.ostrelm import LoggerStatus
participant = dds.DomainParticipant(domain)
writer = dds.DataWriter(participant, dds.Topic(participant, "/logger/status", LoggerStatus, dds.qos_profile("meta")))
print("ready", flush=True)
for line in sys.stdin:
    state, stats = line.rstrip("\n").split("\t", 1)
    writer.write(LoggerStatus(state=state, channel_stats_json=stats))
    print("written", flush=True)
)PY";

QStringList row(QTableWidget* table, int r) {
  QStringList cells;
  for (int c = 0; c < table->columnCount(); ++c) cells << (table->item(r, c) ? table->item(r, c)->text() : "<none>");
  return cells;
}

}  // namespace

// Only the first test starts a Python process; the others drive MonitorTab directly through its
// constructor, handle_update() and poll().
class DockLoggerStatusTest : public QObject {
  Q_OBJECT
  int domain_ = 0;

 private Q_SLOTS:
  void initTestCase() { domain_ = quorvel::dds::testing::claim_domain(); }

  void statusRecordsFillTheFourColumns() {
    // The domain id is passed as a string here and as a number in the other tests; the tab has to
    // take both.
    MonitorTab tab("status", Json{{"domain_id", std::to_string(domain_)}, {"refresh_rate", 20}});
    QVERIFY(tab.has_status_reader());
    QTableWidget* table = tab.table();
    QCOMPARE(table->columnCount(), 4);
    QCOMPARE(table->horizontalHeaderItem(3)->text(), QString("Rate (Hz)"));
    QCOMPARE(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);

    QProcess* logger = start_python_process(this, domain_, LOGGER);
    QVERIFY(logger->waitForReadyRead(30000));
    // The script's reply says nothing about the tab's reader, so after each call the test also
    // waits for an effect in the table or the log.
    auto publish = [&](const std::string& state, const std::string& stats) {
      logger->write(QByteArray::fromStdString(state + "\t" + stats + "\n"));
      QVERIFY(wait_for([&] { return logger->readAll().contains("written") || logger->waitForReadyRead(10); }));
    };
    LogView log;
    // "/b" has no samples_written and must show 0. Both rates are 0.0 on the first record, even
    // though "/a" already counts 100.
    publish("recording", R"([{"topic_id": "/a", "samples_written": 100}, {"topic_id": "/b"}])");
    QVERIFY(wait_for([&] { return table->rowCount() == 2; }));
    QCOMPARE(row(table, 0), (QStringList{"/a", "recording", "100", "0.0"}));
    QCOMPARE(row(table, 1), (QStringList{"/b", "recording", "0", "0.0"}));

    // The new list replaces the old one, so "/b" goes. The rate depends on timing, so only its
    // sign is checked.
    publish("recording", R"([{"topic_id": "/a", "samples_written": 1234567}])");
    QVERIFY(wait_for([&] { return table->rowCount() == 1; }));
    QCOMPARE(table->item(0, 2)->text(), QString("1,234,567"));
    QVERIFY(table->item(0, 3)->text().toDouble() > 0.0);

    // Bad JSON leaves the table as it was, so the log is the only sign that the record was
    // handled.
    publish("recording", "[{not json");
    QVERIFY(wait_for([&] { return log.text().find("MonitorTab[status]: poll failed: ") != std::string::npos; }));
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 2)->text(), QString("1,234,567"));

    // Mixed types are accepted: the number 7 becomes the text "7" and the string "12" a count. The
    // row count stays at 1, so the wait watches the state cell.
    publish("stopped", R"([{"topic_id": 7, "samples_written": "12"}])");
    QVERIFY(wait_for([&] { return table->item(0, 1) && table->item(0, 1)->text() == "stopped"; }));
    QCOMPARE(row(table, 0), (QStringList{"7", "stopped", "12", "0.0"}));
    // End of input ends the script's loop, so the process exits by itself.
    logger->closeWriteChannel();
    logger->waitForFinished(10000);
    tab.cleanup();
    QVERIFY(!tab.has_status_reader());
  }

  void updatesFillTheTableCellByCell() {
    MonitorTab tab("rows", Json{{"domain_id", domain_}});
    // The fifth cell has no column and is dropped. Values show in Python style: 3.0 keeps its
    // decimal, true is "True".
    tab.handle_update(Json{{"rows", Json::array({Json::array({"a", 3.0, true, nullptr, "ignored"}),
                                                 Json::array({1, 2, 3, 4})})}});
    QTableWidget* table = tab.table();
    QCOMPARE(row(table, 0), (QStringList{"a", "3.0", "True", "None"}));
    tab.handle_update(Json{{"rows", Json::array({Json::array({"b", 0.1})})}});
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(row(table, 0), (QStringList{"b", "0.1", "True", "None"}));  // a shorter row keeps the rest
    // An update without "rows" empties the table, while "rows" that is not an array throws.
    tab.handle_update(Json{{"action", "subscribe_dds"}});
    QCOMPARE(table->rowCount(), 0);
    QVERIFY_EXCEPTION_THROWN(tab.handle_update(Json{{"rows", "nope"}}), std::invalid_argument);
  }

  void theRefreshRateSetsThePollInterval() {
    // The interval is 1000 / rate in whole milliseconds: 3 gives 333, and 5000 gives 0.2, hence 0.
    // Zero and negative rates give 10000.
    const std::pair<Json, int> cases[] = {{2, 500}, {1, 1000}, {3, 333}, {10, 100}, {0.5, 2000},
                                          {0, 10000}, {-5, 10000}, {5000, 0}};
    for (const auto& [rate, interval] : cases) {
      MonitorTab tab("rate", Json{{"domain_id", domain_}, {"refresh_rate", rate}});
      QCOMPARE(tab.poll_interval_ms(), interval);
      tab.cleanup();
    }
    // With no refresh_rate the interval equals that of rate 2.
    MonitorTab plain("rate", Json{{"domain_id", domain_}});
    QCOMPARE(plain.poll_interval_ms(), 500);
    QVERIFY_EXCEPTION_THROWN(MonitorTab("bad", Json{{"refresh_rate", "fast"}}), std::invalid_argument);
    QVERIFY_EXCEPTION_THROWN(MonitorTab("bad", Json{{"domain_id", "three"}}), std::invalid_argument);
  }

  // A domain the DDS library refuses: logged, and the tab still takes rows.
  void aFailedReaderLeavesATabThatTakesUpdates() {
    // The log view must exist before the tab, since the failure is logged during construction.
    LogView log;
    MonitorTab tab("lost", Json{{"domain_id", 999}});
    QVERIFY(!tab.has_status_reader());
    QVERIFY(log.text().find("MonitorTab[lost]: DDS status reader init failed: ") != std::string::npos);
    tab.handle_update(Json{{"rows", Json::array({Json::array({"x"})})}});
    QCOMPARE(tab.table()->item(0, 0)->text(), QString("x"));
    // Polling without a reader must add no second log line.
    tab.poll();
    QCOMPARE(log.count("MonitorTab[lost]"), 1);
  }
};

QUORVEL_PLAIN_QTEST_MAIN(DockLoggerStatusTest)
#include "dock_logger_status_test.moc"
