// The run console of the assembled editor (editor_fixture.h) whatever shape
// a graph's output takes (tests/fixtures/output_shapes.py, started by Call
// Program and left printing while a Delay holds the graph): the user clicks
// Run, lets it print, clicks the console's Stop. Meanwhile the editor's
// memory stays level; the console then holds the newest output within its
// bounds and says what it left out, and memory falls back. A run after a
// line without end starts on a line of its own.

#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <map>
#include <memory>

#include "../run_layout_support.h"
#include "editor_fixture.h"
#include "qt_test_main.h"
#include "resident_memory.h"
#include "services/execution_manager.h"
#include "ui/run/console_view.h"
#include "ui/run/execution_window.h"
#include "ui/shell/top_app_menu.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;
using quorvel::testing::resident_mb;

namespace {

// What the editor may grow by while a graph prints (after the first output
// settled), and what it may keep after the run over its size before it:
// the console's and the kept log's bounds and what Qt settles at, far
// below the hundreds of MB a second an unbounded line took.
constexpr double LEVEL_MB = 50;
constexpr double KEPT_MB = 80;

QString fixture_path() {
  const char* source = std::getenv("QUORVEL_SOURCE_DIR");
  return QString::fromUtf8(source ? source : ".") + "/tests/fixtures/output_shapes.py";
}

// What "no_line_ends" prints before `number`: "0 1 ... " up to it.
qint64 bytes_before(qint64 number) {
  qint64 total = 0, low = 0, high = 10;
  int width = 1;
  while (number > high) {
    total += (high - low) * (width + 1);
    low = high;
    high *= 10;
    ++width;
  }
  return total + (number - low) * (width + 1);
}

// The numbers of the lines that are numbers only, with the colour of each.
struct NumberLines {
  QList<qint64> numbers;
  QList<QRgb> colours;
};

}  // namespace

class EditorRunOutputTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir tmp_;
  RunLayout layout_;
  std::unique_ptr<Editor> editor_;

  MainWindow& window() const { return editor_->window(); }
  ExecutionManager& runs() const { return *window().execution_manager(); }
  ExecutionConsoleWindow& console() const { return *window().execution_window(); }
  ConsoleView& view() const { return *console().text_area; }

  // Begin -> Call Program (the fixture printing `shape`, not waited for) ->
  // Delay 600 s.
  void build_printing_graph(const QString& shape) {
    auto call = editor_->place("default.process.burnesval", {300, 0});
    auto delay = editor_->place("default.timing.delay", {600, 0});
    {
      py::gil_scoped_acquire gil;
      set_value(call, "Program", py::str("/usr/bin/python3"));
      set_value(call, "Arguments", py::str(("'" + fixture_path() + "' " + shape).toStdString()));
      set_value(call, "Wait", py::bool_(false));
      set_value(delay, "Duration", py::float_(600.0));
    }
    wire(editor_->begin()->get_main_exit_port(), call->get_main_entry_port());
    wire(call->get_main_exit_port(), delay->get_main_entry_port());
  }
  void compile() {
    QTest::mouseClick(window().menu_bar()->compile_action_btn(), Qt::LeftButton);
    QVERIFY(testing::wait_until([&] { return !runs().is_compiling() && runs().has_execution_context(); }));
  }
  void click_run() {
    QVERIFY(testing::click_starts_a_run(
        runs(), [&] { QTest::mouseClick(window().menu_bar()->execute_action_btn(), Qt::LeftButton); }, 20000));
  }
  void wait_for_the_run_to_end() {
    QVERIFY(testing::wait_until([&] { return !runs().is_executing() && runs().wait_for_completion(0); }));
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  void click_stop() {
    QVERIFY(console().stop_btn->isEnabled());
    QTest::mouseClick(console().stop_btn, Qt::LeftButton);
    wait_for_the_run_to_end();
  }
  // Events for `ms`, the largest resident size seen meanwhile.
  double peak_over(int ms) {
    double peak = resident_mb();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
      testing::wait_until([&] { return false; }, 250);
      peak = std::max(peak, resident_mb());
    }
    return peak;
  }
  NumberLines number_lines() {
    view().refresh();
    static const QRegularExpression number(QStringLiteral("^\\d+$"));
    NumberLines found;
    for (int index = 0; index < view().line_count(); ++index) {
      const QString text = view().line_text(index);
      if (!number.match(text).hasMatch()) continue;
      found.numbers << text.toLongLong();
      found.colours << view().colour_at(index, 0).rgba();
    }
    return found;
  }
  // The numbers count up by one, from the first kept to the newest.
  static bool consecutive(const QList<qint64>& numbers) {
    for (qsizetype k = 1; k < numbers.size(); ++k)
      if (numbers[k] != numbers[k - 1] + 1) return false;
    return !numbers.isEmpty();
  }
  // The kept line that starts with a cut mark, without it, and the count
  // the mark gives.
  std::pair<QString, qint64> cut_line() {
    view().refresh();
    static const QRegularExpression mark(QStringLiteral("^\\[(\\d+) earlier characters of this line dropped\\]"));
    for (int index = 0; index < view().line_count(); ++index) {
      const QString text = view().line_text(index);
      const auto match = mark.match(text);
      if (match.hasMatch()) return {text.mid(match.capturedLength()), match.captured(1).toLongLong()};
    }
    return {QString(), -1};
  }

  void check_kept_output(const QString& shape) {
    if (shape == "lines" || shape == "carriage_return") {
      // The newest lines, whole, after the note of those dropped.
      const NumberLines kept = number_lines();
      QVERIFY2(consecutive(kept.numbers), qPrintable(view().line_text(view().line_count() - 3)));
      QVERIFY(kept.numbers.size() > 1000);
      QVERIFY(view().dropped_lines() >= kept.numbers.first());
      QVERIFY(view().dropped_lines() <= kept.numbers.first() + 20);
      QCOMPARE(view().line_text(0), QString("[%1 earlier lines dropped]").arg(view().dropped_lines()));
    } else if (shape == "no_line_ends") {
      // One line, cut: its newest characters after a mark counting exactly
      // those that went before.
      const auto [text, left_out] = cut_line();
      QVERIFY2(left_out > 0, qPrintable(view().line_text(0).left(200)));
      QVERIFY(text.endsWith(' '));
      const QStringList words = text.trimmed().split(' ');
      const qint64 newest = words.last().toLongLong();
      QCOMPARE(left_out + text.size(), bytes_before(newest + 1));
      QVERIFY(text.size() <= view().history_chars());
      QVERIFY(text.size() > view().history_chars() - 200);
    } else if (shape == "nine_mb_line") {
      const auto [text, left_out] = cut_line();
      QCOMPARE(left_out + text.size(), qsizetype(9000000));
      QVERIFY(text.endsWith("0112499701124998" "01124999"));
      QString line;
      line.reserve(9000000);
      for (int number = 0; number < 1125000; ++number) line += QString::number(number).rightJustified(8, '0');
      QVERIFY(line.endsWith(text));
    } else if (shape == "both_streams") {
      // Each stream's lines count up by themselves, in a colour of their
      // own (the error stream's).
      const NumberLines kept = number_lines();
      std::map<QRgb, QList<qint64>> by_colour;
      for (qsizetype k = 0; k < kept.numbers.size(); ++k) by_colour[kept.colours[k]] << kept.numbers[k];
      QCOMPARE(by_colour.size(), size_t(2));
      for (const auto& [colour, numbers] : by_colour) {
        QVERIFY(consecutive(numbers));
        QVERIFY(numbers.size() > 1000);
      }
      QVERIFY(view().dropped_lines() > 0);
    } else {  // binary: bounded, said so, and nothing else to check
      QVERIFY(view().dropped_lines() > 0);
    }
    QVERIFY(view().kept_chars() <= view().history_chars());
    QVERIFY(view().line_count() <= view().history_limit() + 2);
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(tmp_.isValid());
    testing::init_test_layout(layout_, tmp_.path().toStdString());
    QCOMPARE(testing::make_test_venv(layout_), 0);
    QVERIFY(QFileInfo(fixture_path()).isFile());
  }

  void init() {
    editor_ = std::make_unique<Editor>();
    QVERIFY(editor_->exposed());
    runs().set_layout(layout_);
  }

  void cleanup() {
    runs().stop_execution();
    runs().wait_for_completion(60);
    editor_.reset();
  }

  void each_shape_stays_bounded_and_keeps_its_newest_output_data() {
    QTest::addColumn<QString>("shape");
    QTest::addColumn<int>("sample_ms");  // how long memory is watched
    QTest::newRow("lines at full speed") << "lines" << 20000;
    QTest::newRow("no line ends at all") << "no_line_ends" << 20000;
    QTest::newRow("a carriage return per update") << "carriage_return" << 3000;
    QTest::newRow("one line of 9 MB") << "nine_mb_line" << 3000;
    QTest::newRow("binary bytes") << "binary" << 20000;
    QTest::newRow("both streams at once") << "both_streams" << 3000;
  }
  void each_shape_stays_bounded_and_keeps_its_newest_output() {
    QFETCH(QString, shape);
    QFETCH(int, sample_ms);
    build_printing_graph(shape);
    compile();
    const double idle = resident_mb();
    click_run();
    QVERIFY(testing::wait_until([&] { return view().kept_chars() > 100000; }, 60000));
    // What Qt and the console settle at with the first output.
    const double settled = peak_over(2000);
    const double peak = peak_over(sample_ms);
    // What the row checks is there: the line cut, the 9 MB line ended.
    if (shape == "no_line_ends") QVERIFY(testing::wait_until([&] { return view().cut_chars() > 0; }, 120000));
    if (shape == "nine_mb_line")
      QVERIFY(testing::wait_until([&] { return cut_line().first.endsWith("01124999"); }, 120000));
    QVERIFY2(runs().is_executing(), "the graph ended by itself");
    click_stop();
    QTRY_COMPARE(console().status_label->text(), QString("Stopped"));
    const double after = peak_over(1000);
    qInfo("%s: resident %.0f MB idle, %.0f settled, %.0f peak, %.0f after Stop", qPrintable(shape), idle, settled,
          peak, after);
    check_kept_output(shape);
    QVERIFY2(peak - settled < LEVEL_MB, qPrintable(QString("%1 -> %2 MB").arg(settled).arg(peak)));
    QVERIFY2(after - idle < KEPT_MB, qPrintable(QString("%1 -> %2 MB").arg(idle).arg(after)));
  }

  // Stopped while its line had no end: the console ends that line, and the
  // next run's output starts on a line of its own.
  void a_run_after_a_line_without_end_starts_on_a_line_of_its_own() {
    build_printing_graph("no_line_ends");
    compile();
    click_run();
    // Until the line is longer than the console keeps.
    QVERIFY(testing::wait_until([&] { return view().cut_chars() > 0; }, 60000));
    click_stop();
    const int stopped_at = view().line_count();
    QVERIFY(cut_line().second > 0);

    for (const auto& node : editor_->graph().get_all_nodes())
      if (node != editor_->begin()) editor_->graph().remove_node(node->id_in_grid);
    auto printer = editor_->place("default.debug.print", {300, 0});
    {
      py::gil_scoped_acquire gil;
      set_value(printer, "ToPrint", py::str("after"));
    }
    wire(editor_->begin()->get_main_exit_port(), printer->get_main_entry_port());
    compile();
    click_run();
    wait_for_the_run_to_end();
    view().refresh();
    QStringList later;
    for (int index = stopped_at - 1; index < view().line_count(); ++index) later << view().line_text(index);
    QVERIFY2(later.contains("Print node : after"), qPrintable(later.join(" | ")));
    QVERIFY(later.contains("[SUCCESS] Execution finished with code 0"));
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorRunOutputTest)
#include "editor_run_output_test.moc"
