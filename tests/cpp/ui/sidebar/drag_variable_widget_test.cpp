// The variable drag chip: its type indicator by structure and type colour,
// its name, and what it needs of the theme.

#include "ui/sidebar/drag_variable_widget.h"

#include <gmock/gmock.h>
#include <pybind11/embed.h>

#include <QLabel>

#include "../ui_test_support.h"
#include "core/variable_types/VariableType.h"
#include "test_support.h"
#include "ui/common/theme_values.h"

namespace quorvel::testing {
namespace {

namespace py = pybind11;
using ui::DragVariableWidget;

VariableType::Ptr typed(const std::string& type, const std::string& structure) {
  py::gil_scoped_acquire gil;
  return variable_type_factory().create(type, structure);
}

QString int_colour() {
  const auto table = DataManager::get_data("port_types");
  return QString::fromStdString((*table)["types"]["int"]["normal_color"].get<std::string>());
}

TEST(DragVariableWidgetTest, IndicatorFollowsStructureAndTypeColour) {
  struct Case {
    std::string type, structure;
    QString text, sheet;
  };
  const QString c = int_colour();
  const std::vector<Case> cases = {
      {"int", "single", "", "background-color: " + c + "; border-radius: 6px;"},
      {"int", "array", "", "background-color: " + c + "; border-radius: 2px; padding: 2px; background-clip: content-box;"},
      {"int", "map", "?", "background-color: transparent; color: " + c + "; font-weight: bold;"},
      // A type the port-type table does not know is white.
      {"no_such_type", "single", "", "background-color: #FFFFFF; border-radius: 6px;"},
  };
  for (const auto& k : cases) {
    auto value = typed(k.type, k.structure);
    DragVariableWidget chip("speed", *value);
    EXPECT_EQ(chip.type_indicator()->text(), k.text) << k.type << " " << k.structure;
    EXPECT_EQ(chip.type_indicator()->styleSheet(), k.sheet) << k.type << " " << k.structure;
    EXPECT_EQ(chip.type_indicator()->size(), QSize(12, 12));
    py::gil_scoped_acquire gil;
    value.reset();
  }
}

TEST(DragVariableWidgetTest, NameIsShownWholeAndPlain) {
  auto value = typed("int", "single");
  DragVariableWidget short_chip("a", *value);
  DragVariableWidget long_chip("<b>a_very_long_variable_name_for_the_chip</b>", *value);
  EXPECT_EQ(long_chip.name_label()->textFormat(), Qt::PlainText);
  EXPECT_GT(long_chip.width(), short_chip.width() + 100);
  EXPECT_GE(long_chip.width(), long_chip.name_label()->sizeHint().width() + 12 + 8 + 20);
  py::gil_scoped_acquire gil;
  value.reset();
}

TEST(DragVariableWidgetTest, ThemeNeeds) {
  auto value = typed("int", "single");
  {
    ThemeEdit theme;
    (*theme)["components"]["sidebar"]["variable"].erase("combobox_background");
    DragVariableWidget chip("x", *value);
    EXPECT_THAT(chip.styleSheet().toStdString(), ::testing::HasSubstr("background-color: #2d2d2d;"));
  }
  for (const char* key : {"text_color", "font_family", "font_size"}) {
    ThemeEdit theme;
    (*theme)["components"]["sidebar"]["variable"].erase(key);
    EXPECT_THROW(DragVariableWidget("x", *value), ui::theme::ThemeKeyError) << key;
  }
  {
    ThemeEdit theme;
    (*theme)["components"]["sidebar"]["panel"].erase("border");
    EXPECT_THROW(DragVariableWidget("x", *value), ui::theme::ThemeKeyError);
  }
  py::gil_scoped_acquire gil;
  value.reset();
}

}  // namespace
}  // namespace quorvel::testing
