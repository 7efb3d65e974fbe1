#pragma once
// Undo commands for a node's dynamic ports: a parameter that a behaviour
// object asks for, and a port taken off through "Remove Port". Both name the
// node by id on its tab; the removed port comes back at its place with its
// definition and its wires.

#include <QUndoCommand>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/undo_commands.h"
#include "foundation/node_id.h"

namespace quorvel {

using ordered_json = nlohmann::ordered_json;

class AddParameterCommand : public QUndoCommand, public TabStep {
 public:
  AddParameterCommand(const std::shared_ptr<NodeLogic>& node, ordered_json param_def,
                      std::optional<long long> insert_position = std::nullopt, const QString& description = {},
                      bool auto_collect = true);
  void redo() override;
  void undo() override;
  const QObject* step_tab() const override { return graph_.object(); }
  // The port the last redo made (null before it and after an undo).
  std::shared_ptr<PortLogic> created_port() const;
  bool should_execute_immediately() const { return !added_to_context_; }

 private:
  GraphRef graph_;
  NodeId node_id_;
  ordered_json param_def_;
  std::optional<long long> insert_position_;
  std::optional<int> created_port_id_;
  std::weak_ptr<PortLogic> created_port_;
  bool added_to_context_ = false;
};

class RemovePortCommand : public QUndoCommand, public TabStep {
 public:
  RemovePortCommand(const std::shared_ptr<NodeLogic>& node, int port_id, const QString& description = {},
                    bool auto_collect = true);
  void redo() override;
  void undo() override;
  const QObject* step_tab() const override { return graph_.object(); }
  int port_id() const { return port_id_; }
  bool should_execute_immediately() const { return !added_to_context_; }

 private:
  struct FarEnd {
    NodeId node_id;
    int port_id;
    bool is_start;  // the removed port was the wire's start
    std::vector<QPointF> points;
  };
  GraphRef graph_;
  NodeId node_id_;
  int port_id_;
  ordered_json port_def_ = ordered_json::object();
  std::string category_;  // "parameters", "outputs" or "" (nothing to restore)
  long long insert_index_ = 0;
  std::vector<FarEnd> wires_;
  bool removed_ = false;
  bool added_to_context_ = false;
};

}  // namespace quorvel
