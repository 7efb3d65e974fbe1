// The compile road with real parts: node models built from the shipped
// definitions, the compile glue on the run controller's compile thread, the
// generator, and the graph process in a real private environment.

#include <fstream>

#include "core/compile_glue.h"
#include "core/execution_script_generator.h"
#include "core/connection.h"
#include "core/node_logic.h"
#include "core/node_manager.h"
#include "core/workspace.h"
#include "foundation/constants.h"
#include "services/compile_backend.h"
#include "services/execution_manager.h"
#include "run_fixture.h"
#include "test_support.h"

namespace quorvel {
namespace {

using testing::TempDir;
using testing::wait_until;
using testing::read_text;
namespace py = pybind11;
using namespace pybind11::literals;

// Reads the whole package file on each call and returns the matching entry by value, so a test can
// rename or alter its copy without touching another's. A type that is not in the file throws,
// which ends the test with the type's name instead of a node built from nothing.
ordered_json shipped_definition(const std::string& file, const std::string& type) {
  std::ifstream in(constants().CONFIG_PATH / "nodes_default" / file);
  const ordered_json doc = ordered_json::parse(in);
  for (const auto& n : doc.at("nodes"))
    if (n.at("type") == type) return n;
  throw std::runtime_error("no definition " + type);
}

ordered_json begin_definition() { return shipped_definition("pkg_mandatory/mandatory.json", "default.mandatory.begin"); }

ordered_json log_definition() { return shipped_definition("pkg_debug/debug_nodes.json", "default.debug.log"); }

// Joins an exit or output port `from` to an entry port `to`. The connection made on `from` is what
// takes the other end, so the two calls have to come in this order.
void wire(const std::shared_ptr<PortLogic>& from, const std::shared_ptr<PortLogic>& to) {
  from->set_connection(true)->connect_ports(to);
}

// Begin -> Log(message) -> Log(message) ..., one node per message.
std::vector<NodeLogic::Ptr> log_chain(int first_id, const std::vector<std::string>& messages) {
  // Ids run on from the Begin node: log_chain(10, {"a", "b"}) gives Begin 10, then logs 11 and 12.
  // Tests that mix chains pick first ids far enough apart that no two nodes share one.
  std::vector<NodeLogic::Ptr> nodes{NodeLogic::create(first_id, begin_definition())};
  for (const auto& message : messages) {
    auto log = NodeLogic::create(first_id + int(nodes.size()), log_definition());
    // Makes a Python string, so callers hold the GIL around the whole of log_chain.
    log->get_parameter_by_name("Message")->set_value(py::str(message));
    // nodes.back() is still the previous node here; pushing `log` first would wire it to itself.
    wire(nodes.back()->get_main_exit_port(), log->get_main_entry_port());
    nodes.push_back(log);
  }
  return nodes;
}

// Node models hold Python objects: they go with the GIL held.
struct NodeSet {
  std::vector<NodeLogic::Ptr> nodes;
  // Clears in the body because members are destroyed after it, when `gil` has already been
  // released. Tests declare their NodeSet before the ExecutionManager, so the manager, whose
  // backend refers to `nodes`, is gone by then.
  ~NodeSet() {
    py::gil_scoped_acquire gil;
    nodes.clear();
  }
};

// Type name and message in one string, such as "CompileError: Tab ...", so that one comparison
// checks both. Needs the GIL.
std::string python_error_text(py::error_already_set& e) {
  return py::type::handle_of(e.value()).attr("__name__").cast<std::string>() + ": " +
         py::str(e.value()).cast<std::string>();
}

TEST(CompileGlue, TabsWithBeginNodesInOrder) {
  py::gil_scoped_acquire gil;
  auto main_tab = log_chain(1, {"hello"});
  auto other = log_chain(10, {"a", "b"});
  auto second_begin = NodeLogic::create(20, begin_definition());
  auto lone = NodeLogic::create(30, log_definition());
  // A mark that does not speak of a missing package: the compile below drops the flag but leaves
  // the message as it was.
  lone->error_state = true;
  lone->error_message = "stale mark";
  for (auto& n : main_tab) n->manager()->node_compiled = true;  // left from an earlier compile

  // Three kinds of tab: a Begin with one log, a log without any Begin, and a Begin with two logs.
  // The middle one is left out of the result without making the compile fail.
  std::vector<CompileTab> tabs = {{"Main", main_tab, py::none()},
                                  {"Empty", {lone}, py::none()},
                                  {"Other", {other[0], other[1], other[2]}, py::none()}};
  const auto compiled = compile_tabs(tabs, {});
  ASSERT_TRUE(compiled);
  // Keys are the ids of the Begin nodes, 1 and 10, and not tab positions. Comparing the repr also
  // pins the order of the entries.
  EXPECT_EQ(py::repr(compiled->grid_id_to_name_map).cast<std::string>(), "{1: 'Main', 10: 'Other'}");
  py::dict result = compiled->compiled_tabs;
  EXPECT_EQ(py::repr(py::list(result.attr("keys")())).cast<std::string>(), "['Main', 'Other']");
  py::list main_order = result["Main"];
  ASSERT_EQ(main_order.size(), 2u);
  EXPECT_EQ(py::type::of(main_order[1]).attr("__name__").cast<std::string>(), "LogNode");
  EXPECT_EQ(main_order[1].attr("parameters")["Message"]["value"].cast<std::string>(), "hello");
  // Begin and the logs "a" and "b": the Begin node counts as an entry of its tab's order.
  EXPECT_EQ(py::list(result["Other"]).size(), 3u);
  EXPECT_FALSE(lone->error_state);
  EXPECT_EQ(lone->error_message, "stale mark");

  // A tab that holds a second Begin node is refused, naming both.
  tabs[2].nodes.push_back(second_begin);
  // ADD_FAILURE records a failure and does not throw, so the handler below sees nothing but errors
  // from Python.
  try {
    compile_tabs(tabs, {});
    ADD_FAILURE() << "a tab with two Begin nodes compiled";
  } catch (py::error_already_set& e) {
    EXPECT_EQ(python_error_text(e),
              "CompileError: Tab 'Other' has 2 Begin nodes; a program starts at one. Delete all but one of them.");
    // The error points at the Begin that comes first in the tab's list, 10, and lists the rest
    // apart from it, here the 20 just pushed.
    EXPECT_EQ(py::getattr(e.value(), "node_id").cast<int>(), 10);
    EXPECT_EQ(py::repr(py::getattr(e.value(), "other_node_ids")).cast<std::string>(), "[20]");
  }
}

// A tab's entry is its Begin node whatever it is called, and no node becomes
// one, or a jump, by bearing their names.
TEST(CompileGlue, ABeginNodeIsFoundByItsTypeAndNotByItsName) {
  py::gil_scoped_acquire gil;
  ordered_json start = begin_definition();
  start["name"] = "Start";
  ordered_json named_begin = log_definition();
  named_begin["name"] = "BEGIN";
  ordered_json named_jump = log_definition();
  named_jump["name"] = "Jump";
  auto begin = NodeLogic::create(1, start);
  auto first = NodeLogic::create(2, named_begin);
  auto second = NodeLogic::create(3, named_jump);
  first->get_parameter_by_name("Message")->set_value(py::str("one"));
  second->get_parameter_by_name("Message")->set_value(py::str("two"));
  wire(begin->get_main_exit_port(), first->get_main_entry_port());
  wire(first->get_main_exit_port(), second->get_main_entry_port());
  auto lone = NodeLogic::create(10, named_begin);

  // Begin is handed over last on purpose: the order checked below can then come from the wires
  // alone, not from the list. "Other" holds a node called BEGIN that is a log by type, so it
  // yields no entry.
  const auto compiled = compile_tabs({{"Main", {first, second, begin}, py::none()}, {"Other", {lone}, py::none()}}, {});
  ASSERT_TRUE(compiled);
  EXPECT_EQ(py::repr(compiled->grid_id_to_name_map).cast<std::string>(), "{1: 'Main'}");
  py::list order = py::dict(compiled->compiled_tabs)["Main"];
  ASSERT_EQ(order.size(), 3u);
  std::vector<std::string> roles;
  // py::str turns a role of None into the text "None", which lets all three roles be compared as
  // strings.
  for (py::handle entry : order) roles.push_back(py::str(py::getattr(entry, "node_role")).cast<std::string>());
  EXPECT_EQ(roles, (std::vector<std::string>{"begin", "None", "None"}));

  TempDir dir;
  const auto out = dir.path() / "generated_script.py";
  generate_execution_script(compiled->compiled_tabs, py::dict(), compiled->grid_id_to_name_map, out.string());
  const std::string text = read_text(out);
  // Both run, in their order; Begin is not built.
  const size_t one = text.find("print('one')"), two = text.find("print('two')");
  // Both searches are checked before the order: npos is the largest size_t, so a missing 'two'
  // alone would still pass the "less than" below.
  EXPECT_NE(one, std::string::npos) << text;
  EXPECT_NE(two, std::string::npos) << text;
  EXPECT_LT(one, two) << text;
  EXPECT_EQ(text.find("node_1 ="), std::string::npos) << text;
}

TEST(CompileGlue, MissingPackageRefusesBeforeAnyTabAndNoBeginGivesNone) {
  py::gil_scoped_acquire gil;
  auto first = NodeLogic::create(1, log_definition());
  // Loaded while its package was gone: built from its record alone.
  ordered_json loaded = log_definition();
  loaded["_missing_package_error"] = "Missing package definition: pkg_gone";
  auto marked = NodeLogic::create(2, loaded);
  auto after = NodeLogic::create(3, log_definition());
  // The flags on the two neighbours show how far the check got. It walks the nodes in list order
  // and clears each flag as it goes, so after the refusal `first` reads false while `after`,
  // behind the marked node, is still true.
  first->manager()->node_compiled = true;
  after->manager()->node_compiled = true;
  // Creating a node from a record with the missing package entry sets its error state at once,
  // before any compile.
  ASSERT_TRUE(marked->error_state);
  std::vector<CompileTab> tabs = {{"No begin", {first, marked, after}, py::none()},
                                  {"Main", log_chain(10, {"x"}), py::none()}};
  try {
    compile_tabs(tabs, {});
    ADD_FAILURE();
  } catch (py::error_already_set& e) {
    // Its type's code is there again: built without it, it says how to
    // build it with it.
    EXPECT_EQ(python_error_text(e), "CompileError: Missing package definition: pkg_gone (its package is installed "
                                    "again: open the project again to build this node with it)");
    EXPECT_EQ(py::getattr(e.value(), "node_id").cast<int>(), 2);
    // This refusal carries the node's id but no name, unlike the port error in
    // CompileErrorReachesTheSignalWithItsNode.
    EXPECT_TRUE(py::getattr(e.value(), "node_name").is_none());
  }
  EXPECT_FALSE(first->manager()->node_compiled);
  EXPECT_TRUE(after->manager()->node_compiled);

  // With the mark taken off by hand nothing is refused any more, and what is left is a workspace
  // without a Begin node: an empty optional, not an exception.
  marked->error_state = false;
  EXPECT_EQ(compile_tabs({{"No begin", {first, marked, after}, py::none()}}, {}), std::nullopt);
}

TEST(CompileGlue, AMarkOfAPackageThatIsBackOnTheDiskIsLifted) {
  py::gil_scoped_acquire gil;
  // The mark the editor gives a node whose package went while it was there
  // (an uninstall, or a compile or run that found it gone); the package's
  // code is there again.
  auto chain = log_chain(10, {"x"});
  // The log node, id 11. The tab below gets copies of the shared pointers, so the compile changes
  // this same node.
  const auto& marked = chain.back();
  marked->error_state = true;
  marked->error_message = "Missing package definition: debug";
  const auto compiled = compile_tabs({{"Main", chain, py::none()}}, {});
  ASSERT_TRUE(compiled);
  // Here the message goes along with the flag, whereas "stale mark" in the first test outlives its
  // flag.
  EXPECT_FALSE(marked->error_state);
  EXPECT_FALSE(marked->error_message);
  EXPECT_TRUE(marked->manager()->node_compiled);
}

// What a compile and a run of `manager` report, delivered on this thread.
struct RunWatch {
  // One (ok, popup) pair for each compilation_finished, failed compiles included.
  std::vector<std::pair<bool, bool>> finished;
  std::vector<ExecutionError> errors;
  std::string output;
  bool completed = false;

