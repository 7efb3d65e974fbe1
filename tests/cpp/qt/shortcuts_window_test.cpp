// The keyboard shortcuts editor of the assembled editor: capture with real
// key events, Save into the settings file and onto every canvas (a key press
// on the canvas then runs the action, also on a tab added later), the
// refusals of keys that would do two things, a failed save, the rollback
// point, reset, and a dialog built without its sections.

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "../ui/ui_test_support.h"
#include "core/node_logic.h"
#include "core/tab_graph.h"
#include "foundation/constants.h"
#include "foundation/data_manager.h"
#include "private_environment.h"
#include "json_compare.h"
#include "qt_test_main.h"
#include "ui/graph/grid_event_handler.h"
#include "ui/graph/grid_view.h"
#include "ui/shell/canvas_view.h"
#include "ui/graph/node_ui.h"
#include "ui/shell/main_window.h"
#include "ui/shortcuts/shortcut_card.h"
#include "ui/shortcuts/shortcuts_window.h"
#include "ui/shell/tab_widget.h"
#include "unwritable_folder.h"

using namespace quorvel;
using namespace quorvel::ui;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

using quorvel::testing::when_box;

namespace {

class CoutCapture {
 public:
  CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(old_); }
  std::string text() const { return buffer_.str(); }

 private:
  std::stringstream buffer_;
  std::streambuf* old_;
};

fs::path settings_file() { return *DataManager::data_file(data_keys::APP_CONFIG); }

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

json saved_shortcuts() { return json::parse(read_bytes(settings_file()))["shortcuts"]; }

QKeySequence keys(const QString& text) { return QKeySequence(text, QKeySequence::NativeText); }

void answer_box(QWidget* except, QString* seen) {
  when_box(except, [seen](QWidget* box) {
    QStringList texts;
    for (auto* label : box->findChildren<QLabel*>()) texts << label->text();
    *seen = texts.join("\n");
    if (QPushButton* ok = testing::button_with_text(box, "OK")) ok->click();
  });
}

// Clicks the action's field and presses `key` with `modifiers`.
void capture(ShortcutsWindow& dialog, const std::string& action, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
  ShortcutCaptureEdit* field = dialog.card(action)->editor();
  QTest::mouseClick(field, Qt::LeftButton);
  QVERIFY(field->editing_mode());
  QTest::keyClick(field, key, modifiers);
}

}  // namespace

class ShortcutsWindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testing::PrivateEnvironment> environment_;
  std::string original_settings_;
  // One main window for every row; rows that need a dialog of their own
  // build one on it (as its menu bar's keys are the ones refused).
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<ShortcutsWindow> own_dialog_;

  // The main window's dialog, the one its canvases listen to.
  ShortcutsWindow& dialog() const { return *window->shortcuts_window(); }

  // The shipped settings back in the file and in the data store.
  void shipped_settings() {
    std::ofstream(settings_file(), std::ios::binary | std::ios::trunc) << original_settings_;
    DataManager::clear_cache();
  }

  // A dialog of its own on the main window, built from the shipped settings.
  ShortcutsWindow& fresh_dialog() {
    own_dialog_.reset();
    shipped_settings();
    own_dialog_ = std::make_unique<ShortcutsWindow>(window.get());
    open_dialog(*own_dialog_);
    return *own_dialog_;
  }

  static void open_dialog(ShortcutsWindow& shown) {
    shown.show();
    shown.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&shown));
    // The application's active window follows the platform's a little later;
    // until then focus changes send no focus events.
    QTRY_VERIFY(shown.isActiveWindow());
  }

  GridView* canvas(int tab) const { return page_canvas(window->tab_widget()->widget(tab)); }

 private Q_SLOTS:
  void initTestCase() {
    environment_ = std::make_unique<testing::PrivateEnvironment>();
    set_plugin_installer_layout(environment_->layout);
    // The settings folder outlives a run: every run starts from the settings
    // the program ships.
    original_settings_ =
        read_bytes(constants().QUORVEL_PATH / "config" / "project_configuration" / "app.config.json");
    QVERIFY(!original_settings_.empty());
    shipped_settings();
    window = std::make_unique<MainWindow>();
    window->resize(1400, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  }
  void cleanupTestCase() {
    own_dialog_.reset();
    if (window) window->workspace().mark_saved();
    window.reset();
    set_plugin_installer_layout(std::nullopt);
    std::ofstream(settings_file(), std::ios::binary | std::ios::trunc) << original_settings_;
  }

  // ---- capture ------------------------------------------------------------------------------

  void capture_takes_the_next_key_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("captured");      // the binding became this combination
    QTest::addColumn<bool>("still_capturing");
    QTest::newRow("Shift+A") << int(Qt::Key_A) << int(Qt::ShiftModifier) << true << false;
    QTest::newRow("Ctrl+Shift+K") << int(Qt::Key_K) << int(Qt::ControlModifier | Qt::ShiftModifier) << true << false;
    QTest::newRow("Control alone") << int(Qt::Key_Control) << int(Qt::ControlModifier) << false << true;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << false << false;
    QTest::newRow("Shift+Escape") << int(Qt::Key_Escape) << int(Qt::ShiftModifier) << false << false;
    QTest::newRow("Tab") << int(Qt::Key_Tab) << 0 << false << false;
    QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << false << false;
    QTest::newRow("Ctrl+Tab") << int(Qt::Key_Tab) << int(Qt::ControlModifier) << true << false;
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << 0 << true << false;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true << false;
    QTest::newRow("Caps Lock") << int(Qt::Key_CapsLock) << 0 << true << false;
    // The menu bar's Save key is captured, not run.
    QTest::newRow("Ctrl+S") << int(Qt::Key_S) << int(Qt::ControlModifier) << true << false;
  }
  void capture_takes_the_next_key() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, captured);
    QFETCH(bool, still_capturing);
    // One dialog for every row; each row starts on the shipped binding.
    if (!own_dialog_) fresh_dialog();
    ShortcutsWindow& editor = *own_dialog_;
    ShortcutCaptureEdit* field = editor.card("duplicate")->editor();
    field->show_sequence(keys("Ctrl+D"));
    const QKeySequence before = field->current_key_sequence;
    const QString own_style = field->styleSheet();
    QTest::mouseClick(field, Qt::LeftButton);
    QVERIFY(field->editing_mode());
    QCOMPARE(field->text(), QString("Awaiting key..."));
    QVERIFY(field->styleSheet().contains("#22d3ee"));
    QTest::keyPress(field, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTest::keyRelease(field, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    const QKeySequence expected =
        captured ? QKeySequence(QKeyCombination(Qt::KeyboardModifiers(modifiers), Qt::Key(key))) : before;
    QCOMPARE(field->current_key_sequence, expected);
    QCOMPARE(field->editing_mode(), still_capturing);
    if (still_capturing) {
      QCOMPARE(field->text(), QString("Awaiting key..."));
      // A letter afterwards is taken without the released Control.
      QTest::keyClick(field, Qt::Key_J);
      QCOMPARE(field->current_key_sequence, keys("J"));
    } else {
      QCOMPARE(field->text(), expected.toString(QKeySequence::NativeText));
    }
    // Capture mode over: the field has its own look back, the dialog stayed
    // open and on top (no menu command ran behind it).
    QCOMPARE(field->styleSheet(), own_style);
    QVERIFY(editor.isVisible());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QTRY_VERIFY(editor.isActiveWindow());
  }

  void a_click_elsewhere_ends_capture_unchanged_and_one_field_captures_at_a_time() {
    ShortcutsWindow& editor = fresh_dialog();
    ShortcutCaptureEdit* first = editor.card("copy")->editor();
    ShortcutCaptureEdit* second = editor.card("paste")->editor();
    QTest::mouseClick(first, Qt::LeftButton);
    QTest::mouseClick(second, Qt::LeftButton);
    QVERIFY(!first->editing_mode());
    QCOMPARE(first->text(), QString("Ctrl+C"));
    QCOMPARE(first->styleSheet(), QString());
    QVERIFY(second->editing_mode());
    QTest::keyClick(second, Qt::Key_Delete);
    QCOMPARE(second->current_key_sequence, keys("Del"));
    // Captured, the field no longer takes keys.
    QTest::keyClick(second, Qt::Key_X);
    QCOMPARE(second->current_key_sequence, keys("Del"));
    // A click on a button ends capture too; a click where nothing takes the
    // focus (the header) does not.
    QTest::mouseClick(first, Qt::LeftButton);
    QVERIFY(first->editing_mode());
    QTest::mouseClick(editor.findChild<QWidget*>("HeaderFrame"), Qt::LeftButton);
    QVERIFY(first->editing_mode());
    QTest::mouseClick(editor.card("cut")->reset_btn(), Qt::LeftButton);
    QVERIFY(!first->editing_mode());
    QCOMPARE(first->current_key_sequence, keys("Ctrl+C"));
    QCOMPARE(first->text(), QString("Ctrl+C"));
    own_dialog_.reset();
  }

  // ---- a failed save ------------------------------------------------------------------------

  void failed_save_is_reported_and_announces_nothing() {
    shipped_settings();
    open_dialog(dialog());
    const std::string before = read_bytes(settings_file());
    QSignalSpy updates(&dialog(), &ShortcutsWindow::shortcuts_updated);
    capture(dialog(), "duplicate", Qt::Key_J, Qt::ControlModifier);
    QString seen;
    {
      testing::UnwritableFolder read_only(settings_file().parent_path());
      QVERIFY(read_only.refuses_writes());
      answer_box(&dialog(), &seen);
      CoutCapture out;
      QTest::mouseClick(dialog().save_button(), Qt::LeftButton);
      QVERIFY(out.text().find("Shortcuts saved successfully!") == std::string::npos);
    }
    QVERIFY2(seen.startsWith("Error") && seen.contains("The shortcuts could not be saved: "), qPrintable(seen));
    QCOMPARE(dialog().save_button()->text(), QString("Save Changes"));
    QCOMPARE(updates.count(), 0);
    QCOMPARE(read_bytes(settings_file()), before);
    QCOMPARE(canvas(0)->event_handler()->shortcuts().at("duplicate"), keys("Ctrl+D"));
    // Cancel goes back to what the file holds.
    QTest::mouseClick(dialog().cancel_button(), Qt::LeftButton);
    QVERIFY(dialog().isHidden());
    QCOMPARE(dialog().card("duplicate")->editor()->current_key_sequence, keys("Ctrl+D"));
  }

  // ---- save onto the canvases ---------------------------------------------------------------

  void save_writes_the_record_and_every_canvas_uses_it() {
    window->add_new_tab("Second");
    window->tab_widget()->setCurrentIndex(0);
    QApplication::processEvents();
    QSignalSpy updates(&dialog(), &ShortcutsWindow::shortcuts_updated);
    // Run as the Configuration menu runs it.
    QString feedback;
    when_box(nullptr, [&](QWidget* box) {
      auto* editor = qobject_cast<ShortcutsWindow*>(box);
      QCOMPARE(editor, &dialog());
      QTRY_VERIFY(editor->isActiveWindow());
      capture(*editor, "create_comment_box", Qt::Key_B, Qt::ShiftModifier);
      QTest::mouseClick(editor->save_button(), Qt::LeftButton);
      feedback = editor->save_button()->text();
      QTest::mouseClick(editor->cancel_button(), Qt::LeftButton);
    });
    window->show_preferences();
    QCOMPARE(feedback, QString::fromUtf8("\u2713 Saved!"));
    QCOMPARE(updates.count(), 1);
    const json saved = saved_shortcuts();
    JSON_COMPARE(saved["create_comment_box"]["current"], json("Shift+B"));
    // The whole record, in its order, every entry with its three texts.
    JSON_COMPARE(saved, updates.at(0).at(0).value<json>());
    QCOMPARE(saved.size(), dialog().config().size());
    for (auto it = saved.begin(); it != saved.end(); ++it) {
      QCOMPARE(it.key(), std::next(dialog().config().begin(), std::distance(saved.begin(), it)).key());
      QVERIFY(it.value().contains("display_name") && it.value().contains("default"));
    }
    for (int tab : {0, 1})
      QCOMPARE(canvas(tab)->event_handler()->shortcuts().at("create_comment_box"), keys("Shift+B"));

    // On the canvas the new key frames the selected node in a comment box;
    // the old one no longer does.
    GridView* view = canvas(0);
    auto node = view->graph()->get_all_nodes().at(0);
    node_ui_of(*node)->setSelected(true);
    QTest::keyClick(view, Qt::Key_C);
    QCOMPARE(view->graph()->comment_boxes().size(), size_t(0));
    QTest::keyClick(view, Qt::Key_B, Qt::ShiftModifier);
    QCOMPARE(view->graph()->comment_boxes().size(), size_t(1));

    // A tab added after the save reads the saved bindings.
    window->add_new_tab("Later");
    auto* later = page_canvas(window->current_canvas_page());
    QCOMPARE(later->event_handler()->shortcuts().at("create_comment_box"), keys("Shift+B"));
  }

  // ---- refusals ---------------------------------------------------------------------------

  void keys_that_would_do_two_things_are_refused_data() {
    QTest::addColumn<QStringList>("bindings");  // "action=key" captured in turn
    QTest::addColumn<QString>("refusal");       // empty: saved
    QTest::newRow("two entries on Ctrl+K") << QStringList{"duplicate=Ctrl+K", "paste=Ctrl+K"}
                                           << QString::fromUtf8("Ctrl+K is set for both \u201CDuplicate\u201D and "
                                                                "\u201CPaste\u201D.");
    QTest::newRow("an entry on the menu's Ctrl+S")
        << QStringList{"duplicate=Ctrl+S"}
        << QString::fromUtf8("Ctrl+S is the menu bar's key for \u201CSave\u201D, so \u201CDuplicate\u201D cannot use "
                             "it.");
    QTest::newRow("copy keeps its twin Ctrl+C") << QStringList{"copy=Ctrl+C"} << "";
    QTest::newRow("select all on the menu's Undo key")
        << QStringList{"select_all=Ctrl+Z"}
        << QString::fromUtf8("Ctrl+Z is the menu bar's key for \u201CUndo\u201D, so \u201CSelect All\u201D cannot "
                             "use it.");
    QTest::newRow("an empty binding keeps the entry's key") << QStringList{"duplicate="} << "";
  }
  void keys_that_would_do_two_things_are_refused() {
    QFETCH(QStringList, bindings);
    QFETCH(QString, refusal);
    ShortcutsWindow& editor = fresh_dialog();
    const std::string before = read_bytes(settings_file());
    QSignalSpy updates(&editor, &ShortcutsWindow::shortcuts_updated);
    for (const QString& binding : bindings) {
      const std::string action = binding.section('=', 0, 0).toStdString();
      const QKeySequence sequence = keys(binding.section('=', 1));
      if (sequence.isEmpty()) {
        editor.card(action)->editor()->show_sequence({});
        continue;
      }
      capture(editor, action, sequence[0].key(), sequence[0].keyboardModifiers());
    }
    QString seen;
    if (!refusal.isEmpty()) answer_box(&editor, &seen);
    CoutCapture out;
    QTest::mouseClick(editor.save_button(), Qt::LeftButton);
    if (refusal.isEmpty()) {
      QCOMPARE(updates.count(), 1);
      JSON_COMPARE(saved_shortcuts()["duplicate"]["current"], json("Ctrl+D"));
      return;
    }
    QVERIFY2(seen.contains("The shortcuts could not be saved: " + refusal), qPrintable(seen));
    QVERIFY(out.text().find("could not be saved") != std::string::npos);
    QCOMPARE(read_bytes(settings_file()), before);
    QCOMPARE(updates.count(), 0);
    QCOMPARE(editor.save_button()->text(), QString("Save Changes"));
  }

  // ---- rollback point and reset ---------------------------------------------------------

  void cancel_returns_to_the_last_save() {
    ShortcutsWindow& editor = fresh_dialog();
    capture(editor, "duplicate", Qt::Key_B, Qt::ShiftModifier);
    QTest::mouseClick(editor.save_button(), Qt::LeftButton);
    const json first_save = saved_shortcuts();
    capture(editor, "duplicate", Qt::Key_N, Qt::ShiftModifier);
    CoutCapture out;
    QTest::mouseClick(editor.cancel_button(), Qt::LeftButton);
    QVERIFY(out.text().find("Changes rolled back and dialog canceled.") != std::string::npos);
    QVERIFY(editor.isHidden());
    open_dialog(editor);
    ShortcutCaptureEdit* field = editor.card("duplicate")->editor();
    QCOMPARE(field->current_key_sequence, keys("Shift+B"));
    QCOMPARE(field->text(), QString("Shift+B"));
    // A save without edits writes the same record.
    QSignalSpy updates(&editor, &ShortcutsWindow::shortcuts_updated);
    QTest::mouseClick(editor.save_button(), Qt::LeftButton);
    JSON_COMPARE(saved_shortcuts(), first_save);
    QCOMPARE(updates.count(), 1);
  }

  void reset_brings_the_default_back() {
    ShortcutsWindow& editor = fresh_dialog();
    capture(editor, "duplicate", Qt::Key_B, Qt::ShiftModifier);
    QTest::mouseClick(editor.save_button(), Qt::LeftButton);
    const std::string saved = read_bytes(settings_file());

    // Reset, then Cancel: nothing written, nothing announced.
    QSignalSpy updates(&editor, &ShortcutsWindow::shortcuts_updated);
    QTest::mouseClick(editor.card("duplicate")->reset_btn(), Qt::LeftButton);
    QCOMPARE(editor.card("duplicate")->editor()->text(), QString("Ctrl+D"));
    QTest::mouseClick(editor.cancel_button(), Qt::LeftButton);
    QCOMPARE(read_bytes(settings_file()), saved);
    QCOMPARE(updates.count(), 0);
    QCOMPARE(editor.card("duplicate")->editor()->current_key_sequence, keys("Shift+B"));

    // Reset, then Save: the default is written.
    open_dialog(editor);
    QTest::mouseClick(editor.card("duplicate")->reset_btn(), Qt::LeftButton);
    QTest::mouseClick(editor.save_button(), Qt::LeftButton);
    JSON_COMPARE(saved_shortcuts()["duplicate"]["current"], json("Ctrl+D"));
    QCOMPARE(updates.count(), 1);
  }

  void save_feedback_ends_on_the_normal_look() {
    ShortcutsWindow& editor = fresh_dialog();
    QPushButton* save = editor.save_button();
    const QString own = save->styleSheet();
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(save->text(), QString::fromUtf8("\u2713 Saved!"));
    QVERIFY(save->styleSheet().contains("#28A745"));
    QTest::qWait(500);
    QTest::mouseClick(save, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(save->text(), QString("Save Changes"), 10000);
    QTest::qWait(2500);
    QCOMPARE(save->text(), QString("Save Changes"));
    QCOMPARE(save->styleSheet(), own);
    QCOMPARE(editor.styleSheet(), editor.style_sheet());
  }

  // ---- without its sections --------------------------------------------------------------

  void builds_without_a_shortcuts_record_or_theme_object() {
    own_dialog_.reset();
    {
      testing::ThemeEdit theme;
      (*theme)["components"]["dialogs"].erase("shortcuts");
      DataDocument settings = DataManager::get_data(data_keys::APP_CONFIG);
      settings->erase("shortcuts");
      ShortcutsWindow bare;
      QVERIFY(bare.cards().empty());
      QVERIFY(bare.empty_label());
      QCOMPARE(bare.empty_label()->text(), QString("No configurable shortcuts"));
      QVERIFY(bare.styleSheet().contains("QDialog { background-color: #1a1a1a;"));
      QVERIFY(bare.styleSheet().contains("QPushButton#SaveButton { background-color: #1E88E5;"));
      QCOMPARE(bare.windowTitle(), QString("Shortcuts"));
      QCOMPARE(bare.minimumSize(), QSize(600, 400));
    }
    DataManager::clear_cache();
    {
      // Entries without what a card shows are left out, named.
      DataDocument settings = DataManager::get_data(data_keys::APP_CONFIG);
      (*settings)["shortcuts"]["copy"].erase("display_name");
      (*settings)["shortcuts"]["cut"].erase("current");
      (*settings)["shortcuts"]["paste"]["current"] = "Ctrl+Shift+Nonsense";
      testing::ThemeEdit theme;
      (*theme)["components"]["dialogs"]["shortcuts"] = {{"primary_color", "#ff8800"}};
      CoutCapture out;
      ShortcutsWindow partial;
      QVERIFY(out.text().find("Shortcut 'copy' is left out") != std::string::npos);
      QVERIFY(out.text().find("Shortcut 'cut' is left out") != std::string::npos);
      QVERIFY(!partial.card("copy") && !partial.card("cut"));
      QCOMPARE(partial.cards().front()->action_key(), std::string("delete"));
      // What the parser makes of a text it cannot read.
      QCOMPARE(partial.card("paste")->editor()->current_key_sequence, keys("Ctrl+Shift+Nonsense"));
      QVERIFY(partial.styleSheet().contains("QPushButton#SaveButton { background-color: #ff8800;"));
      QVERIFY(partial.styleSheet().contains("QDialog { background-color: #1a1a1a;"));
    }
    DataManager::clear_cache();
  }
};

QUORVEL_QTEST_MAIN(ShortcutsWindowTest)
#include "shortcuts_window_test.moc"
