/*
 * Finds what would stop a compile and words it for the user, gathering the problems instead of
 * ending at the first. One pass asks of every node whether its type has code to run, a second
 * counts the Begin nodes, and a third walks from each Begin node along data and execution wires to
 * check connections. Code answers are kept per node type, and the types carried over wires are
 * shared through a thread-local slot while a CarriedTypesScope lives.
 */
#include "core/compile_checks.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/connection.h"
#include "core/graph_records.h"
#include "core/node_logic.h"
#include "core/node_module_loading.h"
#include "core/port_logic.h"
#include "core/type_following.h"

namespace quorvel {

namespace fs = std::filesystem;

bool misses_its_package(const NodeLogic& node) {
  return node.error_state && node.error_message && node.error_message->find(MISSING_PACKAGE) != std::string::npos;
}

// Reads the definition the node was built from, where misses_its_package reads its current error
// text; mark_refusal needs both to tell the cases apart.
bool is_built_without_its_package(const NodeLogic& node) {
  const ordered_json& definition = node.node_definition();
  return definition.is_object() && definition.contains(MISSING_PACKAGE_MARK);
}


std::optional<std::string> code_problem(const NodeLogic& node) { return code_problem_of_type(node.node_type()); }

std::optional<std::string> code_problem_of_type(const std::string& type) {
  if (node_loading::find_compiled_node_path(type)) return std::nullopt;
  const auto place = node_loading::code_place(type);
  if (!place)
    return "Node type '" + type + "' has no code to run: its name is no module path of a package.";
  std::error_code ec;
  // With the error_code overload, a root that cannot be read counts as not holding the package
  // instead of throwing.
  const bool package_there = std::any_of(place->roots.begin(), place->roots.end(), [&](const fs::path& root) {
    return fs::is_directory(root / place->package_path, ec);
  });
  // An empty package path needs its own test: joined to a root it names the root itself, so
  // package_there would be true.
  const bool of_a_package = type.starts_with("default.") || type.starts_with("plugins.");
  if (of_a_package && (!package_there || place->package_path.empty()))
    return missing_package_text(type);
  if (!package_there)
    return "Node type '" + type + "' has no code to run: no package " + place->package_path.generic_string() +
           " holds a module '" + place->stem + "' for it.";
  return "Node type '" + type + "' has no code to run: its package " + place->package_path.generic_string() +
         " has no module '" + place->stem + "' in its compiled folder.";
}

bool names_missing_package(const std::string& problem) { return problem.starts_with(MISSING_PACKAGE); }

std::optional<std::string> CodeCheck::problem_of(const NodeLogic& node) {
  // The first node of a type does the lookup and later ones reuse it, a nullopt answer included. A
  // package installed while this object lives is not noticed for types already asked about.
  const auto [at, added] = by_type_.try_emplace(node.node_type());
  if (added) at->second = code_problem(node);
  return at->second;
}

// A node built with its package is refused only while the code is still absent. One built without
// it stays refused even when the code is back, then with the hint to open the project again.
std::optional<std::string> CodeCheck::mark_refusal(const NodeLogic& node) {
  if (!misses_its_package(node)) return std::nullopt;
  const bool code_there = !problem_of(node);
  if (!is_built_without_its_package(node)) {
    if (code_there) return std::nullopt;
    return *node.error_message;
  }
  // The mark holds these words once the refusal was shown on the node.
  const std::string hint = " (its package is installed again: open the project again to build this node with it)";
  std::string mark = *node.error_message;
  // Removing the hint first keeps it from being added twice, and drops it if the package has gone
  // again.
  if (mark.ends_with(hint)) mark.resize(mark.size() - hint.size());
  return code_there ? mark + hint : mark;
}

bool is_entry_node(const NodeLogic& node) { return node.role() == NodeRole::begin; }

// With Begin nodes 4, 7 and 9 the message counts 3, node_id is 4 and other_node_ids holds 7 and 9.
std::optional<CompileProblem> several_entries(const TabNodes& tab) {
  std::vector<NodeId> entries;
  for (const auto& node : tab.nodes)
    if (is_entry_node(*node)) entries.push_back(node->id_in_grid);
  if (entries.size() < 2) return std::nullopt;
  CompileProblem problem;
  problem.message = "Tab '" + tab.name + "' has " + std::to_string(entries.size()) +
                    " Begin nodes; a program starts at one. Delete all but one of them.";
  problem.node_id = entries.front();
  for (const auto& node : tab.nodes)
    if (!problem.node && is_entry_node(*node)) problem.node = node;
  problem.other_node_ids.assign(entries.begin() + 1, entries.end());
  return problem;
}

bool needs_its_wire(const PortLogic& parameter) {
  return !parameter.get_connected_port() && parameter.is_shown() && !parameter.is_editable() &&
         !parameter.is_execution_parameter();
}

namespace {

// What `parameter` takes, as a refusal of `source` names it: its accepted
// types, and its structure where the two differ.
std::string taken_text(const PortLogic& parameter, const PortLogic& source) {
  std::string types;
  const ordered_json& accepted = parameter.authorized_var_types();
  // A list of "int" and "float" reads "int or float"; "all" replaces whatever was gathered before
  // it. An empty or missing list falls back to the port's own type.
  if (accepted.is_array())
    for (const auto& type : accepted) {
      if (!type.is_string()) continue;
      if (type == "all") {
        types = "any type";
        break;
      }
      types += (types.empty() ? "" : " or ") + type.get<std::string>();
    }
  if (types.empty()) types = parameter.type_str();
  if (parameter.data_structure_str() != source.data_structure_str()) types += " (" + parameter.data_structure_str() + ")";
  return types;
}

}  // namespace

namespace {

// Innermost scope on this thread, or null when none is open.
thread_local CarriedTypes* carried_types = nullptr;

// The type `source` hands `parameter` when it is not the one its port says
// and `parameter` does not take it; nullopt otherwise.
std::optional<std::string> refused_carried_type(const PortLogic& parameter, const PortLogic& source) {
  // Filled only when no scope is open, and then lives for this one call.
  std::optional<CarriedTypes> own;
  CarriedTypes& types = carried_types ? *carried_types : own.emplace();
  const std::string carried = types.of(source);
  // A type equal to the port's own was already judged by wire_still_fits, and a wildcard on either
  // side settles nothing. A source declared "wildcard" that carries "str" into a parameter taking
  // only "int" gets past all four tests and returns "str".
  if (carried == source.type_str() || carried == "wildcard" || parameter.type_str() == "wildcard" ||
      parameter.accepts_type(carried))
    return std::nullopt;
  return carried;
}

}  // namespace

// The former slot value is kept and restored on destruction, so scopes can nest but must close in
// reverse order.
CarriedTypesScope::CarriedTypesScope() : types_(std::make_unique<CarriedTypes>()), previous_(carried_types) {
  carried_types = types_.get();
}

CarriedTypesScope::~CarriedTypesScope() { carried_types = previous_; }

// Reports the first wire that does not fit; wires without a port at the far end are passed over.
std::optional<std::string> unfit_wire(const PortLogic& parameter) {
  for (const auto& wire : parameter.connections()) {
    auto source = wire->get_other_port(&parameter);
    if (!source) continue;
    std::string given;
    if (!PortLogic::wire_still_fits(*wire)) {
      given = source->kind_text();
    } else if (auto carried = refused_carried_type(parameter, *source)) {
      const std::string& structure = source->data_structure_str();
      given = *carried + (structure == "single" ? "" : " (" + structure + ")");
    } else {
      continue;
    }
    auto source_node = source->parent_node();
    return "The connection into '" + parameter.name() + "' does not fit: '" + source->name() + "' of '" +
           (source_node ? source_node->name : std::string("?")) + "' gives " + given + ", and '" +
           parameter.name() + "' takes " + taken_text(parameter, *source) +
           ". Connect an output that fits, or remove the connection.";
  }
  return std::nullopt;
}

namespace {

CompileProblem on_node(const std::shared_ptr<NodeLogic>& node, std::string message,
                       std::optional<std::string> port_name = std::nullopt) {
  return {std::move(message), node->id_in_grid, node->name, std::move(port_name), {}, node};
}

// Walks the nodes a compile lays out from one Begin node as the compile
// does: each node's data sources first, then along its execution wires.
struct Walk {
  std::vector<CompileProblem>& problems;
  std::set<const NodeLogic*> seen;
  std::set<const NodeLogic*> sources_open;  // nodes whose data sources are being walked

