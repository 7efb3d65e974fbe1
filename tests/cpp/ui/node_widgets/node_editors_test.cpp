// The painted in-node editors: value conversion, scrubbing and typed entry
// through real scene mouse events, the toggle, the text and dropdown
// editors with recording popups, the shared look, and the display texts.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QApplication>
#include <QDoubleValidator>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QIntValidator>
#include <QPointer>
#include <memory>
#include <optional>

#include "ui/node_widgets/base.h"
#include "ui/node_widgets/bool_widget.h"
#include "ui/node_widgets/dropdown_popup.h"
#include "ui/node_widgets/dropdown_widget.h"
#include "ui/node_widgets/float_widget.h"
#include "ui/node_widgets/inline_text_input.h"
#include "ui/node_widgets/int_widget.h"
#include "ui/node_widgets/string_widget.h"

namespace quorvel::ui {
namespace {

namespace py = pybind11;
using json = nlohmann::ordered_json;

// What the last opening of a popup was handed.
struct Opened {
  // The screen area the popup should cover, as the editor computed it.
  QRect rect;
  QString text;  // initial text, or the dropdown's current value
  QStringList items;
  // Stands in for the user: a test calls it to commit a text or pick a row, and may do so more
  // than once or after the editor is gone.
  PopupCallback callback;
  // Null for dropdowns and for text inputs that were opened without a validator.
  std::shared_ptr<QValidator> validator;  // the opener owns it
};

// Installs recording popups for one test and puts the earlier ones back.
class RecordingPopups {
 public:
  // Each setter returns the opener it replaces, which is kept for the destructor. Both lambdas
  // capture this, so the object must stay alive and in place for as long as an editor can open a
  // popup.
  RecordingPopups() {
    saved_text_ = set_text_input_opener(
        [this](const QRect& rect, const QString& initial, PopupCallback callback, QValidator* validator) {
          // The raw validator pointer goes straight into a shared_ptr, so it is deleted when a
          // later opening replaces this record or when the test ends.
          text_input = Opened{rect, initial, {}, std::move(callback), std::shared_ptr<QValidator>(validator)};
        });
    saved_dropdown_ = set_dropdown_opener(
        [this](const QRect& rect, const QStringList& items, const QString& current, PopupCallback callback) {
          dropdown = Opened{rect, current, items, std::move(callback), nullptr};
        });
  }
  ~RecordingPopups() {
    set_text_input_opener(saved_text_);
    set_dropdown_opener(saved_dropdown_);
  }
  std::optional<Opened> text_input;
  std::optional<Opened> dropdown;

 private:
  TextInputOpener saved_text_;
  DropdownOpener saved_dropdown_;
};

// The reprs of every value_changed of an editor.
struct Emissions {
  // The lambda captures this, hence the disconnect in the destructor: run_set_table attaches a new
  // recorder to the same editor for every row, and an old connection would write into a dead
  // object.
  explicit Emissions(NodeEditorWidget* editor) {
    connection = QObject::connect(editor, &NodeEditorWidget::value_changed, [this](const py::object& value) {
      // A repr keeps the Python type visible, so 1, 1.0, True and '1' cannot pass for one another.
      seen.push_back(py::repr(value).cast<std::string>());
    });
  }
  ~Emissions() { QObject::disconnect(connection); }
  std::vector<std::string> seen;
  QMetaObject::Connection connection;
};

// Takes the GIL itself, so callers need not hold it; taking it again in a thread that already has
// it is allowed. The Python temporaries die before the lock is released.
std::string repr_of(const NodeEditorWidget& editor) {
  py::gil_scoped_acquire gil;
  return py::repr(editor.get_value()).cast<std::string>();
}

// The text must be a Python expression, which lets a table state values C++ cannot write directly,
// such as None or 10**30. Slots connected to value_changed run inside this call.
void set_from(NodeEditorWidget& editor, const char* python_expression) {
  py::gil_scoped_acquire gil;
  editor.set_value(py::eval(python_expression));
}

// What lies beneath an editor (the node): takes every press offered to it.
class Floor : public QGraphicsRectItem {
 public:
  // Covers x 0 to 400 and y 0 to 100, so it lies under the whole editor and under the points at y
  // = 60 that the tests drag to.
  Floor() : QGraphicsRectItem(0, 0, 400, 100) {}

