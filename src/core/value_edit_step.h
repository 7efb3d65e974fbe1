#pragma once
// A user's edit of a parameter's or a field's value, with what it sets off,
// as one undo step. Picking another "Data Type" on Create Channel re-types
// the channel's ranges and, through what its manager passes on, the value
// ports of the nodes it feeds; wires that no longer fit go. All of that is
// one step: undo puts back the value, the type, structure, accepted types
// and visibility of every port the edit changed, and the wires it removed;
// redo takes them again. So is every change of a value that shapes its
// node's ports (its manager re-types, reshapes or shows them as it changes),
// also one that leaves them as they were. Any other edit stays what a value
// edit is otherwise: no step.
//
// The roads a user's edit comes by call edit_port_value / edit_field_value:
// the node's own editors on the canvas, the test interface's set_param and
// interact_field, the graph interface's set_parameter and interact_field.
// Other value changes (a manager's own, a load, a build) do not.

#include <QUndoCommand>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/composite_undo_command.h"
#include "core/port_logic.h"
#include "core/undo_commands.h"
#include "foundation/node_id.h"

namespace pybind11 {
class object;
}

namespace quorvel {

using ordered_json = nlohmann::ordered_json;

class FieldLogic;
class NodeLogic;

// Runs `edit`, which sets the port's (or field's) value, as the user's edit.
// While it runs, and while the calls it puts off by 0 ms run after it, every
// port about to change is noted and every wire taken is one of the step's;
// exceptions pass on, after what happened was made a step.
void edit_port_value(PortLogic& port, const std::function<void()>& edit);
void edit_field_value(FieldLogic& field, const std::function<void()>& edit);

// The port model calls this before it re-types, reshapes, re-admits, shows
// or hides a port: the edit being recorded notes how the port stood.
void note_port_reshape(const PortLogic& port);

// While a user's edit is recorded where `node` stands: what its undo does,
// as its wire notices say it ("Undo (Ctrl+Z) puts 'Data Type' of 'Create
// Channel' back to 'float64' and brings back what was removed."). nullopt
// otherwise.
std::optional<std::string> recorded_edit_undo_text(const NodeLogic& node);

class ValueEditCommand : public WholeUndoCommand, public TabStep {
 public:
  // One port that the edit re-typed, reshaped, re-admitted, showed or hid.
  struct ChangedPort {
    NodeId node_id = 0;
    int port_id = 0;
    PortShape before;
    PortShape after;
  };
  // What the edit changed: the value as it was and as it is, and where.
  struct Edited {
    NodeId node_id = 0;
    std::string node_name;
    std::string name;                  // the parameter's or field's
    std::optional<int> port_id;        // a parameter; else a field
    std::shared_ptr<pybind11::object> old_port_value, new_port_value;
    ordered_json old_field_value, new_field_value;
  };

  // Made when the edit is over, which took effect already: the first redo
  // (the push) changes nothing. `effects` holds the commands the edit ran as
  // it went (wire breaks, their notices, ...).
  ValueEditCommand(GraphRef graph, Edited edited, std::vector<ChangedPort> ports,
                   std::unique_ptr<CompositeUndoCommand> effects);
  ~ValueEditCommand() override;
  const QObject* step_tab() const override { return graph_.object(); }
  const std::vector<ChangedPort>& changed_ports() const { return ports_; }

 protected:
  std::optional<std::string> apply(bool forward) override;

 private:
  void set_value(NodeLogic& node, bool forward);

  GraphRef graph_;
  Edited edited_;
  std::vector<ChangedPort> ports_;
  std::unique_ptr<CompositeUndoCommand> effects_;
};

}  // namespace quorvel
