#pragma once
// A node's non-connectable setting (text, number, check box, selection,
// button, multi-line text). It shares the node's port-id registry but holds
// no wires. The field owns its current value (the editor only mirrors it).
// This is the core the node needs at construction; value flow and the
// editor's side grow on it.

#include <pybind11/pybind11.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace quorvel {

namespace py = pybind11;
using ordered_json = nlohmann::ordered_json;

class NodeLogic;

class FieldLogic : public std::enable_shared_from_this<FieldLogic> {
 public:
  using Ptr = std::shared_ptr<FieldLogic>;

  // The field of element `index` of the node definition's "fields" list
  // (found again at the field's position in its category, like a port's).
  // Throws MissingKeyError for "name", "type", "display_name".
  static Ptr create(const std::shared_ptr<NodeLogic>& parent_node, size_t index);
  virtual ~FieldLogic() = default;

  int port_id = 0;
  std::shared_ptr<NodeLogic> parent_node() const { return parent_node_.lock(); }
  ordered_json& field_def();
  const ordered_json& field_def() const;
  // A field taken out of its node keeps a copy of its definition.
  void detach_definition();
  const std::string& name() const { return name_; }
  const std::string& var_type_str() const { return var_type_str_; }
  // The type object when "type" is one, else null.
  const ordered_json& type_config() const { return type_config_; }
  const ordered_json& default_value() const { return default_value_; }
  const std::string& display_name() const { return display_name_; }

  // The current value (starts at the default).
  const ordered_json& get_current_value() const { return value_; }
  void set_current_value(ordered_json value) { value_ = std::move(value); }

  bool is_alive() const { return alive_; }
  void mark_dead() { alive_ = false; }

 protected:
  FieldLogic() = default;

 private:
  std::weak_ptr<NodeLogic> parent_node_;
  size_t index_hint_ = 0;
  mutable std::unique_ptr<ordered_json> owned_def_;
  std::string name_;
  std::string var_type_str_;
  ordered_json type_config_;
  ordered_json default_value_;
  std::string display_name_;
  ordered_json value_;
  bool alive_ = true;
};

}  // namespace quorvel
