// The theme editor over the theme of the test's private settings folder:
// Cancel, number fields, a failed Apply, the saved-themes list with import
// and export, the property search, value paths, the editor chosen for each
// value, colour buttons, the Apply feedback and dragging. Edits are real
// input events on the dialog's widgets; results are read from the working
// copy and from the files written.

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "../test_files.h"
#include "../ui/ui_test_support.h"
#include "foundation/child_process.h"
#include "foundation/color_utils.h"
#include "foundation/constants.h"
#include "foundation/data_manager.h"
#include "foundation/json_writer.h"
#include "foundation/theme_document.h"
#include "json_compare.h"
#include "qt_test_main.h"
#include "ui/appearance/appearance_window.h"
#include "ui/appearance/property_row.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/details/collapsible_section.h"
#include "unwritable_folder.h"

using namespace quorvel;
using namespace quorvel::ui;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Lets json be the type of a test data column, for addColumn and QFETCH. It must stand at global
// scope, ahead of the first use.
Q_DECLARE_METATYPE(json)

using quorvel::testing::CoutCapture;
using quorvel::testing::read_text;
using quorvel::testing::when_box;
using quorvel::testing::write_text;

namespace {

// Tests read this path straight from disk, so they see what was really written and not a copy held
// in DataManager's cache.
fs::path theme_file() { return *DataManager::data_file(data_keys::THEME); }

// Text that is not valid JSON throws here, which ends the test with an error.
json read_json(const fs::path& path) { return json::parse(read_text(path)); }

// Read again on each call, so a caller may alter its copy, as the import data does with the accent
// colour.
json shipped_theme() { return read_json(shipped_theme_path()); }

// Texts come in the order findChildren gives. Tests check a box's title with startsWith, so they
// depend on the title label being first.
QString label_texts(QWidget* box) {
  QStringList texts;
  for (auto* label : box->findChildren<QLabel*>()) texts << label->text();
  return texts.join("\n");
}

// Answers the next message box with `button`; records its title and text.
void answer_box(QWidget* except, const QString& button, QString* seen = nullptr) {
  // Call this before the action that opens the box, since that action can block until the box is
  // answered. `seen` must outlive the answer.
  when_box(except, [button, seen](QWidget* box) {
    // The texts are taken before the click, because the click closes the box.
    if (seen) *seen = label_texts(box);
    if (QPushButton* b = testing::button_with_text(box, button)) b->click();
  });
}

// Null when the path has no editor or has one of another kind, such as a colour button.
QLineEdit* line_edit(AppearanceWindow& window, const ValuePath& path) {
  return qobject_cast<QLineEdit*>(window.find_editor(path));
}

ColorButton* color_button(AppearanceWindow& window, const ValuePath& path) {
  return qobject_cast<ColorButton*>(window.find_editor(path));
}

// Pastes `text` over the field's whole text, as a user does with Ctrl+V.
void paste_into(QLineEdit* field, const QString& text) {
  // Pasting gives one text change. Typed key by key, "1e999" would first pass through "1e99", a
  // finite number that the working copy would accept, and the refused rows could no longer expect
  // the old value to stay.
  field->setFocus();
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  // An empty text is reached by deleting the selection, without the clipboard.
  if (text.isEmpty()) {
    QTest::keyClick(field, Qt::Key_Backspace);
    return;
  }
  QApplication::clipboard()->setText(text);
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
}

// The pointer refers into `document`. Callers that pass a temporary, such as the result of
// read_json, must use it within the same expression.
const json* value_at(const json& document, const ValuePath& path) {
  return AppearanceWindow::_get_value_from_path(document, path);
}

// Rows of a page that a user can see (the row and every section around it
// are shown), by label.
QStringList shown_rows(QWidget* page) {
  QStringList labels;
  for (auto* row : page->findChildren<PropertyRow*>()) {
    // isHidden() reports a widget's own hidden state, unlike isVisible(), which is also false on a
    // page that is not current. The search test reads page 0 while page 2 is showing.
    bool shown = !row->isHidden();
    // The climb stops below the page and looks at sections alone. Another hidden widget on the way
    // is ignored, so a row in a collapsed but unhidden section counts as shown.
    for (QWidget* up = row->parentWidget(); shown && up && up != page; up = up->parentWidget())
      if (qobject_cast<ModernCollapsibleSection*>(up) && up->isHidden()) shown = false;
    // In a row's layout, item 0 is the label and item 1 the editor.
    if (shown) labels << qobject_cast<QLabel*>(row->layout()->itemAt(0)->widget())->text();
  }
  return labels;
}

ModernCollapsibleSection* section_titled(QWidget* page, const QString& title) {
  // The search is recursive, so nested sections such as "Palette" are found too; with equal titles
  // the first one wins.
  for (auto* section : page->findChildren<ModernCollapsibleSection*>())
    if (section->title() == title) return section;
  return nullptr;
}

// Tests count on the starting values behind these paths: the accent is "#22d3ee" and the border
// width is the integer 1.
const ValuePath ACCENT{std::string("global"), std::string("colors"), std::string("accent")};
const ValuePath BORDER_WIDTH{std::string("global"), std::string("metrics"), std::string("border_width")};
const ValuePath FONT_FAMILY{std::string("global"), std::string("fonts"), std::string("primary_family")};

}  // namespace

// Each test opens its own window, since several must first place theme files or change the theme
// that the editor reads when it is built. init() restores the files beforehand and cleanup()
// destroys the window afterwards.
class AppearanceWindowTest : public QObject {
  Q_OBJECT

  std::string original_theme_bytes_;
  std::unique_ptr<AppearanceWindow> window;

  void open_window() {
    // Called a second time in one test, this replaces the window and with it any unsaved working
    // copy.
    window = std::make_unique<AppearanceWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  }

  // Selects a page by clicking its entry in the category list.
  void click_page(int row) {
    QListWidget* list = window->sidebar_list();
    // Mouse events of an item view go to its viewport, and visualItemRect is in viewport
    // coordinates. Row numbers equal page numbers: 0 is "Global Settings", 7 is "Saved Themes".
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
  }

  // Compares the whole display text, so a file dark_blue.json is found as "Dark Blue". Rows hidden
  // by the filter are found as well.
  QListWidgetItem* theme_row(const QString& text) {
    for (int i = 0; i < window->themes_list()->count(); ++i)
      if (window->themes_list()->item(i)->text() == text) return window->themes_list()->item(i);
    return nullptr;
  }

