// Quorvel.core.variable_types: the typed values and their registry, under the
// module names the type package uses (VariableType, int_type, dict_type, ...).
// Python classes may derive from any type class and register themselves with
// @variable_type_factory.register("name").

#include <pybind11/stl.h>

#include "bindings/binding_registry.h"
#include "core/variable_types/VariableType.h"
#include "core/variable_types/bool_type.h"
#include "core/variable_types/bytes_type.h"
#include "core/variable_types/dict_type.h"
#include "core/variable_types/excel_types.h"
#include "core/variable_types/execution_type.h"
#include "core/variable_types/float_type.h"
#include "core/variable_types/handle_type.h"
#include "core/variable_types/int_type.h"
#include "core/variable_types/plain_text_type.h"
#include "core/variable_types/python_values.h"
#include "core/variable_types/realtime_curve_type.h"
#include "core/variable_types/realtime_graph_type.h"
#include "core/variable_types/string_type.h"
#include "core/variable_types/wildcard_type.h"

namespace py = pybind11;

namespace quorvel {
namespace {

// Lets Python subclasses override what C++ callers (ports, the sidebar) use.
template <class Base>
class PyVariableType : public Base {
 public:
  using Base::Base;
  // The macro looks for a Python method of this name on the instance and falls back to Base's
  // version when there is none. The four methods here are the ones forwarded this way: a Python
  // override of another method, such as get_type_str, is seen by Python callers but not by C++
  // ones.
  py::object get_default_element_value() const override {
    PYBIND11_OVERRIDE(py::object, Base, get_default_element_value);
  }
  py::object get_value() const override { PYBIND11_OVERRIDE(py::object, Base, get_value); }
  // With void as the return type, whatever the Python override returns is dropped. Errors it
  // raises still travel to the C++ caller as py::error_already_set.
  void set_value(py::object new_value) override { PYBIND11_OVERRIDE(void, Base, set_value, new_value); }
  py::object get_json_value() const override { PYBIND11_OVERRIDE(py::object, Base, get_json_value); }
};

// A str such as "single" passes through as it is, and any other object is turned into text by
// text_of. The constructor and the factory's create both come through here, so they accept the
// same kinds of argument.
std::string structure_text(const py::object& data_structure) {
  if (py::isinstance<py::str>(data_structure)) return data_structure.cast<std::string>();
  return variable_types::text_of(data_structure);
}

// The holder has to be shared_ptr, as it is for VariableType, because pybind11 expects a derived
// class to use the same kind of holder as its base.
template <class T>
using TypeClass = py::class_<T, VariableType, PyVariableType<T>, std::shared_ptr<T>>;

// The constructor (type_str, data_structure="single", value=None). The value
// is filled after pybind11 has registered the instance, so a Python
// subclass's own get_default_element_value decides the default.
template <class T, class Class>
void bind_constructor(Class& cls) {
  // Of the two factories, pybind11 runs the first when the bound class itself is created and the
  // second when a Python subclass is. A plain instance therefore skips the override lookup, while
  // a subclass gets the PyVariableType that makes its overrides visible to C++.
  cls.def(py::init([](const std::string& type_str, const std::string& data_structure) {
                     return std::make_shared<T>(type_str, data_structure);
                   },
                   [](const std::string& type_str, const std::string& data_structure) {
                     return std::make_shared<PyVariableType<T>>(type_str, data_structure);
                   }),
          py::arg("type_str"), py::arg("data_structure"));
  // Fetches the two-argument __init__ defined just above before the next statement replaces it on
  // the class. From then on the lambda's captured copy is how it is reached.
  py::object construct = cls.attr("__init__");
  // No py::sibling is passed, so this function replaces the old __init__ instead of becoming a
  // second overload. Were the two-argument form still reachable, a call without a value could skip
  // initialize().
  py::setattr(cls, "__init__",
              py::cpp_function(
                  [construct](py::handle self, py::object type_str, py::object data_structure, py::object value) {
                    // This creates the C++ object and registers it with self. Before it returns,
                    // the cast on the next line would have nothing to refer to.
                    construct(self, type_str, structure_text(data_structure));
                    // Goes through the base class reference, so the same wrapper serves each T.
                    // Virtual calls made from here already reach Python overrides, which they
                    // could not do from inside the C++ constructor.
                    self.cast<VariableType&>().initialize(value);
                  },
                  py::name("__init__"), py::is_method(cls), py::arg("type_str"),
                  py::arg("data_structure") = "single", py::arg("value") = py::none()));
}

// Returns the class object so that the caller can chain further defs onto it, as is done for
// DictType and BytesType.
template <class T>
TypeClass<T> bind_type(py::module_& m, const char* name, const char* doc) {
  TypeClass<T> cls(m, name, doc);
  bind_constructor<T>(cls);
  return cls;
}

// A class whose bound parent is not VariableType itself.
template <class T, class Parent>
void bind_subclass(py::module_& m, const char* name, const char* doc = "") {
  // Naming Parent makes isinstance(x, StringType) true for a SheetType and passes on the parent's
  // bound methods. Parent has to be bound earlier, or pybind11 throws while the module is being
  // set up.
  py::class_<T, Parent, PyVariableType<T>, std::shared_ptr<T>> cls(m, name, doc);
  bind_constructor<T>(cls);
}

// A value made by a registered Python class: the shared_ptr keeps the Python
// object (and with it its overrides and attributes) alive.
VariableType::Ptr keep_python_object(py::object instance) {
  // Points at the C++ part that lives inside the Python instance. It has to be read before the
  // instance is moved into the keeper below.
  auto* raw = instance.cast<VariableType*>();
  // Holds one Python reference on the heap. The last owner may let go on a thread that does not
  // hold the GIL, so the deleter takes it before the reference count changes.
  std::shared_ptr<py::object> keeper(new py::object(std::move(instance)), [](py::object* held) {
    py::gil_scoped_acquire gil;
    delete held;
  });
  // The aliasing constructor shares the keeper's count but points at raw. C++ callers use it like
  // any other Ptr, and dropping the last copy releases the Python object rather than deleting raw
  // directly.
  return VariableType::Ptr(keeper, raw);
}

// Makes a new dict from type string to Python class on each read, so changing the dict does not
// register or remove anything.
py::dict registry_dict(const VariableTypeFactory& factory) {
  py::dict out;
  for (const auto& entry : factory.entries()) {
    // An entry made by the Python decorator carries its class directly. A C++ entry has just a
    // type_info, from which the bound class is looked up in pybind11's own table.
    if (entry.python_class) {
      out[py::str(entry.type_str)] = entry.python_class;
    } else {
      py::handle cls = py::detail::get_type_handle(*entry.cpp_class, false);
      // The lookup returns a borrowed handle, so reinterpret_borrow adds a reference for the dict
      // to own.
      out[py::str(entry.type_str)] = py::reinterpret_borrow<py::object>(cls);
    }
  }
  return out;
}

// Calling register("name") returns this function, and Python's decorator syntax then calls it with
// the class. The type string is copied into the closure, while the factory is held by reference
// and so has to outlive it.
py::cpp_function registration_wrapper(VariableTypeFactory& factory, std::string type_str) {
  return py::cpp_function([&factory, type_str](py::object cls) {
    py::object base = py::type::of<VariableType>();
    // PyType_Check has to come first: for something that is not a class, PyObject_IsSubclass
    // returns -1, which the negation would read as a yes. Given the number 5, the first test fails
    // and the TypeError names it.
    if (!PyType_Check(cls.ptr()) || !PyObject_IsSubclass(cls.ptr(), base.ptr()))
      throw py::type_error("Only subclasses of VariableType can be registered, not " +
                           variable_types::text_of(py::repr(cls)));
    VariableTypeFactory::Entry entry;
    entry.type_str = type_str;
    entry.class_name = cls.attr("__name__").cast<std::string>();
    // A Python class has no C++ type of its own, so the entry carries that of the base.
    // registry_dict tests python_class first and does not look this one up.
    entry.cpp_class = &typeid(VariableType);
    entry.python_class = cls;
    // The class is called with keywords, so a Python subclass that writes its own __init__ has to
    // accept type_str, data_structure and value under exactly these names. A null value object is
    // passed on as None.
    entry.make = [cls](const std::string& t, const std::string& ds, py::object value) {
      return keep_python_object(cls(py::arg("type_str") = t, py::arg("data_structure") = ds,
                                    py::arg("value") = value ? value : py::none()));
    };
    factory.register_type(std::move(entry));
    // The result of a decorator is bound to the class name, so returning nothing here would leave
    // that name as None in the module that defines it.
    return cls;
  }, py::arg("cls"));
}

}  // namespace
}  // namespace quorvel

