// The canvas input handler with the real variables sidebar: the sidebar's
// copy writes the clipboard record's variables form in its one-line layout,
// and a drop whose source is the sidebar is read through its input handler.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>

#include "grid_event_handler_fixture.h"
#include "ui/graph/clipboard_record.h"
#include "ui/sidebar/sidebar_event_handler.h"
#include "ui/sidebar/sidebar_widget.h"

namespace quorvel::ui::testing {
namespace {

class SidebarSourceTest : public GridEventHandlerFixture {
 protected:
  void SetUp() override {
    GridEventHandlerFixture::SetUp();
    sidebar = std::make_unique<SidebarWidget>(*workspace);
    auto variable = sidebar->add_variable_frame(variable_type_factory().create("float", "single"), "ratio");
    variable->set_value(py::float_(0.25));
    variable->selected = true;
  }
  void TearDown() override {
    sidebar.reset();
    GridEventHandlerFixture::TearDown();
  }
  std::unique_ptr<SidebarWidget> sidebar;
};

TEST_F(SidebarSourceTest, SidebarCopyWritesTheRecordLayout) {
  sidebar->event_handler()->_copy_selected_variables();
  const std::string text = QGuiApplication::clipboard()->text().toStdString();
  const ordered_json parsed = ordered_json::parse(text);
  std::vector<ordered_json> rows(parsed["variables"].begin(), parsed["variables"].end());
  EXPECT_EQ(text, write_variables_clipboard(rows));
  const VariablesClipboardRead read = read_variables_clipboard(text);
  ASSERT_EQ(read.status, ClipboardStatus::Ok);
  ASSERT_EQ(read.variables.size(), 1u);
  EXPECT_EQ(read.variables[0].var_name, "ratio");
  EXPECT_EQ(read.variables[0].value, ordered_json(0.25));
}

TEST_F(SidebarSourceTest, ADropFromTheSidebarIsReadThroughItsHandler) {
  handler().set_drag_source_seam([this](QDropEvent*) -> QObject* { return sidebar.get(); });
  QMimeData mime;
  mime.setText("variables");
  // No drag of the sidebar runs: it carries no rows, so no menu opens, but
  // the drop is taken as the sidebar's.
  QDropEvent event(QPointF(canvas->mapFromScene(QPointF(-500, -500))), Qt::CopyAction, &mime, Qt::LeftButton,
                   Qt::NoModifier);
  handler().handle_drop_event(&event);
  EXPECT_TRUE(handler().pending_drop_position());
  EXPECT_TRUE(handler().pending_variables().empty());
  EXPECT_TRUE(canvas->var_menu_requests.empty());
}

}  // namespace
}  // namespace quorvel::ui::testing
