/*
 * Checks a foldable panel section through its public accessors: its two rest states, the way it
 * moves between them with and without animation, its reaction to the mouse, and the style it takes
 * from the theme. Two helpers state what a finished expanded or collapsed section looks like, and
 * the toggle tests come back to them after a change. Tests that need other theme values edit the
 * theme through a ThemeEdit before they build the section, because the checked styles and heights
 * are those it has right after construction. Tests about geometry or clicks first put the section
 * in a shown window and process events.
 */
#include "ui/details/collapsible_section.h"

#include <gmock/gmock.h>

#include <QFrame>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "../ui_test_support.h"
#include "foundation/theme_document.h"
#include "test_support.h"
#include "ui/common/theme_values.h"

namespace quorvel::testing {
namespace {

using ui::ModernCollapsibleSection;

// Qt's QWIDGETSIZE_MAX, the maximum height of a widget with no limit set. An expanded section must
// return to it, or content added later would be clipped at the height the animation ended on.
constexpr int kNoLimit = 16777215;

// Expanded at rest means more than the flag: the frame is not hidden and both height limits are
// back at Qt's defaults. isHidden() is used rather than isVisible() because it also gives the
// right answer for a section whose window was not shown.
void expect_expanded_rest(const ModernCollapsibleSection& section) {
  EXPECT_FALSE(section.is_collapsed());
  EXPECT_FALSE(section.content_frame()->isHidden());
  EXPECT_EQ(section.content_frame()->maximumHeight(), kNoLimit);
  EXPECT_EQ(section.content_frame()->minimumHeight(), 0);
}

// A collapsed frame is both hidden and limited to height 0, so a later expansion can start from 0.
void expect_collapsed_rest(const ModernCollapsibleSection& section) {
  EXPECT_TRUE(section.is_collapsed());
  EXPECT_TRUE(section.content_frame()->isHidden());
  EXPECT_EQ(section.content_frame()->maximumHeight(), 0);
}

// QIcon has no comparison of its own, so icons are compared by the pixels they draw at 12 by 12.
QImage icon_image(const QIcon& icon) { return icon.pixmap(12, 12).toImage(); }

// The header height is set to 33 here so that the two height checks at the end prove that it is
// read from the theme.
TEST(CollapsibleSectionTest, NewSectionIsExpandedWithTheDownArrow) {
  ThemeEdit theme;
  (*theme)["components"]["panels"]["details"]["header"]["fixed_height"] = 33;
  ModernCollapsibleSection section("Inputs");
  EXPECT_EQ(section.objectName(), "ModernCollapsibleSection");
  EXPECT_EQ(section.title(), "Inputs");
  EXPECT_EQ(section.title_label()->text(), "Inputs");
  expect_expanded_rest(section);
  EXPECT_EQ(icon_image(section.arrow_button()->icon()),
            icon_image(ModernCollapsibleSection::create_arrow_icon(true)));
  // Without this check the arrow comparison above would also pass if both directions drew the same
  // picture.
  EXPECT_NE(icon_image(ModernCollapsibleSection::create_arrow_icon(true)),
            icon_image(ModernCollapsibleSection::create_arrow_icon(false)));
  EXPECT_EQ(section.animation()->duration(), 150);
  EXPECT_EQ(section.animation()->easingCurve().type(), QEasingCurve::InOutCubic);
  EXPECT_EQ(section.header()->minimumHeight(), 33);
  EXPECT_EQ(section.header()->maximumHeight(), 33);
}

// The header's height stands where the theme's start-up check keeps it,
// cut to whole pixels, and the section is refused where the check mends it:
// the two read it by one rule.
TEST(CollapsibleSectionTest, TheHeaderHeightIsBuiltWhereTheThemeCheckKeepsIt) {
  // Numbers are cut, not rounded: 24.99 gives 24. Texts are refused even when they spell a number,
  // so "40" fails just as "40px" does, and so do a boolean and a number too large for an int.
  const struct {
    ui::theme::Json value;
    int height;  // 0: the check mends it
  } rows[] = {{33, 33}, {24.5, 24}, {24.99, 24}, {"40px", 0}, {"40", 0}, {1e300, 0}, {true, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value.dump());
    ThemeEdit theme;
    (*theme)["components"]["panels"]["details"]["header"]["fixed_height"] = row.value;
    bool mended = false;
    // Other problems in the theme do not count here; just the path of the header height decides
    // whether the row was mended.
    for (const auto& problem : wrong_kinds_in_theme(*theme, ui::theme::shipped_theme()))
      mended = mended || problem.path == "components.panels.details.header.fixed_height";
    EXPECT_EQ(mended, row.height == 0);
    if (row.height == 0) {
      // A section built straight from an unmended theme throws instead of taking a default height.
      EXPECT_THROW(ModernCollapsibleSection("S"), ui::theme::ThemeKeyError);
      continue;
    }
    ModernCollapsibleSection section("S");
    EXPECT_EQ(section.header()->minimumHeight(), row.height);
    EXPECT_EQ(section.header()->maximumHeight(), row.height);
  }
}

// Passing false skips the animation, so both rest states can be checked at once, without an event
// loop.
TEST(CollapsibleSectionTest, ImmediateTogglesSwitchRestStates) {
  ModernCollapsibleSection section("S");
  section.toggle_collapsed(false);
  expect_collapsed_rest(section);
  EXPECT_EQ(icon_image(section.arrow_button()->icon()),
            icon_image(ModernCollapsibleSection::create_arrow_icon(false)));
  section.toggle_collapsed(false);
  expect_expanded_rest(section);
  EXPECT_EQ(section.animation()->state(), QAbstractAnimation::Stopped);
}

// The section sits in a shown window because the collapse starts from the frame's real height,
// which exists only after layout.
TEST(CollapsibleSectionTest, AnimatedCollapseAndExpandEndInTheirRestStates) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* section = new ModernCollapsibleSection("S");
  layout->addWidget(section);
  auto* row = new QLabel("row");
  row->setFixedHeight(30);
  section->add_widget(row);
  window.show();
  QCoreApplication::processEvents();
  const int shown_height = section->content_frame()->height();
  ASSERT_GT(shown_height, 0);

