#pragma once
// A named, collapsible group of a node's ports on one side ("parameters" or
// "outputs"). The node keeps its groups in creation order and holds the
// members by port id; renumbering a node re-keys the ids so membership stays
// with the ports. The record is shared (Python sees the node's own record).

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// What a group's item offers its model; every call is a redraw. The model
// has already written the new state when these are called.
class PortGroupView {
 public:
  virtual ~PortGroupView() = default;
  virtual void set_collapsed(bool collapsed) {}
  // The group is gone; the item takes itself off the node item.
  virtual void dissolve() {}
};

struct PortGroup {
  std::optional<std::string> name;  // none for a restored entry without "name"
  std::string port_side;            // "parameters" or "outputs" (any text kept)
  bool collapsed = true;
  std::vector<int> port_ids;        // members, in joining order
  PortGroupView* group_ui = nullptr;  // not owned

  bool operator==(const PortGroup& other) const = default;
  bool holds(int port_id) const;
  // PortGroup(name='A', port_side='parameters', collapsed=True, port_ids=[3, 4])
  std::string debug_text() const;
};

// "Port group '<name>' already exists" / "... does not exist"; a missing name
// reads "None", as it prints.
std::string port_group_label(const std::optional<std::string>& name);

}  // namespace quorvel
