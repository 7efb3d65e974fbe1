#include "core/port_group.h"

#include <algorithm>

#include "foundation/python_repr.h"

namespace quorvel {

bool PortGroup::holds(int port_id) const {
  return std::find(port_ids.begin(), port_ids.end(), port_id) != port_ids.end();
}

std::string port_group_label(const std::optional<std::string>& name) { return name ? *name : "None"; }

std::string PortGroup::debug_text() const {
  std::string ids;
  for (size_t i = 0; i < port_ids.size(); ++i) ids += (i ? ", " : "") + std::to_string(port_ids[i]);
  return "PortGroup(name=" + (name ? python_str_repr(*name) : std::string("None")) +
         ", port_side=" + python_str_repr(port_side) + ", collapsed=" + (collapsed ? "True" : "False") +
         ", port_ids=[" + ids + "])";
}

}  // namespace quorvel
