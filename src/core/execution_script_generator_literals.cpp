// Literals: Python's repr() for plain data, built so that no value can write
// anything but a literal into the script; the text of a value in a comment
// and the literal of a path.

#include <cmath>

#include "core/execution_script_generator.h"
#include "core/execution_script_generator_internal.h"

namespace quorvel::execution_script_generator_internal {

// The text is built in a local buffer, so when write() throws, the half-written literal is dropped
// and the caller gets either a whole literal or an exception.
std::string LiteralWriter::operator()(py::handle value) {
  std::string out;
  write(out, value, 0);
  return out;
}

std::string LiteralWriter::str_literal(py::handle str) {
  std::string out;
  append_str_literal(out, str);
  return out;
}

// A text of megabytes is read where Python holds it and written once.
void LiteralWriter::append_str_literal(std::string& out, py::handle str) {
  // Printable ASCII without a quote or backslash is its own repr apart from the outer quotes, so
  // it is copied straight in. The ASCII flag is tested first because asking a non-ASCII str for
  // UTF-8 makes Python cache a second copy, and fails on lone surrogates, which repr can still
  // escape.
  if (PyUnicode_IS_ASCII(str.ptr())) {
    const std::string_view text = utf8_view_of_str(str);
    if (is_plain_ascii(text) && text.find('\'') == std::string_view::npos &&
        text.find('\\') == std::string_view::npos) {
      out += '\'';
      append_growing(out, text);
      out += '\'';
      return;
    }
  }
  // Takes all other text, with str's own quoting: it's comes out in double quotes as "it's", and a
  // line break becomes a backslash and an n.
  append_growing(out, type_repr(&PyUnicode_Type, str.ptr()));
}

void LiteralWriter::write_items(std::string& out, py::handle iterable, int depth) {
  bool first = true;
  for (py::handle item : iterable) {
    if (!first) out += ", ";
    first = false;
    // One level deeper for each nesting, which is what lets write() stop a list that contains
    // itself.
    write(out, item, depth + 1);
  }
}

void LiteralWriter::write_mapping(std::string& out, py::handle mapping, int depth) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : items_of(mapping)) {
    if (!first) out += ", ";
    first = false;
    write(out, key, depth + 1);
    out += ": ";
    write(out, value, depth + 1);
  }
  out += '}';
}

// Tests run from exact built-in kinds to abstract ones, and the order matters: bool is a subclass
// of int, so after the int test True would be written as 1. Dict, list and tuple come before the
// Mapping and Sequence checks that would also accept them.
void LiteralWriter::write(std::string& out, py::handle value, int depth) {
  // Far deeper than any node setting; a self-containing value ends here.
  if (depth > 200) throw NotLiteral("a value nested too deeply (or containing itself)");
  PyObject* o = value.ptr();
  if (o == Py_None) {
    out += "None";
  } else if (PyBool_Check(o)) {
    out += o == Py_True ? "True" : "False";
  } else if (PyLong_Check(o)) {
    // int's own repr ignores a subclass's __repr__, so an IntEnum member is written as its plain
    // number.
    out += type_repr(&PyLong_Type, o);
  } else if (PyFloat_Check(o)) {
    const double d = PyFloat_AS_DOUBLE(o);
    // repr() gives nan and inf here, which the script would read as undefined names, so they are
    // written as float() calls.
    if (std::isnan(d)) out += "float('nan')";
    else if (std::isinf(d)) out += d > 0 ? "float('inf')" : "-float('inf')";
    else out += type_repr(&PyFloat_Type, o);
  } else if (PyUnicode_Check(o)) {
    append_str_literal(out, value);
  } else if (PyBytes_Check(o)) {
    append_growing(out, type_repr(&PyBytes_Type, o));
  } else if (PyDict_Check(o)) {
    write_mapping(out, value, depth);
  } else if (PyList_Check(o)) {
    out += '[';
    write_items(out, value, depth);
    out += ']';
  } else if (PyTuple_Check(o)) {
    out += '(';
    write_items(out, value, depth);
    // (5) is just the number 5 in Python; the comma in (5,) makes it a tuple. An empty tuple stays
    // ().
    if (PyTuple_GET_SIZE(o) == 1) out += ',';
    out += ')';
  } else if (PyAnySet_Check(o)) {
    const bool frozen = PyFrozenSet_Check(o);
    const bool empty = PySet_GET_SIZE(o) == 0;
    if (frozen) out += "frozenset(";
    // {} would read back as a dict, so an empty set becomes set() and an empty frozenset becomes
    // frozenset().
    if (empty) {
      if (!frozen) out += "set()";
    } else {
      out += '{';
      write_items(out, value, depth);
      out += '}';
    }
    if (frozen) out += ')';
  } else if (py::isinstance(value, tools_.mapping_abc)) {
    write_mapping(out, value, depth);
  } else if (py::isinstance(value, tools_.sequence_abc)) {
    // Non-list sequences lose their type: range(3) is written as [0, 1, 2].
    out += '[';
    write_items(out, value, depth);
    out += ']';
  } else {
    // Other types (numpy scalars, say) only when their repr reads back as
    // a literal.
    std::string text = utf8_of_str(py::repr(value));
    // The text is parsed only as a test and the result is discarded. A repr such as <object object
    // at 0x...> fails, and the Python error is replaced by NotLiteral naming the type.
    try {
      tools_.literal_eval(py::str(text));
    } catch (py::error_already_set&) {
      throw NotLiteral(std::string("a value of type ") + Py_TYPE(o)->tp_name +
                       " has no literal form");
    }
    out += text;
  }
}

std::string comment_text(py::handle value) {
  py::object text = PyUnicode_Check(value.ptr()) ? py::reinterpret_borrow<py::object>(value)
                                                 : py::object(py::str(value));
  if (PyUnicode_IS_ASCII(text.ptr())) {
    std::string plain = utf8_of_str(text);
    if (is_plain_ascii(plain)) return plain;
  }
  if (truthy(text.attr("isprintable")()))
    return utf8_of_str(text);
  // repr escapes what cannot be printed, and its first and last characters are the quotes, cut off
  // here. A value holding a, a line break and b becomes the four characters a\nb on one line.
  std::string escaped = type_repr(&PyUnicode_Type, text.ptr());
  return escaped.substr(1, escaped.size() - 2);
}

std::string path_literal(const std::string& path) {
  py::str text(path);
  std::string literal = LiteralWriter::str_literal(text);
  // The two match only if repr escaped nothing and chose single quotes, so the r prefix cannot
  // change the meaning. C:\a has its backslash doubled by repr and therefore keeps the ordinary
  // literal.
  if (literal == "'" + path + "'") return "r" + literal;
  return literal;
}

}  // namespace quorvel::execution_script_generator_internal
