"""State of compiling one workspace tab into its flat execution order.

The node managers lay the tab out into `execution_order`; the context keeps
the id-to-position cache, the stack of active execution controllers and the
merge-point bookkeeping that makes a node reached by several paths wait for
all of them.
"""

from Quorvel.core.execution_graph_analyzer import format_counts


class CompilationContext:
    def __init__(self):
        self.current_grid_id = 0
        self.execution_order = []
        self._id_to_index = {}
        self.entry_node = None
        self.execution_controllers = [-1]
        self.errors = []
        self.warnings = []
        self.tab_begin_entry_nodes = {}
        self.grids = []
        self.merge_points = {}
        self.merge_paths_seen = {}
        self.nesting_depth = 0
        # When each merge point's first path arrived, on a clock of arrivals:
        # a branching node lays out after its branches only the merge points
        # whose paths all arrived while it laid them out.
        self.merge_first_arrival = {}
        self.merge_clock = 0
        # The merge points that each branch being laid out has reached on
        # every run of it, innermost branch last.
        self._branches = []
        # Positions of the deferrals to each merge point.
        self._deferrals = {}
        self._scopes = []

    def get_tab_entry(self, tab_name):
        return self.tab_begin_entry_nodes.get(tab_name)

    def find_tab_by_ip(self, ip):
        for tab_name, info in self.tab_begin_entry_nodes.items():
            start = info.get("index")
            end = info.get("end_index")
            if start is None or end is None:
                continue
            if start <= ip < end:
                return tab_name, info
        return None, None

    def add_to_exec_queue(self, compiled_node):
        self.execution_order.append(compiled_node)
        position = len(self.execution_order) - 1
        self._id_to_index[compiled_node.id_in_grid] = position
        if getattr(compiled_node, "node_role", None) == "jump" and compiled_node.ctx_args.get("target_kind") == "node_id":
            self._deferrals.setdefault(compiled_node.ctx_args.get("target_id"), []).append(position)

    def add_to_exec_queue_at(self, compiled_node, index):
        self.execution_order.insert(index, compiled_node)
        self._rebuild_index_cache()

    def holds_entry_for(self, id_in_grid):
        """Whether an entry added through add_to_exec_queue carries this id
        (no cache rebuild: the compile asks this of every node)."""
        return id_in_grid in self._id_to_index

    def get_index(self, id_in_grid):
        if id_in_grid in self._id_to_index:
            return self._id_to_index[id_in_grid]
        # Misses are not remembered: an id appended by another path later
        # must still be found.
        self._rebuild_index_cache()
        return self._id_to_index.get(id_in_grid, -2)

    def _rebuild_index_cache(self):
        self._id_to_index = {}
        for position, node in enumerate(self.execution_order):
            self._id_to_index[node.id_in_grid] = position

    def set_grids(self, grids):
        self.grids = grids

    def get_grids(self):
        return self.grids

    def get_current_grid_id(self):
        return self.current_grid_id

    def set_current_grid_id(self, grid_id):
        self.current_grid_id = grid_id

    def add_exec_controller(self, id_in_grid):
        print("Added execution controller " + str(id_in_grid))
        self.execution_controllers.append(id_in_grid)

    def remove_exec_controller(self, id_in_grid):
        # list.remove drops the oldest push, and raises ValueError (stack
        # unchanged) for an id that is not on it.
        self.execution_controllers.remove(id_in_grid)

    def get_last_exec_controller(self):
        return self.execution_controllers[-1]

    def set_entry_node(self, node):
        self.entry_node = node

    def log_error(self, message):
        self.errors.append(message)

    def log_warning(self, message):
        self.warnings.append(message)

    def set_merge_points(self, incoming_path_counts):
        self.merge_points = {node_id: count for node_id, count in incoming_path_counts.items()
                             if count > 1}
        self.merge_paths_seen = {node_id: 0 for node_id in self.merge_points}
        self.merge_first_arrival = {}
        if self.merge_points:
            print("[CONTEXT] Registered " + str(len(self.merge_points)) + " merge point(s): "
                  + format_counts(self.merge_points))

    # The counts are path counts: a node behind a merge node inherits its
    # count although one wire reaches it. An arrival from a node therefore
    # brings that node's own count of paths, and a node that every one of its
    # paths reaches through the arriving node is no merge point for it.
    def _paths_to(self, node_id):
        return self.merge_points.get(node_id, 1)

    def is_merge_point(self, node_id, from_node_id=None):
        if from_node_id is not None:
            return node_id in self.merge_points and self._paths_to(node_id) > self._paths_to(from_node_id)
        return node_id in self.merge_points

    def record_merge_path(self, node_id, from_node_id=None):
        if node_id not in self.merge_points:
            return True
        self.merge_paths_seen[node_id] += 1 if from_node_id is None else self._paths_to(from_node_id)
        self.merge_clock += 1
        self.merge_first_arrival.setdefault(node_id, self.merge_clock)
        if self._branches:
            self._branches[-1].add(node_id)
        seen = self.merge_paths_seen[node_id]
        expected = self.merge_points[node_id]
        all_ready = seen >= expected
        if all_ready:
            print("[MERGE] Node " + str(node_id) + ": All " + str(expected)
                  + " paths have arrived, ready to compile")
        else:
            print("[MERGE] Node " + str(node_id) + ": Path " + str(seen) + "/" + str(expected)
                  + " arrived, deferring compilation")
        return all_ready

    def arrived_since(self, node_id, clock):
        """Whether every path counted for the merge point arrived after the
        clock read `clock`."""
        return self.merge_first_arrival.get(node_id, clock + 1) > clock

    # A chain that runs to its end on its own (a loop body, an earlier chain
    # of a sequence) is laid out like a tab of its own: its own merge points,
    # counted from its first node, and no enclosing branch to defer to.
    def enter_scope(self, incoming_path_counts):
        self._scopes.append((self.merge_points, self.merge_paths_seen, self.merge_first_arrival,
                             self.nesting_depth, self._branches, self._deferrals))
        self.merge_points = {node_id: count for node_id, count in incoming_path_counts.items()
                             if count > 1}
        self.merge_paths_seen = {node_id: 0 for node_id in self.merge_points}
        self.merge_first_arrival = {}
        self.nesting_depth = 0
        self._branches = []
        self._deferrals = {}

    def leave_scope(self):
        (self.merge_points, self.merge_paths_seen, self.merge_first_arrival,
         self.nesting_depth, self._branches, self._deferrals) = self._scopes.pop()

    # A branching node lays each branch out between open_branch and
    # close_branch; what every run of the node reaches (the merge points all
    # its branches reached) it notes for the branch around it.
    def open_branch(self):
        self._branches.append(set())

    def close_branch(self):
        return self._branches.pop()

    def note_reached(self, node_ids):
        if self._branches:
            self._branches[-1].update(node_ids)

    def deferrals_to(self, node_id, first, end):
        """The deferrals to a merge point at positions first..end - 1 of this
        scope's layout."""
        return [p for p in self._deferrals.get(node_id, ()) if first <= p < end]
