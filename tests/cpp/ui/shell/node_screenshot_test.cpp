// A node of the selected tab rendered offscreen into a PNG file: the picture
// follows the node's bounds (its error banner included) and the padding.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include "core/node_logic.h"
#include "core/tab_graph.h"
#include "test_support.h"
#include "ui/graph/graph_edit_steps.h"
#include "ui/shell/main_window.h"
#include "testing/editor_automation.h"

namespace quorvel::ui {
namespace {

class NodeScreenshotTest : public ::testing::Test {
 protected:
  MainWindow window;
  testing::TempDir dir;

  ordered_json shoot(const ordered_json& body) {
    auto request = std::make_shared<TestRequest>(body);
    testing::EditorAutomation(window).take_node_screenshot(request);
    EXPECT_TRUE(request->is_set());
    return request->result;
  }
  QImage shot_of(int node_id, int padding, const std::string& name) {
    const std::string path = (dir.path() / name).string();
    const ordered_json out = shoot({{"node_id", node_id}, {"padding", padding}, {"filepath", path}});
    EXPECT_EQ(out, ordered_json({{"success", true}, {"filepath", path}}));
    return QImage(QString::fromStdString(path), "PNG");
  }
};

TEST_F(NodeScreenshotTest, ImageSpansTheNodeAndItsBannerWithThePadding) {
  auto node = window.current_grid_view()->create_node(*catalogue_node_copy("default.debug.print", ordered_json::object()),
                                                      300, 300);
  // The item lays itself out from the event loop.
  QCoreApplication::processEvents();
  const QImage plain = shot_of(node->id_in_grid, 0, "plain.png");
  ASSERT_FALSE(plain.isNull());
  const QImage padded = shot_of(node->id_in_grid, 20, "padded.png");
  EXPECT_EQ(padded.size(), plain.size() + QSize(40, 40));
  // Pixels no item covers stay transparent; the node itself is drawn.
  EXPECT_EQ(qAlpha(padded.pixel(0, 0)), 0);
  EXPECT_GT(qAlpha(padded.pixel(padded.width() / 2, padded.height() / 2)), 0);

  node->error_state = true;
  node->error_message = "The value to print is missing";
  ASSERT_TRUE(node->view());
  node->view()->update_error_display();
  const QImage flagged = shot_of(node->id_in_grid, 0, "flagged.png");
  EXPECT_GT(flagged.height(), plain.height());
}

}  // namespace
}  // namespace quorvel::ui
