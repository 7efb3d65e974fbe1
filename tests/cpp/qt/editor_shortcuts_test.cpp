// The shortcuts editor inside the assembled editor, driven as a user drives
// it: Configuration > "Shortcuts..." from the menu bar, a card's field
// clicked and a new key pressed, "Save Changes" clicked; then the key typed
// on the canvas does what the entry names, on the tab that was open and on
// one added later, and Cancel after an edit leaves the canvases and the
// settings file as they were.

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QToolButton>

#include "../ui/ui_test_support.h"
#include "editor_fixture.h"
#include "foundation/constants.h"
#include "json_compare.h"
#include "private_environment.h"
#include "qt_test_main.h"
#include "shortcuts_steps.h"
#include "services/plugin_installer.h"
#include "ui/graph/grid_event_handler.h"
#include "ui/shell/top_app_menu.h"
#include "ui/shortcuts/shortcut_card.h"
#include "ui/shortcuts/shortcuts_window.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;
using quorvel::testing::when_box;

namespace {

std::filesystem::path settings_file() { return *DataManager::data_file(data_keys::APP_CONFIG); }

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

QKeySequence keys(const QString& text) { return QKeySequence(text, QKeySequence::NativeText); }

}  // namespace

class EditorShortcutsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testing::PrivateEnvironment> environment_;
  std::string original_settings_;
  std::unique_ptr<Editor> editor;

  void in_shortcuts_editor(std::function<void(ShortcutsWindow&)> act) { editor_test::in_shortcuts_editor(*editor, std::move(act)); }

  size_t comment_boxes() const { return editor->graph().comment_boxes().size(); }

 private Q_SLOTS:
  void initTestCase() {
    environment_ = std::make_unique<testing::PrivateEnvironment>();
    set_plugin_installer_layout(environment_->layout);
    // The settings folder outlives a run: every run starts from the settings
    // the program ships.
    original_settings_ =
        read_bytes(constants().QUORVEL_PATH / "config" / "project_configuration" / "app.config.json");
    QVERIFY(!original_settings_.empty());
    // One editor for both rows, from the shipped settings: the cancelled
    // edit comes first and leaves the settings as they were.
    std::ofstream(settings_file(), std::ios::binary | std::ios::trunc) << original_settings_;
    DataManager::clear_cache();
    editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
  }
  void cleanupTestCase() {
    editor.reset();
    set_plugin_installer_layout(std::nullopt);
    std::ofstream(settings_file(), std::ios::binary | std::ios::trunc) << original_settings_;
  }

  void a_cancelled_key_reaches_neither_the_canvas_nor_the_file() {
    const QKeySequence before = editor->canvas().event_handler()->shortcuts().at("create_comment_box");
    QString shown_again;
    in_shortcuts_editor([&](ShortcutsWindow& dialog) {
      // Under the application's look every reset glyph has room on its button.
      for (ShortcutCard* card : dialog.cards()) {
        QPushButton* reset = card->reset_btn();
        QStyleOptionButton option;
        option.initFrom(reset);
        const QRect room = reset->style()->subElementRect(QStyle::SE_PushButtonContents, &option, reset);
        QVERIFY2(room.width() >= reset->fontMetrics().horizontalAdvance(reset->text()),
                 qPrintable(QString("%1 px for the glyph").arg(room.width())));
      }
      capture(dialog, "create_comment_box", Qt::Key_J, Qt::ControlModifier);
      QCOMPARE(dialog.card("create_comment_box")->editor()->text(), QString("Ctrl+J"));
      QTest::mouseClick(dialog.cancel_button(), Qt::LeftButton);
    });
    JSON_COMPARE(json::parse(read_bytes(settings_file()))["shortcuts"], json::parse(original_settings_)["shortcuts"]);
    QCOMPARE(editor->canvas().event_handler()->shortcuts().at("create_comment_box"), before);
    in_shortcuts_editor([&](ShortcutsWindow& dialog) {
      shown_again = dialog.card("create_comment_box")->editor()->text();
    });
    QCOMPARE(shown_again, before.toString(QKeySequence::NativeText));
    NodePtr print = editor->place(PRINT, {0, 0});
    editor->click(editor->title_pos(*print));
    QTRY_VERIFY(node_ui_of(*print)->isSelected());
    editor->key(Qt::Key_J, Qt::ControlModifier);
    QCOMPARE(comment_boxes(), size_t(0));
  }

  void a_saved_key_works_on_every_canvas() {
    editor->window().add_new_tab("Second");
    Editor::settle();
    editor->tabs().setCurrentIndex(0);
    Editor::settle();
    // Clear of the node the cancelled row left.
    NodePtr print = editor->place(PRINT, {400, 0});

    QString feedback;
    in_shortcuts_editor([&](ShortcutsWindow& dialog) {
      capture(dialog, "create_comment_box", Qt::Key_B, Qt::ShiftModifier);
      QTest::mouseClick(dialog.save_button(), Qt::LeftButton);
      feedback = dialog.save_button()->text();
    });
    QCOMPARE(feedback, QString::fromUtf8("\u2713 Saved!"));
    const json saved = json::parse(read_bytes(settings_file()))["shortcuts"];
    JSON_COMPARE(saved["create_comment_box"]["current"], json("Shift+B"));

    // The node selected with a click; the old key does nothing, the new one
    // frames it in a comment box.
    editor->click(editor->title_pos(*print));
    QTRY_VERIFY(node_ui_of(*print)->isSelected());
    editor->key(Qt::Key_C);
    QCOMPARE(comment_boxes(), size_t(0));
    editor->key(Qt::Key_B, Qt::ShiftModifier);
    QTRY_COMPARE(comment_boxes(), size_t(1));

    // The other open tab and a tab added now use the saved key too.
    for (int tab : {1}) {
      editor->tabs().setCurrentIndex(tab);
      Editor::settle();
      QCOMPARE(editor->canvas().event_handler()->shortcuts().at("create_comment_box"), keys("Shift+B"));
    }
    editor->window().add_new_tab("Later");
    Editor::settle();
    QCOMPARE(editor->canvas().event_handler()->shortcuts().at("create_comment_box"), keys("Shift+B"));
    NodePtr later = editor->place(PRINT, {0, 0});
    editor->click(editor->title_pos(*later));
    QTRY_VERIFY(node_ui_of(*later)->isSelected());
    editor->key(Qt::Key_B, Qt::ShiftModifier);
    QTRY_COMPARE(comment_boxes(), size_t(1));
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorShortcutsTest)
#include "editor_shortcuts_test.moc"
