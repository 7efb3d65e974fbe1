// The three widgets of a domain view fed directly: the statistics bar's
// texts, the detail panel's rows for topics, participants and live values,
// and the tree's items for a sequence of snapshots; each theme rule checked
// with "Dark" against the other spellings.

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>
#include <clocale>

#include "plain_qtest_main.h"
#include "locales.h"
#include "monitor_widgets/gruvesk.h"
#include "monitor_widgets/harnibel.h"
#include "monitor_widgets/sindrel.h"

using namespace quorvel::monitor;
using Json = nlohmann::ordered_json;

namespace {

// The em dash the detail panel shows in a row that has nothing to tell.
const QString DASH = QString::fromUtf8("\u2014");

// Reads the direct children only, in the order the tree holds them, so a comparison with its
// result checks order and absence of extras as well as the labels.
QStringList texts_under(QTreeWidgetItem* item) {
  QStringList texts;
  for (int i = 0; i < item->childCount(); ++i) texts << item->child(i)->text(0);
  return texts;
}

// Returns the first direct child with exactly this text, or null. Siblings may share a label, as
// the two "b" items under "a" do below. The result is often passed straight back in as the parent,
// so a missing step on the path is dereferenced as null.
QTreeWidgetItem* child(QTreeWidgetItem* item, const QString& text) {
  for (int i = 0; i < item->childCount(); ++i)
    if (item->child(i)->text(0) == text) return item->child(i);
  return nullptr;
}

// A local wall-clock time as nanoseconds since the epoch.
std::int64_t local_ns(int hour, int minute, int second, std::int64_t extra_ns) {
  // Today supplies the date and only the time of day is replaced, because the widgets print the
  // time alone.
  time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving applies. The flag left over from
  // the present moment could be wrong for the requested hour and shift the result.
  t.tm_isdst = -1;
  // Seconds are widened to 64 bits before the multiplication, since nanoseconds since the epoch do
  // not fit in 32.
  return std::int64_t(mktime(&t)) * 1000000000 + extra_ns;
}

}  // namespace