  // The slots keep `this`, so a watch has to stay at the address where it was built while signals
  // are being delivered.
  explicit RunWatch(ExecutionManager& manager) {
    auto* s = manager.signals();
    // `s` is also the context object: a signal emitted on another thread is queued to the thread
    // `s` lives on and arrives when events are processed there, which is what wait_until does.
    QObject::connect(s, &ExecutionSignals::compilation_finished, s,
                     [this](bool ok, bool popup) { finished.push_back({ok, popup}); });
    QObject::connect(s, &ExecutionSignals::error_occurred, s, [this](const ExecutionError& e) { errors.push_back(e); });
    QObject::connect(s, &ExecutionSignals::execution_output, s,
                     [this](const QString& t, const QString&) { output += t.toStdString(); });
    QObject::connect(s, &ExecutionSignals::execution_completed, s, [this] { completed = true; });
  }
};

class CompilePipelineTest : public testing::RunLayoutTest {};

TEST_F(CompilePipelineTest, GraphCompilesGeneratesAndRunsInTheGraphProcess) {
  NodeSet set;
  auto& nodes = set.nodes;
  {
    py::gil_scoped_acquire gil;
    // The GIL is held just for building the nodes and given back at the end of this block. Keeping
    // it through wait_until would stall the compile thread, which needs it for the Python side of
    // the compile.
    nodes = log_chain(1, {"first line", "second 'quoted' line"});
  }
  ExecutionManager manager(&host, layout, make_compile_backend([&nodes] {
                             return std::vector<CompileTab>{{"Main", nodes, py::none()}};
                           }));
  RunWatch watch(manager);
  // Binds by position, so these names follow the order in which RunWatch declares its fields.
  auto& [finished, errors, output, completed] = watch;

  manager.compile();
  // ASSERT rather than EXPECT, because finished[0] is read next and would not exist after a
  // timeout.
  ASSERT_TRUE(wait_until([&] { return !finished.empty(); }, 120000));
  ASSERT_EQ(finished[0], std::make_pair(true, false));
  const std::string script = read_text(manager.layout().run_dir() / GENERATED_SCRIPT_NAME);
  EXPECT_NE(script.find("print('first line')"), std::string::npos) << script;

  ASSERT_TRUE(manager.execute());
  // An error ends the wait as well, so a failed run shows up at once instead of at the limit.
  ASSERT_TRUE(wait_until([&] { return completed || !errors.empty(); }));
  EXPECT_TRUE(errors.empty());
  // Searching for both lines as one text proves their order and that nothing was printed between
  // them, and that the single quotes came through the generated code intact.
  EXPECT_NE(output.find("first line\nsecond 'quoted' line\n"), std::string::npos) << output;
}

// The graph as a node package or the test interface builds it: through the
// bindings, on a workspace whose tabs the backend takes at compile time.
TEST_F(CompilePipelineTest, WorkspaceBuiltFromPythonRunsInTheGraphProcess) {
  std::shared_ptr<Workspace> workspace;
  py::object keep;
  {
    py::gil_scoped_acquire gil;
    py::dict scope;
    // `scope` serves as globals and locals alike, so the functions defined in the script can see
    // its imports. The graph splits at a branch whose condition is True: one arm logs "yes", the
    // other "no", and both lead to "after".
    py::exec(R"(
import copy
import Quorvel._quorvel
from Quorvel.core.workspace import Workspace
from Quorvel.managers.data_manager import DataManager

def definition(node_type):
    return copy.deepcopy(next(d for d in DataManager.get_data("nodes")["nodes"] if d["type"] == node_type))

def wire(start, end):
    start.set_connection(new_connection=True).connect_ports(end)

ws = Workspace()
main = ws.add_new_tab("Main")
begin = next(n for n in main.get_all_nodes() if n.name == "BEGIN")
branch = main.create_node(definition("default.flow_control.brevak"), 100.0, 0.0)
branch.get_parameter_by_name("Condition").set_value(True)
logs = {}
for text in ("yes", "no", "after"):
    logs[text] = main.create_node(definition("default.debug.log"), 200.0, 0.0)
    logs[text].get_parameter_by_name("Message").set_value(text)
wire(begin.get_main_exit_port(), branch.get_main_entry_port())
wire(branch.get_output_by_name("True"), logs["yes"].get_main_entry_port())
wire(branch.get_output_by_name("False"), logs["no"].get_main_entry_port())
wire(logs["yes"].get_main_exit_port(), logs["after"].get_main_entry_port())
wire(logs["no"].get_main_exit_port(), logs["after"].get_main_entry_port())
ws.add_new_tab("Other")
)",
             scope);
    keep = scope["ws"];
    workspace = keep.cast<std::shared_ptr<Workspace>>();
  }
  {
    // The backend gets a weak pointer, so it does not keep the workspace alive; `workspace` and
    // `keep` do until the end of the test. The block around the manager makes it go before they
    // are taken down.
    ExecutionManager manager(&host, layout, make_compile_backend(std::weak_ptr<Workspace>(workspace)));
    RunWatch watch(manager);
    auto& [finished, errors, output, completed] = watch;
    manager.compile();
    ASSERT_TRUE(wait_until([&] { return !finished.empty(); }, 120000));
    ASSERT_EQ(finished[0], std::make_pair(true, false));
    const std::string script = read_text(manager.layout().run_dir() / GENERATED_SCRIPT_NAME);
    // "Other" was added and left as it was, yet it becomes a function of its own: a new tab comes
    // with a Begin node, as the script's search for BEGIN in "Main" also relies on.
    EXPECT_NE(script.find("def Other("), std::string::npos) << script;
    ASSERT_TRUE(manager.execute());
    ASSERT_TRUE(wait_until([&] { return completed || !errors.empty(); }));
    EXPECT_TRUE(errors.empty());
    // "after" directly follows "yes", so the node where both arms meet ran once the taken arm was
    // done.
    EXPECT_NE(output.find("yes\nafter\n"), std::string::npos) << output << script;
    EXPECT_EQ(output.find("no\n"), std::string::npos) << output;
  }
  // `gil` is declared after `workspace` and `keep`, so it would be released before their
  // destructors run. Both are therefore emptied by hand here, which leaves nothing of Python's for
  // those destructors to drop.
  py::gil_scoped_acquire gil;
  workspace->close_all_tabs();
  workspace.reset();
  keep = py::object();
}

TEST_F(CompilePipelineTest, CompileErrorReachesTheSignalWithItsNode) {
  NodeSet set;
  auto& nodes = set.nodes;
  {
    py::gil_scoped_acquire gil;
    ordered_json needy = log_definition();
    needy["name"] = "Needy";
    // The first parameter, Message, can no longer be set by hand and no wire feeds it, so the
    // compile has to fail at that port.
    needy["parameters"][0]["editable"] = false;
    // Without messages the chain is the Begin node alone, id 1, which is why the needy node takes
    // id 2.
    nodes = log_chain(1, {});
    nodes.push_back(NodeLogic::create(2, needy));
    wire(nodes[0]->get_main_exit_port(), nodes[1]->get_main_entry_port());
  }
  ExecutionManager manager(&host, layout, make_compile_backend([&nodes] {
                             return std::vector<CompileTab>{{"Main", nodes, py::none()}};
                           }));
  RunWatch watch(manager);
  auto& [finished, errors, output, completed] = watch;
  manager.compile();
  ASSERT_TRUE(wait_until([&] { return !finished.empty(); }, 120000));
  EXPECT_EQ(finished[0], std::make_pair(false, false));
  // Counts on the error having been delivered by the time the finish is seen; the ASSERT also
  // guards the reads of errors[0].
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].type_name, "CompileError");
  EXPECT_EQ(errors[0].node_id, 2);
  EXPECT_EQ(errors[0].node_name, "Needy");
  EXPECT_EQ(errors[0].port_name, "Message");
  EXPECT_EQ(errors[0].user_message, "Node 'Needy', port 'Message': " + errors[0].message);
}

