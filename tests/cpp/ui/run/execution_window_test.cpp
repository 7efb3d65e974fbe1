#include "ui/run/execution_window.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "foundation/data_manager.h"
#include "ui/run/console_view.h"
#include "test_support.h"

namespace quorvel::ui {
namespace {

using testing::TempDir;
using testing::write_text;

// The console over a theme file of the test's own.
class ExecutionWindowTest : public ::testing::Test {
 protected:
  void use_theme(const std::string& json) {
    write_text(dir.path() / "theme.json", json);
    DataManager::set_data_files_for_testing({{"theme", dir.path() / "theme.json"}});
  }
  void TearDown() override { DataManager::restore_data_files(); }

  // The colour of the last character shown.
  static QString last_colour(const ExecutionConsoleWindow& w) {
    for (int line = w.text_area->line_count() - 1; line >= 0; --line) {
      const QString text = w.text_area->line_text(line);
      if (!text.isEmpty()) return w.text_area->colour_at(line, int(text.size()) - 1).name();
    }
    return {};
  }

  TempDir dir;
};

TEST_F(ExecutionWindowTest, DefaultsWithoutASection) {
  use_theme("{}");
  ExecutionConsoleWindow w;
  EXPECT_EQ(w.windowTitle(), "Execution Console");
  // A dialog of its parent, so the window system keeps it above the main window.
  EXPECT_EQ(w.windowFlags(), Qt::Dialog | Qt::FramelessWindowHint);
  EXPECT_EQ(w.size(), QSize(850, 600));
  EXPECT_EQ(w.status_label->text(), "Ready");
  EXPECT_TRUE(w.stop_btn->isEnabled());
  auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(w.container->graphicsEffect());
  ASSERT_TRUE(shadow);
  EXPECT_EQ(shadow->blurRadius(), 20);
  EXPECT_EQ(shadow->offset(), QPointF(0, 8));
  // Half-transparent black, as the theme's "rgba(0, 0, 0, 0.5)" says (read
  // as a colour name it was no colour at all).
  EXPECT_EQ(shadow->color().rgb(), QColor(Qt::black).rgb());
  EXPECT_NEAR(shadow->color().alphaF(), 0.5, 0.01);
  EXPECT_EQ(w.container->styleSheet(),
            "QFrame#container { background-color: #0f0f13; border: 1px solid #3f3f46; border-radius: 12px; }");
  EXPECT_TRUE(w.text_area->styleSheet().contains("color: #e0e0e0;"));
  EXPECT_TRUE(w.text_area->styleSheet().contains("font-family: Consolas, Monospace; font-size: 13px; padding: 10px;"));
  EXPECT_TRUE(w.stop_btn->styleSheet().contains("color: #ef4444;"));
}

TEST_F(ExecutionWindowTest, SectionValuesReachTheSheets) {
  use_theme(R"({"components": {"execution_console": {"border_radius": "4px", "header_bg": "#202020"}}})");
  ExecutionConsoleWindow w;
  EXPECT_TRUE(w.container->styleSheet().contains("border-radius: 4px;"));
  EXPECT_TRUE(w.header_frame->styleSheet().contains("background-color: #202020;"));
  EXPECT_TRUE(w.header_frame->styleSheet().contains("border-top-left-radius: 4px;"));
  EXPECT_TRUE(w.footer_frame->styleSheet().contains("background-color: #202020;"));
  EXPECT_TRUE(w.footer_frame->styleSheet().contains("border-bottom-right-radius: 4px;"));
}

TEST_F(ExecutionWindowTest, OutputColoursByStreamAndKeyword) {
  use_theme("{}");
  ExecutionConsoleWindow w;
  struct Case {
    const char* text;
    const char* stream;
    const char* colour;
  };
  const Case cases[] = {
      {"SUCCESS WARNING fine\n", "stderr", "#ef4444"},
      {"SUCCESS and WARNING\n", "stdout", "#eab308"},
      {"SUBERRORS and WARNING\n", "stdout", "#ef4444"},
      {"build FAILED\n", "stdout", "#ef4444"},
      {"success warning error\n", "stdout", "#e0e0e0"},
      {"\n\n[SUCCESS] Execution finished with code 0\n", "stdout", "#22c55e"},
      {"\n\n[ERROR] Execution failed with code -9\n", "stderr", "#ef4444"},
      // A stop is told on the error stream, and is no error.
      {"\n\n[STOPPED] Execution stopped by the user\n", "stderr", "#fb923c"},
      {"[STOPPED] Execution stopped by the caller\n", "stdout", "#fb923c"},
      {"a graph's own line [STOPPED] inside\n", "stderr", "#ef4444"},
  };
  for (const auto& c : cases) {
    w.append_text(c.text, c.stream);
    EXPECT_EQ(last_colour(w), c.colour) << c.text;
  }
}

TEST_F(ExecutionWindowTest, EachLineOfAPieceTakesItsOwnColour) {
  use_theme("{}");
  ExecutionConsoleWindow w;
  w.append_text("plain\nan ERROR here\nWARNING\nall SUCCESS\nplain again\n", "stdout");
  const QStringList expected{"#e0e0e0", "#ef4444", "#eab308", "#22c55e", "#e0e0e0"};
  for (int line = 0; line < expected.size(); ++line)
    EXPECT_EQ(w.text_area->colour_at(line, 0).name(), expected[line]) << w.text_area->line_text(line).toStdString();
  w.append_text("one\ntwo\n", "stderr");
  EXPECT_EQ(w.text_area->colour_at(5, 0).name(), "#ef4444");
  EXPECT_EQ(w.text_area->colour_at(6, 0).name(), "#ef4444");
  EXPECT_EQ(w.text_area->toPlainText(), "plain\nan ERROR here\nWARNING\nall SUCCESS\nplain again\none\ntwo\n");
}

TEST_F(ExecutionWindowTest, HistoryKeepsTheLastLinesAndSaysHowManyWentBefore) {
  use_theme("{}");
  ExecutionConsoleWindow w;
  EXPECT_EQ(w.history_limit(), 100000);
  w.set_history_limit(5);
  QString batch;
  for (int i = 0; i < 9; ++i) batch += QString("line %1\n").arg(i);
  w.append_text(batch);  // one piece of nine lines
  w.append_text("line 9\n");
  w.append_text("line 10\nline 11");  // the last one still being written
  EXPECT_EQ(w.dropped_lines(), 7);
  EXPECT_EQ(w.text_area->toPlainText(), "[7 earlier lines dropped]\nline 7\nline 8\nline 9\nline 10\nline 11");
  w.append_text(" ends\n");
  EXPECT_EQ(w.text_area->toPlainText(),
            "[7 earlier lines dropped]\nline 7\nline 8\nline 9\nline 10\nline 11 ends\n");
  w.append_text("line 12\n");
  EXPECT_EQ(w.text_area->line_text(0), "[8 earlier lines dropped]");
  EXPECT_EQ(w.text_area->line_text(1), "line 8");
  // A clear starts the count afresh.
  w.clear_console();
  EXPECT_EQ(w.dropped_lines(), 0);
  EXPECT_EQ(w.text_area->toPlainText(), "");
  w.append_text("fresh\n");
  EXPECT_EQ(w.text_area->toPlainText(), "fresh\n");
}

// The characters kept are bounded too: whole lines go first, and a line
// longer than the bound (or one that never ends) keeps its newest
// characters after a mark of how many went before.
TEST_F(ExecutionWindowTest, CharactersKeptAreBoundedAndALongLineIsKeptCut) {
  use_theme("{}");
  ExecutionConsoleWindow w;
  ConsoleView& view = *w.text_area;
  EXPECT_EQ(view.history_chars(), ConsoleView::DEFAULT_HISTORY_CHARS);
  view.set_history_chars(10);
  w.append_text("abc\ndefgh\n");
  EXPECT_EQ(view.toPlainText(), "abc\ndefgh\n");
  w.append_text("ijklmnopqrstuvwxyz");  // no line end
  EXPECT_EQ(view.toPlainText(), "[2 earlier lines dropped]\n[8 earlier characters of this line dropped]qrstuvwxyz");
  EXPECT_EQ(view.cut_chars(), 8);
  // The mark is drawn in the placeholder colour, the text in its own.
  EXPECT_EQ(view.colour_at(1, 0), view.palette().color(QPalette::PlaceholderText));
  EXPECT_EQ(view.colour_at(1, int(view.line_text(1).size()) - 1).name(), "#e0e0e0");
  w.append_text("!\nnext\n", "stderr");
  EXPECT_EQ(view.toPlainText(),
            "[2 earlier lines dropped]\n[13 earlier characters of this line dropped]vwxyz!\nnext\n");
  EXPECT_EQ(view.colour_at(1, int(view.line_text(1).size()) - 1).name(), "#ef4444");
  EXPECT_LE(view.kept_chars(), 10);
  // A short line goes whole rather than in part; the cut line with it.
  w.append_text("0123456\n");
  EXPECT_EQ(view.toPlainText(), "[4 earlier lines dropped]\n0123456\n");
  EXPECT_EQ(view.cut_chars(), 0);
  w.clear_console();
  EXPECT_EQ(view.cut_chars(), 0);
  EXPECT_EQ(view.toPlainText(), "");
}

// One line of 9 MB comes in pieces: the console keeps its newest
// characters within the bound and says how many went before.
TEST_F(ExecutionWindowTest, ANineMegabyteLineKeepsItsNewestCharacters) {
  use_theme("{}");
  ExecutionConsoleWindow w;
  ConsoleView& view = *w.text_area;
  QString line;
  for (int k = 0; line.size() < 9000000; ++k) line += QString::number(k) + QLatin1Char(' ');
  for (qsizetype at = 0; at < line.size(); at += 65536) w.append_text(line.mid(at, 65536));
  w.append_text("\n\n[ERROR] Execution failed with code -9\n", "stderr");
  EXPECT_LE(view.kept_chars(), view.history_chars());
  const QString shown = view.line_text(0);
  const QString mark = QString("[%1 earlier characters of this line dropped]").arg(view.cut_chars());
  ASSERT_TRUE(shown.startsWith(mark)) << shown.left(80).toStdString();
  EXPECT_EQ(view.cut_chars() + shown.size() - mark.size(), line.size());
  EXPECT_TRUE(line.endsWith(shown.mid(mark.size())));
  EXPECT_GT(shown.size() - mark.size(), view.history_chars() - 100);
  EXPECT_EQ(view.line_text(view.line_count() - 2), "[ERROR] Execution failed with code -9");
}

// What the console keeps does not depend on how the text came: a piece
// of many slices at once, or the same text in small pieces, gives the same
// lines, marks and colours; and the buffer stays near the bound however
// much comes at once.
TEST_F(ExecutionWindowTest, TextKeptTheSameWhetherItComesAtOnceOrInPieces) {
  use_theme("{}");
  struct Case {
    const char* shape;
    QString text;
    qsizetype bound;
  };
  const qsizetype slice = ConsoleView::SLICE_CHARS;
  QString lines;
  for (int k = 0; lines.size() < 5 * slice; ++k) lines += QString("line %1 ").arg(k).repeated(k % 7 + 1) + '\n';
  QString pairs;  // characters beyond the first plane, a slice's end among them
  while (pairs.size() < 3 * slice + 1) pairs += QString::fromUtf8("\xf0\x9f\x98\x80a");
  const std::vector<Case> cases{
      {"one line, no end, far past the bound", QString("0123456789").repeated(int(4 * slice / 10)), slice},
      {"many lines past the bound", lines, slice + 17},
      {"a line longer than the bound between short ones", "short\n" + QString("y").repeated(int(3 * slice)) + "\nend\n",
       slice / 2},
      {"pairs across slice ends", pairs, slice * 2},
      {"within the bound", lines.left(slice / 3), slice},
  };
  for (const Case& c : cases) {
    ExecutionConsoleWindow whole, pieces;
    whole.text_area->set_history_chars(c.bound);
    pieces.text_area->set_history_chars(c.bound);
    whole.append_text(c.text, "stdout");
    whole.append_text("tail ERROR\n", "stderr");
    for (qsizetype at = 0; at < c.text.size(); at += 999) pieces.append_text(c.text.mid(at, 999), "stdout");
    pieces.append_text("tail ERROR\n", "stderr");
    const ConsoleView& a = *whole.text_area;
    const ConsoleView& b = *pieces.text_area;
    EXPECT_EQ(a.toPlainText(), b.toPlainText()) << c.shape;
    EXPECT_EQ(a.dropped_lines(), b.dropped_lines()) << c.shape;
    EXPECT_EQ(a.cut_chars(), b.cut_chars()) << c.shape;
    EXPECT_LE(a.kept_chars(), c.bound) << c.shape;
    ASSERT_EQ(a.line_count(), b.line_count()) << c.shape;
    for (int line = 0; line < a.line_count(); ++line) {
      const int length = int(a.line_text(line).size());
      for (const int column : {0, length / 2, length - 1})
        if (column >= 0) EXPECT_EQ(a.colour_at(line, column), b.colour_at(line, column)) << c.shape << " " << line;
    }
    // Kept, not yet given back, a slice and the room made at once: not the
    // doubling of a text that came whole.
    EXPECT_LE(a.buffer_capacity(), c.bound + 3 * std::max<qsizetype>(qsizetype(64) << 10, c.bound / 4) + slice)
        << c.shape;
  }
}

TEST_F(ExecutionWindowTest, SelectionIsCopiedAsText) {
  use_theme("{}");
  ExecutionConsoleWindow w;
  w.resize(850, 600);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.append_text("first line\nsecond line\nthird\n");
  w.text_area->refresh();
  QWidget* view = w.text_area->viewport();
  const int height = w.text_area->fontMetrics().lineSpacing();
  const int column = w.text_area->fontMetrics().horizontalAdvance(QLatin1Char('0'));
  // From column 6 of the first line to column 6 of the second.
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(6 * column, height / 2));
  QTest::mouseMove(view, QPoint(6 * column, height + height / 2));
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(6 * column, height + height / 2));
  EXPECT_EQ(w.text_area->selected_text(), "line\nsecond");
  QTest::keyClick(w.text_area, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(w.text_area->selected_text(), "first line\nsecond line\nthird\n");
}

TEST_F(ExecutionWindowTest, EscapeSequencesAreRemoved) {
  use_theme("{}");
  ExecutionConsoleWindow w;
  w.append_text("\x1b[31mred\x1b[0m\n");
  EXPECT_EQ(w.text_area->toPlainText(), "red\n");
  w.append_text("\x1b[2J\x1b" "M");
  EXPECT_EQ(w.text_area->toPlainText(), "red\n");
  w.append_text("tail\x1b[");
  EXPECT_EQ(w.text_area->toPlainText(), "red\ntail\x1b[");
}

TEST_F(ExecutionWindowTest, ViewStaysPinnedOnlyAtTheBottom) {
  use_theme("{}");
  ExecutionConsoleWindow w;
  w.show();
  for (int i = 0; i < 200; ++i) w.append_text(QString("line %1\n").arg(i));
  QScrollBar* bar = w.text_area->verticalScrollBar();
  // New text shows at the next refresh, at once when nothing came lately.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }, 5000));
  EXPECT_EQ(bar->value(), bar->maximum());
  bar->setValue(bar->maximum() - 1);
  const int kept = bar->value();
  w.append_text("more\n");
  w.text_area->refresh();
  EXPECT_EQ(bar->value(), kept);
  bar->setValue(bar->maximum());
  w.append_text("again\n");
  w.text_area->refresh();
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(ExecutionWindowTest, RunStatesClearAndClose) {
  use_theme("{}");
  ExecutionConsoleWindow w;
  QSignalSpy cleared(&w, &ExecutionConsoleWindow::clear_requested);
  QSignalSpy stop(&w, &ExecutionConsoleWindow::stop_requested);
  w.append_text("old output\n");
  w.prepare_for_execution();  // hidden: starts empty
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.text_area->toPlainText(), "");
  EXPECT_EQ(cleared.count(), 1);
  EXPECT_EQ(w.status_label->text(), "Executing...");
  EXPECT_EQ(w.status_label->styleSheet(), "color: #22c55e; font-weight: bold;");
  EXPECT_TRUE(w.stop_btn->isEnabled());

  w.append_text("run one\n");
  w.prepare_for_execution();  // visible: keeps the previous run's text
  EXPECT_EQ(w.text_area->toPlainText(), "run one\n");
  EXPECT_EQ(cleared.count(), 1);

  w.set_running_state(false);
  EXPECT_EQ(w.status_label->text(), "Finished");
  EXPECT_EQ(w.status_label->styleSheet(), "color: #e0e0e0; font-weight: bold;");
  EXPECT_FALSE(w.stop_btn->isEnabled());
  w.apply_theme();
  EXPECT_EQ(w.status_label->styleSheet(), "color: #e0e0e0; font-size: 12px;");
  EXPECT_EQ(w.status_label->text(), "Finished");

  QTest::mouseClick(w.clear_btn, Qt::LeftButton);
  EXPECT_EQ(w.text_area->toPlainText(), "");
  EXPECT_EQ(cleared.count(), 2);

  // A stopped run: its own status, in the stop's colour, Stop off; the next
  // run is running again.
  w.prepare_for_execution();
  w.show_stopped();
  EXPECT_EQ(w.status_label->text(), "Stopped");
  EXPECT_EQ(w.status_label->styleSheet(), "color: #fb923c; font-weight: bold;");
  EXPECT_FALSE(w.stop_btn->isEnabled());
  w.prepare_for_execution();
  EXPECT_EQ(w.status_label->text(), "Executing...");
  EXPECT_TRUE(w.stop_btn->isEnabled());
  w.stop_btn->setEnabled(true);
  QTest::mouseClick(w.stop_btn, Qt::LeftButton);
  EXPECT_EQ(stop.count(), 1);
  w.append_text("kept\n");
  QTest::mouseClick(w.close_btn, Qt::LeftButton);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.text_area->toPlainText(), "kept\n");
}

TEST_F(ExecutionWindowTest, DraggedByTheHeaderOnly) {
  use_theme("{}");
  ExecutionConsoleWindow w;
  w.move(100, 100);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const QPoint start = w.pos();
  const QPoint in_header = w.header_frame->mapTo(&w, QPoint(60, 20));
  auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(local), QPointF(w.mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
  };
  // A press on the text area's level (outside the header) starts nothing.
  const QPoint in_footer = w.footer_frame->mapTo(&w, QPoint(5, 5));
  send(QEvent::MouseButtonPress, in_footer, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, in_footer + QPoint(30, 30), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(w.pos(), start);
  send(QEvent::MouseButtonRelease, in_footer, Qt::LeftButton, Qt::NoButton);

  send(QEvent::MouseButtonPress, in_header, Qt::LeftButton, Qt::LeftButton);
  // With a second button held, nothing moves.
  send(QEvent::MouseMove, in_header + QPoint(10, 10), Qt::NoButton, Qt::LeftButton | Qt::RightButton);
  EXPECT_EQ(w.pos(), start);
  send(QEvent::MouseMove, in_header + QPoint(40, 25), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(w.frameGeometry().topLeft() - start, QPoint(40, 25));
  send(QEvent::MouseButtonRelease, in_header, Qt::LeftButton, Qt::NoButton);
  const QPoint after = w.pos();
  send(QEvent::MouseMove, in_header + QPoint(90, 90), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(w.pos(), after);
}

}  // namespace
}  // namespace quorvel::ui
