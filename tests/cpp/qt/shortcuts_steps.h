#pragma once
// The shortcuts editor of the assembled editor as a user drives it: opened
// from the menu bar (Configuration > "Shortcuts..."), a card's field clicked
// and a key pressed.

#include <QTest>
#include <QToolButton>
#include <functional>
#include <string>

#include "../ui/ui_test_support.h"
#include "editor_fixture.h"
#include "ui/shell/top_app_menu.h"
#include "ui/shortcuts/shortcut_card.h"
#include "ui/shortcuts/shortcuts_window.h"

namespace quorvel::ui::editor_test {

// The action's field clicked (scrolled into view first) and `key` pressed.
inline void capture(ShortcutsWindow& dialog, const std::string& action, Qt::Key key, Qt::KeyboardModifiers modifiers) {
  ShortcutCard* card = dialog.card(action);
  QVERIFY(card);
  dialog.scroll_area()->ensureWidgetVisible(card);
  Editor::settle();
  ShortcutCaptureEdit* field = card->editor();
  QTest::mouseClick(field, Qt::LeftButton);
  QTRY_VERIFY(field->editing_mode());
  QTest::keyClick(field, key, modifiers);
  QTRY_VERIFY(!field->editing_mode());
}

// Runs `act` on the shortcuts editor once Configuration > "Shortcuts..." of
// the menu bar has opened it; returns when it closed.
inline void in_shortcuts_editor(Editor& editor, std::function<void(ShortcutsWindow&)> act) {
  bool ran = false;
  testing::when_box(nullptr, [&](QWidget* box) {
    auto* dialog = qobject_cast<ShortcutsWindow*>(box);
    if (!dialog || dialog != editor.window().shortcuts_window()) {
      box->close();
      return;
    }
    // A dialog that never shows fails in what the step does with it.
    (void)QTest::qWaitForWindowExposed(dialog);
    act(*dialog);
    ran = true;
    if (dialog->isVisible()) dialog->close();
  });
  Editor::choose_in_menu({"Shortcuts..."});
  QToolButton* configuration = editor.window().menu_bar()->menu_bar()->get_menu_button("Configuration");
  QVERIFY(configuration);
  QTest::mouseClick(configuration, Qt::LeftButton);
  QTRY_VERIFY(ran);
  QTRY_VERIFY(!editor.window().shortcuts_window()->isVisible());
  Editor::settle();
}

}  // namespace quorvel::ui::editor_test