  // Press, release, the second press that Qt reports as a double click,
  // release: what a double click is.
  void double_click_row(QListWidgetItem* item) {
    QWidget* viewport = window->themes_list()->viewport();
    // Worked out once, before the first event, so the later events need neither the item nor its
    // row.
    const QPoint at = window->themes_list()->visualItemRect(item).center();
    QTest::mousePress(viewport, Qt::LeftButton, {}, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at, 0);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
  }
  QStringList user_theme_files() {
    QStringList names;
    std::error_code ec;
    // With the error code passed in, a folder that cannot be opened gives an empty list and no
    // exception.
    for (const auto& entry : fs::directory_iterator(constants().THEMES_PATH, ec))
      names << QString::fromStdString(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare with a fixed list.
    names.sort();
    return names;
  }

 private Q_SLOTS:
  // Taken once, before any test can apply a theme; init() writes these bytes back each time.
  void initTestCase() { original_theme_bytes_ = read_text(theme_file()); }

  void init() {
    // Every test starts from the theme the settings folder began with and
    // an empty user themes folder.
    write_text(theme_file(), original_theme_bytes_);
    // The file was just replaced behind DataManager's back. Without this the next window could
    // still get the theme the previous test applied.
    DataManager::clear_cache();
    std::error_code ec;
    // Errors in removing are ignored, as the folder may not exist yet, while a failure to create
    // it in the next step throws.
    fs::remove_all(constants().THEMES_PATH, ec);
    fs::create_directories(constants().THEMES_PATH);
  }

  void cleanup() { window.reset(); }

  // ---- Cancel ------------------------------------------------------------------------------

  void cancel_discards_every_unsaved_edit() {
    open_window();
    // A copy of the working copy before any edit; the reopened dialog and the written file are
    // both measured against it.
    const json snapshot = window->theme_data();
    ColorButton* accent = color_button(*window, ACCENT);
    QLineEdit* width = line_edit(*window, BORDER_WIDTH);
    QLineEdit* family = line_edit(*window, FONT_FAMILY);
    QVERIFY(accent && width && family);

    when_box(window.get(), [](QWidget* box) {
      auto* dialog = qobject_cast<QColorDialog*>(box);
      // Alpha 128 is 128 / 255 = 0.502, which the button writes with two decimals as 0.50.
      dialog->setCurrentColor(QColor(255, 0, 0, 128));
      static_cast<QDialog*>(dialog)->accept();
    });
    QTest::mouseClick(accent, Qt::LeftButton);
    QCOMPARE(accent->color(), QString("rgba(255, 0, 0, 0.50)"));
    paste_into(width, "7");
    family->setFocus();
    // The cursor goes to the end first, so the typed text is appended to the family and each key
    // is a separate edit.
    QTest::keyClick(family, Qt::Key_End);
    QTest::keyClicks(family, ", Serif");
    JSON_COMPARE(*value_at(window->theme_data(), ACCENT), json("rgba(255, 0, 0, 0.50)"));
    JSON_COMPARE(*value_at(window->theme_data(), BORDER_WIDTH), json(7));
    QVERIFY(value_at(window->theme_data(), FONT_FAMILY)->get<std::string>().ends_with(", Serif"));

    // The capture has to exist before the click, since the message is printed while the click is
    // handled.
    CoutCapture out;
    QTest::mouseClick(window->cancel_btn(), Qt::LeftButton);
    QVERIFY(window->isHidden());
    QVERIFY(out.text().find("Changes reverted and dialog rejected.") != std::string::npos);

    // Opened again: every editor shows the snapshot, and so does the copy.
    window->show();
    // It is the same window object shown again, so this proves that Cancel put the working copy
    // back and not that a new window read the file.
    JSON_COMPARE(window->theme_data(), snapshot);
    QCOMPARE(accent->color(), QString::fromStdString(value_at(snapshot, ACCENT)->get<std::string>()));
    // The swatch is painted through the style sheet, so a restored colour text alone would not
    // show that the button looks right.
    QVERIFY(accent->styleSheet().contains(accent->color()));
    QCOMPARE(width->text(), theme_number_text(*value_at(snapshot, BORDER_WIDTH)));
    QCOMPARE(family->text(), QString::fromStdString(value_at(snapshot, FONT_FAMILY)->get<std::string>()));

    // Apply writes none of the cancelled edits.
    QTest::mouseClick(window->apply_btn(), Qt::LeftButton);
    JSON_COMPARE(read_json(theme_file()), snapshot);
  }

  // The counterpart of Cancel: closing hides the window but leaves the working copy, the editors
  // and the search text as they are.
  void close_button_keeps_the_edits_for_the_next_opening() {
    open_window();
    QLineEdit* width = line_edit(*window, BORDER_WIDTH);
    paste_into(width, "5");
    window->search_bar()->setText("Border");
    QTest::mouseClick(window->close_btn(), Qt::LeftButton);
    QVERIFY(window->isHidden());
    window->show();
    QCOMPARE(width->text(), QString("5"));
    JSON_COMPARE(*value_at(window->theme_data(), BORDER_WIDTH), json(5));
    QCOMPARE(window->search_bar()->text(), QString("Border"));
  }

  // ---- number fields -------------------------------------------------------------------

  void number_field_keeps_finite_numbers_only_data() {
    QTest::addColumn<QString>("text");
    // Refused rows hold 1, the starting border width, because a refused text leaves the last good
    // number in the working copy.
    QTest::addColumn<json>("held");  // in the working copy and the written file
    QTest::addColumn<bool>("refused");
    QTest::newRow("integer") << "12" << json(12) << false;
    QTest::newRow("fraction") << "12.5" << json(12.5) << false;
    QTest::newRow("negative") << "-3" << json(-3) << false;
    QTest::newRow("point keeps float") << "12.0" << json(12.0) << false;
    // The result is an integer here, while "12.0" above stays a float: a whole value written with
    // an exponent loses its fraction part, one written with a point keeps it.
    QTest::newRow("exponent gives integer") << "1e3" << json(1000) << false;
    // Blanks around the number and underscores between digits are dropped, so " 1_000 " reads as
    // 1000.
    QTest::newRow("blanks and underscores") << " 1_000 " << json(1000) << false;
    QTest::newRow("empty") << "" << json(1) << true;
    QTest::newRow("letters") << "abc" << json(1) << true;
    QTest::newRow("nan") << "nan" << json(1) << true;
    QTest::newRow("inf") << "inf" << json(1) << true;
    QTest::newRow("-inf") << "-inf" << json(1) << true;
    // A double ends near 1.8e308, so this text overflows to infinity and is refused like "inf".
    QTest::newRow("too large") << "1e999" << json(1) << true;
  }
  void number_field_keeps_finite_numbers_only() {
    QFETCH(QString, text);
    QFETCH(json, held);
    QFETCH(bool, refused);
    open_window();
    QLineEdit* width = line_edit(*window, BORDER_WIDTH);
    // Makes sure the field starts at 1, without which the refused rows would prove nothing.
    JSON_COMPARE(*value_at(window->theme_data(), BORDER_WIDTH), json(1));
    const QString plain_style = width->styleSheet();
    paste_into(width, text);
    JSON_COMPARE(*value_at(window->theme_data(), BORDER_WIDTH), held);
    // The text stays as entered even when refused, so the user can correct it.
    QCOMPARE(width->text(), text);
    QCOMPARE(width->property("refused").toBool(), refused);
    // The style has to differ exactly when the text was refused; a changed look on a good number
    // fails as well.
    QCOMPARE(width->styleSheet() != plain_style, refused);
    if (refused) QVERIFY(width->toolTip().contains("Not a finite number"));

    // A refused text is not applied behind the user's back: Apply says so
    // and writes nothing.
    const std::string before = read_text(theme_file());
    QString seen;
    // A box is expected for refused texts alone, so no answer is set up for the others.
    if (refused) answer_box(window.get(), "OK", &seen);
    QTest::mouseClick(window->apply_btn(), Qt::LeftButton);
    if (refused) {
      // The message names the field by its row label, "Border Width", not by the key border_width.
      QTRY_VERIFY2(seen.contains("Not Applied") && seen.contains("Border Width"), qPrintable(seen));
      QVERIFY(!window->apply_btn()->text().contains("Applied"));
      QCOMPARE(read_text(theme_file()), before);
    }
    // Holds for both cases: an accepted number was written, and after a refusal the file still has
    // 1.
    JSON_COMPARE(*value_at(read_json(theme_file()), BORDER_WIDTH), held);
    // A good number afterwards takes the field's own look back.
    paste_into(width, "2");
    QCOMPARE(width->styleSheet(), plain_style);
    JSON_COMPARE(*value_at(window->theme_data(), BORDER_WIDTH), json(2));
  }

  // ---- a failed Apply --------------------------------------------------------------------

  void failed_apply_is_reported_and_changes_nothing() {
    open_window();
    // original_theme() is the theme as last applied and theme_data() the working copy. A failed
    // Apply must leave the first untouched, or Cancel would return to a theme that was not saved.
    const json snapshot = window->original_theme();
    const std::string before = read_text(theme_file());
    paste_into(line_edit(*window, BORDER_WIDTH), "4");
    QString seen;
    {
      // The folder refuses writes until the end of this block, so the second Apply below can
      // succeed.
      testing::UnwritableFolder read_only(theme_file().parent_path());
      // Where the restriction has no effect, Apply would succeed and the checks below would
      // mislead; this stops the test with the real reason.
      QVERIFY2(read_only.refuses_writes(), "the settings folder could not be made read-only");
      CoutCapture out;
      answer_box(window.get(), "OK", &seen);
      QTest::mouseClick(window->apply_btn(), Qt::LeftButton);
      QVERIFY(out.text().find("Theme applied successfully!") == std::string::npos);
    }
    QVERIFY2(seen.contains("The theme could not be saved: "), qPrintable(seen));
    QVERIFY(seen.startsWith("Error"));
    // The button must not show the success feedback after a failure.
    QCOMPARE(window->apply_btn()->text(), QString("Apply"));
    QCOMPARE(read_text(theme_file()), before);
    JSON_COMPARE(window->original_theme(), snapshot);
    // The edit waits in the working copy; writable again, Apply succeeds.
    CoutCapture out;
    // Nothing is typed again: the 4 that reaches the file comes from the working copy kept through
    // the failure.
    QTest::mouseClick(window->apply_btn(), Qt::LeftButton);
    QVERIFY(out.text().find("Theme applied successfully!") != std::string::npos);
    QCOMPARE(window->apply_btn()->text(), QString::fromUtf8("\u2713 Applied!"));
    JSON_COMPARE(*value_at(read_json(theme_file()), BORDER_WIDTH), json(4));
    // After a successful Apply the applied state has caught up with the working copy.
    JSON_COMPARE(window->original_theme(), window->theme_data());
  }

  // ---- saved themes and import -------------------------------------------------------

  void import_table_data() {
    QTest::addColumn<QString>("source_name");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("existing");  // content already under the target name
    QTest::addColumn<QString>("answer");    // to the overwrite question
    QTest::addColumn<QString>("box");       // title of the box shown, if any
    QTest::addColumn<QStringList>("files"); // the user themes folder afterwards
    QTest::addColumn<QString>("kept");      // what the imported file's accent holds
    // A complete theme marked by its accent colour, so the imported file can be told from the
    // shipped theme it was made from.
    const QString full = QString::fromStdString([] {
      json doc = shipped_theme();
      doc["global"]["colors"]["accent"] = "#123456";
      return doc.dump();
    }());
    // Has both required parts and almost nothing else, so it passes the structure test and leaves
    // the rest to be completed.
    const QString sparse = "{\"global\": {\"colors\": {\"accent\": \"#ff00ff\"}}, \"components\": {}}";
    QTest::newRow("valid") << "ocean.json" << full << "" << "" << "" << QStringList{"ocean.json"} << "#123456";
    QTest::newRow("incomplete") << "sparse.json" << sparse << "" << "" << "" << QStringList{"sparse.json"}
                                << "#ff00ff";
    QTest::newRow("no components") << "half.json" << R"({"global": {}})" << "" << "" << "Invalid Theme"
                                   << QStringList{} << "";
    QTest::newRow("components not an object") << "odd.json" << R"({"global": {}, "components": 5})" << "" << ""
                                              << "Invalid Theme" << QStringList{} << "";
    QTest::newRow("not JSON") << "broken.json" << "{oops" << "" << "" << "Error" << QStringList{} << "";
    // On a POSIX system the backslashes belong to the file name, so this is one file in the
    // temporary folder. The import keeps the part after the last backslash and drops the odd
    // characters: "my th<em>e|:.json" becomes "my theme.json".
    QTest::newRow("path parts and odd characters")
        << R"(..\..\my th<em>e|:.json)" << sparse << "" << "" << "" << QStringList{"my theme.json"} << "#ff00ff";
    // The accent tells which file survived: #000001 is the old one, #ff00ff the imported one.
    QTest::newRow("existing name, overwrite refused")
        << "taken.json" << sparse << "{\"global\": {\"colors\": {\"accent\": \"#000001\"}}, \"components\": {}}" << "No"
        << "Overwrite File" << QStringList{"taken.json"} << "#000001";
    QTest::newRow("existing name, overwrite accepted")
        << "taken.json" << sparse << "{\"global\": {\"colors\": {\"accent\": \"#000001\"}}, \"components\": {}}" << "Yes"
        << "Overwrite File" << QStringList{"taken.json"} << "#ff00ff";
  }
  void import_table() {
    QFETCH(QString, source_name);
    QFETCH(QString, content);
    QFETCH(QString, existing);
    QFETCH(QString, answer);
    QFETCH(QString, box);
    QFETCH(QStringList, files);
    QFETCH(QString, kept);
    QTemporaryDir elsewhere;
    const fs::path source = fs::path(elsewhere.path().toStdString()) / source_name.toStdString();
    write_text(source, content.toStdString());
    // The old file goes under the first expected name, so a row with `existing` set must list at
    // least one file.
    if (!existing.isEmpty()) write_text(constants().THEMES_PATH / files.first().toStdString(), existing.toStdString());
    open_window();
    const json working = window->theme_data();
    // The import button lies on the "Saved Themes" page, which has to be showing for a click to
    // reach it.
    click_page(7);

    QString seen;
    when_box(window.get(), [&](QWidget* box_up) {
      auto* dialog = qobject_cast<QFileDialog*>(box_up);
      dialog->selectFile(QString::fromStdString(source.string()));
      // QFileDialog makes accept() protected, while it is public in QDialog, hence the cast; the
      // virtual call still runs the file dialog's own version.
      static_cast<QDialog*>(dialog)->accept();
      // A message box, where one comes, follows the file dialog.
      if (!box.isEmpty()) answer_box(window.get(), answer.isEmpty() ? "OK" : answer, &seen);
    });
    QTest::mouseClick(window->import_btn(), Qt::LeftButton);
    if (!box.isEmpty()) QVERIFY2(seen.startsWith(box), qPrintable(seen));
    if (box == "Error") QVERIFY2(seen.contains("Failed to import: "), qPrintable(seen));
    if (box == "Invalid Theme") QVERIFY(seen.contains("File is missing required theme structures."));
    // For rejected sources the expected list is empty, so this also proves that no partial file
    // was left behind.
    QCOMPARE(user_theme_files(), files);
    // Neither the working copy nor the application's theme changed.
    JSON_COMPARE(window->theme_data(), working);
    QCOMPARE(read_text(theme_file()), original_theme_bytes_);
    if (files.isEmpty()) return;

    const json imported = read_json(constants().THEMES_PATH / files.first().toStdString());
    JSON_COMPARE(*value_at(imported, ACCENT), json(kept.toStdString()));
    if (kept == "#000001") return;  // the refused overwrite left the old file
    // Written completed: whatever it lacked came from the shipped theme.
    JSON_COMPARE(imported["components"]["main_window"]["tab_widget"],
             shipped_theme()["components"]["main_window"]["tab_widget"]);

    // Listed, and applied by a double click.
    const QString title = theme_title_case(QString::fromStdString(fs::path(files.first().toStdString()).stem().string()).replace('_', ' '));
    QListWidgetItem* row = theme_row(title);
    QVERIFY2(row, qPrintable(title));
    QString info;
    answer_box(window.get(), "OK", &info);
    double_click_row(row);
    QVERIFY2(info.startsWith("Theme Applied"), qPrintable(info));
    JSON_COMPARE(*value_at(window->theme_data(), ACCENT), json(kept.toStdString()));
    // Applying a saved theme replaces the working copy and the applied state together, so Cancel
    // afterwards would not bring the former theme back.
    JSON_COMPARE(window->original_theme(), window->theme_data());
    JSON_COMPARE(read_json(theme_file()), window->theme_data());
    JSON_COMPARE(read_json(theme_file())["components"]["main_window"]["tab_widget"],
             shipped_theme()["components"]["main_window"]["tab_widget"]);
    // The editors show the applied theme.
    QCOMPARE(color_button(*window, ACCENT)->color(), kept);
  }

  void list_shows_shipped_and_user_themes_filtered_by_display_text() {
    // "{}" would fail the structure test, yet these files are listed: the list goes by file name
    // and does not judge the content.
    write_text(constants().THEMES_PATH / "dark_blue.json", "{}");
    write_text(constants().THEMES_PATH / "HIGH_contrast.json", "{}");
    // Lacks the .json extension, so it must not appear in the list.
    write_text(constants().THEMES_PATH / "notes.txt", "{}");
    open_window();
    QStringList rows;
    for (int i = 0; i < window->themes_list()->count(); ++i) rows << window->themes_list()->item(i)->text();
    QCOMPARE(rows.first(), QString("Default"));  // the shipped folder first
    // The shipped entry is checked by position; the user themes are sorted here, so their order in
    // the list is left open.
    rows.removeFirst();
    rows.sort();
    // "HIGH_contrast" turns into "High Contrast": the underscore becomes a blank and letters after
    // the first of a word are lowered.
    QCOMPARE(rows, (QStringList{"Dark Blue", "High Contrast"}));
    click_page(7);
    window->theme_search()->setFocus();
    // The filter ignores case and works on the display text, so "BLUE" leaves "Dark Blue" and
    // hides the shipped theme as well.
    QTest::keyClicks(window->theme_search(), "BLUE");
    QVERIFY(!theme_row("Dark Blue")->isHidden());
    QVERIFY(theme_row("High Contrast")->isHidden());
    QVERIFY(theme_row("Default")->isHidden());
    window->theme_search()->clear();
    QVERIFY(!theme_row("High Contrast")->isHidden());
  }

  void a_saved_theme_changes_nothing_until_it_is_written() {
    write_text(constants().THEMES_PATH / "half.json", R"({"global": {}})");
    write_text(constants().THEMES_PATH / "gone.json", "{}");
    write_text(constants().THEMES_PATH / "fine.json",
                "{\"global\": {\"colors\": {\"accent\": \"#abcdef\"}}, \"components\": {}}");
    open_window();
    // An unsaved edit, there to show that none of the three failures below overwrites it.
    paste_into(line_edit(*window, BORDER_WIDTH), "6");
    const json working = window->theme_data();
    const json snapshot = window->original_theme();
    click_page(7);

    // Fails the structure test: the warning, nothing else.
    QString seen;
    answer_box(window.get(), "OK", &seen);
    double_click_row(theme_row("Half"));
    QVERIFY(seen.startsWith("Invalid Theme"));
    // Deleted since the list was made: the error box.
    fs::remove(constants().THEMES_PATH / "gone.json");
    answer_box(window.get(), "OK", &seen);
    double_click_row(theme_row("Gone"));
    // `seen` still holds the first box's text until a new box comes, so the check on "Error" also
    // fails when no second box appeared.
    QVERIFY2(seen.startsWith("Error") && seen.contains("Failed to apply theme: "), qPrintable(seen));
    // Cannot be written: the error box, and the editor still shows the
    // theme the application has.
    {
      testing::UnwritableFolder read_only(theme_file().parent_path());
      QVERIFY(read_only.refuses_writes());
      answer_box(window.get(), "OK", &seen);
      // This theme passes the structure test, so the write is the one step that can fail.
      double_click_row(theme_row("Fine"));
    }
    QVERIFY2(seen.contains("Failed to apply theme: The theme could not be saved: "), qPrintable(seen));
    // The working copy keeps the 6 and not the accent of fine.json: the theme has to be written
    // before the dialog takes it over.
    JSON_COMPARE(window->theme_data(), working);
    JSON_COMPARE(window->original_theme(), snapshot);
    QCOMPARE(read_text(theme_file()), original_theme_bytes_);
    QCOMPARE(window->apply_btn()->text(), QString("Apply"));
  }

  void incomplete_theme_applied_then_the_editor_starts_again() {
    write_text(constants().THEMES_PATH / "sparse.json",
                "{\"global\": {\"colors\": {\"accent\": \"#ff00ff\"}}, \"components\": {}}");
    open_window();
    click_page(7);
    answer_box(window.get(), "OK");
    double_click_row(theme_row("Sparse"));
    // Confirms that the sparse theme is on disk, since the program started below reads it from
    // there.
    JSON_COMPARE(*value_at(read_json(theme_file()), ACCENT), json("#ff00ff"));
    // The dialog is gone before the program starts, so two editors do not share the settings
    // folder.
    window.reset();

    // The real program, on the same private home and settings folder.
    const char* build = std::getenv("QUORVEL_BUILD_DIR");
    SpawnOptions editor;
    editor.argv = {(fs::path(build ? build : "build") / "bin" / "quorvel").string(), "--test-mode"};
    std::vector<std::string> env = current_environment();
    // The child gets a copy of this process's environment; this variable is taken out of it, so
    // the test interface is asked for by the command-line switch alone.
    set_environment_value(env, "QUORVEL_TEST_MODE", std::nullopt);
    // Port 0 lets the system choose a free port. The child prints the one it got, and the reader
    // below picks it up.
    set_environment_value(env, "QUORVEL_TEST_PORT", "0");
    set_environment_value(env, "QT_QPA_PLATFORM", "offscreen");
    editor.environment = env;
    // One reader then sees both streams, and the search for "[CRITICAL]" covers errors as well.
    editor.stderr_to_stdout = true;
    auto process = ChildProcess::start(editor);
    std::mutex lock;
    std::string output;
    // Written by the reader thread while the main thread polls it, hence atomic; 0 means not
    // announced yet.
    std::atomic<int> port{0};
    // Output is read for the child's whole life. Left unread, a full pipe would stop the child in
    // the middle of a write.
    std::thread reader([&] {
      read_lines(process->stdout_fd(), [&](const std::string& line) {
        const std::lock_guard hold(lock);
        output += line;
        const size_t at = line.find("[TEST API] Listening on http://127.0.0.1:");
        // The port is the number after the last colon, and stoi stops at the line end: a line
        // ending in ":8123" gives 8123.
        if (at != std::string::npos) port = std::stoi(line.substr(line.rfind(':') + 1));
      });
    });
    // The test interface answers once the whole window is built.
    bool up = false;
    // Up to 1200 rounds of 100 ms, so at least two minutes unless the child answers or exits
    // earlier. qWait keeps this process's own events running.
    for (int i = 0; i < 1200 && !up && process->is_running(); ++i) {
      QTest::qWait(100);
      if (port == 0) continue;
      httplib::Client client("127.0.0.1", port);
      // The timeouts bound each attempt, so a child that accepts but does not answer cannot hold
      // the loop.
      client.set_connection_timeout(2, 0);
      client.set_read_timeout(10, 0);
      if (auto answer = client.Get("/api/health")) up = answer->status == 200;
    }
    // Asked to end first and killed after 60 seconds, so that wait() below cannot block for good.
    process->terminate();
    if (!process->wait_for(std::chrono::seconds(60))) process->kill();
    process->wait();
    // Comes before the checks for two reasons: `output` may then be read without the lock, and a
    // failed check returns from the test, where destroying a thread not yet joined would end the
    // whole process.
    reader.join();
    QVERIFY2(up, output.c_str());
    QVERIFY2(output.find("[CRITICAL]") == std::string::npos, output.c_str());
    // What the sparse theme lacked is in the theme file.
    const json written = read_json(theme_file());
    JSON_COMPARE(*value_at(written, ACCENT), json("#ff00ff"));
    JSON_COMPARE(written["components"]["node_graph"]["grid"], shipped_theme()["components"]["node_graph"]["grid"]);
    JSON_COMPARE(written["components"]["panels"]["details"]["header"],
             shipped_theme()["components"]["panels"]["details"]["header"]);
  }

  void export_writes_the_live_working_copy() {
    open_window();
    // Not applied, so the number can reach the exported file from the working copy alone.
    paste_into(line_edit(*window, BORDER_WIDTH), "9");
    QLineEdit* family = line_edit(*window, FONT_FAMILY);
    paste_into(family, QString::fromUtf8("Caf\u00e9 Sans"));
    QTemporaryDir out_dir;
    const QString target = out_dir.path() + "/mine";  // no extension is added
    click_page(7);
    QString seen;
    when_box(window.get(), [&](QWidget* box) {
      auto* dialog = qobject_cast<QFileDialog*>(box);
      dialog->selectFile(target);
      static_cast<QDialog*>(dialog)->accept();
      // Set up once the file dialog has been accepted, so the next modal dialog besides the editor
      // is the message box.
      answer_box(window.get(), "OK", &seen);
    });
    QTest::mouseClick(window->export_btn(), Qt::LeftButton);
    QVERIFY2(seen.startsWith("Success") && seen.contains("Live theme modifications exported successfully."),
             qPrintable(seen));
    const std::string bytes = read_text(target.toStdString());
    // Compared byte for byte with the writer's data-file format, which catches differences in
    // layout and key order that a JSON comparison could pass over.
    QCOMPARE(bytes, dump_json(window->theme_data(), JSON_DATA_FILE));
    QVERIFY(bytes.find("Caf\\u00e9 Sans") != std::string::npos);
    JSON_COMPARE(*value_at(read_json(target.toStdString()), BORDER_WIDTH), json(9));
    // The application's theme keeps the old values.
    QCOMPARE(read_text(theme_file()), original_theme_bytes_);

    // A folder that cannot take the file: the error box.
    testing::UnwritableFolder read_only(out_dir.path().toStdString());
    QVERIFY(read_only.refuses_writes());
    when_box(window.get(), [&](QWidget* box) {
      auto* dialog = qobject_cast<QFileDialog*>(box);
      dialog->selectFile(out_dir.path() + "/second.json");
      static_cast<QDialog*>(dialog)->accept();
      answer_box(window.get(), "OK", &seen);
    });
    QTest::mouseClick(window->export_btn(), Qt::LeftButton);
    QVERIFY2(seen.startsWith("Error") && seen.contains("Failed to export: "), qPrintable(seen));
  }

  void import_file_names_keep_only_plain_characters_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("stored");
    QTest::newRow("plain") << "my_theme-2.json" << "my_theme-2.json";
    // Each character a file name should not hold is dropped, none is replaced: a, b, c and d
    // remain.
    QTest::newRow("odd characters") << "a<b>:c|d?*.json" << "abcd.json";
    QTest::newRow("backslash path parts") << R"(..\..\evil.json)" << "evil.json";
    QTest::newRow("no extension") << "theme" << "theme.json";
    // Nothing but .json counts as the extension; ".txt" stays as part of the name and .json is
    // added.
    QTest::newRow("other extension") << "theme.txt" << "theme.txt.json";
    // The extension is recognised in any case and stored in lower case, while the name keeps its
    // capital.
    QTest::newRow("upper-case extension") << "Theme.JSON" << "Theme.json";
    QTest::newRow("nothing left") << "***.json" << "imported_theme.json";
    // Without ".json" the name is "..", and a name of dots alone is treated like an empty one.
    QTest::newRow("dots only") << "...json" << "imported_theme.json";
  }
  void import_file_names_keep_only_plain_characters() {
    QFETCH(QString, chosen);
    QFETCH(QString, stored);
    // A static function, so no window is opened for these rows.
    QCOMPARE(AppearanceWindow::import_file_name(chosen), stored);
  }

