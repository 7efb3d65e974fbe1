#pragma once
// The rules a compile checks before it generates code, shared by the compile
// and by a check that compiles nothing (the graph interface's validation), so
// the two always agree and say it in the same words: a node marked as
// missing its package, a node whose package or code is gone from the disk
// (whoever removed it, whenever), no Begin node in any tab, a tab with several, and, on
// each node the compile lays out from a Begin node, a required input without
// its wire, a wire into it that does not fit its ports (a port re-typed
// under it) and data wires that form a cycle.
//
// Reads the model, and the package folders on disk (no node's mark or
// compile state changes), and needs no GIL. What node packages check in
// their own compile code is not known here.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/node_id.h"

namespace quorvel {

class CarriedTypes;
class NodeLogic;
class PortLogic;

inline constexpr const char* MISSING_PACKAGE = "Missing package definition";
inline constexpr const char* NO_BEGIN_MESSAGE =
    "Nothing was compiled: no tab has a Begin node, the node a program starts from.";
inline constexpr const char* NOT_CONNECTED_MESSAGE =
    "Parameter is not connected and has no default value. Please set one or connect to another node.";
inline constexpr const char* DATA_CYCLE_MESSAGE = "Data connections form a cycle through this node.";

// One tab as the checks see it: its name and its nodes in canvas order.
struct TabNodes {
  std::string name;
  std::vector<std::shared_ptr<NodeLogic>> nodes;
};

// A broken rule: its message, the node it is shown on (with the names that
// shape the user's line) and further nodes it is shown on.
struct CompileProblem {
  std::string message;
  std::optional<NodeId> node_id;
  std::optional<std::string> node_name;
  std::optional<std::string> port_name;
  std::vector<NodeId> other_node_ids;
  std::shared_ptr<const NodeLogic> node;  // the node of node_id
};

// The node carries the mark of a node whose package is gone.
bool misses_its_package(const NodeLogic& node);
// The node was loaded while its package was gone: it holds the record as
// the file had it, and no code of its package.
bool is_built_without_its_package(const NodeLogic& node);

// Why the node cannot run as the package folders stand now (read at each
// call): no package root holds its package ("Missing package definition:
// <package>", the text of the mark), or its package holds no run-time
// module for its type. None when its code is there.
std::optional<std::string> code_problem(const NodeLogic& node);
std::optional<std::string> code_problem_of_type(const std::string& node_type);
// The problem is that of a missing package: shown as the mark is, without
// the node's name in front.
bool names_missing_package(const std::string& problem);
// code_problem asked once per node type, for one compile.
class CodeCheck {
 public:
  std::optional<std::string> problem_of(const NodeLogic& node);
  // Why a node marked as missing its package is refused (the mark's text,
  // and for a node loaded while its package was gone whose package is back,
  // how to build it with it); none when its mark no longer holds: the
  // editor gave it while the node was there, and its package is back on
  // the disk.
  std::optional<std::string> mark_refusal(const NodeLogic& node);

 private:
  std::unordered_map<std::string, std::optional<std::string>> by_type_;
};
// A Begin node, by its type (NodeRole).
bool is_entry_node(const NodeLogic& node);
// A tab holding more than one Begin node: shown on the first, naming the
// others.
std::optional<CompileProblem> several_entries(const TabNodes& tab);
// A shown parameter that takes no value of its own and has no wire.
bool needs_its_wire(const PortLogic& parameter);
// Why a wire into `parameter` does not fit ("The connection into 'Value'
// does not fit: ..."): its ports by the connection rules, or `parameter` and
// the type the value carries to it through pass-through nodes (a reroute
// whose output the type never reached); nullopt when each fits.
std::optional<std::string> unfit_wire(const PortLogic& parameter);

// Holds what unfit_wire reads of the types wires carry for as long as it
// lives on this thread (one compile, one check), so a long chain is read
// back once.
class CarriedTypesScope {
 public:
  CarriedTypesScope();
  ~CarriedTypesScope();
  CarriedTypesScope(const CarriedTypesScope&) = delete;
  CarriedTypesScope& operator=(const CarriedTypesScope&) = delete;

 private:
  std::unique_ptr<CarriedTypes> types_;
  CarriedTypes* previous_;
};

// Every rule above, broken, across the tabs: the refusals first (missing
// packages and code, then no Begin node or a tab with several), then each node's
// problems in the order a compile reaches the nodes.
std::vector<CompileProblem> problems_before_compile(const std::vector<TabNodes>& tabs);

}  // namespace quorvel
