#pragma once
// A user's step with what it sets off, as one undo step: the edit of a
// parameter's or a field's value, or a wire made by a drag or by the
// automation interfaces. Picking another "Data Type" on Create Channel
// re-types the channel's ranges and, through what its manager passes on, the
// value ports of the nodes it feeds; a wire into a loop re-types its element
// and what the element feeds; wires that no longer fit go. All of that is one
// step: undo puts back the value, the type, structure, accepted types,
// visibility and value of every port the step changed, and the wires it
// removed or made; redo takes them again, the values the re-typed ports took
// included. A value edit is a step when it changed a port's form, removed a
// wire, or is of a value that shapes its node's ports (its manager re-types,
// reshapes or shows them as it changes), also one that leaves them as they
// were; any other value edit stays what a value edit is otherwise: no step.
//
// The roads a user's value edit comes by call edit_port_value /
// edit_field_value: the node's own editors on the canvas, the test
// interface's set_param and interact_field, the graph interface's
// set_parameter and interact_field. Other value changes (a manager's own, a
// load, a build) do not. The roads of a wire call record_wire_step.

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
class NodeGraphHost;
class NodeLogic;

// Runs `make`, which makes a wire and breaks what must give way to it by
// commands that join the open collection, as the user's step `text` on the
// graph's undo stack: one step with every port the wire re-typed and every
// wire it took. Headless, inside another step being recorded or while a
// step is replayed, `make` runs as it would without. Exceptions pass on,
// after what happened was made a step.
void record_wire_step(NodeGraphHost* host, const QString& text, const std::function<void()>& make);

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

// A recorded step: the ports it changed, as they stood before and after, and
// the commands it ran as it went (wires made and broken, their notices, ...).
class RecordedStep : public WholeUndoCommand, public TabStep {
 public:
  // One port that the step re-typed, reshaped, re-admitted, showed or hid.
  struct ChangedPort {
    NodeId node_id = 0;
    int port_id = 0;
    PortShape before;
    PortShape after;
  };
  // The port entries of the definition of a node whose ports changed, as
  // they stood (the node writes all of them back at each change).
  struct ChangedNode {
    NodeId node_id = 0;
    ordered_json before_parameters, before_outputs;
    ordered_json after_parameters, after_outputs;
  };
  struct Changes {
    std::vector<ChangedPort> ports;
    std::vector<ChangedNode> nodes;
  };

  // Made when the step is over, which took effect already: the first redo
  // (the push) changes nothing.
  RecordedStep(GraphRef graph, Changes changes, std::unique_ptr<CompositeUndoCommand> effects);
  ~RecordedStep() override;
  const QObject* step_tab() const override { return graph_.object(); }
  const std::vector<ChangedPort>& changed_ports() const { return changes_.ports; }

 protected:
  std::optional<std::string> apply(bool forward) override;
  // What the step changed besides its ports and wires (a value): why it
  // cannot be put back or forward (nullopt: it can), and putting it so.
  virtual std::optional<std::string> edited_refusal() const { return std::nullopt; }
  virtual void set_edited(bool forward) {}

  GraphRef graph_;

 private:
  Changes changes_;
  std::unique_ptr<CompositeUndoCommand> effects_;
};

class ValueEditCommand : public RecordedStep {
 public:
  // What the edit changed: the value as it was and as it is, and where.
  struct Edited {
    NodeId node_id = 0;
    std::string node_name;
    std::string name;                  // the parameter's or field's
    std::optional<int> port_id;        // a parameter; else a field
    std::shared_ptr<pybind11::object> old_port_value, new_port_value;
    ordered_json old_field_value, new_field_value;
  };

  ValueEditCommand(GraphRef graph, Edited edited, Changes changes, std::unique_ptr<CompositeUndoCommand> effects);
  ~ValueEditCommand() override;

 protected:
  std::optional<std::string> edited_refusal() const override;
  void set_edited(bool forward) override;

 private:
  Edited edited_;
};

}  // namespace quorvel
