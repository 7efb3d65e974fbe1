// The palette's keyboard handling: the Up/Down ring through the search line
// and the list, Return/Enter, typing in the list, Escape.

#include <QTest>

#include "../plain_qtest_main.h"
#include "node_menu_fixture.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::test;

namespace {

// Sends single key presses to a real palette and compares the state it is left in. The tests
// describe their keys as Key records; press() opens a new palette on a canvas of its own, delivers
// the keys in order and returns an Outcome, a snapshot that stays valid after the palette is gone.
// init() puts the small catalogue in place before a test function and cleanup() takes it away
// again. The table-driven tests hand a label to QVERIFY2, so a failure names the row of the table
// it came from.
enum class On { Search, List, Popup };

// The event goes straight to the target widget, whether or not that widget holds the focus. A list
// of keys therefore has to name the widget where the focus would be by then: after Down from the
// search line the next key belongs to the list.
struct Key {
  On target;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  // Qt carries the typed text separately from the key code. Letters need it filled in; arrows,
  // Return and Escape work with the empty default.
  QString text = {};
};

// The rows, focus and search text are read only while the palette object still exists; otherwise
// these defaults remain.
struct Outcome {
  QStringList rows;  // rows_of(), the current row marked
  On focus = On::Popup;
  QString search_text;
  bool text_selected = false;
  QStringList chosen;
  bool open = true;
};

}  // namespace

class NodeMenuKeyboardTest : public QObject {
  Q_OBJECT

 private:
  // Held by pointer so that it can be built and destroyed around each test function; its
  // destructor restores the data files.
  std::unique_ptr<CatalogueScope> catalogue_;

