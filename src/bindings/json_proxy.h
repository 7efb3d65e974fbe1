#pragma once
// Live views of C++-owned ordered JSON for Python: `DefinitionDict` (a
// collections.abc.MutableMapping) and `DefinitionList` (MutableSequence).
// Reading or writing through them reads or writes the owner's document;
// dict(...), copy.copy(...) and copy.deepcopy(...) give plain copies.
// Objects and arrays inside come back as views again, scalars as plain
// Python values. A view keeps its owner alive.

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

namespace quorvel::bindings {

namespace py = pybind11;
using ordered_json = nlohmann::ordered_json;

struct JsonRef {
  std::shared_ptr<void> owner;               // keeps the document's owner alive
  std::function<ordered_json*()> root;       // the document (nullptr: gone)
  ordered_json::json_pointer path;           // where the viewed value sits

  // The viewed value; KeyError when the owner or the path is gone.
  ordered_json& resolve() const;
  JsonRef child(const std::string& key) const { return {owner, root, path / key}; }
  JsonRef child(std::size_t index) const { return {owner, root, path / index}; }
};

// A view for containers, the plain value for scalars. GIL held.
py::object json_view(const JsonRef& ref);
// `value` as JSON, views included (their current content). GIL held.
ordered_json json_from_python(py::handle value);

}  // namespace quorvel::bindings