QUORVEL_BINDING(variable_types, 20) {
  using namespace quorvel;

  py::register_exception_translator([](std::exception_ptr error) {
    try {
      // Rethrowing lets the catch clauses sort the error by its type. There is no catch-all:
      // another exception leaves the lambda, and pybind11 offers it to the next translator.
      if (error) std::rethrow_exception(error);
    } catch (const InvalidValueError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const NotImplementedError& e) {
      PyErr_SetString(PyExc_NotImplementedError, e.what());
    } catch (const InternalAssertionError& e) {
      PyErr_SetString(PyExc_AssertionError, e.what());
    }
  });

  py::module_ base = bindings::module_for("Quorvel.core.variable_types.VariableType");

  // Has to be registered before the concrete types, since TypeClass names VariableType as their
  // parent.
  py::class_<VariableType, PyVariableType<VariableType>, std::shared_ptr<VariableType>> type(
      base, "VariableType", "Typed value of a port or variable: type string, data structure and value.");
  bind_constructor<VariableType>(type);
  // The value property is bound to raw_value and set_raw_value, not to the get_value and set_value
  // that a Python subclass can override.
  type.def("get_default_element_value", &VariableType::get_default_element_value)
      .def("_default_value_for_structure", &VariableType::default_value_for_structure)
      .def("get_value", &VariableType::get_value)
      .def("get_json_value", &VariableType::get_json_value)
      .def("set_value", &VariableType::set_value, py::arg("new_value"))
      .def("get_type_str", &VariableType::get_type_str)
      .def("get_data_structure_str", &VariableType::get_data_structure_str)
      .def("set_type_str", &VariableType::set_type_str, py::arg("new_type_str"))
      .def("set_data_structure", &VariableType::set_data_structure, py::arg("new_data_structure"))
      .def_property("type_str", &VariableType::get_type_str, &VariableType::set_type_str)
      .def_property("data_structure", &VariableType::get_data_structure_str, &VariableType::set_data_structure)
      .def_property("value", &VariableType::raw_value, &VariableType::set_raw_value)
      .def_property("readonly", &VariableType::readonly, &VariableType::set_readonly)
      .def_property("authorized_values", &VariableType::authorized_values, &VariableType::set_authorized_values);

  py::class_<VariableTypeFactory> factory(base, "VariableTypeFactory", "Registry of typed-value classes.");
  factory.def(py::init<>())
      .def_property_readonly("_registry", &registry_dict)
      .def("register", &registration_wrapper, py::arg("type_str"))
      .def(
          "create",
          [](const VariableTypeFactory& self, const std::string& type_str, py::object data_structure,
             py::object value) { return self.create(type_str, structure_text(data_structure), value); },
          py::arg("type_str"), py::arg("data_structure") = "single", py::arg("value") = py::none());
  // The reference policy leaves the registry owned by C++, so Python does not delete it at
  // shutdown. The cast works only once VariableTypeFactory has been bound above.
  base.attr("variable_type_factory") = py::cast(&variable_type_factory(), py::return_value_policy::reference);

  // One variable is pointed at each module in turn, and a bind call adds its class to whichever
  // module m names at that moment. A new type therefore has to follow its own module_for line.
  py::module_ m;
  m = bindings::module_for("Quorvel.core.variable_types.float_type");
  bind_type<FloatType>(m, "FloatType", "Decimal numbers.");
  m = bindings::module_for("Quorvel.core.variable_types.dict_type");
  // validate_value is static in C++. The lambda takes an unused instance so that Python can call
  // it as a method on a value.
  bind_type<DictType>(m, "DictType", "Dictionaries, and the stand-in for unknown type strings.")
      .def("__str__", &DictType::str)
      .def("validate_value", [](const DictType&, py::object value) { return DictType::validate_value(value); },
           py::arg("value"))
      .def("copy", &DictType::copy);
  m = bindings::module_for("Quorvel.core.variable_types.bool_type");
  bind_type<BoolType>(m, "BoolType", "True/false values.");
  m = bindings::module_for("Quorvel.core.variable_types.string_type");
  bind_type<StringType>(m, "StringType", "One line of text.");
  m = bindings::module_for("Quorvel.core.variable_types.int_type");
  bind_type<IntType>(m, "IntType", "Whole numbers.");
  m = bindings::module_for("Quorvel.core.variable_types.execution_type");
  bind_type<ExecutionType>(m, "ExecutionType", "The value of execution ports.");
  m = bindings::module_for("Quorvel.core.variable_types.realtime_curve_type");
  bind_type<RealtimeCurveType>(m, "RealtimeCurveType", "A reference to a live curve.");
  m = bindings::module_for("Quorvel.core.variable_types.realtime_graph_type");
  bind_type<RealtimeGraphType>(m, "RealtimeGraphType", "A reference to a live graph.");

  m = bindings::module_for("Quorvel.core.variable_types.excel_types");
  // StringType is the bound parent here, so this has to stay below the string_type lines.
  bind_subclass<SheetType, StringType>(m, "SheetType", "A worksheet name.");
  bind_subclass<RangeType, StringType>(m, "RangeType", "A cell range in A1 notation.");
  bind_type<WorkbookType>(m, "WorkbookType", "A workbook object.");
  bind_type<ExcelDataType>(m, "ExcelDataType", "A table: a list of rows.")
      .def("__str__", &ExcelDataType::str)
      .def("__repr__", &ExcelDataType::str);
  // The string type is what the spreadsheet module builds on.
  m.attr("StringType") = py::module_::import("Quorvel.core.variable_types.string_type").attr("StringType");

  m = bindings::module_for("Quorvel.core.variable_types.bytes_type");
  bind_type<BytesType>(m, "BytesType", "Byte strings, saved as hex text.")
      .def("__str__", &BytesType::str)
      .def("validate_value", [](const BytesType&, py::object value) { return BytesType::validate_value(value); },
           py::arg("value"))
      .def("copy", &BytesType::copy);
  m = bindings::module_for("Quorvel.core.variable_types.plain_text_type");
  bind_type<PlainTextType>(m, "PlainTextType", "Multi-line text.");

  m = bindings::module_for("Quorvel.core.variable_types.handle_type");
  // Kept in a variable because a method is added to it below. The subclasses bound after it
  // inherit that method.
  auto handle = bind_type<HandleType>(m, "HandleType", "Opaque handles, stored unchanged; not editable.");
  // Python has no Qt widgets; bound so the refusal is visible there too.
  handle.def("get_editor_widget", [](const HandleType& self, py::object current_value, py::object) {
    // The callback given from Python is accepted but not passed on; an empty one goes in its
    // place.
    self.get_editor_widget(current_value, {});
  }, py::arg("current_value"), py::arg("property_changed_callback"));
  // These classes add nothing to HandleType in Python but a distinct type, so that isinstance can
  // tell one kind of handle from another.
  bind_subclass<EthercatMasterType, HandleType>(m, "EthercatMasterType");
  bind_subclass<BeckhoffBusType, HandleType>(m, "BeckhoffBusType");
  bind_subclass<ChannelType, HandleType>(m, "ChannelType");
  bind_subclass<NetworkType, HandleType>(m, "NetworkType");
  bind_subclass<DashboardRefType, HandleType>(m, "DashboardRefType");
  bind_subclass<DataLoggerType, HandleType>(m, "DataLoggerType");
  bind_subclass<DockWindowType, HandleType>(m, "DockWindowType");

  m = bindings::module_for("Quorvel.core.variable_types.wildcard_type");
  bind_type<WildcardType>(m, "WildcardType", "Any value, for ports that follow the other end of their wire.");

  // The package re-exports the base class and the registry (after the
  // submodule of the same name was attached to it).
  py::module_ package = bindings::module_for("Quorvel.core.variable_types");
  package.attr("VariableType") = type;
  package.attr("variable_type_factory") = base.attr("variable_type_factory");
}
