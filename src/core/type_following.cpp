/*
 * Reads a manager class's `type_follows` declaration into rules of followers and sources, re-types
 * followers when a port changes, and works out which type reaches a port through wires and those
 * rules. The parsed rules are cached per Python class and shared by later lookups. A change enters
 * at tell_node_of_type_change, which re-types the declared followers before calling the manager's
 * own hook. CarriedTypes goes the other way: from a port back through its wire or its declared
 * sources, re-typing nothing.
 */
#include "core/type_following.h"

#include <algorithm>
#include <unordered_set>

#include "core/node_logic.h"
#include "core/node_manager.h"
#include "core/port_logic.h"
#include "core/variable_types/python_values.h"

namespace quorvel {

namespace {

using Selector = TypeFollowing::Selector;

// Nullopt for anything but a Python string. The two reserved names select a whole group of ports;
// any other string is taken as a port name, without a check that such a port exists.
std::optional<Selector> selector_of(py::handle item) {
  if (!py::isinstance<py::str>(item)) return std::nullopt;
  Selector selector;
  selector.name = py::str(item).cast<std::string>();
  if (selector.name == EVERY_PARAMETER) selector.kind = Selector::Kind::every_parameter;
  if (selector.name == EVERY_OUTPUT) selector.kind = Selector::Kind::every_output;
  return selector;
}

std::string class_name(py::handle cls) { return py::str(py::getattr(cls, "__qualname__", py::str("?"))).cast<std::string>(); }

// Why the declaration cannot be read; nullopt when `following` holds it.
std::optional<std::string> parse(py::handle declared, TypeFollowing& following) {
  // Returns the tail of a sentence that type_following_of completes with the class name. On
  // failure `following` may already hold the rules read so far, so the caller must drop it.
  if (!py::isinstance(declared, py::module_::import("collections.abc").attr("Mapping")))
    return "is not a mapping of port names";
  for (py::handle key : declared) {
    auto follower = selector_of(key);
    if (!follower) return "names a follower that is not a port name: " + py::repr(key).cast<std::string>();
    TypeFollowing::Rule rule;
    rule.follower = *follower;
    py::object value = declared[key];
    // One string is a rule with one source, and a list or tuple keeps its order, which later
    // decides which source wins. None falls through every branch: the rule is stored without
    // sources, so the port counts as a declared follower yet nothing re-types it. An empty list is
    // refused instead.
    if (py::isinstance<py::str>(value)) {
      rule.sources.push_back(*selector_of(value));
    } else if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
      for (py::handle item : value) {
        auto source = selector_of(item);
        if (!source) return "gives '" + follower->name + "' a source that is not a port name";
        rule.sources.push_back(*source);
      }
      if (rule.sources.empty()) return "gives '" + follower->name + "' an empty list of sources";
    } else if (!value.is_none()) {
      return "gives '" + follower->name + "' neither a port name, a list of them nor None";
    }
    following.rules.push_back(std::move(rule));
  }
  return std::nullopt;
}

bool selects(const Selector& selector, const PortLogic& port) {
  switch (selector.kind) {
    case Selector::Kind::name: return port.name() == selector.name;
    // Execution ports stay out of both groups, so a rule for a whole group does not give them a
    // data type.
    case Selector::Kind::every_parameter: return port.port_type() == "parameters" && !port.is_execution_parameter();
    case Selector::Kind::every_output: return port.port_type() == "outputs" && !port.is_execution_output();
  }
  return false;
}

// Ignores null, so a failed lookup by name can be passed straight in, and keeps the order of first
// insertion when several rules select the same port.
void add_once(std::vector<std::shared_ptr<PortLogic>>& ports, const std::shared_ptr<PortLogic>& port) {
  if (port && std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
}

// A manager's rule that reaches back to itself through its ports without
// end (each step re-typing another) is cut here.
constexpr int MAX_NESTED_FOLLOWING = 64;
// Counts the follow_declared_types calls open on this thread, whatever node they belong to.
thread_local int nested_following = 0;

}  // namespace

std::shared_ptr<const TypeFollowing> type_following_of(py::handle manager) {
  if (!manager || manager.is_none()) return nullptr;
  // Classes are kept alive by the cache, so an address is never another's.
  // Never destroyed: its objects must not be let go after the interpreter.
  static auto& by_class =
      *new std::unordered_map<PyObject*, std::pair<py::object, std::shared_ptr<const TypeFollowing>>>();
  // The class is the key, so all managers of one class share one result, and a `type_follows`
  // changed after the first lookup is not read again.
  py::object cls = py::reinterpret_borrow<py::object>(py::type::handle_of(manager));
  if (auto it = by_class.find(cls.ptr()); it != by_class.end()) return it->second.second;
  std::shared_ptr<const TypeFollowing> result;
  py::object declared = py::getattr(cls, "type_follows", py::none());
  if (!declared.is_none()) {
    auto following = std::make_shared<TypeFollowing>();
    if (auto why = parse(declared, *following)) {
      variable_types::print_diagnostic_line("[Types] " + class_name(cls) + ".type_follows " + *why +
                                            "; its ports follow nothing declared.");
    } else {
      py::object base = py::reinterpret_borrow<py::object>(py::type::of<NodeManager>());
      // True when the class or one of its bases below NodeManager overrides `followed_type`. The
      // rules alone then don't tell which type a follower gets, and CarriedTypes takes the port's
      // own type.
      following->computes_types = !py::getattr(cls, "followed_type").is(py::getattr(base, "followed_type"));
      result = std::move(following);
    }
  }
  // A null result is cached too, so a class with a faulty declaration is reported once rather than
  // at every lookup.
  by_class.emplace(cls.ptr(), std::make_pair(cls, result));
  return result;
}

// A name gives at most one port, and parameters go before outputs: if a parameter and an output
// are both called "value", "value" selects the parameter. A name no port has gives an empty list.
std::vector<std::shared_ptr<PortLogic>> selected_ports(const NodeLogic& node, const Selector& selector) {
  std::vector<std::shared_ptr<PortLogic>> found;
  if (selector.kind == Selector::Kind::name) {
    add_once(found, node.get_parameter_by_name(selector.name));
    if (found.empty()) add_once(found, node.get_output_by_name(selector.name));
    return found;
  }
  for (const auto* list : {&node.ports().parameters, &node.ports().outputs})
    for (const auto& port : *list)
      if (selects(selector, *port)) found.push_back(port);
  return found;
}

namespace {

// The port a name selects: the one selected_ports gives first.
bool names_port(const NodeLogic& node, const Selector& selector, const PortLogic& port) {
  // Comparing names alone would also match an output that shares its name with a parameter; going
  // through selected_ports keeps both directions in agreement.
  if (selector.kind != Selector::Kind::name) return selects(selector, port);
  auto chosen = selected_ports(node, selector);
  return !chosen.empty() && chosen.front().get() == &port;
}

}  // namespace

// The source itself is left out, so a rule that makes every parameter follow every parameter
// doesn't make a port follow itself.
std::vector<std::shared_ptr<PortLogic>> followers_of(const NodeLogic& node, const TypeFollowing& following,
                                                     const PortLogic& source) {
  std::vector<std::shared_ptr<PortLogic>> found;
  for (const auto& rule : following.rules) {
    const bool reached = std::any_of(rule.sources.begin(), rule.sources.end(),
                                     [&](const Selector& s) { return names_port(node, s, source); });
    if (!reached) continue;
    for (const auto& port : selected_ports(node, rule.follower))
      if (port.get() != &source) add_once(found, port);
  }
  return found;
}

// The order is that of the rules, then of the sources within a rule. CarriedTypes::resolve depends
// on it, since the first suitable source gives the type.
std::vector<std::shared_ptr<PortLogic>> sources_of(const NodeLogic& node, const TypeFollowing& following,
                                                   const PortLogic& follower) {
  std::vector<std::shared_ptr<PortLogic>> found;
  for (const auto& rule : following.rules) {
    if (!names_port(node, rule.follower, follower)) continue;
    for (const auto& source : rule.sources)
      for (const auto& port : selected_ports(node, source))
        if (port.get() != &follower) add_once(found, port);
  }
  return found;
}

bool is_declared_follower(const NodeLogic& node, const TypeFollowing& following, const PortLogic& port) {
  return std::any_of(following.rules.begin(), following.rules.end(),
                     [&](const TypeFollowing::Rule& rule) { return names_port(node, rule.follower, port); });
}

void follow_declared_types(NodeManager& manager, const TypeFollowing* following, const std::shared_ptr<PortLogic>& changed) {
  if (!following || !changed) return;
  auto node = changed->parent_node();
  if (!node) return;
  // With 64 calls already open the next one stops here; the ports re-typed so far keep their new
  // types.
  if (nested_following >= MAX_NESTED_FOLLOWING) {
    variable_types::print_diagnostic_line("[Types] The ports of '" + node->name +
                                          "' follow one another without end; '" + changed->name() +
                                          "' is followed no further.");
    return;
  }
  // Counted down in a destructor, so the depth is also right again when a Python hook throws.
  struct Nested {
    Nested() { ++nested_following; }
    ~Nested() { --nested_following; }
  } nested;
  for (const auto& follower : followers_of(*node, *following, *changed)) {
    // Re-typing an earlier follower can take a later one off the node; the list still holds the
    // object, so it has to be asked.
    if (!follower->is_alive()) continue;
    py::object named = manager.followed_type(follower, changed);
    if (named.is_none()) continue;
    if (!py::isinstance<py::str>(named)) {
      variable_types::print_diagnostic_line("[Types] The manager of '" + node->name + "' names no type for '" +
                                            follower->name() + "' (" + py::repr(named).cast<std::string>() +
                                            "); it keeps its own.");
      continue;
    }
    const std::string type = named.cast<std::string>();
    // Skipping an equal type is what ends an ordinary loop: if A turns int and B follows, a step
    // back to A finds int already there and goes no further.
    if (follower->type_str() != type) manager.retype_follower(follower, type);
  }
}

void tell_node_of_type_change(const std::shared_ptr<PortLogic>& port) {
  auto node = port ? port->parent_node() : nullptr;
  if (!node || !node->manager()) return;
  // The hooks may drop the node's manager; the node keeps it meanwhile.
  py::object keep = node->node_manager();
  follow_declared_types(*node->manager(), node->type_following().get(), port);
  // Runs after the followers, so the hook sees them re-typed, and asks for the manager again
  // because those steps may have dropped it.
  if (node->manager()) node->manager()->on_parameter_type_changed(port);
}

// ---- what a wire carries ------------------------------------------------------------------

std::string CarriedTypes::of(const PortLogic& port) { return resolve(port).type; }

// Depth-first walk in which `value` carries the last answer from a finished port to the frame
// waiting for it. Example: a node's output follows its parameter, which is wired to an int output.
// The far output gives int, the parameter passes it on marked from_wire, and the first output
// takes it. Results stay in known_, and nothing here removes them, so a type changed afterwards
// isn't seen.
CarriedTypes::Found CarriedTypes::resolve(const PortLogic& start) {
  // Explicit stack: a chain of thousands of reroutes reads back as deep.
  struct Frame {
    // Kept alive by the `sources` of the frame below, or by the caller for the starting port.
    const PortLogic* port;
    std::vector<std::shared_ptr<PortLogic>> sources;
    size_t next = 0;
    bool along_wire = false;  // the one source is the wire's other end
    std::optional<Found> first;  // what the first source gave
  };
  std::vector<Frame> stack;
  // The ports that have a frame on the stack; visit and finish must change both together.
  std::unordered_set<const PortLogic*> open;
  Found value;
  bool child_done = false;
  auto visit = [&](const PortLogic& port) {
    child_done = true;
    if (auto it = known_.find(&port); it != known_.end()) {
      value = it->second;
      return;
    }
    // A cycle of wires and followers gives what its ports say.
    if (open.count(&port)) {
      // Not stored in known_: the port's own frame is still running and stores the answer when it
      // finishes.
      value = {port.type_str(), false};
      return;
    }
    Frame frame{&port, {}, 0, false, std::nullopt};
    // A wire on a parameter goes before any rule; the declared sources are consulted just for
    // ports without one.
    if (port.port_type() == "parameters") {
      if (auto far = port.get_connected_port()) {
        frame.along_wire = true;
        frame.sources.push_back(far);
      }
    }
    if (!frame.along_wire) {
      auto node = port.parent_node();
      auto following = node ? node->type_following() : nullptr;
      if (following && !following->computes_types) frame.sources = sources_of(*node, *following, port);
    }
    if (frame.sources.empty()) {
      value = {port.type_str(), false};
      known_[&port] = value;
      return;
    }
    open.insert(&port);
    stack.push_back(std::move(frame));
    child_done = false;
  };
  auto finish = [&](Found found) {
    const PortLogic* port = stack.back().port;
    known_[port] = found;
    open.erase(port);
    stack.pop_back();
    value = std::move(found);
    child_done = true;
  };
  visit(start);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (child_done) {
      if (frame.along_wire) {
        Found along = value;
        along.from_wire = true;
        finish(std::move(along));
        continue;
      }
      // The first source a wire reaches gives the type.
      if (value.from_wire) {
        finish(value);
        continue;
      }
      // Kept as the fallback while later sources are tried. With x unwired as int and y wired to
      // str, the answer is str; with both unwired it is int.
      if (!frame.first) frame.first = value;
    }
    if (frame.next < frame.sources.size()) {
      // Copied out first, because visit may push onto the stack and leave `frame` dangling.
      const auto source = frame.sources[frame.next++];
      visit(*source);
      continue;
    }
    // No wire reaches a source: what the first one holds passes.
    finish(frame.first ? *frame.first : Found{frame.port->type_str(), false});
  }
  return value;
}

}  // namespace quorvel
