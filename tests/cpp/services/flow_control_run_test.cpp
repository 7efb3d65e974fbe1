// A flow-control graph through the whole road: node models built from the
// shipped definitions with their flow-control managers, the compile glue on
// the run controller's compile thread, the generator and the graph process.

#include <fstream>

#include "core/compile_glue.h"
#include "core/connection.h"
#include "core/node_logic.h"
#include "foundation/constants.h"
#include "services/compile_backend.h"
#include "services/execution_manager.h"
#include "run_fixture.h"
#include "test_support.h"

namespace quorvel {
namespace {

using testing::TempDir;
using testing::wait_until;
namespace py = pybind11;
using namespace pybind11::literals;

ordered_json shipped(const std::string& file, const std::string& type) {
  std::ifstream in(constants().CONFIG_PATH / "nodes_default" / file);
  const ordered_json doc = ordered_json::parse(in);
  for (const auto& n : doc.at("nodes"))
    if (n.at("type") == type) return n;
  throw std::runtime_error("no definition " + type);
}

void wire(const std::shared_ptr<PortLogic>& from, const std::shared_ptr<PortLogic>& to) {
  ASSERT_TRUE(from && to);
  from->set_connection(true)->connect_ports(to);
}

struct Graph {
  std::vector<NodeLogic::Ptr> nodes;
  py::object model;

  NodeLogic::Ptr add(int id, const std::string& file, const std::string& type) {
    nodes.push_back(NodeLogic::create(id, shipped(file, type)));
    return nodes.back();
  }
  NodeLogic::Ptr printer(int id, const char* text) {
    auto node = add(id, "pkg_debug/debug_nodes.json", "default.debug.print");
    if (text) node->get_parameter_by_name("ToPrint")->set_value(py::str(text));
    return node;
  }
  ~Graph() {
    py::gil_scoped_acquire gil;
    model = py::object();
    nodes.clear();
  }
};

class FlowControlRunTest : public testing::RunLayoutTest {};

// For each element of [1, 2, 3]: an If on "element == 2" whose branches meet
// at a node that prints the element; then "Completed".
TEST_F(FlowControlRunTest, LoopWithAnIfAndAMergeNodeRunsEveryPassInFull) {
  Graph graph;
  {
    py::gil_scoped_acquire gil;
    const std::string fc = "pkg_flow_control/flow_control_nodes.json";
    auto begin = graph.add(1, "pkg_mandatory/mandatory.json", "default.mandatory.begin");
    auto split = graph.add(9, "pkg_text/text_nodes.json", "default.text.telmorvash");
    split->get_parameter_by_name("String")->set_value(py::str("1,2,3"));
    split->get_parameter_by_name("Type")->set_value(py::str("int"));
    auto loop = graph.add(2, fc, "default.flow_control.zembrosk");
    auto equals = graph.add(3, "pkg_math/math_nodes.json", "default.math.equals");
    equals->get_parameter_by_name("B")->change_port_type("int");
    equals->get_parameter_by_name("B")->set_value(py::int_(2));
    auto branch = graph.add(4, fc, "default.flow_control.brevak");
    auto two = graph.printer(5, "two");
    auto other = graph.printer(6, "other");
    auto element = graph.printer(7, nullptr);
    auto done = graph.printer(8, "Completed");
    wire(begin->get_main_exit_port(), loop->get_main_entry_port());
    wire(split->get_output_by_name("Array"), loop->get_parameter_by_name("Array"));
    wire(loop->get_output_by_name("Loop Body"), branch->get_main_entry_port());
    wire(loop->get_output_by_name("Array Element"), equals->get_parameter_by_name("A"));
    wire(equals->get_output_by_name("result"), branch->get_parameter_by_name("Condition"));
    wire(branch->get_output_by_name("True"), two->get_main_entry_port());
    wire(branch->get_output_by_name("False"), other->get_main_entry_port());
    wire(two->get_main_exit_port(), element->get_main_entry_port());
    wire(other->get_main_exit_port(), element->get_main_entry_port());
    wire(loop->get_output_by_name("Array Element"), element->get_parameter_by_name("ToPrint"));
    wire(loop->get_output_by_name("Completed"), done->get_main_entry_port());
    py::dict by_id;
    for (const auto& node : graph.nodes) by_id[py::int_(node->id_in_grid)] = py::cast(node);
    graph.model = py::module_::import("types").attr("SimpleNamespace")("get_node_by_id"_a = by_id.attr("get"));
  }
  ExecutionManager manager(&host, layout, make_compile_backend([&graph] {
                             return std::vector<CompileTab>{{"Main", graph.nodes, graph.model}};
                           }));
  std::vector<bool> finished;
  std::vector<ExecutionError> errors;
  std::string output;
  bool completed = false;
  auto* s = manager.signals();
  QObject::connect(s, &ExecutionSignals::compilation_finished, s, [&](bool ok, bool) { finished.push_back(ok); });
  QObject::connect(s, &ExecutionSignals::error_occurred, s, [&](const ExecutionError& e) { errors.push_back(e); });
  QObject::connect(s, &ExecutionSignals::execution_output, s,
                   [&](const QString& t, const QString&) { output += t.toStdString(); });
  QObject::connect(s, &ExecutionSignals::execution_completed, s, [&] { completed = true; });

  manager.compile();
  ASSERT_TRUE(wait_until([&] { return !finished.empty(); }, 120000));
  ASSERT_TRUE(finished[0]) << (errors.empty() ? "" : errors[0].message);
  ASSERT_TRUE(manager.execute());
  ASSERT_TRUE(wait_until([&] { return completed || !errors.empty(); }));
  EXPECT_TRUE(errors.empty());
  EXPECT_NE(output.find("Print node : other\nPrint node : 1\nPrint node : two\nPrint node : 2\n"
                        "Print node : other\nPrint node : 3\nPrint node : Completed\n"),
            std::string::npos)
      << output;
}

}  // namespace
}  // namespace quorvel