 protected:
  // A plain item that is neither movable nor selectable ignores presses, and the scene would then
  // have no grabber for floor_took_press to find.
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override { event->accept(); }
};

// A scene with an editor at x = 100 (80 px wide), over a background item
// that takes the presses reaching it.
class EditorScene {
 public:
  EditorScene() {
    // The scene owns the items added to it and deletes them in its destructor, so neither the
    // floor nor a placed editor is deleted here.
    floor = new Floor();
    scene.addItem(floor);
  }
  // Returns the concrete type, so a test can go on to call methods the common base lacks. The
  // editor must come from new, since the scene takes it over.
  template <typename Editor>
  Editor* place(Editor* editor) {
    scene.addItem(editor);
    editor->setGeometry(QRectF(100, 10, 80, 22));
    // The floor stays at z = 0, so the editor is offered each press first and the floor sees only
    // what the editor lets through.
    editor->setZValue(1);
    return editor;
  }
  // Fills in by hand what a view would supply. As in real Qt events, a move names no button but
  // reports the left one as held, and a release names the left button but reports none as held.
  void mouse(QEvent::Type type, qreal scene_x, qreal scene_y = 20, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QGraphicsSceneMouseEvent event(type);
    event.setScenePos(QPointF(scene_x, scene_y));
    event.setScreenPos(QPoint(int(scene_x), int(scene_y)));
    event.setButton(type == QEvent::GraphicsSceneMouseMove ? Qt::NoButton : Qt::LeftButton);
    event.setButtons(type == QEvent::GraphicsSceneMouseRelease ? Qt::NoButton : Qt::LeftButton);
    event.setButtonDownScenePos(Qt::LeftButton, QPointF(press_x_, scene_y));
    event.setModifiers(mods);
    // Remembered so that the moves and the release which follow report the right button-down
    // position.
    if (type == QEvent::GraphicsSceneMousePress) press_x_ = scene_x;
    // Delivery is synchronous, so the results can be checked as soon as this returns. The scene
    // picks the receiver of a press; later moves go to whoever grabbed the mouse, even when they
    // leave its area.
    QApplication::sendEvent(&scene, &event);
  }
  void press(qreal x) { mouse(QEvent::GraphicsSceneMousePress, x); }
  void move(qreal x, Qt::KeyboardModifiers mods = Qt::NoModifier, qreal y = 20) {
    mouse(QEvent::GraphicsSceneMouseMove, x, y, mods);
  }
  void release(qreal x) { mouse(QEvent::GraphicsSceneMouseRelease, x); }
  // The background item took a press (the scene gave it the grab).
  bool floor_took_press() const { return scene.mouseGrabberItem() == floor; }

  QGraphicsScene scene;
  QGraphicsItem* floor = nullptr;

