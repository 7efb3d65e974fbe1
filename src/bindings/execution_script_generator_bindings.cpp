// Quorvel.core.execution_script_generator: the script generator, and its
// flow writer so tests can drive it with small execution orders.

#include <pybind11/stl.h>

#include "bindings/binding_registry.h"
#include "core/execution_script_generator.h"

namespace py = pybind11;

// Makes script generation callable from Python and lets small hand-made inputs drive its flow
// writer. The module functions hand their Python arguments on to the C++ functions, while
// ExecutionFlowWriter is stateful: it is built from one nodes_compiled value, and write_block, the
// input resolvers and the read-only properties all work on that same instance. Loop ranges leave
// in one shape by both routes, a dict keyed by the loop's start.
QUORVEL_BINDING(execution_script_generator, 60) {
  using namespace quorvel;
  py::module_ m = bindings::module_for("Quorvel.core.execution_script_generator");
  m.def("generate_execution_script",
        [](py::object compiled_tabs, py::object variables, py::object grid_id_to_name_map,
           const std::string& output_file, bool use_compiled_nodes) {
          generate_execution_script(compiled_tabs, variables, grid_id_to_name_map, output_file,
                                    use_compiled_nodes);
        },
        py::arg("compiled_tabs"), py::arg("variables") = py::none(),
        py::arg("grid_id_to_name_map") = py::none(),
        py::arg("output_file") = "generated_script.py", py::arg("use_compiled_nodes") = false);
  m.def("detect_loops", [](py::object nodes_compiled) {
    py::dict ranges;
    // A loop from 2 to 5 becomes {2: (2, 5)}; the start is repeated in the tuple, so values()
    // alone gives complete ranges.
    for (const auto& [start, end] : detect_loops(nodes_compiled))
      ranges[py::int_(start)] = py::make_tuple(start, end);
    return ranges;
  }, py::arg("nodes_compiled"));
  m.def("_is_loop_node", [](py::object node) { return is_loop_node(node); }, py::arg("node"));

  py::class_<ExecutionFlowWriter>(m, "ExecutionFlowWriter")
      .def(py::init([](py::object nodes_compiled) {
             // The class names no holder type, so pybind11's default std::unique_ptr applies and
             // the Python object owns the writer.
             return std::make_unique<ExecutionFlowWriter>(nodes_compiled);
           }),
           py::arg("nodes_compiled"))
      .def("write_block", &ExecutionFlowWriter::write_block, py::arg("start_idx"),
           py::arg("end_idx"), py::arg("indent_level"),
           py::arg("enclosing_loop_start") = py::none(), py::arg("enclosing_loop_end") = py::none())
      .def("get_input_value_code",
           [](ExecutionFlowWriter& w, long long idx, py::object name, py::object data) {
             return w.get_input_value_code(idx, name, data);
           },
           py::arg("node_idx"), py::arg("param_name"), py::arg("param_data"))
      .def("resolve_input_as_expression",
           [](ExecutionFlowWriter& w, long long idx, py::object name, py::object data, int depth) {
             return w.resolve_input_as_expression(idx, name, data, depth);
           },
           py::arg("target_node_idx"), py::arg("param_name"), py::arg("param_data"),
           py::arg("depth") = 0)
      .def_property_readonly("lines", [](const ExecutionFlowWriter& w) { return w.lines(); })
      .def_property_readonly("loop_ranges", [](const ExecutionFlowWriter& w) {
        // Built anew on each read: editing the returned dict leaves the writer's ranges alone, and
        // a dict read earlier does not follow later changes.
        py::dict ranges;
        for (const auto& [start, end] : w.loop_ranges())
          ranges[py::int_(start)] = py::make_tuple(start, end);
        return ranges;
      })
      .def_property_readonly("skip_until", &ExecutionFlowWriter::skip_until);
}
