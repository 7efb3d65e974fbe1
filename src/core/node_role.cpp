#include "core/node_role.h"

namespace quorvel {

NodeRole node_role_of_type(std::string_view type) {
  constexpr std::string_view root = "default.";
  if (type.starts_with(root)) type.remove_prefix(root.size());
  if (type == "mandatory.begin") return NodeRole::begin;
  if (type == "mandatory.get" || type == "mandatory.variable.get") return NodeRole::get;
  if (type == "mandatory.set" || type == "mandatory.variable.set") return NodeRole::set;
  return NodeRole::ordinary;
}

const char* node_role_text(NodeRole role) {
  switch (role) {
    case NodeRole::begin: return "begin";
    case NodeRole::get: return "get";
    case NodeRole::set: return "set";
    case NodeRole::ordinary: break;
  }
  return nullptr;
}

}  // namespace quorvel