  // Opens a palette (from a data port when `from_port`), runs `prepare`,
  // presses the keys and reports what the palette shows.
  Outcome press(const std::vector<Key>& keys, std::function<void(SearchableNodeMenu*)> prepare = {},
                bool from_port = false) {
    // Declared before everything that refers to it: the palette has the canvas as its parent and
    // reports its closing to it.
    Canvas canvas;
    auto* menu = from_port ? new SearchableNodeMenu(0, 0, &canvas, true, "", "",
                                                    std::make_shared<Port>("R", "outputs", "int"))
                           : new SearchableNodeMenu(0, 0, &canvas);
    // Turns null once the palette is deleted, which the raw pointer would not show.
    QPointer<SearchableNodeMenu> alive = menu;
    std::vector<Choice> choices;
    // Connected before the first key, so no choice is missed. The connection keeps a pointer to
    // the local vector, which is why the palette has to be deleted before this function returns.
    record_choices(menu, &choices);
    menu->show_menu(QPoint(0, 0));
    // A widget reports hasFocus() only inside the active window, so the focus checks below depend
    // on this.
    QApplication::setActiveWindow(menu);
    // Runs on the visible palette, so focus and text set here are the state that the first key
    // meets.
    if (prepare) prepare(menu);
    for (const Key& k : keys) {
      if (!alive) break;
      // The casts give the branches one common type; a line edit pointer and a list pointer have
      // none of their own.
      QWidget* target = k.target == On::Search ? static_cast<QWidget*>(menu->search_bar())
                        : k.target == On::List ? static_cast<QWidget*>(menu->node_list_widget())
                                               : static_cast<QWidget*>(menu);
      // Takes the focus away from the search line and the list, so that the key meets the popup on
      // its own.
      if (k.target == On::Popup) menu->setFocus();
      QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers, k.text);
      // sendEvent() returns after the key has been handled, so the next key sees its effect
      // without running the event loop.
      QApplication::sendEvent(target, &press);
    }
    Outcome out;
    for (const Choice& c : choices) out.chosen << QString::fromStdString(c.node_json.value("name", ""));
    // A closed palette lives on until its deferred deletion runs, so existence alone does not mean
    // that it is open.
    out.open = alive && menu->isVisible();
    if (alive) {
      out.rows = rows_of(menu);
      // Popup is also the answer when neither child has the focus, wherever the focus really is.
      out.focus = menu->search_bar()->hasFocus()        ? On::Search
                  : menu->node_list_widget()->hasFocus() ? On::List
                                                         : On::Popup;
      out.search_text = menu->search_bar()->text();
      // True only for a selection of the whole text. An empty search line gives false, as it has
      // nothing to select.
      out.text_selected = menu->search_bar()->hasSelectedText() &&
                          menu->search_bar()->selectedText() == menu->search_bar()->text();
      menu->close();
    }
    // Deletes the closed palette while the canvas and the vector of choices still exist.
    flush_deletions();
    return out;
  }

 private Q_SLOTS:
  void init() { catalogue_ = std::make_unique<CatalogueScope>(small_catalogue()); }
  void cleanup() {
    // Closed palettes go first, while the catalogue they were filled from is still served.
    flush_deletions();
    catalogue_.reset();
  }

  // No key is pressed. Print is current at first but has no "a", so the mark moves to the first
  // match, Absolute, at row 1 below its header.
  void opens_with_the_search_line_focused() {
    const Outcome out = press({}, [](SearchableNodeMenu* menu) { menu->search_bar()->setText("a"); });
    QCOMPARE(out.focus, On::Search);
    QCOMPARE(out.rows.at(1), QString(">Absolute"));
  }

  // The search line is one stop of the ring, between the last row and the first. Coming back to it
  // selects its text and leaves the list's current row as it was.
  void up_and_down_walk_a_ring() {
    // Rows: 0 [DEBUG], 1 Print, 2 [MATH], 3 Absolute, 4 Addition, 5 [TEXT],
    // 6 Concatenate, 7 [TIMING], 8 Wait.
    auto current = [](const Outcome& out) {
      for (const QString& row : out.rows)
        if (row.startsWith(">")) return row.mid(1);
      return QString();
    };
    struct Case {
      const char* what;
      std::vector<Key> keys;
      QString current;
      On focus;
      bool text_selected;
    };
    // Print is already current when the palette opens, so the first Down moves the focus onto row
    // 1 and not on to row 3. In the last case Up lands on Wait at row 8, and the next Up passes
    // the header at row 7 to reach Concatenate at row 6.
    const Case cases[] = {
        {"down from the search line: first row", {{On::Search, Qt::Key_Down}}, "Print", On::List, false},
        {"up from the search line: last row", {{On::Search, Qt::Key_Up}}, "Wait", On::List, false},
        {"down in the list skips headers", {{On::Search, Qt::Key_Down}, {On::List, Qt::Key_Down}}, "Absolute",
         On::List, false},
        {"ctrl+down is down", {{On::Search, Qt::Key_Down}, {On::List, Qt::Key_Down, Qt::ControlModifier}},
         "Absolute", On::List, false},
        {"up past the top: back to the search line, row kept",
         {{On::Search, Qt::Key_Down}, {On::List, Qt::Key_Up}}, "Print", On::Search, true},
        {"down past the bottom: back to the search line",
         {{On::Search, Qt::Key_Up}, {On::List, Qt::Key_Down}}, "Wait", On::Search, true},
        {"up inside the list", {{On::Search, Qt::Key_Up}, {On::List, Qt::Key_Up}}, "Concatenate", On::List,
         false},
    };
    for (const auto& c : cases) {
      // Every name holds a "t": all rows stay, and the text can be selected.
      const Outcome out = press(c.keys, [](SearchableNodeMenu* menu) { menu->search_bar()->setText("t"); });
      QVERIFY2(current(out) == c.current, c.what);
      QVERIFY2(out.focus == c.focus, c.what);
      QVERIFY2(out.text_selected == c.text_selected, c.what);
      // Arrow keys neither choose a node nor close the palette.
      QVERIFY2(out.open && out.chosen.isEmpty(), c.what);
    }
  }

  void keys_without_a_current_row() {
    // The focus comes first because an item view may pick a current item by itself when it gains
    // the focus; clearing the row afterwards leaves none.
    auto no_current = [](SearchableNodeMenu* menu) {
      menu->node_list_widget()->setFocus();
      menu->node_list_widget()->setCurrentRow(-1);
    };
    // Without a starting row the list is entered from the end the key points away from: Up gives
    // the last row, Down the first that can be selected.
    Outcome up = press({{On::List, Qt::Key_Up}}, no_current);
    QCOMPARE(up.rows.last(), QString(">Wait"));
    QCOMPARE(up.focus, On::List);
    Outcome down = press({{On::List, Qt::Key_Down}}, no_current);
    QCOMPARE(down.rows.at(1), QString(">Print"));

    // Return in the search line with rows but none current: the first is chosen.
    Outcome enter = press({{On::Search, Qt::Key_Return}}, [](SearchableNodeMenu* menu) {
      menu->search_bar()->setText("a");
      menu->node_list_widget()->setCurrentRow(-1);
    });
    QCOMPARE(enter.chosen, QStringList({"Absolute"}));
    QVERIFY(!enter.open);
  }

  void search_line_with_an_empty_or_headers_only_list() {
    // No name contains "zzz", so the list holds just the message row, which cannot be selected.
    // Down then keeps the focus in the search line, and Return or Enter does nothing.
    auto empty = [](SearchableNodeMenu* menu) { menu->search_bar()->setText("zzz"); };
    Outcome down = press({{On::Search, Qt::Key_Down}}, empty);
    QCOMPARE(down.focus, On::Search);
    QCOMPARE(down.rows, QStringList({"[No node matches \"zzz\"]"}));
    Outcome enter = press({{On::Search, Qt::Key_Return}, {On::Popup, Qt::Key_Enter}}, empty);
    QVERIFY(enter.open);
    QVERIFY(enter.chosen.isEmpty());

    Outcome headers = press({{On::Search, Qt::Key_Down}}, [](SearchableNodeMenu* menu) {
      menu->_populate_list_from_definitions(json::parse(R"([{"name": "Only", "type": "z.only"}])"));
      // With this slot connected the palette would react to the row change below and could pick a
      // current row itself.
      QObject::disconnect(menu->node_list_widget(), &QListWidget::currentItemChanged, menu,
                          &SearchableNodeMenu::_on_current_item_changed);
      menu->node_list_widget()->setCurrentRow(-1);
      // Without flags the node row counts as a header, hence "[Only]". Down still moves the focus
      // into the list, but no row becomes current.
      menu->node_list_widget()->item(1)->setFlags(Qt::NoItemFlags);
    });
    QCOMPARE(headers.focus, On::List);
    QCOMPARE(headers.rows, QStringList({"[Z]", "[Only]"}));
  }

  void return_and_enter_choose_the_current_row() {
    struct Case {
      const char* what;
      std::vector<Key> keys;
      QString chosen;
    };
    // Print is current from the start, so Return works without any arrow key. In the fifth case Up
    // marks Wait, Down returns to the search line with Wait kept, and Return chooses it.
    const Case cases[] = {
        {"return in the search line", {{On::Search, Qt::Key_Return}}, "Print"},
        {"keypad enter", {{On::Search, Qt::Key_Enter, Qt::KeypadModifier}}, "Print"},
        {"shift+return", {{On::Search, Qt::Key_Return, Qt::ShiftModifier}}, "Print"},
        {"ctrl+return in the list", {{On::Search, Qt::Key_Down}, {On::List, Qt::Key_Down},
                                     {On::List, Qt::Key_Return, Qt::ControlModifier}}, "Absolute"},
        {"the row left last, from the search line",
         {{On::Search, Qt::Key_Up}, {On::List, Qt::Key_Down}, {On::Search, Qt::Key_Return}}, "Wait"},
        {"on the popup itself", {{On::Popup, Qt::Key_Return}}, "Print"},
    };
    for (const auto& c : cases) {
      const Outcome out = press(c.keys);
      // Comparing the whole list also catches a choice that is emitted twice.
      QVERIFY2(out.chosen == QStringList({c.chosen}), c.what);
      QVERIFY2(!out.open, c.what);
    }
  }

  // Letters, digits, space and Backspace pressed in the list act on the search line and take the
  // focus there. Punctuation, function keys and anything with Ctrl, Alt or Meta leave both text
  // and focus alone. The Cyrillic and CJK cases have no usable key code, so the text of the event
  // has to decide.
  void typing_in_the_list_continues_the_search() {
    struct Case {
      const char* what;
      Key key;
      QString search_text;
      On focus;
    };
    auto list_focused = [](SearchableNodeMenu* menu) {
      menu->search_bar()->setText("ab");
      // With the cursor after "ab" a letter is appended and Backspace removes the "b".
      menu->search_bar()->setCursorPosition(2);
      menu->node_list_widget()->setFocus();
    };
    const Case cases[] = {
        {"letter", {On::List, Qt::Key_S, Qt::NoModifier, "s"}, "abs", On::Search},
        {"capital with shift", {On::List, Qt::Key_S, Qt::ShiftModifier, "S"}, "abS", On::Search},
        {"digit", {On::List, Qt::Key_1, Qt::NoModifier, "1"}, "ab1", On::Search},
        {"accented letter", {On::List, Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("\u00e9")},
         QString::fromUtf8("ab\u00e9"), On::Search},
        {"cyrillic letter", {On::List, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\u0436")},
         QString::fromUtf8("ab\u0436"), On::Search},
        {"cjk character", {On::List, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\u5b57")},
         QString::fromUtf8("ab\u5b57"), On::Search},
        {"space", {On::List, Qt::Key_Space, Qt::NoModifier, " "}, "ab ", On::Search},
        {"backspace", {On::List, Qt::Key_Backspace, Qt::NoModifier, "\b"}, "a", On::Search},
        {"minus stays with the list", {On::List, Qt::Key_Minus, Qt::NoModifier, "-"}, "ab", On::List},
        {"full stop", {On::List, Qt::Key_Period, Qt::NoModifier, "."}, "ab", On::List},
        {"slash", {On::List, Qt::Key_Slash, Qt::NoModifier, "/"}, "ab", On::List},
        {"ctrl+letter", {On::List, Qt::Key_S, Qt::ControlModifier, "s"}, "ab", On::List},
        {"alt+letter", {On::List, Qt::Key_S, Qt::AltModifier, "s"}, "ab", On::List},
        {"meta+letter", {On::List, Qt::Key_S, Qt::MetaModifier, "s"}, "ab", On::List},
        {"function key", {On::List, Qt::Key_F2, Qt::NoModifier, ""}, "ab", On::List},
    };
    for (const auto& c : cases) {
      const Outcome out = press({c.key}, list_focused);
      QVERIFY2(out.search_text == c.search_text, c.what);
      QVERIFY2(out.focus == c.focus, c.what);
      QVERIFY2(out.open, c.what);
    }
    // The forwarded letter refilters the list.
    const Outcome refiltered = press({{On::List, Qt::Key_D, Qt::NoModifier, "d"}}, [](SearchableNodeMenu* menu) {
      // The forwarded "d" makes this "ad", which of the five names only Addition contains.
      menu->search_bar()->setText("a");
      menu->node_list_widget()->setFocus();
    });
    QCOMPARE(refiltered.rows, QStringList({"[Math]", ">Addition"}));
  }

  // Down and a letter sent to the popup itself change nothing here: Print stays current and the
  // search line stays empty. Return is different, as it chooses the current row from the popup
  // too.
  void popup_itself_passes_keys_on() {
    const Outcome out = press({{On::Popup, Qt::Key_Down}, {On::Popup, Qt::Key_A, Qt::NoModifier, "a"}});
    QCOMPARE(out.rows.at(1), QString(">Print"));
    QCOMPARE(out.search_text, QString());
    QVERIFY(out.open);
  }

  void escape_closes_without_a_choice() {
    for (On target : {On::Search, On::List, On::Popup}) {
      const Outcome out = press({{target, Qt::Key_Escape}});
      QVERIFY(!out.open);
      QVERIFY(out.chosen.isEmpty());
    }
  }

  // "i" keeps Print, Addition and Wait. Down enters the list at Print and Up returns with "i"
  // selected, so "w" replaces it; without the selection the text would become "iw" and match
  // nothing.
  void up_from_the_top_then_typing_replaces_the_text() {
    const Outcome out = press({{On::Search, Qt::Key_Down}, {On::List, Qt::Key_Up},
                               {On::Search, Qt::Key_W, Qt::NoModifier, "w"}},
                              [](SearchableNodeMenu* menu) { menu->search_bar()->setText("i"); });
    QCOMPARE(out.search_text, QString("w"));
    QCOMPARE(out.rows, QStringList({"[Timing]", ">Wait"}));
  }

  // The variable row is row 0, the Debug header row 1 and Print row 2. The first Down stops on the
  // variable row and the second passes the header, so Print carries the mark.
  void variable_row_takes_part_in_the_ring() {
    const Outcome out = press({{On::Search, Qt::Key_Down}, {On::List, Qt::Key_Down}}, {}, true);
    QCOMPARE(out.rows.at(2), QString(">Print"));
    QCOMPARE(out.rows.at(0), QString::fromUtf8("\u2795 Create variable\u2026"));
  }
};

// The class with Q_OBJECT is declared in a .cpp file, so its moc output has to be included here,
// after the class.
QUORVEL_PLAIN_QTEST_MAIN(NodeMenuKeyboardTest)
#include "node_menu_keyboard_test.moc"