  void visit(const std::shared_ptr<NodeLogic>& node) {
    // Marked before anything is followed, so loops along execution wires end and a node is
    // reported on once.
    if (!seen.insert(node.get()).second) return;
    sources_open.insert(node.get());
    for (const auto& parameter : node->get_connected_parameters()) {
      // The script would hand the value over as it comes: the run would
      // fail on it, or worse, not.
      if (auto unfit = unfit_wire(*parameter)) problems.push_back(on_node(node, *unfit, parameter->name()));
      auto far = parameter->get_connected_port();
      auto source = far ? far->parent_node() : nullptr;
      if (!source) continue;
      // Must come before visit, which would return silently for a node already seen. If A reads B
      // and B reads A, visiting A opens A, then B, and B finds A still open: the cycle is reported
      // on B.
      if (sources_open.count(source.get()))
        problems.push_back(on_node(node, DATA_CYCLE_MESSAGE, parameter->name()));
      else
        visit(source);
    }
    // Closed before the execution wires are followed, so a later node may read this one: with
    // Begin, A, B in a row and B reading A, A is no longer open when B looks.
    sources_open.erase(node.get());
    for (const auto& parameter : node->get_all_parameters())
      if (needs_its_wire(*parameter)) problems.push_back(on_node(node, NOT_CONNECTED_MESSAGE, parameter->name()));
    for (const auto& port : node->get_all_exec_ports()) {
      auto far = port->get_connected_port();
      auto next = far ? far->parent_node() : nullptr;
      // The compile lays out no successor of id 0 or below.
      if (next && next->id_in_grid > 0) visit(next);
    }
  }
};

}  // namespace

// An empty result means none of the passes found a problem. Nodes that no Begin node reaches get
// the code check but not the wire checks.
std::vector<CompileProblem> problems_before_compile(const std::vector<TabNodes>& tabs) {
  std::vector<CompileProblem> problems;
  CodeCheck code;
  for (const auto& tab : tabs)
    for (const auto& node : tab.nodes) {
      // The mark on the node goes first and the code lookup is the alternative, so a node gets at
      // most one problem here. The node's name is left out where the text is about a missing
      // package.
      if (auto refusal = code.mark_refusal(*node))
        problems.push_back({*refusal, node->id_in_grid, std::nullopt, std::nullopt, {}, node});
      else if (auto problem = code.problem_of(*node))
        problems.push_back({*problem, node->id_in_grid,
                            names_missing_package(*problem) ? std::nullopt : std::optional(node->name),
                            std::nullopt, {}, node});
    }
  // One Begin node on any tab is enough, while having several is judged tab by tab.
  bool any_entry = false;
  for (const auto& tab : tabs) {
    for (const auto& node : tab.nodes) any_entry = any_entry || is_entry_node(*node);
    if (auto several = several_entries(tab)) problems.push_back(std::move(*several));
  }
  if (!any_entry) problems.push_back({NO_BEGIN_MESSAGE, std::nullopt, std::nullopt, std::nullopt, {}, nullptr});
  CarriedTypesScope carried;
  // One Walk serves all tabs, so a node reached from two Begin nodes is not reported twice.
  Walk walk{problems, {}, {}};
  for (const auto& tab : tabs)
    for (const auto& node : tab.nodes)
      if (is_entry_node(*node)) walk.visit(node);
  return problems;
}

}  // namespace quorvel