 private:
  qreal press_x_ = 0;
};

// ---- value conversion ---------------------------------------------------------------

struct SetCase {
  // A Python expression, evaluated by set_from, so a string value carries its own quotes.
  const char* incoming;
  const char* expected;  // repr after the set
  bool emits;
};

// Runs each row from the same start value, so rows do not depend on one another. The reset comes
// before the recorder is attached and therefore never counts as an emission.
void run_set_table(NodeEditorWidget& editor, const char* start, const std::vector<SetCase>& cases) {
  for (const auto& c : cases) {
    set_from(editor, start);
    Emissions emitted(&editor);
    set_from(editor, c.incoming);
    EXPECT_EQ(repr_of(editor), c.expected) << "set_value(" << c.incoming << ")";
    // One change must give exactly one signal, and a refused or equal value none.
    EXPECT_EQ(emitted.seen.size(), c.emits ? 1u : 0u) << "set_value(" << c.incoming << ")";
    if (c.emits && !emitted.seen.empty()) EXPECT_EQ(emitted.seen[0], c.expected);
  }
}

// Floats lose their fraction toward zero, so -3.9 gives -3 and not -4. Strings may have outer
// spaces and a sign but no fraction, exponent or grouping. What cannot be converted, including
// 10**30, which exceeds 64 bits, leaves the 10 in place without a signal.
TEST(NodeEditorValues, IntegerConversionTable) {
  IntEditorWidget editor;
  EXPECT_EQ(repr_of(editor), "0");
  run_set_table(editor, "10", {
                                  {"3.9", "3", true},
                                  {"-3.9", "-3", true},
                                  {"'42'", "42", true},
                                  {"' 42 '", "42", true},
                                  {"'+7'", "7", true},
                                  {"True", "1", true},
                                  {"10", "10", false},
                                  {"'4.2'", "10", false},
                                  {"'3.0'", "10", false},
                                  {"'1e3'", "10", false},
                                  {"'1,000'", "10", false},
                                  {"''", "10", false},
                                  {"None", "10", false},
                                  {"float('nan')", "10", false},
                                  {"float('inf')", "10", false},
                                  {"[1]", "10", false},
                                  {"10**30", "10", false},
                              });
}

// A comma counts as the decimal point, so '1,5' gives 1.5, while '1,000.5' has both marks and is
// refused. Infinities and NaN are refused whether they arrive as floats or as text, and so is
// '1e999', which overflows to infinity.
TEST(NodeEditorValues, DecimalConversionTable) {
  FloatEditorWidget editor;
  EXPECT_EQ(repr_of(editor), "0.0");
  run_set_table(editor, "1.0", {
                                   {"'1,5'", "1.5", true},
                                   {"5", "5.0", true},
                                   {"'-1e-3'", "-0.001", true},
                                   {"' 2.5 '", "2.5", true},
                                   // float() reads these; no project can hold them.
                                   {"'inf'", "1.0", false},
                                   {"'-inf'", "1.0", false},
                                   {"'1e999'", "1.0", false},
                                   {"'nan'", "1.0", false},
                                   {"float('nan')", "1.0", false},
                                   {"1", "1.0", false},
                                   {"'abc'", "1.0", false},
                                   {"None", "1.0", false},
                                   {"True", "1.0", false},
                                   {"'1,000.5'", "1.0", false},
                                   {"''", "1.0", false},
                               });
}

TEST(NodeEditorValues, TextAndToggleConversionTables) {
  StringEditorWidget text;
  EXPECT_EQ(repr_of(text), "''");
  {
    // None turns into the empty text, which the new editor already holds, so there is no change to
    // report.
    Emissions emitted(&text);
    set_from(text, "None");
    EXPECT_TRUE(emitted.seen.empty());
  }
  // Other types take the form Python's str() gives them, hence '1e+16' and '1e-05' rather than
  // plain digits.
  run_set_table(text, "'abc'", {
                                   {"None", "''", true},
                                   {"5", "'5'", true},
                                   {"1.0", "'1.0'", true},
                                   {"True", "'True'", true},
                                   {"1e16", "'1e+16'", true},
                                   {"0.00001", "'1e-05'", true},
                                   {"'abc'", "'abc'", false},
                               });
  // Equality is tested after conversion: the number 5 was stored as '5', so setting '5' changes
  // nothing.
  run_set_table(text, "5", {{"'5'", "'5'", false}});

  BoolEditorWidget toggle;
  EXPECT_EQ(repr_of(toggle), "False");
  // Python truthiness decides. The string 'False' and the list [0] are not empty and therefore
  // turn the toggle on.
  run_set_table(toggle, "False", {
                                     {"None", "False", false},
                                     {"0", "False", false},
                                     {"0.0", "False", false},
                                     {"''", "False", false},
                                     {"1", "True", true},
                                     {"-1", "True", true},
                                     {"[0]", "True", true},
                                     {"'False'", "True", true},
                                 });
  run_set_table(toggle, "True", {{"5", "True", false}});
}

// ---- scrubbing ------------------------------------------------------------------------

struct ScrubCase {
  const char* name;
  bool decimal;
  const char* start;
  // Each entry is measured from the press and not from the previous move: {5, 8} ends 8 px away,
  // not 13.
  std::vector<int> travels;  // one move per entry, px from the press
  Qt::KeyboardModifiers mods;
  const char* expected;      // value after the last move
  // Left empty, it keeps the editor's default step and factors.
  json logic = json::object();
};

// The change is travel × step × modifier factor, added to the value at the press. With Shift, 15
// px make 1.5, cut to 1, so 10 becomes 11. For -5 px the change of -0.5 is cut to 0 before it is
// added, leaving 10; cutting the sum of 9.5 would give 9. The decimal editor moves 0.1 per pixel,
// 0.001 with Shift and 1 with Ctrl.
TEST(NodeEditorScrub, ValueFollowsTravelFromThePress) {
  const std::vector<ScrubCase> cases = {
      {"threshold applies whole travel", false, "10", {3}, Qt::NoModifier, "13"},
      {"twenty right", false, "10", {20}, Qt::NoModifier, "30"},
      {"five left", false, "10", {-5}, Qt::NoModifier, "5"},
      {"below threshold", false, "10", {2}, Qt::NoModifier, "10"},
      {"shift finer", false, "10", {15}, Qt::ShiftModifier, "11"},
      {"shift truncates toward zero", false, "10", {-5}, Qt::ShiftModifier, "10"},
      {"ctrl coarser", false, "10", {3}, Qt::ControlModifier, "40"},
      {"shift wins over ctrl", false, "10", {15}, Qt::ShiftModifier | Qt::ControlModifier, "11"},
      {"back to the press point", false, "10", {3, 0}, Qt::NoModifier, "10"},
      {"not incremental", false, "10", {5, 8}, Qt::NoModifier, "18"},
      {"logic step", false, "0", {3}, Qt::NoModifier, "6", {{"scrub_step", 2}}},
      {"decimal step", true, "0.0", {3}, Qt::NoModifier, "0.30000000000000004"},
      {"decimal shift", true, "0.0", {5}, Qt::ShiftModifier, "0.005"},
      {"decimal ctrl", true, "0.0", {3}, Qt::ControlModifier, "3.0"},
  };
  for (const auto& c : cases) {
    EditorScene stage;
    // Both branches of the conditional need one type, so the first is cast to the shared numeric
    // base and the second converts to it.
    NumericEditorWidget* editor = c.decimal ? static_cast<NumericEditorWidget*>(stage.place(
                                                  new FloatEditorWidget(float_editor::ACCENT, nullptr, {}, c.logic)))
                                            : stage.place(new IntEditorWidget(int_editor::ACCENT, nullptr, {}, c.logic));
    set_from(*editor, c.start);
    stage.press(120);
    for (int travel : c.travels) stage.move(120 + travel, c.mods);
    EXPECT_EQ(repr_of(*editor), c.expected) << c.name;
    RecordingPopups popups;
    stage.release(120 + c.travels.back());
    // Only the 2 px row is still a click, because a scrub starts at 3 px. The row {3, 0} ends
    // where it began, yet it remains a scrub and opens nothing.
    EXPECT_EQ(popups.text_input.has_value(), c.travels == std::vector<int>{2}) << c.name;
  }
}

// Both positions are cut to whole pixels first. From 110.9 to 113.0 is 113 - 110 = 3 and scrubs,
// although the real distance is 2.1. From 110.0 to 112.9 gives 2 and stays a click, although the
// real distance is 2.9. Truncating the difference instead would swap these two results.
TEST(NodeEditorScrub, PositionsAreTruncatedBeforeSubtracting) {
  struct Case {
    qreal press, move;
    bool scrubs;
  };
  for (const Case& c : {Case{110.9, 113.0, true}, Case{110.0, 112.9, false}, Case{110.5, 107.4, true}}) {
    EditorScene stage;
    auto* editor = stage.place(new IntEditorWidget());
    RecordingPopups popups;
    stage.press(c.press);
    stage.move(c.move);
    stage.release(c.move);
    // A gesture either scrubs or opens the input, never both.
    EXPECT_EQ(popups.text_input.has_value(), !c.scrubs) << c.press << " -> " << c.move;
    EXPECT_EQ(editor->value() != 0, c.scrubs) << c.press << " -> " << c.move;
  }
}

TEST(NodeEditorScrub, ScrubEmitsPerChangingMoveAndNothingAtRelease) {
  EditorScene stage;
  auto* editor = stage.place(new IntEditorWidget());
  Emissions emitted(editor);
  RecordingPopups popups;
  stage.press(120);
  // The numeric editor takes the press: the node beneath does not move.
  EXPECT_EQ(stage.scene.mouseGrabberItem(), editor);
  // Travel of 2 px is below the threshold, so the first signal comes with the next move and
  // reports 4, the whole travel.
  stage.move(122);
  stage.move(124);
  // Same x but far below the editor: the grab still delivers the move, the value works out to 4
  // again, and no signal follows.
  stage.move(124, Qt::NoModifier, 60);
  stage.move(125);
  stage.release(125);
  EXPECT_EQ(emitted.seen, (std::vector<std::string>{"4", "5"}));
  EXPECT_FALSE(popups.text_input);
}

TEST(NodeEditorScrub, ReadOnlyNeverScrubsNorOpensAndMovesWithoutPressDoNothing) {
  EditorScene stage;
  auto* editor = stage.place(new IntEditorWidget());
  editor->set_read_only(true);
  EXPECT_DOUBLE_EQ(editor->opacity(), 0.4);
  // Accepting no buttons makes the scene skip the editor when it looks for a receiver, which is
  // how the press gets to the floor.
  EXPECT_EQ(editor->acceptedMouseButtons(), Qt::NoButton);
  RecordingPopups popups;
  stage.press(120);
  EXPECT_TRUE(stage.floor_took_press()) << "the press goes to what lies below";
  stage.move(140);
  stage.release(140);
  EXPECT_EQ(editor->value(), 0);
  EXPECT_FALSE(popups.text_input);

  editor->set_read_only(false);
  EXPECT_DOUBLE_EQ(editor->opacity(), 1.0);
  // A move with no press before it and no button held, as when the pointer merely passes over. It
  // must not be measured against the earlier press.
  QGraphicsSceneMouseEvent stray(QEvent::GraphicsSceneMouseMove);
  stray.setScenePos(QPointF(150, 20));
  QApplication::sendEvent(&stage.scene, &stray);
  EXPECT_EQ(editor->value(), 0);
}

// ---- typed entry ------------------------------------------------------------------------

TEST(NodeEditorTypedEntry, ClickOpensTheInputWithPlainTextAndValidator) {
  struct Case {
    bool decimal;
    const char* start;
    const char* initial_text;
  };
  // The input starts from the shortest text that reads back as the same number, not from the
  // rounded display text. Opening and committing without an edit therefore cannot lose digits of
  // 0.30000000000000004.
  for (const Case& c : {Case{false, "-12", "-12"}, Case{true, "0.1 + 0.2", "0.30000000000000004"},
                        Case{true, "2.0", "2.0"}, Case{true, "1e-05", "1e-05"}, Case{true, "1e16", "1e+16"},
                        Case{true, "-2.5", "-2.5"}}) {
    EditorScene stage;
    NumericEditorWidget* editor = c.decimal ? static_cast<NumericEditorWidget*>(stage.place(new FloatEditorWidget()))
                                            : stage.place(new IntEditorWidget());
    set_from(*editor, c.start);
    RecordingPopups popups;
    stage.press(120);
    stage.move(122, Qt::NoModifier, 60);  // vertical travel is no drag
    EXPECT_FALSE(popups.text_input) << "opens on the release, not the press";
    stage.release(122);
    ASSERT_TRUE(popups.text_input) << c.start;
    EXPECT_EQ(popups.text_input->text, QString::fromLatin1(c.initial_text));
    ASSERT_TRUE(popups.text_input->validator);
    if (c.decimal) {
      auto* validator = qobject_cast<QDoubleValidator*>(popups.text_input->validator.get());
      ASSERT_TRUE(validator);
      // The initial text is always written with a point, so the validator must not follow a system
      // locale that uses a comma.
      EXPECT_EQ(validator->locale().decimalPoint(), QStringLiteral("."));
    } else {
      EXPECT_TRUE(qobject_cast<QIntValidator*>(popups.text_input->validator.get()));
    }
  }
}

// An empty text, a lone minus sign and a fraction in the integer editor all leave the value as it
// was, without a signal. Committing the number already held is equally silent.
TEST(NodeEditorTypedEntry, CommittedTextTable) {
  struct Case {
    bool decimal;
    const char* start;
    const char* typed;
    const char* expected;
    bool emits;
  };
  const Case cases[] = {
      {false, "0", "+7", "7", true},    {false, "3", "", "3", false},       {false, "3", "-", "3", false},
      {false, "3", "3", "3", false},    {false, "3", "2.5", "3", false},    {true, "0.0", "2,5", "2.5", true},
      {true, "0.0", "1e3", "1000.0", true}, {true, "1.5", "", "1.5", false}, {true, "1.5", "1.5", "1.5", false},
  };
  for (const Case& c : cases) {
    EditorScene stage;
    NumericEditorWidget* editor = c.decimal ? static_cast<NumericEditorWidget*>(stage.place(new FloatEditorWidget()))
                                            : stage.place(new IntEditorWidget());
    set_from(*editor, c.start);
    RecordingPopups popups;
    stage.press(120);
    stage.release(120);
    // Has to stop the test here, since calling through an empty optional is undefined behaviour.
    ASSERT_TRUE(popups.text_input);
    Emissions emitted(editor);
    // Calls the callback directly, past the validator, so texts like "2.5" for an integer reach
    // the editor's own conversion.
    popups.text_input->callback(QString::fromLatin1(c.typed));
    EXPECT_EQ(repr_of(*editor), c.expected) << c.typed;
    EXPECT_EQ(emitted.seen.size(), c.emits ? 1u : 0u) << c.typed;
  }
}

TEST(NodeEditorTypedEntry, CommitAfterTheEditorIsGoneIsHarmless) {
  // Declared outside the inner block so that the recorded callback outlives the stage, whose scene
  // deletes the editor.
  RecordingPopups popups;
  {
    EditorScene stage;
    stage.place(new StringEditorWidget());
    stage.press(120);
    stage.release(120);
  }
  ASSERT_TRUE(popups.text_input);
  // Nothing is asserted afterwards; the check is that the callback returns although its editor no
  // longer exists.
  popups.text_input->callback(QStringLiteral("late"));
}

TEST(NodeEditorText, ClickOpensWithTheRealValueAndDragOpensNothing) {
  struct Case {
    std::vector<std::pair<qreal, qreal>> moves;  // x, y
    bool opens;
  };
  // Three pixels sideways in either direction make a drag, and returning to the press point does
  // not turn it back into a click. Vertical travel is not counted, so 40 px downward still opens
  // the input.
  for (const Case& c : {Case{{{122, 20}}, true}, Case{{{123, 20}, {120, 20}}, false}, Case{{{117, 20}}, false},
                        Case{{{120, 60}}, true}}) {
    EditorScene stage;
    auto* editor = stage.place(new StringEditorWidget());
    set_from(*editor, "' two words '");
    RecordingPopups popups;
    stage.press(120);
    for (auto [x, y] : c.moves) stage.move(x, Qt::NoModifier, y);
    stage.release(c.moves.back().first);
    ASSERT_EQ(popups.text_input.has_value(), c.opens);
    if (!c.opens) continue;
    // The outer spaces belong to the value and must reach the input untrimmed.
    EXPECT_EQ(popups.text_input->text, QStringLiteral(" two words "));
    EXPECT_FALSE(popups.text_input->validator);
    Emissions emitted(editor);
    popups.text_input->callback(QStringLiteral(" two words "));
    EXPECT_TRUE(emitted.seen.empty());
    // A null QString counts as an empty text, so it clears the value and is reported once as ''.
    popups.text_input->callback(QString());
    EXPECT_EQ(emitted.seen, (std::vector<std::string>{"''"}));
  }
}

// ---- toggle ------------------------------------------------------------------------------

TEST(NodeEditorToggle, PressFlipsAndStillReachesTheItemBeneath) {
  EditorScene stage;
  auto* toggle = stage.place(new BoolEditorWidget());
  Emissions emitted(toggle);
  stage.press(120);
  // The toggle flips on the press itself but does not keep the event, so the scene offers it to
  // the floor, which takes the grab.
  EXPECT_TRUE(stage.floor_took_press());
  stage.release(120);
  stage.press(120);
  stage.release(120);
  EXPECT_EQ(emitted.seen, (std::vector<std::string>{"True", "False"}));

  toggle->set_read_only(true);
  stage.press(120);
  stage.release(120);
  EXPECT_EQ(repr_of(*toggle), "False");
  // Read-only blocks the mouse alone; a value set from code is still stored and reported.
  set_from(*toggle, "1");
  EXPECT_EQ(emitted.seen.back(), "True");
}

// ---- dropdown ----------------------------------------------------------------------------

TEST(NodeEditorDropdown, ConstructionPicksTheStartingItemQuietly) {
  struct Case {
    QStringList items;
    QString current;
    QString expected;
  };
  // With no current value the first item is chosen, and an empty list gives an empty text. A
  // current value missing from the list, like "z", is kept as it is.
  for (const Case& c : {Case{{}, {}, {}}, Case{{"a", "b", "c"}, {}, "a"}, Case{{"a", "b", "c"}, "b", "b"},
                        Case{{"a", "b"}, "z", "z"}}) {
    DropdownEditorWidget editor(c.items, c.current);
    EXPECT_EQ(editor.current(), c.expected);
  }
  DropdownEditorWidget outside({"a", "b"}, "z");
  Emissions emitted(&outside);
  outside.set_current_value("z");
  EXPECT_EQ(outside.current(), "z");
  // New items end the exception made at construction: "z" is not among them, so the first item
  // takes over, even though the list itself is unchanged.
  outside.set_items({"a", "b"});
  EXPECT_EQ(outside.current(), "a");
  EXPECT_TRUE(emitted.seen.empty());
}

TEST(NodeEditorDropdown, SelectionAndItemsTable) {
  DropdownEditorWidget editor({"1", "2", "a"}, {});
  Emissions emitted(&editor);
  editor.set_current_value("a");
  editor.set_current_value("a");
  editor.set_current_value("x");
  // Matching goes by text form: the number 2 finds the item "2", but 2.0 becomes "2.0", which is
  // not listed and is ignored like "x" and None.
  set_from(editor, "2");
  set_from(editor, "2.0");
  set_from(editor, "None");
  EXPECT_EQ(emitted.seen, (std::vector<std::string>{"'a'", "'2'"}));
  EXPECT_EQ(editor.current(), "2");

  // The selection survives if the new list still holds its text. Otherwise it falls to the first
  // item, or to an empty text for an empty list.
  editor.set_items({"c", "2"});
  EXPECT_EQ(editor.current(), "2");
  editor.set_items({"x", "y"});
  EXPECT_EQ(editor.current(), "x");
  editor.set_items({});
  EXPECT_EQ(editor.current(), "");
  EXPECT_EQ(emitted.seen.size(), 2u) << "set_items never emits";
}

TEST(NodeEditorDropdown, PressOpensThePopupAndAChoiceSelects) {
  EditorScene stage;
  auto* editor = stage.place(new DropdownEditorWidget({"a", "b"}, "a"));
  Emissions emitted(editor);
  RecordingPopups popups;
  stage.press(120);
  // Recorded before any release, so the dropdown opens on the press, unlike the text inputs.
  ASSERT_TRUE(popups.dropdown);
  EXPECT_EQ(popups.dropdown->items, (QStringList{"a", "b"}));
  EXPECT_EQ(popups.dropdown->text, "a");
  EXPECT_TRUE(stage.floor_took_press()) << "the press goes on to the item beneath";
  popups.dropdown->callback("a");
  EXPECT_TRUE(emitted.seen.empty());
  // The list changes while the popup is open. A choice is checked against the items held at that
  // moment, so "b" is refused and the newly added "c" is accepted.
  editor->set_items({"a", "c"});
  popups.dropdown->callback("b");  // a row of the old list
  EXPECT_EQ(editor->current(), "a");
  popups.dropdown->callback("c");
  EXPECT_EQ(emitted.seen, (std::vector<std::string>{"'c'"}));

  popups.dropdown.reset();
  editor->set_read_only(true);
  stage.press(120);
  EXPECT_FALSE(popups.dropdown);
  editor->set_read_only(false);
  editor->set_items({});
  stage.press(120);
  EXPECT_FALSE(popups.dropdown);
}

TEST(NodeEditorDropdown, PythonItemsAreShownByTheirTextForm) {
  // Held for the whole test, because the Python objects below are created, compared and released
  // in it.
  py::gil_scoped_acquire gil;
  py::object items = py::eval("[1.5, 2, 'x']");
  DropdownEditorWidget editor(items, "", json::object());
  EXPECT_EQ(editor.item_texts(), (QStringList{"1.5", "2", "x"}));
  // The value is the item's text, not the original object: '1.5' as a string, not the float 1.5.
  EXPECT_EQ(py::repr(editor.get_value()).cast<std::string>(), "'1.5'");
  // An identity check: the editor hands back the very list it was given, with its numbers intact.
  EXPECT_TRUE(editor.items().is(items));
}

TEST(NodeEditorPopups, EditorsOpenTheProcessWidePopups) {
  EditorScene stage;
  // Without a view the editor has no screen rectangle to open its popup over.
  QGraphicsView view(&stage.scene);
  view.resize(600, 300);
  view.show();
  auto* choice = stage.place(new DropdownEditorWidget({"a", "b"}, "a"));
  stage.press(120);
  DropdownPopup* popup = get_dropdown_popup();
  EXPECT_EQ(popup->items(), (QStringList{"a", "b"}));
  EXPECT_EQ(popup->current(), "a");
  popup->_select("b");
  EXPECT_EQ(choice->current(), "b");
  // The floor took the grab on the press, and while it holds it the scene sends mouse events to it
  // alone. This release frees the grab so that the next press can find the number editor.
  stage.release(120);

  auto* number = stage.place(new IntEditorWidget());
  // Moved below the dropdown, which ends at y = 32, so the click at y = 60 hits only this editor
  // and the floor.
  number->setGeometry(QRectF(100, 50, 80, 22));
  number->set_int(12);
  stage.mouse(QEvent::GraphicsSceneMousePress, 120, 60);
  stage.mouse(QEvent::GraphicsSceneMouseRelease, 120, 60);
  InlineTextInput* input = get_inline_text_input();
  EXPECT_EQ(input->text(), "12");
  EXPECT_EQ(input->geometry(), number->get_screen_rect());
  ASSERT_TRUE(input->validator());
  input->setText("30");
  // Sends the edited text through the callback the editor supplied when it opened the input, which
  // sets the value to 30.
  input->_commit();
  EXPECT_EQ(number->value(), 30);
}

// ---- shared look ---------------------------------------------------------------------------

TEST(NodeEditorBase, DefaultsAndStyleOverrides) {
  StringEditorWidget plain;
  // Equal minimum and maximum fix the height, so a layout cannot stretch the editor.
  EXPECT_EQ(plain.minimumHeight(), 22);
  EXPECT_EQ(plain.maximumHeight(), 22);
  EXPECT_EQ(plain.minimumWidth(), 80);
  EXPECT_EQ(plain.bg_color, "#1e1e1e");
  EXPECT_EQ(plain.hover_bg_color, "#2a2a2a");
  EXPECT_EQ(plain.border_color, "#3f3f46");
  EXPECT_EQ(plain.text_color, "#f9fafb");
  EXPECT_EQ(plain.border_radius, 6);
  EXPECT_EQ(plain.accent_color(), QColor("#9E9E9E"));
  EXPECT_EQ(plain.acceptedMouseButtons(), Qt::LeftButton);
  EXPECT_TRUE(plain.acceptHoverEvents());
  EXPECT_FALSE(plain.read_only());

  // Only the keys present are overridden; bg_color is not among them and keeps its default.
  BoolEditorWidget styled(BOOL_ACCENT, nullptr, json{{"accent_color", "#112233"}, {"height", 30}, {"width_max", 120}});
  EXPECT_EQ(styled.accent_color(), QColor("#112233"));
  EXPECT_EQ(styled.minimumHeight(), 30);
  EXPECT_EQ(styled.maximumWidth(), 120);
  EXPECT_EQ(styled.bg_color, "#1e1e1e");

  // A fractional height is cut to whole pixels, 22.9 to 22, and applies to both limits.
  styled.apply_styles(json{{"bg_color", "#000000"}, {"height", 22.9}});
  EXPECT_EQ(styled.bg_color, "#000000");
  EXPECT_EQ(styled.minimumHeight(), 22);
  EXPECT_EQ(styled.maximumHeight(), 22);
  // A null entry counts as absent, so the maximum stays at 120; a null style object, as in the
  // next call, changes nothing either.
  styled.apply_styles(json{{"width_max", nullptr}});
  EXPECT_EQ(styled.maximumWidth(), 120);
  styled.apply_styles(json());
  EXPECT_EQ(styled.border_radius, 6);
}

TEST(NodeEditorBase, ScreenRectFollowsTheFirstViewAndItsZoom) {
  // Without a scene, or in a scene no view shows, there is no screen position and the result is an
  // empty QRect.
  StringEditorWidget loose;
  EXPECT_EQ(loose.get_screen_rect(), QRect());
  EditorScene stage;
  auto* editor = stage.place(new StringEditorWidget());
  EXPECT_EQ(editor->get_screen_rect(), QRect());
  QGraphicsView view(&stage.scene);
  view.resize(600, 300);
  view.scale(2, 2);
  const QRect rect = editor->get_screen_rect();
  const QRect in_view = view.mapFromScene(editor->mapRectToScene(editor->boundingRect())).boundingRect();
  EXPECT_EQ(rect.size(), in_view.size());
  // The 80 by 22 editor doubles to 160 by 44; the tolerance of 1 covers rounding to whole view
  // pixels.
  EXPECT_NEAR(rect.width(), 160, 1) << "the zoomed size, not the scene size";
  EXPECT_NEAR(rect.height(), 44, 1);
  EXPECT_EQ(rect.topLeft(), view.mapToGlobal(in_view.topLeft()));
}

TEST(NodeEditorBase, HoverFollowsOneEventLoopPassLate) {
  EditorScene stage;
  auto* editor = stage.place(new IntEditorWidget());
  QGraphicsSceneHoverEvent enter(QEvent::GraphicsSceneHoverEnter);
  QGraphicsSceneHoverEvent leave(QEvent::GraphicsSceneHoverLeave);
  stage.scene.sendEvent(editor, &enter);
  // The event only schedules the change, which takes effect when the event loop next runs.
  EXPECT_FALSE(editor->hovered());
  QCoreApplication::processEvents();
  EXPECT_TRUE(editor->hovered());
  EXPECT_EQ(editor->cursor().shape(), Qt::SizeHorCursor);
  // Three events within one pass: the last one decides, so the editor ends up not hovered and its
  // cursor is removed.
  stage.scene.sendEvent(editor, &leave);
  stage.scene.sendEvent(editor, &enter);
  stage.scene.sendEvent(editor, &leave);
  QCoreApplication::processEvents();
  EXPECT_FALSE(editor->hovered());
  EXPECT_FALSE(editor->hasCursor());
  // A change still pending when the editor goes is dropped.
  stage.scene.sendEvent(editor, &enter);
  // Deleting an item also takes it out of its scene, so the scene does not delete it again.
  delete editor;
  QCoreApplication::processEvents();
}

TEST(NodeEditorLogic, ApplyLogicTakesPresentKeysAsNumbers) {
  IntEditorWidget editor;
  EXPECT_DOUBLE_EQ(editor.scrub_step(), 1);
  // Numbers may arrive as text and are parsed.
  editor.apply_logic(json{{"scrub_step", "0.5"}});
  EXPECT_DOUBLE_EQ(editor.scrub_step(), 0.5);
  editor.apply_logic(json::object());
  editor.apply_logic(json{{"scrub_ctrl_factor", 4}});
  EXPECT_DOUBLE_EQ(editor.scrub_step(), 0.5);
  EXPECT_DOUBLE_EQ(editor.scrub_shift_factor(), 0.1);
  EXPECT_DOUBLE_EQ(editor.scrub_ctrl_factor(), 4);
  // Keys are applied one after another without rollback. The step is already 3 when "fast" throws,
  // and the Ctrl factor, which comes later, keeps its 4.
  EXPECT_THROW(editor.apply_logic(json{{"scrub_step", 3}, {"scrub_shift_factor", "fast"}, {"scrub_ctrl_factor", 9}}),
               std::invalid_argument);
  EXPECT_DOUBLE_EQ(editor.scrub_step(), 3);
  EXPECT_DOUBLE_EQ(editor.scrub_ctrl_factor(), 4);
  EXPECT_FALSE(StringEditorWidget().offers_logic());
  EXPECT_TRUE(FloatEditorWidget().offers_logic());
}

// ---- display text ------------------------------------------------------------------------

TEST(NodeEditorDisplay, DecimalDisplayTextTable) {
  struct Case {
    double value;
    const char* text;
  };
  // Values are rounded to 4 places and trailing zeros dropped, but zeros before the point stay, so
  // 100.0 gives "100". The minus sign survives rounding to zero. The double nearest 0.00005 lies
  // just above the half and rounds up to 0.0001, while the one nearest 0.00015 lies just below and
  // rounds down to 0.0001.
  const Case cases[] = {
      {0.30000000000000004, "0.3"}, {2.5, "2.5"}, {10.0, "10"}, {100.0, "100"}, {0.0, "0"},
      {-0.0, "-0"}, {-0.00001, "-0"}, {1e20, "100000000000000000000"}, {0.00005, "0.0001"},
      {0.00015, "0.0001"}, {1.23456, "1.2346"}, {-2.5, "-2.5"},
      {std::numeric_limits<double>::infinity(), "inf"}, {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"}, {-std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const Case& c : cases) EXPECT_EQ(display_text_of(c.value, 4), QString::fromLatin1(c.text)) << c.value;
  FloatEditorWidget editor;
  editor.set_double(0.1 + 0.2);
  EXPECT_EQ(editor._display_text(), "0.3");
  // The same number has two texts: a short one for painting and an exact one for editing.
  EXPECT_EQ(editor.input_text(), "0.30000000000000004");
  IntEditorWidget whole;
  whole.set_int(-42);
  EXPECT_EQ(whole._display_text(), "-42");
}

}  // namespace
}  // namespace quorvel::ui