  // The flag changes as soon as the toggle is called, while the frame is hidden only when the
  // animation has finished.
  section->toggle_collapsed();
  EXPECT_TRUE(section->is_collapsed());
  EXPECT_EQ(section->animation()->startValue().toInt(), shown_height);
  EXPECT_EQ(section->animation()->endValue().toInt(), 0);
  EXPECT_TRUE(section->content_frame()->isVisible());  // shrinks while visible
  // Creating the spy after the start loses nothing: the animation advances in the event loop,
  // which runs again only inside wait().
  QSignalSpy finished(section->animation(), &QAbstractAnimation::finished);
  ASSERT_TRUE(finished.wait());
  expect_collapsed_rest(*section);

  section->toggle_collapsed();
  EXPECT_FALSE(section->is_collapsed());
  EXPECT_EQ(section->animation()->startValue().toInt(), 0);
  // The expansion aims at the content's size hint, as the frame's own height is 0 at this point.
  EXPECT_EQ(section->animation()->endValue().toInt(),
            section->content_frame()->sizeHint().height());
  ASSERT_TRUE(finished.wait());
  expect_expanded_rest(*section);
}

// A section that was not shown has no height on screen to shrink from, so the run goes from 0 to
// 0.
TEST(CollapsibleSectionTest, CollapseOffScreenStartsFromZero) {
  ModernCollapsibleSection section("S");
  section.toggle_collapsed();
  EXPECT_EQ(section.animation()->startValue().toInt(), 0);
}

// An immediate toggle does not stop a run in progress. The end of the run must therefore apply the
// state that holds by then: collapse starts, the section is expanded at once, and the finished
// signal must leave it expanded.
TEST(CollapsibleSectionTest, ImmediateToggleDuringARunAppliesTheCurrentStateAtTheEnd) {
  ModernCollapsibleSection section("S");
  section.toggle_collapsed();  // animated collapse starts
  section.toggle_collapsed(false);
  expect_expanded_rest(section);
  EXPECT_EQ(section.animation()->state(), QAbstractAnimation::Running);
  QSignalSpy finished(section.animation(), &QAbstractAnimation::finished);
  ASSERT_TRUE(finished.wait());
  expect_expanded_rest(section);  // not the collapse the run started with
}

// Presses go to the label, the bare header, the content and the arrow in turn. Between them the
// section is expanded again without animation, so the next check starts from a known state.
TEST(CollapsibleSectionTest, LeftPressOnTheHeaderTogglesOthersDoNot) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* section = new ModernCollapsibleSection("S");
  layout->addWidget(section);
  section->add_widget(new QLabel("content"));
  window.show();
  QCoreApplication::processEvents();

  QTest::mouseClick(section->title_label(), Qt::LeftButton);
  EXPECT_TRUE(section->is_collapsed());
  section->toggle_collapsed(false);

  // Each button pressed is released again: QTest keeps the buttons held
  // for every later mouse event of the process.
  const QPoint empty_header(section->header()->width() - 5, section->header()->height() / 2);
  // The point lies 5 pixels from the right edge at half height, on the header itself and away from
  // the title.
  for (const Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
    QTest::mousePress(section->header(), button, {}, empty_header);
    QTest::mouseRelease(section->header(), button, {}, empty_header);
  }
  EXPECT_FALSE(section->is_collapsed());
  QTest::mousePress(section->header(), Qt::LeftButton, {}, empty_header);
  EXPECT_TRUE(section->is_collapsed());
  QTest::mouseRelease(section->header(), Qt::LeftButton, {}, empty_header);
  EXPECT_TRUE(section->is_collapsed()) << "the header toggles on the press alone";
  section->toggle_collapsed(false);

