// The theme's numbers and pixel lengths through the readers that once had
// rules of their own: the sidebar, variable-row and details-panel painters
// (a border width), the plug-in store's card (a height and an icon size) and
// a port group's header (a height). One table of values; every reader takes
// each value as the one reader reads it; one it cannot read gives the
// reader's own default, or (the port group's header) is refused.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QLabel>
#include <QPainter>
#include <QStyleOption>
#include <QWidget>
#include <cmath>
#include <functional>
#include <optional>
#include <stdexcept>

#include "../paint_recorder.h"
#include "../ui_test_support.h"
#include "core/node_logic.h"
#include "core/port_group.h"
#include "test_support.h"
#include "ui/graph/port_group_ui.h"
#include "ui/painters/detail_panel_painter.h"
#include "ui/painters/sidebar_painter.h"
#include "ui/painters/variable_row_painter.h"
#include "ui/plugins/plugin_card.h"

namespace quorvel::ui {
namespace {

using json = nlohmann::ordered_json;
using testing::PaintOp;
using testing::RecordingDevice;
using testing::ThemeEdit;

// The width of the last outline a painter strokes.
double last_stroke(const std::vector<PaintOp>& ops) {
  for (auto it = ops.rbegin(); it != ops.rend(); ++it)
    if (it->pen.style() != Qt::NoPen) return it->pen.widthF();
  return -1;
}

// One reader: it is handed the theme with the value in place and says what
// it made of it; `fallback` is its own default (none: an unreadable value
// is refused with std::invalid_argument), `whole` whether it takes whole
// pixels.
struct Reader {
  const char* name;
  std::optional<double> fallback;
  bool whole;
  std::function<void(json& theme, const json& value)> put;
  std::function<double()> read;
};

json& modern_style(json& theme) { return theme["components"]["node_graph"]["styles"]["modern"]; }

std::vector<Reader> readers() {
  return {
      {"the sidebar's border width", 2, false,
       [](json& theme, const json& value) {
         theme["components"]["sidebar"]["panel"]["material"] = "modern";
         modern_style(theme)["border_width"] = value;
       },
       [] {
         RecordingDevice device(QSize(300, 600));
         QPainter p(&device);
         SidebarPainter().paint_rect(QRectF(0, 0, 300, 600), &p);
         p.end();
         return last_stroke(device.ops());
       }},
      {"a selected variable row's border width", 2, false,
       [](json& theme, const json& value) {
         theme["components"]["sidebar"]["variable"]["material"] = "modern";
         modern_style(theme)["border_width"] = value;
       },
       [] {
         RecordingDevice device;
         QPainter p(&device);
         VariablePainter().paint_row(QSizeF(100, 40), true, false, &p);
         p.end();
         return last_stroke(device.ops());
       }},
      {"the details panel's border width", 2, false,
       [](json& theme, const json& value) {
         theme["components"]["panels"]["details"]["main_widget"]["material"] = "modern";
         modern_style(theme)["border_width"] = value;
       },
       [] {
         QWidget panel;
         panel.resize(300, 200);
         RecordingDevice device(QSize(300, 200));
         QPainter p(&device);
         QStyleOption option;
         option.initFrom(&panel);
         DetailPanelPainter().paint(&panel, &p, &option, &panel);
         p.end();
         return last_stroke(device.ops());
       }},
      {"a plug-in card's height", 180, true,
       [](json& theme, const json& value) { theme["components"]["plugin_manager"]["card"]["height"] = value; },
       [] {
         plugin_manager::PluginCard card(plugin_manager::PluginRecord::of(json{{"id", "p"}, {"name", "P"}, {"version", "1.0"}}));
         return double(card.maximumHeight());
       }},
      {"a plug-in card's icon", 40, true,
       [](json& theme, const json& value) {
         theme["components"]["plugin_manager"]["card_content"]["icon_size"] = value;
       },
       [] {
         plugin_manager::PluginCard card(plugin_manager::PluginRecord::of(json{{"id", "p"}, {"name", "P"}, {"version", "1.0"}}));
         const auto* initial = card.findChild<QLabel*>("card_initial");
         return initial ? double(initial->width()) : -1.0;
       }},
      {"a port group's header height", std::nullopt, true,
       [](json& theme, const json& value) {
         theme["components"]["node_graph"]["node"]["port_group"]["header_height"] = value;
       },
       [] {
         pybind11::gil_scoped_acquire gil;
         auto node = NodeLogic::create(1, json{{"id", "n"}, {"name", "N"}, {"type", "default.testing.n"},
                                               {"main_input", false}, {"main_output", false},
                                               {"parameters", json::array()}, {"fields", json::array()},
                                               {"outputs", json::array()}});
         auto group = std::make_shared<PortGroup>();
         group->name = "Inputs";
         group->port_side = "parameters";
         PortGroupUI ui(group, node);
         return double(ui.header()->header_height());
       }},
  };
}

TEST(ThemeNumberReaders, EveryReaderTakesANumberAsTheOneReaderReadsIt) {
  struct Row {
    json value;
    std::optional<double> read;  // none: the reader's own default
  };
  const Row rows[] = {
      {300, 300.0},
      {"300", 300.0},
      {"300px", 300.0},
      {" 300 px ", 300.0},
      {300.75, 300.75},
      {"300.75px", 300.75},
      {"+301", 301.0},
      {"wide", std::nullopt},
      {"300,5", std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
      {true, std::nullopt},
  };
  for (const Reader& reader : readers()) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(reader.name) + " of " + row.value.dump());
      ThemeEdit theme;
      reader.put(*theme, row.value);
      if (!row.read && !reader.fallback) {
        EXPECT_THROW(reader.read(), std::invalid_argument);
        continue;
      }
      const double expected = row.read ? (reader.whole ? std::trunc(*row.read) : *row.read) : *reader.fallback;
      EXPECT_DOUBLE_EQ(reader.read(), expected);
    }
  }
}

}  // namespace
}  // namespace quorvel::ui