// Qt Test runs each slot once per row of its _data partner. Every slot builds its own widgets, so
// no row depends on what an earlier one left behind; only treeFollowsSnapshots carries state from
// step to step, within itself.
class MonitorWidgetsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void statisticsBarTexts_data() {
    QTest::addColumn<double>("throughput");
    QTest::addColumn<double>("uptime");
    QTest::addColumn<QString>("throughput_text");
    QTest::addColumn<QString>("uptime_text");
    QTest::newRow("zero") << 0.0 << 0.4 << "0 msg/s" << "00:00:00";
    // Throughput is rounded but uptime is cut: 2.5 goes to the even neighbour 2, while 59.99
    // seconds stay 59 and do not become a minute.
    QTest::newRow("rounds half to even") << 2.5 << 59.99 << "2 msg/s" << "00:00:59";
    // The unit is chosen from the raw value, before rounding: 999.7 is below 1000, so it prints as
    // "1000 msg/s" and not as "1.0k msg/s".
    QTest::newRow("just below a thousand") << 999.7 << 60.0 << "1000 msg/s" << "00:01:00";
    QTest::newRow("a thousand") << 1000.0 << 3599.9 << "1.0k msg/s" << "00:59:59";
    QTest::newRow("thousands") << 12345.0 << 3600.0 << "12.3k msg/s" << "01:00:00";
    // 1050 / 1000 is stored as a double slightly above 1.05, so one decimal gives 1.1, where an
    // exact tie would go to the even 1.0. The uptime is 25 * 3600 + 1 * 60 + 1 seconds and a
    // fraction: hours run past 24 without turning into days.
    QTest::newRow("the quotient above the tie") << 1050.0 << 90061.7 << "1.1k msg/s" << "25:01:01";
    // Thousands are the largest unit, and the hours field grows beyond two digits: 3600000 / 3600
    // = 1000.
    QTest::newRow("no larger unit") << 10000000.0 << 3600000.0 << "10000.0k msg/s" << "1000:00:00";
    // Negative input is shown as zero in both badges.
    QTest::newRow("impossible values") << -5.0 << -1.0 << "0 msg/s" << "00:00:00";
  }
  void statisticsBarTexts() {
    QFETCH(double, throughput);
    QFETCH(double, uptime);
    Harnibel bar(7, "Dark");
    QCOMPARE(bar.height(), 44);
    QCOMPARE(bar.title_text(), QString("Domain 7"));
    // A new bar already shows zeros, so it reads sensibly before the first snapshot arrives.
    QCOMPARE(bar.throughput_badge()->value_text(), QString("0 msg/s"));
    QCOMPARE(bar.uptime_badge()->value_text(), QString("00:00:00"));
    bar.update_stats(3, 2, throughput, uptime);
    QCOMPARE(bar.topics_badge()->value_text(), QString("3"));
    QCOMPARE(bar.participants_badge()->value_text(), QString("2"));
    // QTEST compares with the named column of the current row.
    QTEST(bar.throughput_badge()->value_text(), "throughput_text");
    QTEST(bar.uptime_badge()->value_text(), "uptime_text");
  }

  void themesAreDarkOnlyForExactlyDark_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("dark");
    QTest::newRow("Dark") << "Dark" << true;
    QTest::newRow("Light") << "Light" << false;
    QTest::newRow("dark") << "dark" << false;
    QTest::newRow("empty") << "" << false;
  }
  // The match is case-sensitive, and any other spelling, the empty one included, falls to the
  // light look.
  void themesAreDarkOnlyForExactlyDark() {
    QFETCH(QString, theme);
    QFETCH(bool, dark);
    Harnibel bar(0, theme);
    // The colour occurs in the dark sheet only, so one comparison checks its presence for "Dark"
    // and its absence for the rest.
    QCOMPARE(bar.styleSheet().contains("#232323"), dark);
    Gruvesk panel(theme);
    QCOMPARE(panel.channel()->value_style(), dark ? QString("color: #DDDDDD; font-size: 12px;")
                                                  : QString("color: #1E1E1E; font-size: 12px;"));
    Sindrel tree(theme);
    QCOMPARE(tree.styleSheet(), QString::fromStdString(dark ? TREE_DARK_STYLE : TREE_LIGHT_STYLE));
    // The comparison with the two constants would still pass if their contents were exchanged; a
    // piece of the actual text rules that out.
    QVERIFY(tree.styleSheet().contains(dark ? "background-color: #3A3A3A;" : "background-color: #00BCD422;"));
    QCOMPARE(tree.category_color(), QString(dark ? "#888888" : "#999999"));
    QCOMPARE(tree.topics_root()->foreground(0).color(), QColor(dark ? "#DCDCDC" : "#333333"));
  }

  void detailPanelTopicRows_data() {
    QTest::addColumn<QString>("info");
    QTest::addColumn<QStringList>("rows");  // channel, sensor, device, unit/range, rate, pub/sub
    // Without a descriptor each descriptive row is a dash, but missing counts read as zero.
    QTest::newRow("empty record") << "{}" << QStringList{DASH, DASH, DASH, DASH, DASH, "0  /  0"};
    QTest::newRow("full descriptor")
        << R"({"publishers": 2, "subscribers": 1, "descriptor": {"channel_name": "Temp", "name": "PT100",
              "device_type": "daq", "device_id": "7", "unit": "V", "range_min": -10.0, "range_max": 10.0,
              "sample_rate_hz": 100.0}})"
        << QStringList{"Temp", "PT100", "daq / 7", "V  [-10.0 .. 10.0]", "100.0 Hz", "2  /  1"};
    // An empty text that is present differs from a missing one: channel and sensor show it as it
    // is, and the device row keeps its separator after "daq". An empty unit, however, turns the
    // whole range row into a dash although both limits are there, and so does a rate of zero for
    // its own row.
    QTest::newRow("empty texts and zero rate")
        << R"({"publishers": 2, "subscribers": 0, "descriptor": {"channel_name": "", "name": "",
              "device_type": "daq", "device_id": "", "unit": "", "range_min": 0.0, "range_max": 1.0,
              "sample_rate_hz": 0.0}})"
        << QStringList{"", "", "daq / ", DASH, DASH, "2  /  0"};
    // The device row hangs on the type: the id "9" alone still gives a dash. Very small and very
    // large limits take the exponent form, so 1e16 reads "1e+16".
    QTest::newRow("no device type, small rate")
        << R"({"descriptor": {"device_id": "9", "unit": "A", "range_min": 1e-05, "range_max": 1e16,
              "sample_rate_hz": 2.5}})"
        << QStringList{DASH, DASH, DASH, "A  [1e-05 .. 1e+16]", "2.5 Hz", "0  /  0"};
  }
  void detailPanelTopicRows() {
    QFETCH(QString, info);
    QFETCH(QStringList, rows);
    Gruvesk panel("Dark");
    QCOMPARE(panel.title_text(), QString("Select a topic or participant"));
    // The panel itself is never shown, so isVisible would be false for every row; isVisibleTo asks
    // whether the row would appear along with its panel.
    QVERIFY(!panel.participant_uuid()->isVisibleTo(&panel));
    panel.show_topic("/a/b", Json::parse(info.toStdString()));
    QCOMPARE(panel.title_text(), QString("Topic: /a/b"));
    const QStringList shown{panel.channel()->value_text(),    panel.sensor()->value_text(),
                            panel.device()->value_text(),     panel.unit_range()->value_text(),
                            panel.sample_rate()->value_text(), panel.pub_sub()->value_text()};
    QCOMPARE(shown, rows);
    // Showing a topic fills in its record only; the value row waits for a sample.
    QCOMPARE(panel.value()->value_text(), DASH);
  }

  // The value column holds JSON text, so parsing decides whether a row tests a boolean, an
  // integer, a float or a string.
  void detailPanelLiveValues_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("quality");
    QTest::addColumn<QString>("value_text");
    QTest::addColumn<QString>("quality_text");
    QTest::addColumn<QString>("colour");
    // Floats keep six significant digits, hence 3.14159 here and 1.23457e+06 for 1234567.0 below.
    QTest::newRow("float good") << "3.14159265" << "GOOD" << "3.14159" << "Good" << "#4CAF50";
    QTest::newRow("true uncertain") << "true" << "UNCERTAIN" << "1" << "Uncertain" << "#FFC107";
    QTest::newRow("false bad") << "false" << "BAD" << "0" << "Bad" << "#F44336";
    QTest::newRow("integer offline") << "42" << "OFFLINE" << "42" << "Offline" << "#9E9E9E";
    // The label is capitalised whatever the input's case, but the colour needs the exact
    // upper-case word: "good" reads "Good" in the neutral grey.
    QTest::newRow("whole float") << "2.0" << "good" << "2" << "Good" << "#9E9E9E";
    QTest::newRow("large float") << "1234567.0" << "" << "1.23457e+06" << DASH << "#9E9E9E";
    // Strings appear without their JSON quotes, and a quality with no colour of its own gets the
    // grey.
    QTest::newRow("text") << "\"on\"" << "STALE" << "on" << "Stale" << "#9E9E9E";
  }
  void detailPanelLiveValues() {
    QFETCH(QString, value);
    QFETCH(QString, quality);
    Gruvesk panel("Dark");
    // 512.999 milliseconds: rounding would show .513, so the expected .512 proves that the
    // fraction is cut.
    const std::int64_t stamp = local_ns(14, 3, 27, 512'999'000);
    panel.update_live_value("/a", Json::parse(value.toStdString()), stamp, quality.toStdString());
    QCOMPARE(panel.value()->value_text(), DASH);  // no topic shown yet
    // An empty record is enough to select the topic, because samples are matched by its path.
    panel.show_topic("/a", Json::object());
    // A sample of a topic other than the one on display must leave the row alone.
    panel.update_live_value("/b", 1.0, stamp, "GOOD");
    QCOMPARE(panel.value()->value_text(), DASH);
    panel.update_live_value("/a", Json::parse(value.toStdString()), stamp, quality.toStdString());
    QFETCH(QString, value_text);
    QCOMPARE(panel.value()->value_text(), value_text + "  @14:03:27.512");
    QFETCH(QString, quality_text);
    // The dot precedes the text even when the quality is a dash.
    QCOMPARE(panel.quality()->value_text(), QString::fromUtf8("\u25CF ") + quality_text);
    QFETCH(QString, colour);
    QCOMPARE(panel.quality()->value_style(), "color: " + colour + "; font-size: 12px;");
    // A participant shown: samples of the topic are ignored.
    panel.show_participant("k1", Json{{"pub_topics", {"/a", "/b"}}});
    panel.update_live_value("/a", 9.0, stamp, "GOOD");
    // The value row is hidden by now but keeps its last text, which shows that the 9.0 was dropped
    // and not written out of sight.
    QCOMPARE(panel.value()->value_text(), value_text + "  @14:03:27.512");
    QCOMPARE(panel.title_text(), QString("Participant"));
    QCOMPARE(panel.participant_uuid()->value_text(), QString("k1"));
    QCOMPARE(panel.participant_pub()->value_text(), QString("/a, /b"));
    // The record has no "sub_topics", and a missing list reads as a dash.
    QCOMPARE(panel.participant_sub()->value_text(), DASH);
    QVERIFY(!panel.channel()->isVisibleTo(&panel));
    QVERIFY(panel.participant_pub()->isVisibleTo(&panel));
  }

  // The user's locale writes a decimal comma (the toolkit sets it at
  // start-up): the widgets show numbers with a point, as Python writes them.
  void numbersShowAPointUnderADecimalCommaLocale() {
    // The folder is deleted when this object is destroyed, so it stays in scope for the whole
    // slot.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(quorvel::testing::use_locale("de_DE.UTF-8", folder.path().toStdString()));
    Harnibel bar(0, "Dark");
    bar.update_stats(1, 1, 12345.0, 1.0);
    Gruvesk panel("Dark");
    panel.show_topic("/a", Json::parse(R"({"descriptor": {"unit": "V", "range_min": -1.5, "range_max": 2.5,
                                                          "sample_rate_hz": 0.5}})"));
    panel.update_live_value("/a", 1.5, local_ns(14, 3, 27, 0), "GOOD");
    // The texts are collected first and compared only after the locale is reset: a failing
    // QCOMPARE returns from the slot at once and would leave the decimal comma in force for the
    // slots that follow.
    const QStringList shown{bar.throughput_badge()->value_text(), panel.unit_range()->value_text(),
                            panel.sample_rate()->value_text(), panel.value()->value_text()};
    std::setlocale(LC_ALL, "C");
    QCOMPARE(shown, (QStringList{"12.3k msg/s", "V  [-1.5 .. 2.5]", "0.5 Hz", "1.5  @14:03:27.000"}));
  }

  void timeOfDayCutsTheMilliseconds() {
    // Milliseconds are padded to three digits, so 7 becomes 007.
    QCOMPARE(Gruvesk::format_time(local_ns(9, 5, 3, 7'000'000)), QString("09:05:03.007"));
    // 999.9 milliseconds stay .999; rounding up would have to carry into the seconds.
    QCOMPARE(Gruvesk::format_time(local_ns(9, 5, 3, 999'900'000)), QString("09:05:03.999"));
    QCOMPARE(Gruvesk::format_time(local_ns(9, 5, 3, 0)), QString("09:05:03.000"));
  }

  // One tree through a sequence of snapshots.
  void treeFollowsSnapshots() {
    Sindrel tree("Dark");
    QCOMPARE(tree.topLevelItemCount(), 2);
    QCOMPARE(tree.topics_root()->text(0), QString("Topics"));
    QVERIFY(tree.topics_root()->font(0).bold() && tree.topics_root()->isExpanded());
    QStringList topics_selected, participants_selected;
    connect(&tree, &Sindrel::topic_selected, [&](const QString& t) { topics_selected << t; });
    connect(&tree, &Sindrel::participant_selected, [&](const QString& k) { participants_selected << k; });

    // ordered_json keeps the keys in the order written here, and the expected child lists below
    // rely on it. The participants each take a different path through naming and grouping: a
    // shared prefix, a single subscription, no topics, a name that begins with "P-", and a single
    // published topic.
    const Json first = Json::parse(R"({
      "topics": {"/sensors/imu/accel": {}, "/sensors/imu/gyro": {"descriptor": {"channel_name": ""}},
                 "/status": {"descriptor": {"channel_name": "Status"}}, "/": {}, "/a/b": {}, "/a/b/c": {}},
      "participants": {
        "imu-key": {"pub_topics": ["/sensors/imu/accel", "/sensors/imu/gyro"], "sub_topics": ["/cmd/x"]},
        "cmd-key": {"sub_topics": ["/cmd/vel"]},
        "0123456789abcdef": {},
        "px-key": {"pub_topics": ["/P-x/y"]},
        "move-key": {"pub_topics": ["/a/x"]}}})");
    tree.update_data(first);
    // The number counts topics, not the items directly below: six topics sit under four children.
    QCOMPARE(tree.topics_root()->text(0), QString("Topics (6)"));
    // Labels are the last segments, channel names or not.
    QCOMPARE(texts_under(tree.topics_root()), (QStringList{"sensors", "status", "/", "a"}));
    QTreeWidgetItem* imu = child(child(tree.topics_root(), "sensors"), "imu");
    QCOMPARE(texts_under(imu), (QStringList{"accel", "gyro"}));
    // Path nodes, which stand for no topic themselves, are drawn in the category colour.
    QCOMPARE(imu->foreground(0).color(), QColor("#888888"));
    QCOMPARE(tree.topic_item("/status")->toolTip(0), QString("/status"));
    // "/a/b" is a topic and also the path to "/a/b/c", so it appears twice: once as a leaf and
    // once as a node.
    QCOMPARE(texts_under(child(tree.topics_root(), "a")), (QStringList{"b", "b"}));  // leaf and path node

    QCOMPARE(tree.participants_root()->text(0), QString("Participants (5)"));
    // The first segment of a derived name becomes the group, labelled with its number of members.
    // Names that begin with "P-" stay whole at the top level, even "P-x/y" with its slash.
    QCOMPARE(texts_under(tree.participants_root()),
             (QStringList{"sensors (1)", "cmd (1)", "P-01234567...", "P-x/y (pub)", "a (1)"}));
    QTreeWidgetItem* leaf = tree.participant_item("imu-key");
    // The name is "sensors/imu (2 pub)"; the leaf drops the part its group already shows, and the
    // tooltip keeps all of it together with the key.
    QCOMPARE(leaf->text(0), QString("imu (2 pub)"));
    QCOMPARE(leaf->toolTip(0), QString("sensors/imu (2 pub)\nUUID: imu-key"));
    QCOMPARE(tree.participant_item("cmd-key")->text(0), QString("vel (sub)"));

    // Selection: leaves emit their key, other items nothing.
    tree.setCurrentItem(tree.topic_item("/sensors/imu/gyro"));
    // A path node becomes current without a signal, and so does the root below; the two lists
    // therefore hold one entry each.
    tree.setCurrentItem(imu);
    tree.setCurrentItem(leaf);
    tree.setCurrentItem(tree.participants_root());
    QCOMPARE(topics_selected, QStringList{"/sensors/imu/gyro"});
    QCOMPARE(participants_selected, QStringList{"imu-key"});

    // Later: a descriptor does not relabel a shown topic nor name a new
    // one, topics that left go (with the path nodes they leave empty), and
    // so do participants that left (with the groups they leave empty);
    // changed names re-place their participant.
    const Json second = Json::parse(R"({
      "topics": {"/sensors/imu/accel": {"descriptor": {"channel_name": "Accel X"}}, "/new": {"descriptor":
                 {"channel_name": "Fresh"}}},
      "participants": {
        "imu-key": {"pub_topics": ["/sensors/gps/fix", "/sensors/imu/accel", "/sensors/imu/gyro"]},
        "move-key": {"pub_topics": ["/b/y"]}}})");
    // The same tree is updated in place. The topics of "imu-key" now share only "sensors", and
    // "move-key" goes from "a" to "b", so both must find a new place.
    tree.update_data(second);
    QCOMPARE(tree.topic_item("/sensors/imu/accel")->text(0), QString("accel"));
    QCOMPARE(tree.topic_item("/new")->text(0), QString("new"));
    QCOMPARE(tree.topics_root()->text(0), QString("Topics (2)"));
    QCOMPARE(texts_under(tree.topics_root()), (QStringList{"sensors", "new"}));
    QCOMPARE(texts_under(child(child(tree.topics_root(), "sensors"), "imu")), QStringList{"accel"});
    // Lookup gives null for a topic that has left, so no pointer to a removed item is handed out.
    QVERIFY(!tree.topic_item("/sensors/imu/gyro") && !tree.topic_item("/a/b/c"));
    QCOMPARE(tree.participants_root()->text(0), QString("Participants (2)"));
    QCOMPARE(tree.participant_item("imu-key")->text(0), QString("sensors (3 pub)"));
    // With a name of one segment nothing is left after the group, so the leaf repeats that
    // segment.
    QCOMPARE(texts_under(child(tree.participants_root(), "sensors (1)")), QStringList{"sensors (3 pub)"});
    QCOMPARE(texts_under(tree.participants_root()), (QStringList{"sensors (1)", "b (1)"}));
    QCOMPARE(tree.participant_item("move-key")->text(0), QString("y (pub)"));
    QVERIFY(!tree.participant_item("cmd-key"));

    // Keys missing altogether are empty: no topic and no participant is there.
    tree.update_data(Json::object());
    QCOMPARE(tree.topics_root()->text(0), QString("Topics (0)"));
    // The path nodes must be gone too, not just the count reset.
    QCOMPARE(tree.topics_root()->childCount(), 0);
    QCOMPARE(tree.participants_root()->text(0), QString("Participants (0)"));
  }

  void participantNames_data() {
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("name");
    QTest::newRow("common prefix") << R"({"pub_topics": ["/sensors/imu/accel", "/sensors/imu/gyro"]})"
                                   << "sensors/imu (2 pub)";
    QTest::newRow("one topic") << R"({"pub_topics": ["/sensors/imu/accel"]})" << "sensors/imu/accel (pub)";
    // Where the topics share no leading segment, the first segment of the first topic stands in:
    // "/a/x" gives "a".
    QTest::newRow("no common prefix") << R"({"pub_topics": ["/a/x", "/b/y"]})" << "a (2 pub)";
    // An empty publisher list counts as none, and the subscriptions supply the name.
    QTest::newRow("subscriber") << R"({"pub_topics": [], "sub_topics": ["/cmd/vel"]})" << "cmd/vel (sub)";
    QTest::newRow("nothing") << "{}" << "P-01234567...";
    // A string where a list belongs is treated as no topics, so the name falls back to the first
    // eight characters of the key.
    QTest::newRow("lists of other things") << R"({"pub_topics": "oops"})" << "P-01234567...";
    // The "self" mark outranks the topics, which would otherwise yield a name from "ctrl".
    QTest::newRow("the monitor itself") << R"({"sub_topics": ["/ctrl/a", "/ctrl/b"], "self": true})"
                                        << "Domain Monitor";
  }
  void participantNames() {
    QFETCH(QString, info);
    // The name depends on the key and the record alone, so no tree is built here.
    QTEST(QString::fromStdString(Sindrel::derive_participant_name("0123456789abcdef", Json::parse(info.toStdString()))),
          "name");
  }
};

QUORVEL_PLAIN_QTEST_MAIN(MonitorWidgetsTest)
#include "monitor_widgets_test.moc"
