#pragma once
// A scene of the assembled editor whose nodes a test names (editor_fixture.h):
// its ports by node name and port name, set up through the model, and what
// a user does around a gesture: the window brought to the front, Ctrl+<key>
// on the canvas, compile and run with the menu bar's buttons, the lines the
// graph printed. A test program's class derives from it after QObject and
// makes `editor` in its init().

#include <QLabel>
#include <QPushButton>

#include <map>
#include <memory>
#include <string>

#include "../run_layout_support.h"
#include "editor_fixture.h"
#include "services/execution_manager.h"
#include "ui/graph/graph_edit_steps.h"
#include "ui/run/console_view.h"
#include "ui/run/execution_window.h"
#include "ui/shell/top_app_menu.h"

namespace quorvel::ui::editor_test {

// How a port stands: its type and structure.
inline std::string kind(const PortPtr& port) { return port->type_str() + "/" + port->data_structure_str(); }

inline bool ran_cleanly(const QString& output) {
  return output.contains("[SUCCESS] Execution finished with code 0") && !output.contains("Error");
}

// The node shows the wire notice that names `port`'s wire.
inline bool notice_names(const NodeLogic& node, const std::string& port) {
  return node.warning_state && node.warning_message &&
         node.warning_message->find("Connection removed: ") != std::string::npos &&
         node.warning_message->find("'" + port + "'") != std::string::npos;
}

class NamedScene {
 protected:
  std::unique_ptr<Editor> editor;
  std::map<std::string, NodePtr> nodes;

  ExecutionManager& runs() const { return *editor->window().execution_manager(); }
  // A fresh window for each test function, its runs in `layout`.
  void open_editor(const RunLayout& layout) {
    editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
    runs().set_layout(layout);
    nodes.clear();
  }
  void close_editor() {
    runs().stop_execution();
    runs().wait_for_completion(60);
    editor.reset();
  }
  NodePtr node(const std::string& name) { return name == "begin" ? editor->begin() : nodes.at(name); }
  PortPtr port_of(const std::string& name, const std::string& port, bool output) {
    NodePtr n = node(name);
    if (port == "exec_out") return n->get_main_exit_port();
    if (port == "exec_in") return n->get_main_entry_port();
    for (const auto& exec : n->get_all_exec_ports())
      if (exec->name() == port) return exec;
    return output ? n->get_output_by_name(port) : n->get_parameter_by_name(port);
  }
  PortPtr output(const std::string& name, const std::string& port) { return port_of(name, port, true); }
  PortPtr input(const std::string& name, const std::string& port) { return port_of(name, port, false); }
  bool joined(const WireRow& row) {
    return editor->joined(*output(row.from, row.from_port), *input(row.to, row.to_port));
  }
  // The scene set up through the model.
  void place(const std::vector<NodeRow>& rows, const std::vector<WireRow>& wires) {
    for (const NodeRow& row : rows) nodes[row.name] = editor->place(row.type, row.at);
    for (const WireRow& row : wires)
      QVERIFY2(connect_directly(output(row.from, row.from_port), input(row.to, row.to_port)), row.to_port);
  }
  // What its managers put off has run, and the history starts here.
  void settled_scene() {
    wait_for_deferred_calls();
    Editor::settle();
    editor->forget_history();
  }

  // The main window in front again (a run brings up the console), as a
  // user comes back to it.
  void come_back() {
    editor->window().raise();
    editor->window().activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&editor->window()));
  }
  // Ctrl+<key> on the canvas.
  void press(Qt::Key key) {
    come_back();
    editor->key(key, Qt::ControlModifier);
  }
  // Ctrl+Z that a box refuses: what the box says, once it is answered with
  // its OK button (empty when no box came).
  QStringList refused_undo_words() {
    QStringList told;
    Editor::when_modal([&told](QWidget& box) {
      for (auto* label : box.findChildren<QLabel*>()) told << label->text();
      for (auto* button : box.findChildren<QPushButton*>())
        if (button->text().remove('&') == "OK") QTest::mouseClick(button, Qt::LeftButton);
    });
    press(Qt::Key_Z);
    static_cast<void>(QTest::qWaitFor([&] { return !told.isEmpty(); }));
    return told;
  }
  // Picks `value` from the node's own list with the mouse, the window in
  // front.
  void pick_on_node(const NodePtr& target, const std::string& control, const QString& value) {
    come_back();
    editor->pick_in_list(*target, control, value);
  }

  QString console_text() {
    editor->window().execution_window()->text_area->refresh();
    return editor->window().execution_window()->text_area->toPlainText();
  }
  // Compile and run with the menu bar's buttons: what the run printed, or
  // "(the compile failed)".
  QString compile_and_run() {
    come_back();
    const qsizetype mark = console_text().size();
    QTest::mouseClick(editor->window().menu_bar()->compile_action_btn(), Qt::LeftButton);
    if (!testing::wait_until([&] { return !runs().is_compiling(); })) return "(the compile hung)";
    if (!runs().has_execution_context()) return "(the compile failed)";
    const auto click = [&] { QTest::mouseClick(editor->window().menu_bar()->execute_action_btn(), Qt::LeftButton); };
    if (!testing::click_starts_a_run(runs(), click, 60000)) return "(no run)";
    testing::wait_until([&] { return !runs().is_executing() && runs().wait_for_completion(0); }, 120000);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QString text = console_text();
    return text.mid(std::min(mark, text.size()));
  }
  // The lines the graph printed.
  static QStringList printed(const QString& output) {
    QStringList lines;
    for (const QString& line : output.split('\n'))
      if (line.startsWith("Print node : ")) lines << line;
    return lines;
  }
};

}  // namespace quorvel::ui::editor_test