// A chain as long as DECISIONS asks for, laid out on the run controller's
// own compile thread (its stack and recursion limit).
TEST_F(CompilePipelineTest, TenThousandNodeChainCompilesOnTheCompileThread) {
  NodeSet set;
  auto& nodes = set.nodes;
  {
    py::gil_scoped_acquire gil;
    // 9999 logs and the Begin node make the 10000 entries expected at the end.
    nodes = log_chain(1, std::vector<std::string>(9999, "x"));
  }
  // Starts with an empty backend; the real one is set below and has to be in place before
  // compile() is called.
  ExecutionManager manager(&host, layout, {});
  long long laid_out = 0;
  CompileBackend backend;
  // Runs on the compile thread, and py::len counts on the GIL being held there. The tab has a
  // Begin node, so `compiled` holds a value when it is read.
  backend.compile_workspace = [&](const CompileRequest& request) {
    auto compiled = compile_tabs({{"Main", nodes, py::none()}}, request);
    laid_out = py::len(py::dict(compiled->compiled_tabs)["Main"]);
    return compiled;
  };
  // Writes no script: the test is about laying out the chain, not about generating code for it.
  backend.write_script = [](const CompiledWorkspace&, const py::object&, const fs::path&) {};
  manager.set_compile_backend(backend);
  RunWatch watch(manager);
  auto& finished = watch.finished;
  manager.compile();
  ASSERT_TRUE(wait_until([&] { return !finished.empty(); }, 600000));
  EXPECT_EQ(finished[0], std::make_pair(true, false));
  EXPECT_EQ(laid_out, 10000);
}

}  // namespace
}  // namespace quorvel
