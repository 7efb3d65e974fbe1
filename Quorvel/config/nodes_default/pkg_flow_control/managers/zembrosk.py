from Quorvel.config.nodes_default.pkg_flow_control.managers.flow_layout import (lay_out_loop,
                                                                                loop_enclosed_outputs)
from Quorvel.core.errors import CompileError
from Quorvel.managers.node_manager import NodeManager


class ZembroskNode(NodeManager):
    """The for-each loop: laid out as a loop; "Array Element" follows the type
    of the port reported changed; what it feeds must take its array's
    elements."""

    enclosed_outputs = loop_enclosed_outputs

    def compile(self, context):
        self._check_element_wires()
        lay_out_loop(self, context)

    def _check_element_wires(self):
        """The run hands each wire from "Array Element" the elements of the
        array: one into a port that does not take their type (a file whose
        element type is not its array's, a wire dragged onto the element)
        is a compile error on that port's node, as any wire that does not
        fit."""
        array = self.node.get_parameter_by_name("Array")
        element = self.node.get_output_by_name("Array Element")
        if array is None or element is None:
            return
        given = array.var_type.get_type_str()
        if given == "wildcard" or element.var_type.get_type_str() == given:
            return
        for far in element.get_connected_port(_all=True) or []:
            taken = list(far.authorized_var_types or [])
            if given in taken or "wildcard" in taken:
                continue
            node = far.parent_node
            raise CompileError("The connection into '" + far.name + "' does not fit: 'Array Element' of '"
                               + self.node.name + "' gives the elements of its array, " + given + ", and '"
                               + far.name + "' takes " + " or ".join(taken or [far.var_type.get_type_str()])
                               + ". Connect an output that fits, or remove the connection.",
                               node_id=node.id_in_grid, node_name=node.name, port_name=far.name)

    def on_parameter_type_changed(self, param_port):
        self._follow(param_port)
        super().on_parameter_type_changed(param_port)

    def _follow(self, port):
        element = self.node.get_output_by_name("Array Element")
        new_type = port.var_type.get_type_str()
        if element is not None and element.var_type.get_type_str() != new_type:
            element.change_port_type(new_type)
