#pragma once
// What a node is to the editor and the compile: the Begin node a tab's
// program starts from, a variable's GET or SET node, or any other node. It is
// read from the node's type id and nothing else: a node's name is only what
// it shows, which a package or a translation changes and which a node of any
// other type may bear.
//
// The three are the nodes "begin", "get" and "set" of the shipped package
// "mandatory": "default.mandatory.begin" and so on, or the same without the
// package root, as an older record names them ("mandatory.variable.get" and
// "mandatory.variable.set" are the variable nodes' older ids). A type of
// another package root ("plugins.mandatory.get") is a plug-in's node.

#include <string_view>

namespace quorvel {

enum class NodeRole { ordinary, begin, get, set };

NodeRole node_role_of_type(std::string_view type);

inline bool is_variable_role(NodeRole role) { return role == NodeRole::get || role == NodeRole::set; }

// "begin", "get" or "set", as an entry of the execution order carries it
// (`node_role`); nullptr for an ordinary node.
const char* node_role_text(NodeRole role);

}  // namespace quorvel