  // ---- property search -----------------------------------------------------------------

  void search_shows_matching_rows_and_opens_their_sections_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("rows");      // shown on the "Global Settings" page
    QTest::addColumn<QStringList>("sections");  // shown top-level sections there
    QTest::newRow("a row label, any case")
        << "DEFAULT FONT" << QStringList{"Default Font Size"} << QStringList{"Global > Fonts"};
    // A match on a section's title shows all rows in it, even those whose own label does not
    // contain the text.
    QTest::newRow("a section title shows its rows")
        << "global > fonts" << QStringList{"Global Font Family", "Default Font Size", "Title Size", "Header Size",
                                           "Small Size"}
        << QStringList{"Global > Fonts"};
    // The match lies in a nested section. The section around it has to stay shown, but its other
    // rows are hidden.
    QTest::newRow("a nested section title")
        << "palette"
        << QStringList{"Window",      "Window Text", "Base",        "Alternate Base",   "Tooltip Base",
                       "Tooltip Text", "Text",       "Button",      "Button Text",      "Bright Text",
                       "Link",        "Highlight",   "Highlighted Text"}
        << QStringList{"Global > Colors"};
    // Typed key by key: no prefix may match either (a "z" would open Fonts
    // through "Small Size").
    QTest::newRow("nothing matches") << "##" << QStringList{} << QStringList{};
  }
  void search_shows_matching_rows_and_opens_their_sections() {
    QFETCH(QString, text);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, sections);
    open_window();
    // Page 0 is examined through the stack without being shown, as page 2 becomes the current one
    // below.
    QWidget* page = window->stacked_widget()->widget(0);
    // Collapsed by the user before the search.
    ModernCollapsibleSection* fonts = section_titled(page, "Global > Fonts");
    ModernCollapsibleSection* palette = section_titled(page, "Palette");
    // Sections start open, so both are closed here; otherwise the later checks could not tell
    // whether the search opened them.
    fonts->toggle_collapsed(false);
    palette->toggle_collapsed(false);
    click_page(2);
    window->search_bar()->setFocus();
    // Real keys, so the search runs for each prefix of the text. A section opened by a prefix
    // stays open even if the full text no longer matches it.
    QTest::keyClicks(window->search_bar(), text);
    QCOMPARE(window->stacked_widget()->currentIndex(), 2);  // typing never changes the page
    QCOMPARE(shown_rows(page), rows);
    QStringList shown_sections;
    for (const char* title : {"Global > Colors", "Global > Fonts", "Global > Metrics"})
      if (!section_titled(page, title)->isHidden()) shown_sections << title;
    QCOMPARE(shown_sections, sections);
    if (sections.contains("Global > Fonts")) QVERIFY(!fonts->is_collapsed());
    if (text == "palette") QVERIFY(!palette->is_collapsed());

    // Emptied: every row shows again; what the search opened stays open.
    window->search_bar()->clear();
    // All rows have to be back, including those in nested sections.
    QCOMPARE(shown_rows(page).size(), page->findChildren<PropertyRow*>().size());
    if (sections.contains("Global > Fonts")) QVERIFY(!fonts->is_collapsed());
    // "##" matched nothing at any step, so the section the user had closed must still be closed.
    if (text == "##") QVERIFY(fonts->is_collapsed());
  }

  // ---- value paths ------------------------------------------------------------------------

  void reading_a_value_path_data() {
    QTest::addColumn<json>("data");
    // A JSON array can mix texts and integers, so one column holds both kinds of step; the test
    // turns it into a ValuePath.
    QTest::addColumn<json>("path");  // keys as texts, positions as integers
    QTest::addColumn<json>("found"); // null: no value
    const json doc = json::parse(R"({"a": {"b": [10, 20, {"c": "x"}]}, "n": null})");
    QTest::newRow("empty path gives the root") << doc << json::array() << doc;
    // Followed step by step: "a" gives the object, "b" the array, 2 its third element, and "c" the
    // text "x".
    QTest::newRow("keys and positions") << doc << json::parse(R"(["a", "b", 2, "c"])") << json("x");
    QTest::newRow("missing key") << doc << json::parse(R"(["a", "z"])") << json();
    QTest::newRow("missing root member") << json::object() << json::parse(R"(["global", "colors"])") << json();
    // Negative positions do not count from the end; -1 finds nothing although the array has three
    // elements.
    QTest::newRow("negative position") << doc << json::parse(R"(["a", "b", -1])") << json();
    // The array has the positions 0 to 2, so 3 is the first one outside.
    QTest::newRow("position at the length") << doc << json::parse(R"(["a", "b", 3])") << json();
    QTest::newRow("key on an array") << doc << json::parse(R"(["a", "b", "c"])") << json();
    QTest::newRow("position on an object") << doc << json::parse(R"(["a", 0])") << json();
    QTest::newRow("key on a plain value") << doc << json::parse(R"(["a", "b", 0, "c"])") << json();
    QTest::newRow("member holding null") << doc << json::parse(R"(["n"])") << json();
  }
  void reading_a_value_path() {
    QFETCH(json, data);
    QFETCH(json, path);
    QFETCH(json, found);
    ValuePath steps;
    for (const auto& step : path)
      if (step.is_string()) steps.emplace_back(step.get<std::string>());
      else steps.emplace_back(step.get<std::int64_t>());
    const json* value = AppearanceWindow::_get_value_from_path(data, steps);
    if (found.is_null()) {
      // A member holding null and a path that leads nowhere both count as no value, so either
      // answer is accepted.
      QVERIFY(!value || value->is_null());
    } else {
      QVERIFY(value);
      JSON_COMPARE(*value, found);
    }
  }

  void writing_a_value_path_data() {
    // A null here means that "t" is not created beforehand, so the write has to build the whole
    // path.
    QTest::addColumn<json>("before");  // the member "t" of the working copy
    QTest::addColumn<json>("path");    // below "t"
    QTest::addColumn<json>("after");
    QTest::newRow("three keys into nothing") << json() << json::parse(R"(["a", "b", "c"])")
                                             << json::parse(R"({"a": {"b": {"c": "v"}}})");
    // Position 2 needs three elements. As the next step is a key, the new elements are empty
    // objects, the last of which receives "k".
    QTest::newRow("position then key in an empty array")
        << json::parse(R"({"a": []})") << json::parse(R"(["a", 2, "k"])")
        << json::parse(R"({"a": [{}, {}, {"k": "v"}]})");
    // When the position is the last step the gap is filled with nulls: [1] grows to [1, null,
    // null, "v"].
    QTest::newRow("position beyond the end") << json::parse(R"({"a": [1]})") << json::parse(R"(["a", 3])")
                                             << json::parse(R"({"a": [1, null, null, "v"]})");
    // A plain value in the way is replaced by the container the next step needs: an object for a
    // key, an array for a position.
    QTest::newRow("text on the way becomes an object") << json::parse(R"({"a": "text"})")
                                                       << json::parse(R"(["a", "x"])")
                                                       << json::parse(R"({"a": {"x": "v"}})");
    QTest::newRow("text on the way becomes an array") << json::parse(R"({"a": "text"})")
                                                      << json::parse(R"(["a", 0])")
                                                      << json::parse(R"({"a": ["v"]})");
    // A container of the wrong kind is not replaced. The write is dropped, so a mistaken path
    // cannot wipe an array or object that holds data.
    QTest::newRow("last key meets an array") << json::parse(R"({"a": [1]})") << json::parse(R"(["a", "x"])")
                                             << json::parse(R"({"a": [1]})");
    QTest::newRow("position meets an object") << json::parse(R"({"a": {"k": 1}})") << json::parse(R"(["a", 0])")
                                              << json::parse(R"({"a": {"k": 1}})");
    QTest::newRow("position on the way meets an object")
        << json::parse(R"({"a": {"k": 1}})") << json::parse(R"(["a", 0, "x"])")
        << json::parse(R"({"a": {"k": 1}})");
    QTest::newRow("existing value replaced") << json::parse(R"({"a": {"k": 1}})") << json::parse(R"(["a", "k"])")
                                             << json::parse(R"({"a": {"k": "v"}})");
  }
  void writing_a_value_path() {
    QFETCH(json, before);
    QFETCH(json, path);
    QFETCH(json, after);
    open_window();
    // The starting value is written with the method under test, using a path of one key.
    if (!before.is_null()) window->update_theme_value({std::string("t")}, before);
    ValuePath steps{std::string("t")};
    for (const auto& step : path)
      if (step.is_string()) steps.emplace_back(step.get<std::string>());
      else steps.emplace_back(step.get<std::int64_t>());
    window->update_theme_value(steps, "v");
    JSON_COMPARE(window->theme_data()["t"], after.is_null() ? json::object() : after);
    // Nothing reaches the store before Apply.
    QCOMPARE(read_text(theme_file()), original_theme_bytes_);
  }

  void sections_follow_the_document_data() {
    QTest::addColumn<json>("member");      // the value shown as "global" > "metrics"
    QTest::addColumn<QStringList>("tree");  // sections as "[title]", rows as labels, in order
    // The nested object lies between two plain members, which shows that rows and sections keep
    // the document's order and are not grouped.
    QTest::newRow("nested object between rows")
        << json::parse("{\"first\": 1, \"inner\": {\"x\": \"a\"}, \"last\": \"#fff\"}")
        << QStringList{"First", "[Inner]", "X", "Last"};
    QTest::newRow("array of plain values")
        << json::parse(R"({"list": [1, "two"]})") << QStringList{"[List (Array)]", "[0]", "[1]"};
    // An inner array becomes a section "Item 0" and its plain value a row labelled "[0]"; the
    // object inside the inner array gets neither. The object at position 1 becomes the section
    // "Item 1" with its own rows.
    QTest::newRow("array of arrays and objects")
        << json::parse(R"({"grid": [[1, {"no": 1}], {"k": 2}]})")
        << QStringList{"[Grid (Array)]", "[Item 0]", "[0]", "[Item 1]", "K"};
    // Empty containers still get a section, null gets nothing, and a boolean gets a row.
    QTest::newRow("empty containers and null")
        << json::parse(R"({"o": {}, "a": [], "n": null, "b": true})")
        << QStringList{"[O]", "[A (Array)]", "B"};
  }
  void sections_follow_the_document() {
    QFETCH(json, member);
    QFETCH(QStringList, tree);
    {
      testing::ThemeEdit theme;
      (*theme)["global"]["metrics"] = member;
      // The window is built inside the block, while the changed theme is held. The checks after
      // the block go by what the window read then.
      open_window();
    }
    ModernCollapsibleSection* metrics = section_titled(window->stacked_widget()->widget(0), "Global > Metrics");
    QVERIFY(metrics);
    QStringList shown;
    // A std::function, because the lambda has to call itself for nested sections.
    std::function<void(ModernCollapsibleSection*)> walk = [&](ModernCollapsibleSection* section) {
      // Goes through the layout, not findChildren, since the on-screen order is what is compared.
      // Items that are neither section nor row are passed over.
      for (int i = 0; i < section->content_layout()->count(); ++i) {
        QWidget* child = section->content_layout()->itemAt(i)->widget();
        if (auto* nested = qobject_cast<ModernCollapsibleSection*>(child)) {
          shown << "[" + nested->title() + "]";
          walk(nested);
        } else if (auto* row = qobject_cast<PropertyRow*>(child)) {
          shown << qobject_cast<QLabel*>(row->layout()->itemAt(0)->widget())->text();
        }
      }
    };
    walk(metrics);
    QCOMPARE(shown, tree);
  }

  void categories_and_labels() {
    {
      testing::ThemeEdit theme;
      (*theme)["components"].erase("main_window");
      (*theme)["components"]["dialogs"] = json::object();
      open_window();
    }
    QStringList entries;
    for (int i = 0; i < window->sidebar_list()->count(); ++i) entries << window->sidebar_list()->item(i)->text();
    // Entry numbers are page numbers, which click_page() and the page lookups in these tests
    // depend on. "Main Window" is listed although its part of the theme was removed.
    QCOMPARE(entries, (QStringList{"Global Settings", "Main Window", "Node Graph", "Sidebar", "Widgets",
                                   "Panels & Dialogs", "Execution Console", "Saved Themes"}));
    QCOMPARE(window->sidebar_list()->currentRow(), 0);
    QCOMPARE(window->stacked_widget()->currentIndex(), 0);
    // A category whose part is missing keeps its (empty) page.
    QCOMPARE(window->stacked_widget()->widget(1)->findChildren<ModernCollapsibleSection*>().size(), 0);
    QWidget* panels = window->stacked_widget()->widget(5);
    QVERIFY(section_titled(panels, "Components > Panels"));
    // An empty object directly below "components" gets no section, unlike an empty object inside a
    // section, which does.
    QVERIFY(!section_titled(panels, "Components > Dialogs"));
    QVERIFY(section_titled(panels, "Components > Plugin Manager"));
    click_page(3);
    QCOMPARE(window->stacked_widget()->currentIndex(), 3);

    QCOMPARE(AppearanceWindow::format_section_title("node_graph"), QString("Node Graph"));
    // This key has a wording of its own and is looked up without regard to case; the plain rule
    // would give "Border Radius".
    QCOMPARE(AppearanceWindow::format_section_title("Border_Radius"), QString("Corner Radius"));
    // Letters after the first of a word are lowered, so abbreviations do not stay in capitals.
    QCOMPARE(AppearanceWindow::format_section_title("HTML_color"), QString("Html Color"));
    // A letter that follows a digit counts as the start of a word.
    QCOMPARE(AppearanceWindow::format_section_title("3d_view"), QString("3D View"));
    // Each underscore becomes one blank, so two in a row leave two blanks.
    QCOMPARE(AppearanceWindow::format_section_title("a__b"), QString("A  B"));
    QCOMPARE(AppearanceWindow::get_tooltip_for_key("Shadow_Color"),
             QString("The color and transparency of the drop shadow."));
    // A key without a description gives an empty text, not a general one.
    QCOMPARE(AppearanceWindow::get_tooltip_for_key("text_color"), QString());
    // A hyphen starts a new word as a blank does; the digit rule also turns "2nd" into "2Nd"
    // below.
    QCOMPARE(theme_title_case("my-theme v2"), QString("My-Theme V2"));
    QCOMPARE(theme_title_case("2nd try"), QString("2Nd Try"));
  }

  // ---- editors and colour buttons -------------------------------------------------------

  void each_value_gets_its_editor_data() {
    QTest::addColumn<json>("value");
    QTest::addColumn<QString>("kind");    // "color", "text", "number" or "none"
    QTest::addColumn<QString>("shown");   // the field's text, or the swatch's colour text
    QTest::addColumn<QString>("border");  // colour buttons: the border's colour
    // The brighter border goes with colours of zero alpha, the plain one with all other colours in
    // the table.
    const QString bright = "rgba(255, 255, 255, 0.2)";
    const QString plain = "rgba(255, 255, 255, 0.1)";
    QTest::newRow("TRANSPARENT") << json("TRANSPARENT") << "color" << "TRANSPARENT" << bright;
    QTest::newRow("rgba alpha 0") << json("rgba(10, 20, 30, 0)") << "color" << "rgba(10, 20, 30, 0)" << bright;
    // The text is kept as the theme has it; the blanks are not added when the value is shown.
    QTest::newRow("rgba without blanks") << json("rgba(10,20,30,0.5)") << "color" << "rgba(10,20,30,0.5)" << plain;
    QTest::newRow("#fff") << json("#fff") << "color" << "#fff" << plain;
    QTest::newRow("8 digits") << json("#11223344") << "color" << "#11223344" << plain;
    // What the colour reader reads, and only that, is a colour.
    QTest::newRow("5 digits, unreadable") << json("#12345") << "text" << "#12345" << "";
    QTest::newRow("rgba alpha not a number") << json("rgba(1, 2, 3, 1.2.3)") << "text" << "rgba(1, 2, 3, 1.2.3)"
                                             << "";
    // 300 is above the channel limit of 255, so the value is edited as plain text instead of being
    // clamped.
    QTest::newRow("rgba out of range") << json("rgba(300, 0, 0, 0.5)") << "text" << "rgba(300, 0, 0, 0.5)" << "";
    QTest::newRow("rgb") << json("rgb(10, 20, 30)") << "color" << "rgb(10, 20, 30)" << plain;
    QTest::newRow("percentages") << json("rgba(100%, 0%, 0%, 0%)") << "color" << "rgba(100%, 0%, 0%, 0%)" << bright;
    // Function names count in lower case only, although the word TRANSPARENT is accepted in
    // capitals.
    QTest::newRow("RGBA") << json("RGBA(10, 20, 30, 1)") << "text" << "RGBA(10, 20, 30, 1)" << "";
    QTest::newRow("white") << json("white") << "color" << "white" << plain;
    QTest::newRow("empty text") << json("") << "text" << "" << "";
    QTest::newRow("integer") << json(12) << "number" << "12" << "";
    // Shown with its fraction, so an untouched float does not look like an integer.
    QTest::newRow("float 3.0") << json(3.0) << "number" << "3.0" << "";
    QTest::newRow("float 1e16") << json(1e16) << "number" << "1e+16" << "";
    QTest::newRow("boolean") << json(true) << "number" << "True" << "";
    QTest::newRow("null") << json() << "none" << "" << "";
  }
  void each_value_gets_its_editor() {
    QFETCH(json, value);
    QFETCH(QString, kind);
    QFETCH(QString, shown);
    QFETCH(QString, border);
    open_window();
    const ValuePath path{std::string("t"), std::string("value")};
    // The row is not placed on a page, so the test owns it and deletes it at the end. The path
    // need not exist in the theme.
    std::unique_ptr<QWidget> row(window->create_editor_widget("value", value, path));
    QCOMPARE(row == nullptr, kind == "none");
    // Null values get no row, and the comparison above has already checked that this was expected.
    if (!row) return;
    QVERIFY(qobject_cast<PropertyRow*>(row.get()));
    QWidget* editor = row->layout()->itemAt(1)->widget();
    if (kind == "color") {
      auto* button = qobject_cast<ColorButton*>(editor);
      QVERIFY(button);
      QCOMPARE(button->color(), shown);
      QVERIFY(button->styleSheet().contains("background-color: " + shown + ";"));
      QVERIFY2(button->styleSheet().contains("1px solid " + border + ";"), qPrintable(button->styleSheet()));
      QCOMPARE(button->maximumWidth(), 100);
      QCOMPARE(button->minimumHeight(), 28);
    } else {
      auto* field = qobject_cast<QLineEdit*>(editor);
      QVERIFY(field && !qobject_cast<ColorButton*>(editor));
      QCOMPARE(field->text(), shown);
      QVERIFY(field->styleSheet().contains("QLineEdit, QSpinBox"));
    }
    // Building a row writes nothing.
    QVERIFY(!window->theme_data().contains("t"));
  }

  void colour_dialog_and_transparent_write_their_forms_data() {
    QTest::addColumn<QColor>("chosen");
    QTest::addColumn<QString>("written");
    QTest::newRow("opaque") << QColor(0x12, 0xAB, 0xEF, 255) << "#12abef";
    // 254 / 255 rounds to 1.00, yet the rgba form is used: only an alpha of exactly 255 gives the
    // short form.
    QTest::newRow("alpha 254") << QColor(255, 0, 0, 254) << "rgba(255, 0, 0, 1.00)";
    // 128 / 255 = 0.502 and 127 / 255 = 0.498 both round to 0.50, so neighbouring alphas can share
    // one written text.
    QTest::newRow("alpha 128") << QColor(255, 0, 0, 128) << "rgba(255, 0, 0, 0.50)";
    QTest::newRow("alpha 127") << QColor(255, 0, 0, 127) << "rgba(255, 0, 0, 0.50)";
    // 2 / 255 = 0.008 rounds up to 0.01, so the colour does not turn fully transparent when
    // written.
    QTest::newRow("alpha 2") << QColor(1, 2, 3, 2) << "rgba(1, 2, 3, 0.01)";
    QTest::newRow("alpha 0") << QColor(1, 2, 3, 0) << "rgba(1, 2, 3, 0.00)";
  }
  void colour_dialog_and_transparent_write_their_forms() {
    QFETCH(QColor, chosen);
    QFETCH(QString, written);
    open_window();
    ColorButton* accent = color_button(*window, ACCENT);
    QColor start;
    when_box(window.get(), [&](QWidget* box) {
      auto* dialog = qobject_cast<QColorDialog*>(box);
      // Taken before the new colour is set and compared after the dialog closes; it shows that the
      // dialog opens on the colour the button has.
      start = dialog->currentColor();
      QCOMPARE(dialog->windowTitle(), QString("Pick a color"));
      QVERIFY(dialog->testOption(QColorDialog::ShowAlphaChannel));
      dialog->setCurrentColor(chosen);
      static_cast<QDialog*>(dialog)->accept();
    });
    QTest::mouseClick(accent, Qt::LeftButton);
    QCOMPARE(start, ColorUtils::parse_color(std::string("#22d3ee")));
    QCOMPARE(accent->color(), written);
    JSON_COMPARE(*value_at(window->theme_data(), ACCENT), json(written.toStdString()));

    // Cancelled: nothing changes.
    when_box(window.get(), [](QWidget* box) { qobject_cast<QColorDialog*>(box)->reject(); });
    QTest::mouseClick(accent, Qt::LeftButton);
    QCOMPARE(accent->color(), written);

    // "Set Transparent" from the button's menu.
    auto* poll = new QTimer(this);
    poll->setInterval(5);
    connect(poll, &QTimer::timeout, this, [poll] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      poll->stop();
      QCOMPARE(menu->actions().size(), 1);
      QCOMPARE(menu->actions().first()->text(), QString("Set Transparent"));
      // The entry is made active first, so that Return triggers it and closes the menu.
      menu->setActiveAction(menu->actions().first());
      QTest::keyClick(menu, Qt::Key_Return);
    });
    poll->start();
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(5, 5), accent->mapToGlobal(QPoint(5, 5)));
    // Returns once the menu is closed, so the timer above must already be running. The checks can
    // follow directly.
    QApplication::sendEvent(accent, &request);
    QCOMPARE(accent->color(), QString("transparent"));
    JSON_COMPARE(*value_at(window->theme_data(), ACCENT), json("transparent"));
    QVERIFY(accent->styleSheet().contains("1px solid rgba(255, 255, 255, 0.2);"));
  }

  // ---- Apply feedback, frame and dragging -------------------------------------------------

  void apply_feedback_shows_for_two_seconds_and_a_second_one_replaces_it() {
    open_window();
    QPushButton* apply = window->apply_btn();
    // A style sheet of the test's own, so that the look before the feedback is known and differs
    // from the feedback's #22c55e.
    apply->setStyleSheet("QPushButton { background-color: #22d3ee; }");
    const QString style = apply->styleSheet();
    QTest::mouseClick(apply, Qt::LeftButton);
    QCOMPARE(apply->text(), QString::fromUtf8("\u2713 Applied!"));
    QVERIFY(apply->styleSheet().contains("#22c55e"));
    // Half of the two seconds, so the second click comes while the first feedback still shows.
    QTest::qWait(1000);
    QTest::mouseClick(apply, Qt::LeftButton);
    QCOMPARE(apply->text(), QString::fromUtf8("\u2713 Applied!"));
    // When every feedback has ended the button reads as before it: the
    // second one remembered the first's look, not the feedback's.
    QTRY_COMPARE_WITH_TIMEOUT(apply->text(), QString("Apply"), 10000);
    // Longer than one whole feedback, so a timer left over from either click would have fired by
    // now and changed the text or the style.
    QTest::qWait(2500);
    QCOMPARE(apply->text(), QString("Apply"));
    QCOMPARE(apply->styleSheet(), style);
  }

  void frame_takes_the_theme_and_its_defaults() {
    {
      testing::ThemeEdit theme;
      (*theme)["components"]["dialogs"].erase("appearance");
      open_window();
    }
    QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(window->isModal());
    QCOMPARE(window->windowTitle(), QString("Theme Editor"));
    QVERIFY(window->styleSheet().contains(
        "QFrame#container { background-color: #18181b; border: 1px solid rgba(255, 255, 255, 0.1); "
        "border-radius: 16px; }"));
    QVERIFY(window->cancel_btn()->styleSheet().contains("background-color: #333;"));
    QVERIFY(window->apply_btn()->styleSheet().contains("padding: 8px 24px;"));
    // The first window goes before the second is built, so nothing of the defaults carries over.
    window.reset();

    // The shipped theme's own values.
    DataManager::clear_cache();
    open_window();
    const json appearance = window->theme_data()["components"]["dialogs"]["appearance"];
    QVERIFY(window->styleSheet().contains(
        QString::fromStdString("background-color: " + appearance["main_widget"]["background_color"].get<std::string>())));
    QVERIFY(window->apply_btn()->styleSheet().contains(
        QString::fromStdString("background-color: " + appearance["buttons"]["background_color"].get<std::string>())));
    // The close button's icon is the shipped image.
    QVERIFY(!window->close_btn()->icon().pixmap(12, 12).isNull());
    QCOMPARE(window->container()->objectName(), QString("container"));
  }

  void dragging_starts_in_the_top_band_only() {
    open_window();
    const QPoint start = window->pos();
    // The band covers the heights 0 to 59: a press at 60 starts nothing, while the one at 59
    // further down does.
    QTest::mousePress(window.get(), Qt::LeftButton, {}, QPoint(4, 60));
    QVERIFY(!window->drag_pos());
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, QPoint(4, 60));
    // Inside the band but with the right button, which must not start a drag.
    QTest::mousePress(window.get(), Qt::RightButton, {}, QPoint(4, 20));
    QVERIFY(!window->drag_pos());
    QTest::mouseRelease(window.get(), Qt::RightButton, {}, QPoint(4, 20));
    QTest::mousePress(window.get(), Qt::LeftButton, {}, QPoint(4, 59));
    QVERIFY(window->drag_pos());
    // Within the top margin, where the dialog itself takes the moves.
    QTest::mouseMove(window.get(), QPoint(44, 5));
    // The pointer goes from (4, 59) to (44, 5), so the window has to follow by +40 and -54. The
    // check retries because a window move can take effect later.
    QTRY_COMPARE(window->pos(), start + QPoint(40, -54));
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, QPoint(44, 5));
    // The release ends the drag; with drag_pos left set, later mouse moves would go on moving the
    // window.
    QVERIFY(!window->drag_pos());
  }
};

QUORVEL_QTEST_MAIN(AppearanceWindowTest)
#include "appearance_window_test.moc"
