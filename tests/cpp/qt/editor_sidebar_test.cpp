// The variables sidebar in the assembled editor: how its rows and their
// dropdown pop-ups look (against reference pictures, pixel for pixel), and a
// project of 1,000 variables whose rows show, change type and structure,
// rename and delete their variables under real input, as a few rows do;
// rows made only as the wheel or the scroll bar brings them, reached by Tab
// in the order they are shown.
// Results are read from the workspace's variables and the saved file.

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include "core/variables_model.h"
#include "editor_fixture.h"
#include "foundation/json_writer.h"
#include "qt_test_main.h"
#include "../ui/reference_pictures.h"
#include "ui/common/refusal_note.h"
#include "ui/sidebar/context_menu_dropdown.h"
#include "ui/sidebar/custom_line_edit.h"
#include "ui/sidebar/variable_row_list.h"
#include "ui/sidebar/variable_ui.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

json variable_record(const std::string& name, const std::string& type, const std::string& structure,
                     json value = nullptr) {
  return {{"var_name", name}, {"var_type_str", type}, {"data_structure", structure}, {"value", std::move(value)},
          {"description", ""}};
}

json project_with(const json& variables) {
  json project = Workspace::project_template();
  project["grids"]["grid_tabs"] = {
      {"Group 1", {{"nodes", json::array()}, {"connections", json::array()}, {"comments", json::array()}}}};
  project["sidebar"] = {{"variables", variables}, {"var_counter", variables.size()}};
  return project;
}

std::string type_of(const Variable::Ptr& variable) {
  py::gil_scoped_acquire gil;
  return variable->var_type()->get_type_str();
}

std::string structure_of(const Variable::Ptr& variable) {
  py::gil_scoped_acquire gil;
  return variable->var_type()->get_data_structure_str();
}

// Every pixel as in the reference picture.
void expect_reference(const QImage& picture, const std::string& name) {
  const auto mismatch = quorvel::testing::reference_mismatch(picture, "sidebar/" + name, 0, 0.0);
  QVERIFY2(!mismatch, mismatch ? mismatch->c_str() : "");
}

}  // namespace

class EditorSidebarTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Editor> editor;
  QTemporaryDir files_;

  // Saves as the project manager does, each row's record from the text the
  // row kept while unchanged, and reads the file back: it must be byte for
  // byte what a save that writes every record afresh writes.
  void save_and_read(json& saved) {
    const auto file = std::filesystem::path(files_.path().toStdString()) / "kept.qvl";
    const auto failure = editor->window().project_manager()->save_project_to(file);
    QVERIFY2(!failure, failure ? failure->c_str() : "");
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string fresh = dump_json(editor->window().project_manager()->get_project_data(), JSON_PROJECT_FILE);
    QVERIFY2(text.str() == fresh, "the save differs from a fresh one");
    saved = json::parse(text.str());
  }

  QScrollArea& scroll_area() const { return *editor->window().left_scroll_area(); }

  VariableUI* row_named(const std::string& name) const {
    auto variable = editor->sidebar().get_variable_by_name(name);
    return variable ? editor->sidebar().row_of(variable) : nullptr;
  }

  // Scrolls the sidebar until the row is in view, with the wheel over it.
  bool scroll_to(VariableUI* row) {
    QWidget* viewport = scroll_area().viewport();
    for (int turn = 0; turn < 2000; ++turn) {
      const QRect shown(row->mapTo(viewport, QPoint(0, 0)), row->size());
      if (viewport->rect().contains(shown)) return true;
      const int notch = shown.top() < 0 ? 120 : -120;
      const QPoint at = viewport->rect().center();
      QWheelEvent wheel(QPointF(at), QPointF(viewport->mapToGlobal(at)), QPoint(), QPoint(0, notch), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(viewport, &wheel);
      QApplication::processEvents();
    }
    return false;
  }

  // A click on the dropdown's button opens its pop-up; a click on the
  // entry `value` chooses it.
  void choose(ContextMenuDropdown* dropdown, const QString& value) {
    QTest::mouseClick(dropdown->display_button(), Qt::LeftButton);
    QTRY_VERIFY(dropdown->dropdown_container()->isVisible());
    QListWidget* list = dropdown->items_list();
    QListWidgetItem* entry = nullptr;
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->data(Qt::UserRole).toString() == value) entry = list->item(i);
    QVERIFY2(entry, qPrintable("no entry " + value));
    list->scrollToItem(entry);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(entry).center());
    QTRY_VERIFY(!dropdown->dropdown_container()->isVisible());
  }

  void rename(VariableUI* row, const QString& name) {
    CustomLineEdit* edit = row->name_edit();
    QTest::mouseDClick(edit, Qt::LeftButton, {}, edit->rect().center());
    QTRY_VERIFY(!edit->isReadOnly());
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    if (name.isEmpty())
      QTest::keyClick(edit, Qt::Key_Backspace);
    else
      QTest::keyClicks(edit, name);
    QTest::keyClick(edit, Qt::Key_Return);
  }

  // A click on the row beside its editors selects it; Delete removes it.
  void delete_row(VariableUI* row) {
    const QPoint grip(row->width() - 8, row->height() / 2);
    QTest::mouseClick(row, Qt::LeftButton, {}, grip);
    QTRY_VERIFY(row->selected());
    QTest::keyClick(&editor->sidebar(), Qt::Key_Delete);
  }

  // The rows the viewport shows (built as they came into view), top to
  // bottom; each must show its own variable, in the model's order, one
  // below the other.
  std::vector<VariableUI*> rows_in_view() {
    QWidget* viewport = scroll_area().viewport();
    std::vector<VariableUI*> shown;
    int index = -1;
    int last_bottom = -1000000;
    const auto variables = editor->sidebar().get_all_variables();
    for (size_t i = 0; i < variables.size(); ++i) {
      VariableUI* row = editor->sidebar().variables_container()->built_row_of(variables[i]);
      if (!row || row->isHidden()) continue;
      const QRect at(row->mapTo(viewport, QPoint(0, 0)), row->size());
      if (!at.intersects(viewport->rect())) continue;
      if (index >= 0 && size_t(index) + 1 != i) QTest::qFail("a row in view is missing", __FILE__, __LINE__);
      if (at.top() <= last_bottom) QTest::qFail("rows overlap", __FILE__, __LINE__);
      if (row->name_edit()->text() != QString::fromStdString(variables[i]->name()) ||
          row->type_dropdown()->display_button()->text() != QString::fromStdString(type_of(variables[i])))
        QTest::qFail(qPrintable("row shows another variable than " + QString::fromStdString(variables[i]->name())),
                     __FILE__, __LINE__);
      index = int(i);
      last_bottom = at.bottom();
      shown.push_back(row);
    }
    return shown;
  }

  // Wheel notches over the sidebar until the variable's row is wholly in
  // view; null when it never comes. The rows in view are checked on the way.
  VariableUI* wheel_to(const std::string& name) {
    QWidget* viewport = scroll_area().viewport();
    const auto variables = editor->sidebar().get_all_variables();
    const auto wanted = editor->sidebar().get_variable_by_name(name);
    const auto index = std::find(variables.begin(), variables.end(), wanted) - variables.begin();
    VariableRowList& list = *editor->sidebar().variables_container();
    for (int turn = 0; turn < 2000; ++turn) {
      if (turn % 10 == 0 && rows_in_view().empty()) return nullptr;
      VariableUI* row = list.built_row_of(wanted);
      const QRect at = row ? QRect(row->mapTo(viewport, QPoint(0, 0)), row->size()) : QRect();
      if (row && row->isVisible() && viewport->rect().contains(at)) {
        rows_in_view();
        return row;
      }
      // Up when the row stands above the view, or would: where a row of
      // its place is against the list's part at the top of the view.
      bool up = false;
      if (row && at.intersects(viewport->rect().adjusted(0, -viewport->height(), 0, viewport->height())))
        up = at.top() < 0;
      else
        up = double(index) / double(variables.size()) * list.height() < -list.mapTo(viewport, QPoint(0, 0)).y();
      const QPoint centre = viewport->rect().center();
      QWheelEvent wheel(QPointF(centre), QPointF(viewport->mapToGlobal(centre)), QPoint(), QPoint(0, up ? 120 : -120),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(viewport, &wheel);
      QApplication::processEvents();
    }
    return nullptr;
  }

  // The scroll bar's handle dragged with the mouse to `fraction` of its
  // groove: the list jumps there, past the rows between.
  void drag_scroll_bar_to(double fraction) {
    QScrollBar* bar = scroll_area().verticalScrollBar();
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    const QRect groove = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
    const QPoint from = handle.center();
    const QPoint to(from.x(), groove.top() + int(fraction * groove.height()));
    QTest::mousePress(bar, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 4; ++step) QTest::mouseMove(bar, from + (to - from) * step / 4);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, to);
    QApplication::processEvents();
  }

  // The row that holds the focus, if any.
  static VariableUI* focused_row() {
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
      if (auto* row = qobject_cast<VariableUI*>(w)) return row;
    return nullptr;
  }

 private Q_SLOTS:
  void initTestCase() {
    // A text cursor that blinks would make two grabs of one look differ.
    QApplication::setCursorFlashTime(0);
  }
  void init() {
    editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
  }
  void cleanup() { editor.reset(); }

  // ---- the look ------------------------------------------------------------------------------
  void rows_and_pop_ups_look_as_their_references() {
    json variables = json::array();
    variables.push_back(variable_record("count", "int", "single", 5));
    variables.push_back(variable_record("speeds", "float", "array", json::array({1.5, 2.5})));
    variables.push_back(variable_record("title", "string", "single", "hello"));
    variables.push_back(variable_record("table", "dict", "map", json::object()));
    variables.push_back(variable_record("flag", "bool", "single", true));
    QVERIFY(editor->open_project(project_with(variables)));
    QTRY_COMPARE(editor->sidebar().get_variable_count(), 5);
    // One row selected by a click.
    VariableUI* speeds = row_named("speeds");
    QTest::mouseClick(speeds, Qt::LeftButton, {}, QPoint(speeds->width() - 8, speeds->height() / 2));
    QTRY_VERIFY(speeds->selected());
    // The pointer away from every row: none of them is hovered.
    QCursor::setPos(editor->window().mapToGlobal(QPoint(editor->window().width() - 5, editor->window().height() - 5)));
    Editor::settle();
    QTRY_VERIFY(!speeds->hovered());
    expect_reference(scroll_area().grab().toImage(), "rows.png");

    // The type pop-up with its coloured entries, and the structure pop-up.
    VariableUI* count = row_named("count");
    QTest::mouseClick(count->type_dropdown()->display_button(), Qt::LeftButton);
    QTRY_VERIFY(count->type_dropdown()->dropdown_container()->isVisible());
    Editor::settle();
    expect_reference(count->type_dropdown()->dropdown_container()->grab().toImage(), "type_pop_up.png");
    QTest::keyClick(count->type_dropdown()->search_bar(), Qt::Key_Escape);
    QTRY_VERIFY(!count->type_dropdown()->dropdown_container()->isVisible());
    count->type_dropdown()->close_dropdown();
    QTest::mouseClick(count->structure_dropdown()->display_button(), Qt::LeftButton);
    QTRY_VERIFY(count->structure_dropdown()->dropdown_container()->isVisible());
    Editor::settle();
    expect_reference(count->structure_dropdown()->dropdown_container()->grab().toImage(), "structure_pop_up.png");
    QTest::keyClick(count->structure_dropdown()->search_bar(), Qt::Key_Escape);
    QTRY_VERIFY(!count->structure_dropdown()->dropdown_container()->isVisible());
  }

  // ---- a thousand variables ------------------------------------------------------------------------
  void a_thousand_rows_show_change_rename_and_delete_their_variables() {
    json variables = json::array();
    const QStringList kinds = {"int", "float", "string", "bool"};
    for (int i = 0; i < 1000; ++i)
      variables.push_back(variable_record("v" + std::to_string(i), kinds[i % 4].toStdString(), "single"));
    QVERIFY(editor->open_project(project_with(variables)));
    SidebarWidget& sidebar = editor->sidebar();
    QTRY_COMPARE(sidebar.get_variable_count(), 1000);

    // Every row shows its own variable.
    QCOMPARE(int(sidebar.get_all_variables().size()), 1000);
    for (int i = 0; i < 1000; ++i) {
      VariableUI* row = sidebar.row_of(sidebar.get_all_variables()[size_t(i)]);
      const Variable::Ptr& variable = row->variable();
      QCOMPARE(variable->name(), "v" + std::to_string(i));
      QCOMPARE(row->name_edit()->text(), QString::fromStdString(variable->name()));
      QCOMPARE(row->type_dropdown()->display_button()->text(), QString::fromStdString(type_of(variable)));
      QCOMPARE(row->structure_dropdown()->display_button()->text(), QStringLiteral("single"));
    }

    // Rows from the top, the middle and the bottom, each reached by the
    // wheel: a type and a structure chosen, a rename, then the deletion.
    const std::vector<int> picked = {0, 1, 333, 500, 998, 999};
    for (int i : picked) {
      const std::string name = "v" + std::to_string(i);
      VariableUI* row = row_named(name);
      QVERIFY(row);
      QVERIFY2(scroll_to(row), name.c_str());
      const QString other_type = type_of(row->variable()) == "float" ? "int" : "float";
      choose(row->type_dropdown(), other_type);
      QTRY_COMPARE(QString::fromStdString(type_of(sidebar.get_variable_by_name(name))), other_type);
      QCOMPARE(row->type_dropdown()->display_button()->text(), other_type);
      choose(row->structure_dropdown(), "array");
      QTRY_COMPARE(structure_of(sidebar.get_variable_by_name(name)), std::string("array"));
      QCOMPARE(row->structure_dropdown()->display_button()->text(), QString("array"));
      const std::string renamed = "renamed_" + std::to_string(i);
      rename(row, QString::fromStdString(renamed));
      QTRY_VERIFY(sidebar.get_variable_by_name(renamed) != nullptr);
      QVERIFY(!sidebar.get_variable_by_name(name));
      QCOMPARE(row_named(renamed), row);
      QCOMPARE(row->name_edit()->text(), QString::fromStdString(renamed));
    }
    // A rename to a name another row bears, or to no name, is refused and
    // put back, and the note under the name says why.
    VariableUI* taken = row_named("v2");
    QVERIFY(scroll_to(taken));
    const std::pair<QString, QString> refusals[] = {
        {"v3", "a variable named \"v3\" already exists."}, {"", "a variable's name cannot be empty."}};
    for (const auto& [typed, why] : refusals) {
      rename(taken, typed);
      QTRY_VERIFY(taken->name_edit()->isReadOnly());
      QCOMPARE(taken->name_edit()->text(), QString("v2"));
      QVERIFY(sidebar.get_variable_by_name("v2") && sidebar.get_variable_by_name("v3"));
      QLabel* note = nullptr;
      QTRY_VERIFY((note = shown_refusal_note(&editor->window())) != nullptr);
      QCOMPARE(note->text(), "Rename refused: " + why + " The variable keeps its name \"v2\".");
      const QRect field(taken->name_edit()->mapTo(&editor->window(), QPoint()), taken->name_edit()->size());
      QVERIFY(qAbs(note->geometry().top() - field.bottom()) < 12 || qAbs(note->geometry().bottom() - field.top()) < 12);
      // The next click lets it go.
      QTest::mouseClick(&sidebar, Qt::LeftButton, {}, QPoint(4, 4));
      QTRY_VERIFY(!shown_refusal_note(&editor->window()));
    }

    for (int i : picked) {
      const std::string renamed = "renamed_" + std::to_string(i);
      VariableUI* row = row_named(renamed);
      QVERIFY(row);
      QVERIFY2(scroll_to(row), renamed.c_str());
      const int before = sidebar.get_variable_count();
      delete_row(row);
      QTRY_COMPARE(sidebar.get_variable_count(), before - 1);
      QVERIFY(!sidebar.get_variable_by_name(renamed));
    }
    QCOMPARE(sidebar.get_variable_count(), 1000 - int(picked.size()));
    // The rows left are the model's, in its order.
    const auto left = sidebar.get_all_variables();
    QCOMPARE(sidebar.built_rows().size(), left.size());
    for (size_t i = 0; i < left.size(); ++i) QVERIFY(sidebar.built_rows()[i]->variable() == left[i]);
    // Undo brings the last one back with its changes.
    editor->stack().undo();
    QTRY_VERIFY(sidebar.get_variable_by_name("renamed_999") != nullptr);
    VariableUI* back = row_named("renamed_999");
    QVERIFY(back);
    QCOMPARE(back->structure_dropdown()->display_button()->text(), QString("array"));
  }

  // Rows built only as the wheel brings them: one far down is found there,
  // its value typed into the details panel, its type chosen, its name
  // changed; Tab and Shift+Tab go on from row to row past the ones not seen
  // yet; the row is deleted, and the save holds what was done: each save
  // after an edit, from the texts the rows kept, writes what a fresh one
  // writes.
  void a_row_far_down_is_reached_by_wheel_and_tab_and_edited_there() {
    json variables = json::array();
    const QStringList kinds = {"int", "float", "string", "bool"};
    for (int i = 0; i < 1000; ++i)
      variables.push_back(variable_record("v" + std::to_string(i), kinds[i % 4].toStdString(), "single",
                                          i % 4 == 0 ? json(i) : json()));
    QVERIFY(editor->open_project(project_with(variables)));
    SidebarWidget& sidebar = editor->sidebar();
    QTRY_COMPARE(sidebar.get_variable_count(), 1000);
    QVERIFY(rows_in_view().size() > 3);
    // Saved once as opened: the saves below start from the rows' kept texts.
    json saved;
    save_and_read(saved);
    QCOMPARE(saved.at("sidebar").at("variables")[900].at("value").get<int>(), 900);

    // The scroll range is that of 1,000 rows: the handle at the end shows
    // the last; one near it shows rows about there.
    drag_scroll_bar_to(1.0);
    QTRY_COMPARE(rows_in_view().back()->variable()->name(), std::string("v999"));
    drag_scroll_bar_to(0.9);
    const auto near = rows_in_view();
    QVERIFY(!near.empty());
    QVERIFY2(std::abs(std::stoi(near.front()->variable()->name().substr(1)) - 900) < 30,
             near.front()->variable()->name().c_str());
    VariableUI* row = wheel_to("v900");
    QVERIFY(row);

    // A click beside the editors shows the variable; its value is typed.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 8, row->height() / 2));
    QTRY_VERIFY(row->selected());
    QTRY_COMPARE(editor->detail_title(), QString("Details - v900"));
    QSpinBox* value = nullptr;
    QTRY_VERIFY((value = editor->details().content_widget()->findChild<QSpinBox*>()) && value->isVisible());
    QCOMPARE(value->value(), 900);
    QTest::mouseClick(value, Qt::LeftButton, {}, value->rect().center());
    QTest::keyClick(value, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(value, "4321");
    QTest::keyClick(value, Qt::Key_Return);
    QTRY_VERIFY([&] {
      py::gil_scoped_acquire gil;
      return py::int_(4321).equal(sidebar.get_variable_by_name("v900")->var_type()->get_value());
    }());
    save_and_read(saved);
    QCOMPARE(saved.at("sidebar").at("variables")[900].at("value").get<int>(), 4321);
    QCOMPARE(saved.at("sidebar").at("variables")[900].at("selected").get<bool>(), true);

    // Tab goes on through the rows below, each brought into view; Shift+Tab
    // comes back.
    row->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(focused_row() == row);
    for (int next = 901; next <= 908; ++next) {
      for (int press = 0; press < 5 && focused_row()->variable()->name() != "v" + std::to_string(next); ++press)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QVERIFY(focused_row());
      QCOMPARE(focused_row()->variable()->name(), "v" + std::to_string(next));
      const auto shown = rows_in_view();
      QVERIFY2(std::find(shown.begin(), shown.end(), focused_row()) != shown.end(), "the focused row is out of view");
    }
    for (int press = 0; press < 40 && focused_row() != row; ++press)
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(focused_row(), row);
    // Rows made while the wheel went up, in the chain as they are shown.
    drag_scroll_bar_to(0.2);
    VariableUI* higher = wheel_to("v150");
    QVERIFY(higher);
    higher->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(focused_row() == higher);
    for (int press = 0; press < 5 && focused_row() == higher; ++press)
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(focused_row()->variable()->name(), std::string("v151"));
    for (int press = 0; press < 10 && focused_row()->variable()->name() != "v149"; ++press)
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(focused_row()->variable()->name(), std::string("v149"));
    // With the focus in a row far from the view (rows seen later made on
    // the way), Tab and Shift+Tab go to its neighbours.
    for (const auto& [key, neighbour] : {std::pair{Qt::Key_Tab, "v901"}, std::pair{Qt::Key_Backtab, "v899"}}) {
      drag_scroll_bar_to(0.1);
      row->setFocus(key == Qt::Key_Tab ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      if (key == Qt::Key_Tab) row->structure_dropdown()->setFocus(Qt::TabFocusReason);
      QTRY_VERIFY(focused_row() == row);
      const auto far = rows_in_view();
      QVERIFY(std::find(far.begin(), far.end(), row) == far.end());
      QTest::keyClick(QApplication::focusWidget(), key);
      QVERIFY(focused_row());
      QCOMPARE(focused_row()->variable()->name(), std::string(neighbour));
      const auto shown = rows_in_view();
      QVERIFY2(std::find(shown.begin(), shown.end(), focused_row()) != shown.end(), "the focused row is out of view");
    }

    // A type and a name of its own.
    QVERIFY(wheel_to("v900") == row);
    choose(row->type_dropdown(), "string");
    QTRY_COMPARE(type_of(sidebar.get_variable_by_name("v900")), std::string("string"));
    save_and_read(saved);
    QCOMPARE(saved.at("sidebar").at("variables")[900].at("var_type_str").get<std::string>(), std::string("string"));
    rename(row, "far_down");
    QTRY_VERIFY(sidebar.get_variable_by_name("far_down") != nullptr);
    QCOMPARE(row->name_edit()->text(), QString("far_down"));
    rows_in_view();
    save_and_read(saved);
    const json& records = saved.at("sidebar").at("variables");
    QCOMPARE(int(records.size()), 1000);
    QCOMPARE(records[900].at("var_name").get<std::string>(), std::string("far_down"));
    QCOMPARE(records[900].at("var_type_str").get<std::string>(), std::string("string"));

    // Deleted: the row below takes its place, the others stay as they were.
    QVERIFY(wheel_to("far_down") == row);
    delete_row(row);
    QTRY_COMPARE(sidebar.get_variable_count(), 999);
    QVERIFY(!sidebar.get_variable_by_name("far_down"));
    VariableUI* below = wheel_to("v901");
    QVERIFY(below);
    const auto shown = rows_in_view();
    QVERIFY(std::find_if(shown.begin(), shown.end(), [](VariableUI* r) { return r->variable()->name() == "v899"; }) !=
            shown.end());
    save_and_read(saved);
    const json& after = saved.at("sidebar").at("variables");
    QCOMPARE(int(after.size()), 999);
    QCOMPARE(after[900].at("var_name").get<std::string>(), std::string("v901"));
    QCOMPARE(after[899].at("var_name").get<std::string>(), std::string("v899"));
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorSidebarTest)
#include "editor_sidebar_test.moc"
