// The broken-connection report: sections and their order, the message and
// version lines (names escaped), how it closes, and its theme needs.

#include "ui/graph/broken_connections_dialog.h"

#include <gmock/gmock.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "../ui_test_support.h"
#include "test_support.h"
#include "ui/common/theme_values.h"

namespace quorvel::testing {
namespace {

using ui::BrokenConnectionsDialog;
using json = nlohmann::ordered_json;

// findChildren walks the whole object tree in child order, and the section order test compares
// positions in this list. Empty labels are left out.
QStringList label_texts(QWidget* widget) {
  QStringList texts;
  for (auto* label : widget->findChildren<QLabel*>())
    if (!label->text().isEmpty()) texts << label->text();
  return texts;
}

// The lines of each section, in order.
QStringList section_lines(QWidget* widget) {
  // A section is one widget whose lines are joined by "<br>", hence the split. A section with
  // empty html would still add one empty line, since split keeps empty parts.
  QStringList lines;
  for (auto* section : widget->findChildren<ui::ReportLines*>()) lines << section->html().split("<br>");
  return lines;
}

const QString kNode = "<span style='color: #CBD5E0; font-weight: bold;'>";
// The opening bracket is part of the prefix, so a case adds just the port name and "]</span>".
const QString kPort = "<span style='color: #ED8936; font-weight: bold;'>[";

TEST(BrokenConnectionsDialogTest, MessageLinesByRecordType) {
  struct Case {
    json record;
    QString line;
  };
  // A port is written where the record names it: the first case has no end_port, so its line stops
  // after Print. A record with no type, or an unknown one, falls back to "Missing Node", where
  // names get no colour, and an absent or null name reads "Unknown". The id 0 is shown like the
  // others, so the code must ask whether the id is present and not whether it is non-zero.
  const std::vector<Case> cases = {
      {{{"type", "missing_port"}, {"start_node", "Add"}, {"end_node", "Print"}, {"start_port", "A"}},
       "Missing Port link between " + kNode + "Add</span> " + kPort + "A]</span> and " + kNode + "Print</span>"},
      {{{"type", "missing_port"}, {"start_node", "Add"}, {"end_node", "Print"}, {"start_port", "result"},
        {"end_port", "port 8"}},
       "Missing Port link between " + kNode + "Add</span> " + kPort + "result]</span> and " + kNode +
           "Print</span> " + kPort + "port 8]</span>"},
      {{{"type", "port_taken"}, {"start_node", "Begin"}, {"end_node", "Print"}, {"start_port", "exit"},
        {"end_port", "entry"}},
       "Port Already Connected on " + kNode + "Begin</span> " + kPort + "exit]</span>" + QString::fromUtf8(" \u2192 ") +
           kNode + "Print</span> " + kPort + "entry]</span>"},
      {{{"start_node", "node 99"}, {"end_node", "Print"}, {"start_port", "port 2"}, {"end_port", "port 1"}},
       "Missing Node between node 99 " + kPort + "port 2]</span> and Print " + kPort + "port 1]</span>"},
      // Each node by its id too, where the record holds it; a name that is
      // the id already keeps it once.
      {{{"type", "missing_port"}, {"start_node", "Print"}, {"end_node", "Print"}, {"start_node_id", 12},
        {"end_node_id", 13}, {"start_port", "port 77"}, {"end_port", "entry"}},
       "Missing Port link between " + kNode + "Print (id 12)</span> " + kPort + "port 77]</span> and " + kNode +
           "Print (id 13)</span> " + kPort + "entry]</span>"},
      {{{"start_node", "node 99"}, {"end_node", "Print"}, {"start_node_id", 99}, {"end_node_id", 4},
        {"start_port", "port 2"}, {"end_port", "entry"}},
       "Missing Node between node 99 " + kPort + "port 2]</span> and Print (id 4) " + kPort + "entry]</span>"},
      {{{"type", "port_taken"}, {"start_node", "BEGIN"}, {"end_node", "Print"}, {"start_node_id", 0},
        {"end_node_id", 5}, {"start_port", "exit"}, {"end_port", "entry"}},
       "Port Already Connected on " + kNode + "BEGIN (id 0)</span> " + kPort + "exit]</span>" +
           QString::fromUtf8(" \u2192 ") + kNode + "Print (id 5)</span> " + kPort + "entry]</span>"},
      {{{"type", "type_mismatch"}, {"start_node", "Add"}, {"end_node", "Print"}, {"start_node_id", 3},
        {"end_node_id", 5}, {"start_port", "result"}, {"end_port", "entry"}},
       "Incompatible Connection on " + kNode + "Add (id 3)</span>" + QString::fromUtf8(" \u2192 ") + kNode +
           "Print (id 5)</span> : " + kPort + "result]</span> to " + kPort + "entry]</span>"},
      {{{"type", "type_mismatch"}, {"start_node", "Add"}, {"end_node", "Print"}, {"start_port", "result"},
        {"end_port", "ToPrint"}},
       "Incompatible Connection on " + kNode + "Add</span>" + QString::fromUtf8(" \u2192 ") + kNode +
           "Print</span> : " + kPort + "result]</span> to " + kPort + "ToPrint]</span>"},
      {json::object(), "Missing Node between Unknown and Unknown"},
      {{{"type", "something_else"}, {"start_node", "A"}, {"end_node", nullptr}}, "Missing Node between A and Unknown"},
      // Names are shown as typed, never as markup.
      {{{"start_node", "<b>x</b> & y"}, {"end_node", "P"}}, "Missing Node between &lt;b&gt;x&lt;/b&gt; &amp; y and P"},
  };
  // message_line is static, so no dialog is needed. EXPECT lets the remaining cases run after a
  // mismatch, and the dumped record tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(BrokenConnectionsDialog::message_line(c.record), c.line) << c.record.dump();
  // The "v" is added by version_line itself: "1.0" in the record becomes "v1.0". The name is
  // escaped here too.
  EXPECT_EQ(BrokenConnectionsDialog::version_line({{"name", "Add<i>"}, {"old", "1.0"}, {"new", "2.0"}}),
            "Node <span style='color: #F6AD55; font-weight: bold;'>Add&lt;i&gt;</span> was updated from "
            "<span style='color: #FC8181;'>v1.0</span> to <span style='color: #68D391; font-weight: bold;'>v2.0</span>");
}

TEST(BrokenConnectionsDialogTest, UpdateSectionComesFirstWithItsVersionLines) {
  // The update record stands second on purpose: if sections simply followed the records, "Lost"
  // would come first and the order checks below would fail.
  const json records = json::array({
      {{"start_node", "Lost"}, {"end_node", "Print"}},
      {{"type", "missing_port"}, {"start_node", "Old"}, {"end_node", "Print"}, {"is_update", true},
       {"outdated_info", json::array({{{"name", "Old"}, {"old", "1.0"}, {"new", "1.2"}},
                                      {{"name", "Print"}, {"old", "?"}, {"new", "?"}}})}},
      // Versions without the update mark are not shown.
      {{"type", "missing_port"}, {"start_node", "A"}, {"end_node", "B"}, {"is_update", false},
       {"outdated_info", json::array({{{"name", "A"}, {"old", "0"}, {"new", "1"}}})}},
  });
  BrokenConnectionsDialog dialog(nullptr, records);
  ASSERT_EQ(dialog.update_messages().size(), 1u);
  // The record with is_update false lands here although it carries outdated_info; the mark decides
  // the section, not the presence of versions.
  ASSERT_EQ(dialog.standard_messages().size(), 2u);
  const QStringList texts = label_texts(&dialog);
  const int updates = texts.indexOf("Connections broken due to package updates:");
  const int others = texts.indexOf("Other broken connections:");
  // indexOf gives -1 for a heading that is not there, so this must hold before the two positions
  // are compared.
  ASSERT_GE(updates, 0);
  ASSERT_GT(others, updates);
  // A line per wire, its version lines under it.
  const QStringList lines = section_lines(&dialog);
  // One update wire with two version lines, then two standard wires: 1 + 2 + 2 = 5.
  ASSERT_EQ(lines.size(), 5) << lines.join("\n").toStdString();
  EXPECT_THAT(lines[0].toStdString(), ::testing::HasSubstr("Old"));
  // Print's versions are both "?", and it still gets its line; unknown versions are not filtered
  // out.
  EXPECT_EQ(lines.filter("was updated from").size(), 2);
  EXPECT_THAT(lines[1].toStdString(), ::testing::HasSubstr("1.2"));
  // Index 3 is where the second section begins, and within it the wires keep the order of the
  // records: Lost, then A.
  EXPECT_THAT(lines[3].toStdString(), ::testing::StartsWith("Missing Node between Lost"));
  EXPECT_THAT(lines[4].toStdString(), ::testing::StartsWith("Missing Port link between"));
}

TEST(BrokenConnectionsDialogTest, ManyWiresScrollALinePerWire) {
  json records = json::array();
  for (int i = 0; i < 500; ++i)
    records.push_back({{"type", "missing_port"}, {"start_node", "Print"}, {"end_node", "Print"},
                       {"start_port", "port 7"}, {"end_port", "port " + std::to_string(i)}});
  BrokenConnectionsDialog dialog(nullptr, records);
  const QStringList lines = section_lines(&dialog);
  // 500 wires without an update mark give one section of 500 lines, so the last wire, i = 499,
  // sits at index 499.
  ASSERT_EQ(lines.size(), 500);
  EXPECT_THAT(lines[499].toStdString(), ::testing::HasSubstr("[port 499]"));
  dialog.resize(1000, 800);
  dialog.show();
  auto* scroll = dialog.findChild<QScrollArea*>();
  // Showing a window may take some turns of the event loop; the macro keeps processing events
  // until the area is visible, so the sizes read below come from a shown dialog.
  QTRY_VERIFY(scroll->isVisible());
  // The dialog is 800 high, but the list may not grow past 400, so the extra height goes
  // elsewhere.
  EXPECT_LE(scroll->height(), 400);
  // The scroll bar's maximum is roughly the content height less the visible part. More than 5000
  // for 500 lines means over 10 pixels a line, so the lines are scrolled and not squeezed to fit.
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 500 * 10);
}

TEST(BrokenConnectionsDialogTest, EmptyReportHasNoSectionsAndClosesBothWays) {
  BrokenConnectionsDialog empty;
  const QStringList texts = label_texts(&empty);
  EXPECT_FALSE(texts.contains("Other broken connections:"));
  EXPECT_FALSE(texts.contains("Connections broken due to package updates:"));
  // With no lines to give it height, the area still keeps at least 150 pixels, under the same
  // upper limit of 400.
  EXPECT_GE(empty.findChild<QScrollArea*>()->minimumHeight(), 150);
  EXPECT_EQ(empty.findChild<QScrollArea*>()->maximumHeight(), 400);

  // The empty string is no button text: it selects the Escape key in the lambda below.
  for (const QString& answer : {QString("Acknowledge"), QString::fromUtf8("\u2715"), QString()}) {
    BrokenConnectionsDialog dialog(nullptr, json::array({{{"start_node", "A"}}}));
    // Must be set up before exec(), which blocks until the dialog closes; the lambda runs from
    // inside that wait, and without it nobody would answer the dialog.
    when_modal([answer](QWidget* shown) {
      if (answer.isEmpty()) QTest::keyClick(shown, Qt::Key_Escape);
      else button_with_text(shown, answer)->click();
    });
    // Acknowledge is the one answer that accepts; the cross and Escape both count as rejection.
    EXPECT_EQ(dialog.exec(), answer == "Acknowledge" ? QDialog::Accepted : QDialog::Rejected) << answer.toStdString();
  }
}

TEST(BrokenConnectionsDialogTest, MissingThemeValueRefusesToBuildAndOverlayHasADefault) {
  {
    // The inner scope ends this edit before the next one starts. Were "padding" still missing
    // further down, building the second dialog would throw as well.
    ThemeEdit theme;
    (*theme)["components"]["dialogs"]["message_box"]["button"].erase("padding");
    // The report is empty, so the throw does not depend on records: the button's theme values are
    // needed even when there is nothing to list.
    EXPECT_THROW(BrokenConnectionsDialog(nullptr, json::array()), ui::theme::ThemeKeyError);
  }
  ThemeEdit theme;
  (*theme)["components"]["dialogs"]["message_box"].erase("overlay_color");
  // Built after the erase, so that the dialog meets the theme without its overlay colour; unlike
  // the padding, this value may be absent.
  BrokenConnectionsDialog dialog;
  dialog.resize(200, 200);
  const QImage image = render_alone(&dialog);
  // A pixel this near the corner lies outside the message box, so it shows the overlay alone.
  const QColor corner = image.pixelColor(2, 2);
  // 0.7 * 255 is 178.5, which no whole alpha value can match; the tolerance of 1 accepts both 178
  // and 179.
  EXPECT_NEAR(corner.alpha(), 0.7 * 255, 1);  // black at 70 %
  EXPECT_EQ(corner.red(), 0);
}

}  // namespace
}  // namespace quorvel::testing
