// The Python side of the definition views: the two classes derive from the
// abstract collections, so every mixin method (get, items, pop, update,
// setdefault, index, count, ...) works on the live document.

#include <pybind11/eval.h>
#include <pybind11/stl.h>

#include "bindings/binding_registry.h"
#include "bindings/json_proxy.h"
#include "foundation/py_json.h"

namespace quorvel::bindings {
namespace {

// Gives Python dict-like and list-like objects that edit JSON held by C++. An operation on a view
// goes from the Python class to its _ref, a JsonRef, which finds the value in the owner's document
// anew and reads or changes it; nested containers come back through json_view as further views.
// This function holds the two Python classes and returns them by reference, so the json_views area
// can fill them in. Until that has run they are empty, and json_view cannot wrap a container.
py::object& view_class(bool is_list) {
  // Never destroyed: the interpreter may be gone at process exit.
  static py::object* dict_class = new py::object();
  static py::object* list_class = new py::object();
  return is_list ? *list_class : *dict_class;
}

// _PlainCopies stands first among the bases so that its __eq__ wins over the one from the abstract
// collections. Hashing is off because the content can change. _plain strips views before a write,
// including those nested in dicts, lists and tuples, and turns tuples into lists. Slice writes
// edit a plain copy and store it whole: on [1, 2, 3, 4], view[1:3] = [9] replaces the list with
// [1, 9, 4]. A slice read gives a plain list whose container items are still views.
const char* kViewClasses = R"PY(
from collections.abc import MutableMapping, MutableSequence


def _plain(value):
    if isinstance(value, (DefinitionDict, DefinitionList)):
        return value._ref.to_plain()
    if isinstance(value, dict):
        return {key: _plain(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [_plain(item) for item in value]
    return value


class _PlainCopies:
    """Comparison, copies and pickling give the plain value of the view."""
    __slots__ = ()
    __hash__ = None

    def __eq__(self, other):
        if isinstance(other, (type(self), self._plain_type)):
            return self._ref.to_plain() == _plain(other)
        return NotImplemented

    def copy(self):
        return self._ref.to_plain()

    def __copy__(self):
        return self._ref.to_plain()

    def __deepcopy__(self, memo):
        return self._ref.to_plain()

    def __reduce__(self):
        return (self._plain_type, (self._ref.to_plain(),))

    def __repr__(self):
        return repr(self._ref.to_plain())


class DefinitionDict(_PlainCopies, MutableMapping):
    """A live view of a JSON object owned by the node model."""
    __slots__ = ('_ref',)
    _plain_type = dict

    def __init__(self, ref):
        self._ref = ref

    def __getitem__(self, key):
        return self._ref.get(key)

    def __setitem__(self, key, value):
        self._ref.set(key, _plain(value))

    def __delitem__(self, key):
        self._ref.delete(key)

    def __iter__(self):
        return iter(self._ref.keys())

    def __len__(self):
        return self._ref.length()

    def __contains__(self, key):
        return isinstance(key, str) and self._ref.contains(key)


class DefinitionList(_PlainCopies, MutableSequence):
    """A live view of a JSON array owned by the node model."""
    __slots__ = ('_ref',)
    _plain_type = list

    def __init__(self, ref):
        self._ref = ref

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self[i] for i in range(*index.indices(len(self)))]
        return self._ref.get_at(index)

    def __setitem__(self, index, value):
        if isinstance(index, slice):
            items = self._ref.to_plain()
            items[index] = _plain(list(value))
            self._ref.replace(items)
            return
        self._ref.set_at(index, _plain(value))

    def __delitem__(self, index):
        if isinstance(index, slice):
            items = self._ref.to_plain()
            del items[index]
            self._ref.replace(items)
            return
        self._ref.delete_at(index)

    def __len__(self):
        return self._ref.length()

    def insert(self, index, value):
        self._ref.insert(index, _plain(value))
)PY";

// Turns a Python index into a position: with three items, -1 gives 2, while 3 and -4 raise
// IndexError. Iteration depends on that exception, since the Sequence mixin reads items 0, 1, 2
// and so on until it is raised.
size_t list_index(const ordered_json& list, long long index, bool for_insert = false) {
  const long long size = static_cast<long long>(list.size());
  if (for_insert) {
    // Inserting clamps as list.insert does: with three items, -1 gives 2, -9 gives 0 and 10 gives
    // 3, the end position, which appends.
    if (index < 0) index = std::max(0LL, index + size);
    return static_cast<size_t>(std::min(index, size));
  }
  if (index < 0) index += size;
  if (index < 0 || index >= size) throw py::index_error("list index out of range");
  return static_cast<size_t>(index);
}

// A view outlives changes to its document, so its path may now lead to another type; this turns
// that case into a TypeError before any array operation runs.
ordered_json& checked_list(const JsonRef& ref) {
  ordered_json& value = ref.resolve();
  if (!value.is_array()) throw py::type_error("the viewed value is no longer a list");
  return value;
}

// The check also matters for null, which the JSON library's operator[] with a key would silently
// turn into an object.
ordered_json& checked_object(const JsonRef& ref) {
  ordered_json& value = ref.resolve();
  if (!value.is_object()) throw py::type_error("the viewed value is no longer a mapping");
  return value;
}

}  // namespace

// No pointer to the value is kept, because edits can move it in memory. A view therefore follows
// its place, not its item: after item 0 is deleted, a view at /2 shows what used to be at /3. Use
// the returned reference before anything else changes the document.
ordered_json& JsonRef::resolve() const {
  ordered_json* document = root ? root() : nullptr;
  if (!document) throw py::key_error("the definition's owner is gone");
  if (path.empty()) return *document;
  // Tested first because the non-const operator[] would create the missing entries instead of
  // failing.
  if (!document->contains(path)) throw py::key_error("the viewed entry is gone: " + path.to_string());
  return (*document)[path];
}

py::object json_view(const JsonRef& ref) {
  const ordered_json& value = ref.resolve();
  if (value.is_object() || value.is_array()) {
    py::object cls = view_class(value.is_array());
    if (!cls) throw std::runtime_error("definition views are not initialised");
    return cls(py::cast(ref));
  }
  return to_python(value);
}

ordered_json json_from_python(py::handle value) {
  // The attribute name alone is not enough, as unrelated objects may have a _ref too. The result
  // is a copy, so storing it does not link two documents.
  if (py::hasattr(value, "_ref") && py::isinstance<JsonRef>(value.attr("_ref")))
    return value.attr("_ref").cast<JsonRef&>().resolve();
  return from_python(value);
}

QUORVEL_BINDING(json_views, 25) {
  py::module_ m = module_for("Quorvel.core.definition_views");
  py::class_<JsonRef>(m, "_JsonRef")
      .def("get",
           [](const JsonRef& ref, const std::string& key) {
             const ordered_json& object = checked_object(ref);
             // Raising KeyError with the plain key is what the mapping mixins rely on: get and pop
             // catch it to return their default.
             if (!object.contains(key)) throw py::key_error(key);
             return json_view(ref.child(key));
           })
      .def("set",
           [](const JsonRef& ref, const std::string& key, py::handle value) {
             // Converted before the object is looked up, since conversion can run Python code that
             // changes the document and would invalidate a reference taken earlier. An existing
             // key keeps its position; a new one goes last.
             ordered_json converted = json_from_python(value);
             checked_object(ref)[key] = std::move(converted);
           })
      .def("delete",
           [](const JsonRef& ref, const std::string& key) {
             ordered_json& object = checked_object(ref);
             if (!object.contains(key)) throw py::key_error(key);
             object.erase(key);
           })
      .def("contains", [](const JsonRef& ref, const std::string& key) { return checked_object(ref).contains(key); })
      .def("keys",
           [](const JsonRef& ref) {
             // The names are copied, so a Python loop over the view can add or delete keys without
             // disturbing the iteration.
             std::vector<std::string> keys;
             for (const auto& item : checked_object(ref).items()) keys.push_back(item.key());
             return keys;
           })
      .def("length", [](const JsonRef& ref) { return ref.resolve().size(); })
      .def("get_at",
           [](const JsonRef& ref, long long index) {
             // The child path gets the resolved position, never a negative one: view[-1] of three
             // items stays at /2 even after an append.
             const size_t at = list_index(checked_list(ref), index);
             return json_view(ref.child(at));
           })
      .def("set_at",
           [](const JsonRef& ref, long long index, py::handle value) {
             ordered_json converted = json_from_python(value);
             ordered_json& list = checked_list(ref);
             list[list_index(list, index)] = std::move(converted);
           })
      .def("delete_at",
           [](const JsonRef& ref, long long index) {
             ordered_json& list = checked_list(ref);
             list.erase(list.begin() + static_cast<long>(list_index(list, index)));
           })
      .def("insert",
           [](const JsonRef& ref, long long index, py::handle value) {
             ordered_json converted = json_from_python(value);
             ordered_json& list = checked_list(ref);
             list.insert(list.begin() + static_cast<long>(list_index(list, index, true)), std::move(converted));
           })
      .def("replace",
           [](const JsonRef& ref, py::handle value) {
             ordered_json converted = json_from_python(value);
             // Overwrites the value in its slot, so this view's path stays good and views further
             // inside read the new content.
             ref.resolve() = std::move(converted);
           })
      .def("to_plain", [](const JsonRef& ref) { return to_python(ref.resolve()); });
  // These are the globals of the executed classes; _plain finds DefinitionDict and DefinitionList
  // here when called, after both exist.
  py::dict scope;
  // Python takes each class's __module__ from this name.
  scope["__name__"] = "Quorvel.core.definition_views";
  py::exec(kViewClasses, scope);
  // C++ and the module must share the same class objects, or isinstance checks on views made by
  // json_view would fail.
  view_class(false) = scope["DefinitionDict"];
  view_class(true) = scope["DefinitionList"];
  m.attr("DefinitionDict") = scope["DefinitionDict"];
  m.attr("DefinitionList") = scope["DefinitionList"];
}

}  // namespace quorvel::bindings
