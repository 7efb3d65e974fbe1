"""Errors of compiling a graph, starting a run and checking a plug-in.

The exception text is the message alone; node and port only shape the
user-facing line of `to_user_message`.
"""


def _user_message(message, parts):
    prefix = ", ".join(parts)
    if prefix:
        return prefix + ": " + str(message)
    return message


class CompileError(Exception):
    def __init__(self, message, node_id=None, node_name=None, port_name=None):
        super().__init__(message)
        self.node_id = node_id
        self.node_name = node_name
        self.port_name = port_name

    def to_user_message(self):
        parts = []
        if self.node_name is not None:
            parts.append("Node '" + str(self.node_name) + "'")
        if self.port_name is not None:
            parts.append("port '" + str(self.port_name) + "'")
        return _user_message(self.args[0], parts)


class ExecuteError(Exception):
    def __init__(self, message, node_id=None, node_name=None):
        super().__init__(message)
        self.node_id = node_id
        self.node_name = node_name

    def to_user_message(self):
        parts = []
        if self.node_name is not None:
            parts.append("Node '" + str(self.node_name) + "'")
        return _user_message(self.args[0], parts)


class SecurityError(Exception):
    pass