  const QPoint content = section->content_frame()->geometry().center();
  // The event is sent to the section itself at the centre of its content, which must not count as
  // a press on the header.
  QTest::mousePress(section, Qt::LeftButton, {}, content);
  QTest::mouseRelease(section, Qt::LeftButton, {}, content);
  EXPECT_FALSE(section->is_collapsed());

  // The arrow toggles once, on release.
  QTest::mousePress(section->arrow_button(), Qt::LeftButton);
  // Still expanded after the press: if the press also reached the header's handler, the section
  // would toggle twice and end up expanded.
  EXPECT_FALSE(section->is_collapsed());
  QTest::mouseRelease(section->arrow_button(), Qt::LeftButton);
  EXPECT_TRUE(section->is_collapsed());
}

TEST(CollapsibleSectionTest, AddedWidgetsStackTopToBottomOnePixelApart) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* section = new ModernCollapsibleSection("S");
  layout->addWidget(section);
  auto* first = new QLabel("first");
  auto* second = new QLabel("second");
  section->add_widget(first);
  section->add_widget(second);
  window.show();
  QCoreApplication::processEvents();
  ASSERT_EQ(section->content_layout()->count(), 2);
  EXPECT_EQ(section->content_layout()->itemAt(0)->widget(), first);
  EXPECT_EQ(section->content_layout()->itemAt(1)->widget(), second);
  // QRect::bottom() is top + height - 1, hence the extra 1. With a first label at top 2 and 20
  // high, bottom is 21; a second label at 23 gives 23 - 21 - 1 = 1 pixel between them.
  EXPECT_EQ(second->geometry().top() - first->geometry().bottom() - 1, 1);
  EXPECT_EQ(first->geometry().left(), section->content_layout()->contentsRect().left());
  EXPECT_EQ(section->content_layout()->contentsMargins(), QMargins(4, 2, 4, 2));
}

// The width is compared as text: "0px" turns the edges off, while a bare "0" does not match and
// the rule is still written. The colour "transparent" turns them off as well.
TEST(CollapsibleSectionTest, ShadowEdgesOnlyWithAWidthAndAColour) {
  struct Case {
    const char* name;
    std::optional<std::string> width, color;
    bool has_edges;
  };
  const Case cases[] = {
      {"both missing", std::nullopt, std::nullopt, false},
      {"width 0px", "0px", "#ff0000", false},
      {"transparent", "2px", "transparent", false},
      {"width 0 is not 0px", "0", "#ff0000", true},
      {"both set", "2px", "#ff0000", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThemeEdit theme;
    auto& config = (*theme)["components"]["panels"]["details"]["collapsible_section"];
    // Both keys are erased first, so a case without a value tests a missing key and not the
    // shipped theme's value.
    config.erase("shadow_border_width");
    config.erase("shadow_border_color");
    if (c.width) config["shadow_border_width"] = *c.width;
    if (c.color) config["shadow_border_color"] = *c.color;
    ModernCollapsibleSection section("S");
    const QString style = section.header()->styleSheet();
    if (c.has_edges) {
      const QString edges = QString("border-right: %1 solid %2; border-bottom: %1 solid %2;")
                                .arg(QString::fromStdString(*c.width),
                                     QString::fromStdString(*c.color));
      EXPECT_EQ(style.count(edges), 2) << style.toStdString();  // normal and hover rule
    } else {
      EXPECT_FALSE(style.contains("border-right")) << style.toStdString();
    }
  }
}

// Each case has its own scope, so one ThemeEdit ends before the next begins. The second case needs
// the section that the first one erased.
TEST(CollapsibleSectionTest, MissingThemeSectionOrKeyFailsConstruction) {
  {
    ThemeEdit theme;
    (*theme)["components"]["panels"]["details"].erase("collapsible_section");
    EXPECT_THROW(ModernCollapsibleSection("S"), ui::theme::ThemeKeyError);
  }
  {
    ThemeEdit theme;
    (*theme)["components"]["panels"]["details"]["collapsible_section"].erase("title_color");
    // The error is caught by hand because its text matters too: it must name the full path of the
    // missing key.
    try {
      ModernCollapsibleSection section("S");
      ADD_FAILURE() << "built without title_color";
    } catch (const ui::theme::ThemeKeyError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(
                                "components.panels.details.collapsible_section.title_color"));
    }
  }
  {
    ThemeEdit theme;
    (*theme)["components"]["panels"]["details"]["header"]["fixed_height"] = "40px";
    EXPECT_THROW(ModernCollapsibleSection("S"), ui::theme::ThemeKeyError);
  }
}

}  // namespace
}  // namespace quorvel::testing
