#pragma once
// Which port's type follows which, as a node's type declares it, and the one
// walk that applies it.
//
// A manager class declares `type_follows`: {follower: source, or a list of
// sources, or None}. A name is a port of the node (its parameters looked at
// first, then its outputs); "*parameters" stands for every data parameter
// and "*outputs" for every data output. A follower mapped to None follows
// nothing: its type is its own (the wildcard of a handle). The manager's
// `followed_type(port, source)` names the type a follower takes when its
// source changed (the source's own type unless the manager overrides it; a
// manager that does computes its followers' types, and passes nothing
// through) and `retype_follower(port, type)` gives it.
//
// The walk: whenever a port's type changes (along a wire or on its own node),
// or a manager asks after a value its rule reads, each port of the node that
// follows it takes its type, and that change goes on along the port's wires
// and through the nodes there in turn, until nothing changes.

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel {

namespace py = pybind11;

class NodeLogic;
class NodeManager;
class PortLogic;

inline constexpr const char* EVERY_PARAMETER = "*parameters";
inline constexpr const char* EVERY_OUTPUT = "*outputs";

struct TypeFollowing {
  struct Selector {
    enum class Kind { name, every_parameter, every_output };
    Kind kind = Kind::name;
    std::string name;
  };
  struct Rule {
    Selector follower;
    std::vector<Selector> sources;  // empty: the follower's type is its own
  };
  std::vector<Rule> rules;
  // The manager computes its followers' types (followed_type overridden):
  // what reaches a source is not what leaves the follower.
  bool computes_types = false;
};

// The declaration of a manager's class, read once per class (GIL held);
// nullptr for a class that declares nothing. A declaration that is not of
// the form above is named on the console and counts as none.
std::shared_ptr<const TypeFollowing> type_following_of(py::handle manager);

// Ports of `node` a selector names (data ports only).
std::vector<std::shared_ptr<PortLogic>> selected_ports(const NodeLogic& node, const TypeFollowing::Selector& selector);
// The ports of `node` that follow `source`, each once, in rule order.
std::vector<std::shared_ptr<PortLogic>> followers_of(const NodeLogic& node, const TypeFollowing& following,
                                                     const PortLogic& source);
// The ports `follower` follows (none: it follows nothing declared, or its
// type is its own).
std::vector<std::shared_ptr<PortLogic>> sources_of(const NodeLogic& node, const TypeFollowing& following,
                                                   const PortLogic& follower);
// Whether a rule names `port` as a follower (one of its own included).
bool is_declared_follower(const NodeLogic& node, const TypeFollowing& following, const PortLogic& port);

// The walk's step on one node: each follower of `changed` takes the type
// `manager` names for it. GIL held.
void follow_declared_types(NodeManager& manager, const TypeFollowing* following, const std::shared_ptr<PortLogic>& changed);
// What a node hears when one of its ports was re-typed: its followers
// follow, then its manager's on_parameter_type_changed.
void tell_node_of_type_change(const std::shared_ptr<PortLogic>& port);

// The type a value carries out of a port: for a follower that passes its
// source's type through (a reroute's output, a loop's element), the type that
// reaches the source along its wire, read back through every such node;
// else the port's own. Reads the model only (no GIL); remembers what it
// read for as long as it lives (one compile or check).
class CarriedTypes {
 public:
  std::string of(const PortLogic& port);

 private:
  struct Found {
    std::string type;
    bool from_wire = false;
  };
  Found resolve(const PortLogic& port);
  std::unordered_map<const PortLogic*, Found> known_;
};

}  // namespace quorvel
