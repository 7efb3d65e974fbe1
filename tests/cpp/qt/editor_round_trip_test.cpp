// What the user gave the nodes of a tab survives the roads a program takes in
// the assembled editor (editor_fixture.h): saved to a file and opened again,
// and copied with Ctrl+A, Ctrl+C and pasted with Ctrl+V into another tab.
// One table: every node type of the shipped catalogue placed, each input with
// an in-node editor given a value of its own, each field set, inputs and
// outputs added where a node has an Add field, a port group on one node, and
// wires with a bend point wherever an output fits a free input; then every
// node's record is compared, entry by entry, with what came back.

#include <QFileDialog>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <regex>

#include "core/compile_checks.h"
#include "core/field_logic.h"
#include "core/graph_records.h"
#include "core/variable_types/VariableType.h"
#include "../ui/ui_test_support.h"
#include "editor_fixture.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "ui/node_widgets/base.h"
#include "qt_test_main.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

// The catalogue's node types in catalogue order.
std::vector<std::string> catalogue_types() {
  std::vector<std::string> types;
  auto nodes = DataManager::get_data(data_keys::NODES);
  for (const auto& d : nodes->at("nodes"))
    if (d.is_object() && d.contains("type") && d["type"].is_string()) types.push_back(d["type"].get<std::string>());
  return types;
}

// A value of the port's own kind that differs from what it holds, unique to
// `k` where the kind allows; none for a port without an in-node editor.
py::object value_for(const PortLogic& port, int k) {
  const NodeEditorSpec spec = port.var_type()->node_editor_spec(port.port_def());
  const py::object held = port.get_value();
  switch (spec.kind) {
    case NodeEditorKind::dropdown: {
      py::list options(spec.options);
      for (size_t i = options.size(); i-- > 0;)
        if (!py::object(options[i]).equal(held)) return options[i];
      return py::none();
    }
    case NodeEditorKind::int_editor: return py::int_(100 + k);
    case NodeEditorKind::float_editor: return py::float_(k + 0.25);
    case NodeEditorKind::string_editor: return py::str("text " + std::to_string(k));
    case NodeEditorKind::bool_editor: return py::bool_(!py::bool_(held));
    case NodeEditorKind::none: break;
  }
  return py::none();
}

ordered_json field_value_for(const FieldLogic& field, int k) {
  switch (field.editor_kind()) {
    case FieldEditorKind::dropdown:
      return field.dropdown_items().empty() ? ordered_json() : ordered_json(field.dropdown_items().back());
    case FieldEditorKind::int_editor: return 40 + k;
    case FieldEditorKind::float_editor: return k + 0.5;
    case FieldEditorKind::bool_editor: return true;
    case FieldEditorKind::button: return ordered_json();
    default: return "field " + std::to_string(k);
  }
}

void wire(const PortPtr& from, const PortPtr& to, QPointF bend) {
  auto connection = from->set_connection(true);
  if (!connection) throw std::runtime_error("no wire from " + from->name());
  connection->bend_points = {bend};
  connection->connect_ports(to, true);
  connection->update_path();
}

QPointF centre_between(const NodeLogic& a, const NodeLogic& b) { return QPointF((a.x + b.x) / 2 + 7, (a.y + b.y) / 2 + 3); }

// What a user gave a node, as its record holds it: each input's and
// output's name, type, structure and value, each field's value, the port
// groups. (Members the program writes for itself, such as the package
// version a reopened node takes from its package, are not compared.)
json given(const json& record) {
  json out = json::object();
  out["type"] = record.value("type", json());
  for (const char* list : {"parameters", "outputs"}) {
    out[list] = json::array();
    for (const auto& port : record.value(list, json::array())) {
      json entry = json::object();
      for (const char* key : {"name", "type", "data_structure"}) entry[key] = port.value(key, json());
      // What an input holds; outputs, execution ports and inputs of a
      // structure that has no in-node editor hold no value of the user's.
      if (std::string(list) == "parameters" && entry["type"] != "execution" && entry["data_structure"] == "single")
        for (const char* key : {"default", "editable_default"}) entry[key] = port.value(key, json());
      out[list].push_back(std::move(entry));
    }
  }
  out["fields"] = json::array();
  for (const auto& field : record.value("fields", json::array()))
    out["fields"].push_back(json{{"name", field.value("name", json())},
                                 {"default", field.value("default", json())},
                                 {"value", field.value("value", json())}});
  out["port_groups"] = record.value("port_groups", json());
  return out;
}

// Wire records as comparable lines.
std::vector<std::string> wire_lines(const json& wires) {
  std::vector<std::string> lines;
  for (const auto& w : wires) lines.push_back(w.dump());
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The lines of one list that the other lacks, for the failure message.
std::string missing_lines(const std::vector<std::string>& from, const std::vector<std::string>& in) {
  std::string text;
  for (const auto& line : from)
    if (!std::binary_search(in.begin(), in.end(), line)) text += "\n  " + line;
  return text;
}

// While it lives, answers every box that comes up with its OK and keeps
// the texts it showed.
class BoxWatch {
 public:
  // `told` gets each box's label texts, then the text of its list of lines
  // where it has one.
  explicit BoxWatch(QStringList* told) {
    QObject::connect(&poll_, &QTimer::timeout, [told] {
      QWidget* box = QApplication::activeModalWidget();
      if (!box || !box->isVisible()) return;
      for (auto* label : box->findChildren<QLabel*>()) *told << label->text();
      for (auto* list : box->findChildren<QPlainTextEdit*>()) *told << list->toPlainText();
      if (QPushButton* ok = quorvel::testing::button_with_text(box, "OK"))
        QTest::mouseClick(ok, Qt::LeftButton);
      else
        box->close();
    });
    poll_.start(10);
  }

 private:
  QTimer poll_;
};

}  // namespace

class EditorRoundTripTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Editor> editor;
  QTemporaryDir dir_;

  // Ctrl+C on the selection, then File > New with its keys: a project
  // without the variables.
  void copy_into_a_new_project() {
    editor->key(Qt::Key_C, Qt::ControlModifier);
    editor->forget_history();
    editor->window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&editor->window()));
    QTest::keyClick(&editor->window(), Qt::Key_N, Qt::ControlModifier);
    QTRY_COMPARE(editor->workspace().variables().get_variable_count(), 0);
  }

  // Every catalogue node on the current tab, given values, added inputs,
  // a port group and wires (set-up through the model, as a program stands
  // after a user built it).
  void build_catalogue_tab() {
    py::gil_scoped_acquire gil;
    auto count = editor->workspace().variables().add_variable(variable_type_factory().create("int"), "count");
    count->set_value(py::int_(3));
    std::vector<NodePtr> nodes;
    int k = 0;
    for (const std::string& type : catalogue_types()) {
      const QPointF at((k % 8) * 520.0, (k / 8) * 460.0 + 300.0);
      ++k;
      NodePtr node;
      if (type == BEGIN) {
        node = editor->begin();
      } else if (type.find("mandatory.get") != std::string::npos || type.find("mandatory.set") != std::string::npos) {
        VariableNodeSpec spec;
        spec.is_get = type.find("mandatory.get") != std::string::npos;
        spec.x = at.x();
        spec.y = at.y();
        spec.var_name = "count";
        spec.var_type = "int";
        node = editor->graph()._create_variable_node_internal(spec);
      } else {
        node = editor->graph()._create_node_internal(definition(type), at.x(), at.y());
      }
      QVERIFY2(node, type.c_str());
      nodes.push_back(node);
    }
    // Inputs and outputs added by the nodes' Add fields, and Format Text's
    // input for the placeholder of its text.
    for (const auto& node : nodes) {
      for (const auto& field : node->get_all_fields())
        if (field->editor_kind() == FieldEditorKind::button) {
          field->_on_button_clicked();
          field->_on_button_clicked();
        }
      if (auto text = node->get_parameter_by_name("Text"); text && node->node_type() == "default.text.ulvadine")
        text->set_value_checked(py::str("Hello {who}"));
    }
    // A collapsed group of two inputs.
    for (const auto& node : nodes)
      if (node->node_type() == "default.dds_core.vostriam") {
        node->create_port_group("Range", "parameters", true);
        node->add_port_to_group("Range", node->get_parameter_by_name("Range Min"));
        node->add_port_to_group("Range", node->get_parameter_by_name("Range Max"));
      }
    // Values of their own, inputs added by Add included; fields first, as
    // a field may change which inputs have editors.
    int v = 0;
    for (const auto& node : nodes) {
      for (const auto& field : node->get_all_fields()) {
        const ordered_json value = field_value_for(*field, ++v);
        if (!value.is_null()) field->_on_value_changed(value);
      }
      for (const auto& port : node->get_all_parameters()) {
        if (!port->has_inline_editor()) continue;
        py::object value = value_for(*port, ++v);
        if (value.is_none()) continue;
        try {
          port->set_value_checked(value);
        } catch (const std::exception& error) {
          QFAIL((node->node_type() + " " + port->name() + ": " + error.what()).c_str());
        }
      }
    }
    // Wires: each data output to the first free input of a later node that
    // takes it; each added execution output to the entry of a later node.
    // (A GET node's value is not wired into its own variable's SET node.)
    for (size_t i = 0; i < nodes.size(); ++i) {
      for (const auto& output : nodes[i]->get_all_outputs()) {
        if (output->has_connections() || nodes[i]->node_type() == "default.mandatory.get") continue;
        for (size_t j = i + 1; j < nodes.size() && !output->has_connections(); ++j)
          for (const auto& input : nodes[j]->get_all_parameters())
            // Of the same type, so that no wire retypes what was given.
            if (!input->has_connections() && input->type_str() == output->type_str() &&
                output->is_valid_end_port(*input)) {
              wire(output, input, centre_between(*nodes[i], *nodes[j]));
              break;
            }
      }
      for (const auto& exit : nodes[i]->get_all_exec_ports())
        if (exit->name().starts_with("Then ") && !exit->has_connections())
          for (size_t j = i + 1; j < nodes.size(); ++j)
            if (auto entry = nodes[j]->get_main_entry_port(); entry && !entry->has_connections() &&
                                                                exit->is_valid_end_port(*entry)) {
              wire(exit, entry, centre_between(*nodes[i], *nodes[j]));
              break;
            }
    }
    editor->forget_history();
  }

  std::filesystem::path file() const { return std::filesystem::path(dir_.path().toStdString()) / "round_trip.qvl"; }

  // The tab's records as a save writes them.
  json saved_tab(const std::string& name) {
    const auto failure = editor->window().project_manager()->save_project_to(file());
    if (failure) throw std::runtime_error(*failure);
    std::ifstream in(file());
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str()).at("grids").at("grid_tabs").at(name);
  }

  // Every node record of `before` has its equal in `after` (records in the
  // same order), entry by entry.
  static void compare_nodes(const json& before, const json& after) {
    QCOMPARE(after.size(), before.size());
    std::string differences;
    for (size_t i = 0; i < before.size(); ++i) {
      std::string where;
      if (records_equal(given(before[i]), given(after[i]), &where)) continue;
      auto at = [&](const json& record) {
        const json::json_pointer pointer(where);
        const json shown = given(record);
        return shown.contains(pointer) ? shown.at(pointer).dump() : std::string("(absent)");
      };
      differences += "\n" + before[i].value("type", std::string("?")) + " differs at " + where + ": before " +
                     at(before[i]) + ", after " + at(after[i]);
    }
    QVERIFY2(differences.empty(), differences.c_str());
  }

 private Q_SLOTS:
  void init() {
    QVERIFY(dir_.isValid());
    // A window opens the project saved last; each test starts untitled.
    DataManager::update_data(data_keys::APP_CONFIG, {"window", "last_opened_project"}, "");
    editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
  }
  void cleanup() { editor.reset(); }

  // A value typed with real keys into a SET node's input: saved with
  // Ctrl+S, opened again with Ctrl+O after Ctrl+N, and the node copied and
  // pasted.
  void a_value_typed_into_a_set_node_survives_save_reopen_and_paste() {
    NodePtr set;
    {
      py::gil_scoped_acquire gil;
      editor->workspace().variables().add_variable(variable_type_factory().create("int"), "count");
      VariableNodeSpec spec;
      spec.is_get = false;
      spec.x = 300;
      spec.y = 0;
      spec.var_name = "count";
      spec.var_type = "int";
      set = editor->graph()._create_variable_node_internal(spec);
    }
    Editor::settle();
    auto typed_value = [](const NodeLogic& node) {
      py::gil_scoped_acquire gil;
      return py::repr(node.get_all_parameters().at(0)->get_value()).cast<std::string>();
    };
    PortUI* port = editor->port_item(*set->get_all_parameters().at(0));
    QVERIFY(port && port->editor_widget());
    QVERIFY(editor->type_into_field(port->editor_widget(), "5"));
    QCOMPARE(typed_value(*set), std::string("5"));

    const QString path = QString::fromStdString(file().string());
    editor->window().project_manager()->ask_save_path = [path] { return path; };
    editor->window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&editor->window()));
    QTest::keyClick(&editor->window(), Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY(std::filesystem::exists(file()));
    // File > New, then File > Open of the saved file, both by their keys.
    QTest::keyClick(&editor->window(), Qt::Key_N, Qt::ControlModifier);
    QTRY_COMPARE(int(editor->graph().get_all_nodes().size()), 1);
    Editor::when_modal([path](QWidget& box) {
      if (auto* files = qobject_cast<QFileDialog*>(&box)) {
        files->selectFile(path);
        static_cast<QDialog*>(files)->accept();
      }
    });
    QTest::keyClick(&editor->window(), Qt::Key_O, Qt::ControlModifier);
    QTRY_COMPARE(int(editor->graph().get_all_nodes().size()), 2);
    Editor::settle();
    QVERIFY(QTest::qWaitFor([&] { return editor->canvas().items_built(); }));
    auto sets = [&] {
      std::vector<NodePtr> found;
      for (const auto& node : editor->graph().get_all_nodes())
        if (node->node_type() == "default.mandatory.set") found.push_back(node);
      return found;
    };
    QCOMPARE(int(sets().size()), 1);
    const NodePtr reopened = sets().front();
    QCOMPARE(typed_value(*reopened), std::string("5"));

    editor->click(editor->title_pos(*reopened));
    editor->key(Qt::Key_C, Qt::ControlModifier);
    QCursor::setPos(editor->global(editor->empty_pos() - QPoint(300, 200)));
    editor->key(Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(int(sets().size()), 2);
    for (const auto& node : sets()) QCOMPARE(typed_value(*node), std::string("5"));
  }

  // A record of a node's file that its type has no port for is kept as it
  // was; deleting the node and undoing that with real keys puts the record
  // back with it, so the next save still writes it where it stood.
  void a_nodes_kept_records_come_back_with_it_after_delete_and_undo() {
    editor->place(PRINT, {300, 0});
    json project = editor->saved_project();
    for (auto& record : project["grids"]["grid_tabs"][editor->graph().name()]["nodes"])
      if (record["type"] == PRINT)
        record["parameters"].push_back({{"name", "Stale"}, {"type", "string"}, {"note", "kept as it was"}});
    QVERIFY(editor->open_project(project));
    const std::string before = editor->saved_tab().dump();
    QVERIFY2(before.find("kept as it was") != std::string::npos, before.c_str());
    NodePtr print;
    for (const auto& node : editor->graph().get_all_nodes())
      if (node->node_type() == PRINT) print = node;
    QVERIFY(print);
    editor->forget_history();
    editor->click(editor->title_pos(*print));
    QCursor::setPos(editor->global(editor->empty_pos() - QPoint(300, 200)));
    editor->edit_key("delete");
    QVERIFY(!editor->graph().find_node(print->id_in_grid));
    editor->key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editor->saved_tab().dump(), before);
  }

  // Copy, cut, duplicate and paste leave the Begin node out of what they
  // make, and say so; the rest of the selection goes through.
  void the_begin_node_stays_single_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("prints");  // Print nodes on the tab afterwards
    QTest::newRow("duplicate") << "duplicate" << 2;
    QTest::newRow("copy and paste") << "copy paste" << 2;
    QTest::newRow("cut and paste") << "cut paste" << 1;
    QTest::newRow("copy and paste twice") << "copy paste paste" << 3;
  }
  void the_begin_node_stays_single() {
    QFETCH(QString, keys);
    QFETCH(int, prints);
    NodePtr print = editor->place(PRINT, {300, 0});
    {
      py::gil_scoped_acquire gil;
      auto wire = editor->begin()->get_main_exit_port()->set_connection(true);
      wire->connect_ports(print->get_main_entry_port());
    }
    editor->forget_history();
    editor->click(editor->title_pos(*editor->begin()));
    editor->click(editor->title_pos(*print), Qt::LeftButton, Qt::ControlModifier);
    CoutCapture out;
    for (const QString& key : keys.split(' ')) {
      QCursor::setPos(editor->global(editor->empty_pos() - QPoint(300, 200)));
      editor->edit_key(key);
    }
    int begins = 0, printers = 0;
    for (const auto& node : editor->graph().get_all_nodes()) {
      begins += node->node_type() == BEGIN;
      printers += node->node_type() == PRINT;
    }
    QCOMPARE(begins, 1);
    QCOMPARE(printers, prints);
    QVERIFY2(out.text().find("without the Begin node: a tab has one Begin node") != std::string::npos,
             out.text().c_str());
    // The Begin node keeps its place in the saved tab, once.
    int saved_begins = 0;
    const json saved = editor->saved_tab();
    for (const auto& record : saved.at("nodes")) saved_begins += record.at("type") == BEGIN;
    QVERIFY2(saved_begins == 1, saved.dump().c_str());
  }

  // Begin alone copied: nothing is copied, so the next paste pastes nothing
  // (not what was copied before), and the box says why.
  void copying_begin_alone_leaves_nothing_to_paste() {
    NodePtr print = editor->place(PRINT, {300, 0});
    editor->forget_history();
    QStringList told;
    BoxWatch boxes(&told);
    editor->click(editor->title_pos(*print));
    editor->key(Qt::Key_C, Qt::ControlModifier);
    QVERIFY(told.isEmpty());
    editor->click(editor->title_pos(*editor->begin()));
    editor->key(Qt::Key_C, Qt::ControlModifier);
    QVERIFY2(told.join(" ").contains("Copied without the Begin node") && told.join(" ").contains("Nothing else"),
             qPrintable(told.join(" | ")));
    QCursor::setPos(editor->global(editor->empty_pos() - QPoint(300, 200)));
    editor->key(Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(int(editor->graph().get_all_nodes().size()), 2);
    QCOMPARE(editor->stack().count(), 0);
  }

  // A SET and a GET of "speed" (an int) pasted into a project whose
  // "speed" is a float: that variable stays as it is, the two nodes are
  // left out (their wire with them), the Print node comes in, and the box
  // names what was left out.
  void a_paste_leaves_out_nodes_of_a_same_named_variable_of_another_type() {
    NodePtr print = editor->place(PRINT, {600, 0});
    {
      py::gil_scoped_acquire gil;
      editor->workspace().variables().add_variable(variable_type_factory().create("int"), "speed");
    }
    NodePtr get = editor->place_variable_node("speed", "int", true, {300, 0});
    NodePtr set = editor->place_variable_node("speed", "int", false, {300, 200});
    {
      py::gil_scoped_acquire gil;
      get->get_all_outputs().at(0)->set_connection(true)->connect_ports(print->get_parameter_by_name("ToPrint"));
    }
    Editor::settle();
    editor->forget_history();
    editor->click(editor->title_pos(*get));
    editor->click(editor->title_pos(*set), Qt::LeftButton, Qt::ControlModifier);
    editor->click(editor->title_pos(*print), Qt::LeftButton, Qt::ControlModifier);
    editor->key(Qt::Key_C, Qt::ControlModifier);

    editor->window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&editor->window()));
    QTest::keyClick(&editor->window(), Qt::Key_N, Qt::ControlModifier);
    QTRY_COMPARE(int(editor->graph().get_all_nodes().size()), 1);
    {
      py::gil_scoped_acquire gil;
      editor->workspace().variables().add_variable(variable_type_factory().create("float"), "speed");
    }
    editor->forget_history();
    QStringList told;
    {
      BoxWatch boxes(&told);
      QCursor::setPos(editor->global(editor->empty_pos() - QPoint(300, 200)));
      editor->key(Qt::Key_V, Qt::ControlModifier);
    }
    QStringList types;
    for (const auto& node : editor->graph().get_all_nodes()) types << QString::fromStdString(node->node_type());
    types.sort();
    QCOMPARE(types, (QStringList{PRINT, BEGIN}));
    const auto speed = editor->workspace().variables().get_variable_by_name("speed");
    QVERIFY(speed);
    QCOMPARE(speed->var_type()->get_type_str(), std::string("float"));
    QCOMPARE(editor->workspace().variables().get_variable_count(), 1);
    const QString box = told.join(" ");
    QVERIFY2(box.contains("GET of 'speed' (int): the project's 'speed' is float") &&
                 box.contains("SET of 'speed' (int)"),
             qPrintable(told.join(" | ")));
  }

  // What a paste creates is part of its step: undo takes the variable back
  // with the nodes, redo brings both.
  void undoing_a_paste_takes_back_the_variable_it_created() {
    {
      py::gil_scoped_acquire gil;
      auto rate = editor->workspace().variables().add_variable(variable_type_factory().create("float"), "rate");
      rate->set_value(py::float_(2.5));
      rate->description = "per second";
    }
    NodePtr get = editor->place_variable_node("rate", "float", true, {300, 0});
    Editor::settle();
    editor->click(editor->title_pos(*get));
    copy_into_a_new_project();
    QStringList told;
    {
      BoxWatch boxes(&told);
      QCursor::setPos(editor->global(editor->empty_pos() - QPoint(300, 200)));
      editor->key(Qt::Key_V, Qt::ControlModifier);
    }
    QVERIFY2(told.join(" ").contains("Pasted with a new variable: 'rate' (float)."), qPrintable(told.join(" | ")));
    auto rate = editor->workspace().variables().get_variable_by_name("rate");
    QVERIFY(rate);
    {
      py::gil_scoped_acquire gil;
      QCOMPARE(rate->var_type()->get_value().cast<double>(), 2.5);
    }
    QCOMPARE(rate->description, std::string("per second"));
    QCOMPARE(int(editor->graph().get_all_nodes().size()), 2);
    // The sidebar shows it.
    QTRY_COMPARE(int(editor->sidebar().built_rows().size()), 1);
    QCOMPARE(editor->stack().count(), 1);

    editor->key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(int(editor->graph().get_all_nodes().size()), 1);
    QCOMPARE(editor->workspace().variables().get_variable_count(), 0);
    editor->key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(int(editor->graph().get_all_nodes().size()), 2);
    QVERIFY(editor->workspace().variables().has_variable("rate"));
  }

  // GET and SET nodes of four variables pasted into a project that has two
  // of those names with other types: the box lists the two it created and
  // the two nodes it left out, one a line, by name.
  void a_paste_of_several_variables_lists_each_on_its_line() {
    struct Spec {
      const char* name;
      const char* type;
      bool is_get;
      const char* other_type;  // the pasted-into project's variable of that name, or none
    };
    const Spec specs[] = {{"alpha", "int", true, nullptr},
                          {"beta", "float", false, nullptr},
                          {"gamma", "int", true, "string"},
                          {"delta", "string", false, "int"}};
    std::vector<NodePtr> nodes;
    {
      py::gil_scoped_acquire gil;
      for (const Spec& spec : specs)
        editor->workspace().variables().add_variable(variable_type_factory().create(spec.type), spec.name);
    }
    double x = 300;
    for (const Spec& spec : specs) nodes.push_back(editor->place_variable_node(spec.name, spec.type, spec.is_get, {x += 250, 0}));
    Editor::settle();
    editor->click(editor->title_pos(*nodes.front()));
    for (size_t i = 1; i < nodes.size(); ++i)
      editor->click(editor->title_pos(*nodes[i]), Qt::LeftButton, Qt::ControlModifier);
    copy_into_a_new_project();
    {
      py::gil_scoped_acquire gil;
      for (const Spec& spec : specs)
        if (spec.other_type)
          editor->workspace().variables().add_variable(variable_type_factory().create(spec.other_type), spec.name);
    }
    QStringList told;
    {
      BoxWatch boxes(&told);
      QCursor::setPos(editor->global(editor->empty_pos() - QPoint(300, 200)));
      editor->key(Qt::Key_V, Qt::ControlModifier);
      QTRY_VERIFY(!told.isEmpty());
    }
    told.removeAll("");  // the icon's label
    QCOMPARE(told, (QStringList{"Paste", "Pasted with new variables:",
                                "  'alpha' (int)\n"
                                "  'beta' (float)\n"
                                "Left out, as a variable of that name and another type exists:\n"
                                "  SET of 'delta' (string): the project's 'delta' is int\n"
                                "  GET of 'gamma' (int): the project's 'gamma' is string"}));
    QVERIFY(editor->workspace().variables().has_variable("alpha"));
    QVERIFY(editor->workspace().variables().has_variable("beta"));
    QCOMPARE(int(editor->graph().get_all_nodes().size()), 3);
  }

  // Straight after the save, and after another project was opened in
  // between (its variables, tabs and problems must not come along).
  void every_catalogue_node_keeps_what_it_was_given_through_save_and_load_data() {
    QTest::addColumn<bool>("after_another");
    QTest::newRow("straight") << false;
    QTest::newRow("after another load") << true;
  }

  void every_catalogue_node_keeps_what_it_was_given_through_save_and_load() {
    QFETCH(bool, after_another);
    build_catalogue_tab();
    const std::string tab = editor->graph().name();
    const json before = saved_tab(tab);
    QVERIFY(before.at("connections").size() > 20);

    if (after_another) {
      const auto other = std::filesystem::path(dir_.path().toStdString()) / "other.qvl";
      std::ofstream(other) << R"({"project_info": {"name": "other.qvl"}, "grids": {"grid_tabs": {"Other": {
          "nodes": [], "connections": [{"start_port": {"node_id": 5, "port_id": 1},
          "end_port": {"node_id": 6, "port_id": 1}, "intermediate_points": []}], "comments": []}}},
          "sidebar": {"variables": [{"var_name": "stale", "var_type_str": "int", "data_structure": "single",
          "value": 7}, {"var_name": "odd", "var_type_str": "INT", "value": 1}], "var_counter": 30}})";
      editor->window().project_manager()->load_project(other);
      Editor::settle();
      QVERIFY(!editor->window().project_manager()->load_problems().empty());
    }
    editor->window().project_manager()->load_project(file());
    Editor::settle();
    QVERIFY(QTest::qWaitFor([&] { return editor->canvas().items_built(); }));
    QVERIFY2(editor->window().project_manager()->load_problems().empty(),
             ProjectManager::partly_loaded_text(editor->window().project_manager()->load_problems()).c_str());
    // What every node's package did as it was opened (its wires, its hooks,
    // what they put off) is the file's: nothing counts as unsaved.
    QVERIFY(!editor->window().has_unsaved_changes());
    const json after = saved_tab(tab);
    {
      // The file's variables only.
      std::ifstream in(file());
      std::stringstream text;
      text << in.rdbuf();
      const json variables = json::parse(text.str()).at("sidebar").at("variables");
      QCOMPARE(int(variables.size()), 1);
      QCOMPARE(variables[0].at("var_name").get<std::string>(), std::string("count"));
      QCOMPARE(variables[0].at("value").get<int>(), 3);
    }
    compare_nodes(before.at("nodes"), after.at("nodes"));
    const auto wires_before = wire_lines(before.at("connections"));
    const auto wires_after = wire_lines(after.at("connections"));
    QVERIFY2(wires_after == wires_before, ("lost:" + missing_lines(wires_before, wires_after) + "\ngained:" +
                                           missing_lines(wires_after, wires_before))
                                              .c_str());
    // Every wire that came back fits its ports: the compile's check of wires
    // refuses none of them.
    for (const auto& node : editor->graph().get_all_nodes())
      for (const auto& parameter : node->get_all_parameters())
        if (auto unfit = unfit_wire(*parameter)) QFAIL(unfit->c_str());
  }

  // A file that holds the whole catalogue, members the editor does not know
  // (at the top, in "grids" and in "sidebar"), a number no double holds and
  // texts with what a writer must escape: each time it is opened and saved
  // again it is written the same, byte for byte (the variables' running
  // numbers aside), those members where they stood and nothing of a project
  // opened before.
  void a_reopened_catalogue_project_saves_to_the_same_bytes_data() {
    QTest::addColumn<QString>("sequence");
    QTest::newRow("straight") << "straight";
    QTest::newRow("after another load") << "after another load";
    // The fresh tab that takes the place of the last one closed.
    QTest::newRow("after the last tab is gone") << "last tab gone";
  }
  void a_reopened_catalogue_project_saves_to_the_same_bytes() {
    QFETCH(QString, sequence);
    build_catalogue_tab();
    const auto seed = std::filesystem::path(dir_.path().toStdString()) / "seed.qvl";
    {
      QVERIFY(!editor->window().project_manager()->save_project_to(seed));
      ordered_json project = Workspace::read_project_file(seed);
      ordered_json with = ordered_json::object();
      with["written_by"] = "a later version";
      for (auto it = project.begin(); it != project.end(); ++it) with[it.key()] = *it;
      with["grids"]["layout_hint"] = {{"columns", 8}};
      ordered_json& variables = with["sidebar"]["variables"];
      variables.push_back({{"var_name", "label"}, {"var_type_str", "string"}, {"data_structure", "single"},
                           {"value", "quote \" back \\ tab \t bell \x07 del \x7f \xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"},
                           {"description", "\xe2\x82\xac per unit"}});
      variables.push_back({{"var_name", "ratio"}, {"var_type_str", "float"}, {"data_structure", "single"},
                           {"value", 0.1}, {"selected", true}});
      variables.push_back({{"var_name", "items"}, {"var_type_str", "int"}, {"data_structure", "list"},
                           {"value", {1, 2, 3}}});
      // A number no double holds, put in as text.
      const std::string huge = "1" + std::string(400, '0');
      variables.push_back({{"var_name", "huge"}, {"var_type_str", "int"}, {"data_structure", "single"},
                           {"value", 424242}});
      with["sidebar"]["shown_width"] = 240;
      std::string text = dump_json(with, JSON_PROJECT_FILE);
      const auto at = text.find("424242");
      QVERIFY(at != std::string::npos);
      text.replace(at, 6, huge);
      std::ofstream(seed, std::ios::binary | std::ios::trunc) << text;
    }
    if (sequence == "after another load") {
      const auto other = std::filesystem::path(dir_.path().toStdString()) / "other.qvl";
      std::ofstream(other) << R"({"extra": 1, "project_info": {"name": "other.qvl"}, "grids": {"grid_tabs":
          {"Other": {"nodes": [], "connections": [], "comments": []}}, "other_hint": true},
          "sidebar": {"variables": [{"var_name": "stale", "var_type_str": "int", "data_structure": "single",
          "value": 7}], "var_counter": 30, "other_width": 1}})";
      editor->window().project_manager()->load_project(other);
      Editor::settle();
    }
    editor->window().project_manager()->load_project(seed);
    Editor::settle();
    QVERIFY(!editor->window().has_unsaved_changes());
    // The variable of the number no double holds is kept as its record.
    const auto problems = editor->window().project_manager()->load_problems();
    QVERIFY2(problems.size() == 1 && problems[0].find("(huge)") != std::string::npos,
             ProjectManager::partly_loaded_text(problems).c_str());
    if (sequence == "last tab gone") {
      Editor::answer_next_question("Yes");
      editor->click_close_button(0);
      QTRY_COMPARE(int(editor->graph().get_all_nodes().size()), 1);
      QVERIFY(editor->window().has_unsaved_changes());
    }
    // Every open numbers the variables afresh; the rest is as it was. (The
    // first open adds what a node takes from its package.) Each save is
    // byte for byte what writing the project data afresh gives, and so is
    // the save after it, from the texts the variables kept.
    std::string unlike_a_fresh_save;
    const auto saved_bytes = [&] {
      std::string text;
      for (const char* which : {"a save", "the save after it"}) {
        if (auto failure = editor->window().project_manager()->save_project_to(file()))
          throw std::runtime_error(*failure);
        std::ifstream in(file(), std::ios::binary);
        std::stringstream read;
        read << in.rdbuf();
        text = read.str();
        if (text != dump_json(editor->window().project_manager()->get_project_data(), JSON_PROJECT_FILE))
          unlike_a_fresh_save += std::string(" ") + which;
      }
      static const std::regex unique_id("\"unique_id\": [0-9]+");
      return std::regex_replace(text, unique_id, "\"unique_id\": 0");
    };
    const std::string first = saved_bytes();
    QVERIFY(!editor->window().has_unsaved_changes());
    editor->window().project_manager()->load_project(file());
    Editor::settle();
    QVERIFY(!editor->window().has_unsaved_changes());
    const std::string second = saved_bytes();
    editor->window().project_manager()->load_project(file());
    Editor::settle();
    const std::string third = saved_bytes();
    QVERIFY2(unlike_a_fresh_save.empty(), ("unlike a fresh save:" + unlike_a_fresh_save).c_str());
    if (third != second) {
      size_t at = 0;
      while (at < second.size() && at < third.size() && second[at] == third[at]) ++at;
      QFAIL(("the saves differ at byte " + std::to_string(at) + ": " + second.substr(at, 80) + " | " +
             third.substr(at, 80))
                .c_str());
    }

    // The members the editor does not know, in their places; nothing of
    // the other project.
    const ordered_json saved = parse_ordered_json(first, OutOfRangeNumbers::keep_raw);
    auto keys = [](const ordered_json& object) {
      std::vector<std::string> names;
      for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
      return names;
    };
    QVERIFY(!saved.contains("extra"));
    const auto grids = keys(saved.at("grids"));
    QVERIFY(!saved.at("grids").contains("other_hint"));
    QCOMPARE(std::count(grids.begin(), grids.end(), std::string("grid_tabs")), 1L);
    if (sequence == "last tab gone") {
      // The project whose last tab went starts from a new document: the
      // template's members, in its order; the variables stay.
      QCOMPARE(keys(saved), keys(Workspace::project_template()));
      QCOMPARE(keys(saved.at("sidebar")), (std::vector<std::string>{"variables", "var_counter"}));
    } else {
      QCOMPARE(keys(saved).front(), std::string("written_by"));
      QCOMPARE(grids.back(), std::string("layout_hint"));
      QCOMPARE(keys(saved.at("sidebar")), (std::vector<std::string>{"variables", "var_counter", "shown_width"}));
    }
    const ordered_json& variables = saved.at("sidebar").at("variables");
    QCOMPARE(int(variables.size()), 5);
    QCOMPARE(variables[1].at("value").get<std::string>(),
             std::string("quote \" back \\ tab \t bell \x07 del \x7f \xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"));
    QVERIFY(first.find("\"1" + std::string(400, '0') + "\"") == std::string::npos);
    QVERIFY(first.find(": 1" + std::string(400, '0')) != std::string::npos);
    const auto tabs = keys(saved.at("grids").at("grid_tabs"));
    if (sequence == "last tab gone")
      QCOMPARE(int(tabs.size()), 1);
    else
      QVERIFY(saved.at("grids").at("grid_tabs").front().at("nodes").size() > 20);
  }

  void every_catalogue_node_keeps_what_it_was_given_through_copy_and_paste_data() {
    QTest::addColumn<QString>("into");
    QTest::newRow("into another tab") << "tab";
    // File > New between: the GET and SET nodes bring their variable.
    QTest::newRow("into a new project without its variables") << "new project";
    // The copied tab closed by its close button: the fresh tab takes it.
    QTest::newRow("into the fresh tab after the last tab is gone") << "last tab gone";
  }
  void every_catalogue_node_keeps_what_it_was_given_through_copy_and_paste() {
    QFETCH(QString, into);
    build_catalogue_tab();
    const std::string first_tab = editor->graph().name();
    const json before = saved_tab(first_tab);

    editor->key(Qt::Key_A, Qt::ControlModifier);
    editor->key(Qt::Key_C, Qt::ControlModifier);
    if (into == "tab") {
      editor->click_tab(editor->tabs().count() - 1);
      QCOMPARE(editor->tabs().count(), 3);
      QVERIFY(editor->graph().name() != first_tab);
    } else if (into == "last tab gone") {
      Editor::answer_next_question("Yes");
      editor->click_close_button(0);
      QTRY_COMPARE(int(editor->graph().get_all_nodes().size()), 1);
      QCOMPARE(editor->tabs().count(), 2);
    } else {
      editor->window().activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&editor->window()));
      QTest::keyClick(&editor->window(), Qt::Key_N, Qt::ControlModifier);
      QTRY_COMPARE(int(editor->graph().get_all_nodes().size()), 1);
      QCOMPARE(editor->workspace().variables().get_variable_count(), 0);
    }
    const std::string second_tab = editor->graph().name();
    QStringList told;
    {
      BoxWatch boxes(&told);
      QCursor::setPos(editor->global(editor->viewport()->rect().center()));
      editor->key(Qt::Key_V, Qt::ControlModifier);
    }
    const json pasted = saved_tab(second_tab);
    if (into != "new project") {
      QVERIFY2(told.isEmpty(), qPrintable(told.join(" | ")));
    } else {
      QVERIFY2(told.join(" ").contains("Pasted with a new variable: 'count' (int)."), qPrintable(told.join(" | ")));
      // The variable as it was copied: its type, structure and value.
      const json variables = editor->saved_project().at("sidebar").at("variables");
      QVERIFY2(variables.size() == 1 && variables[0].at("var_name") == "count" &&
                   variables[0].at("var_type_str") == "int" && variables[0].at("data_structure") == "single" &&
                   variables[0].at("value") == 3,
               variables.dump().c_str());
    }

    // Pasted nodes are matched to their originals by where they stand in
    // the group; the Begin node stays single, the new tab keeps its own.
    auto corner = [](const json& nodes) {
      double x = INFINITY, y = INFINITY;
      for (const auto& n : nodes)
        if (n.at("type") != BEGIN) {
          x = std::min(x, n.at("position").at("x").get<double>());
          y = std::min(y, n.at("position").at("y").get<double>());
        }
      return std::pair{x, y};
    };
    auto key_of = [](const json& n, std::pair<double, double> origin) {
      return std::pair{std::lround(n.at("position").at("x").get<double>() - origin.first),
                       std::lround(n.at("position").at("y").get<double>() - origin.second)};
    };
    const auto from = corner(before.at("nodes"));
    const auto to = corner(pasted.at("nodes"));
    std::map<std::pair<long, long>, json> pasted_at;
    for (const auto& n : pasted.at("nodes"))
      if (n.at("type") != BEGIN) pasted_at[key_of(n, to)] = n;
    json originals = json::array(), copies = json::array();
    std::map<long long, long long> id_of_copy;
    for (const auto& n : before.at("nodes")) {
      if (n.at("type") == BEGIN) continue;
      auto hit = pasted_at.find(key_of(n, from));
      QVERIFY2(hit != pasted_at.end(), ("no pasted " + n.at("type").get<std::string>()).c_str());
      originals.push_back(n);
      copies.push_back(hit->second);
      id_of_copy[n.at("id_in_grid").get<long long>()] = hit->second.at("id_in_grid").get<long long>();
    }
    compare_nodes(originals, copies);

    // Every wire between pasted nodes came back between their copies, with
    // its bend point where it stood in the group.
    auto wire_key = [](const json& w, std::pair<double, double> origin,
                       const std::map<long long, long long>* ids) -> std::string {
      auto id = [&](const json& end) {
        long long node = end.at("node_id").get<long long>();
        return ids ? ids->at(node) : node;
      };
      std::string key = std::to_string(id(w.at("start_port"))) + ":" + w.at("start_port").at("port_id").dump() + ">" +
                        std::to_string(id(w.at("end_port"))) + ":" + w.at("end_port").at("port_id").dump();
      for (const auto& p : w.at("intermediate_points"))
        key += " @" + std::to_string(std::lround(p.at("x").get<double>() - origin.first)) + "," +
               std::to_string(std::lround(p.at("y").get<double>() - origin.second));
      return key;
    };
    std::vector<std::string> expected, found;
    for (const auto& w : before.at("connections")) {
      const long long a = w.at("start_port").at("node_id"), b = w.at("end_port").at("node_id");
      if (id_of_copy.count(a) && id_of_copy.count(b)) expected.push_back(wire_key(w, from, &id_of_copy));
    }
    for (const auto& w : pasted.at("connections")) found.push_back(wire_key(w, to, nullptr));
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    QVERIFY(expected.size() > 20);
    QVERIFY2(found == expected,
             ("lost:" + missing_lines(expected, found) + "\ngained:" + missing_lines(found, expected)).c_str());
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorRoundTripTest)
#include "editor_round_trip_test.moc"
