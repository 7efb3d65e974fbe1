"""Run-time halves of the container nodes: stacks, priority queues, queues, dictionaries."""
from collections import deque

import pytest

from node_package_support import compiled_class, make_node, run_inline

CreateStack = compiled_class("containers", "lomtraviq")
CreatePriorityQueue = compiled_class("containers", "pradvenoth")
Push = compiled_class("containers", "selvorn")
Pop = compiled_class("containers", "drumvik")
Enqueue = compiled_class("containers", "enqueue")
Dequeue = compiled_class("containers", "dequeue")
CreateDictionary = compiled_class("containers", "create")
CreateQueue = compiled_class("containers", "create_queue")


@pytest.mark.parametrize("cls, key, empty", [
    (CreateStack, "Stack", list), (CreatePriorityQueue, "PriorityQueue", list),
    (CreateDictionary, "Dictionary", dict), (CreateQueue, "Queue", deque),
])
def test_creation_nodes_return_a_fresh_empty_container_every_call(cls, key, empty):
    node = make_node(cls)
    first = node.execute()
    second = make_node(cls).execute(_variables={}, Unknown=3)
    assert list(first) == [key] and type(first[key]) is empty and len(first[key]) == 0
    if empty is dict:
        first[key]["a"] = 1
    else:
        first[key].append(1)
    assert len(node.execute()[key]) == 0
    assert len(second[key]) == 0 and second[key] is not first[key]


@pytest.mark.parametrize("cls, key, other", [
    (CreateStack, "Stack", "PriorityQueue"), (CreatePriorityQueue, "PriorityQueue", "Stack"),
])
def test_list_creation_inline_binds_its_own_output_only(cls, key, other):
    node = make_node(cls)
    assert node.get_inline_code({}, {key: "var_node_3_" + key}) == f"var_node_3_{key} = []"
    assert node.get_inline_code({"x": "1"}, {}) == "_ = []"
    assert node.get_inline_code({}, {other: "v"}) == "_ = []"


def test_create_dictionary_is_never_inlined():
    node = make_node(CreateDictionary)
    assert node.get_inline_code({}, {}) is None
    assert node.get_inline_code({"a": "1"}, {"Dictionary": "var_node_7_Dictionary"}) is None


def test_create_queue_inline_makes_a_deque_in_the_script():
    code = make_node(CreateQueue).get_inline_code({}, {"Queue": "var_node_7_Queue"})
    assert isinstance(run_inline(code)["var_node_7_Queue"], deque)


def test_priority_queue_pops_smallest_priority_first_both_ways():
    push, pop = make_node(Push), make_node(Pop)
    queue = []
    for value, priority in (("A", 3), ("B", 1), ("C", 2)):
        assert push.execute(PriorityQueue=queue, Value=value, Priority=priority, _variables={}) == {"Done": None}
    assert [pop.execute(PriorityQueue=queue)["Value"] for _ in range(4)] == ["B", "C", "A", None]
    assert queue == []

    push_code = push.get_inline_code({"PriorityQueue": "q", "Value": "v", "Priority": "p"}, {})
    pop_code = pop.get_inline_code({"PriorityQueue": "q"}, {"Value": "out"})
    script_queue = []
    for value, priority in (("A", 3), ("B", 1), ("C", 2)):
        run_inline(push_code, {"q": script_queue, "v": value, "p": priority})
    assert [run_inline(pop_code, {"q": script_queue})["out"] for _ in range(4)] == ["B", "C", "A", None]


def test_push_and_pop_exact_inline_texts_and_defaults():
    assert make_node(Push).get_inline_code({}, {}) == "import heapq\nheapq.heappush([], (0, None))"
    assert make_node(Pop).get_inline_code({}, {}) == (
        "import heapq\nif []: _, _ = heapq.heappop([])\nelse: _ = None")
    assert run_inline(make_node(Pop).get_inline_code({}, {}))["_"] is None


@pytest.mark.parametrize("queue", [None, (), {}, "text"])
def test_push_execute_skips_anything_but_a_list(queue):
    assert make_node(Push).execute(PriorityQueue=queue, Value=1) == {"Done": None}
    assert make_node(Pop).execute(PriorityQueue=queue) == {"Value": None}


def test_push_priority_defaults_and_ties():
    queue = []
    Push_ = make_node(Push)
    Push_.execute(PriorityQueue=queue, Value="x")
    Push_.execute(PriorityQueue=queue, Value="b", Priority=5)
    Push_.execute(PriorityQueue=queue, Value="a", Priority=5)
    assert queue[0] == (0, "x")
    pop = make_node(Pop)
    assert [pop.execute(PriorityQueue=queue)["Value"] for _ in range(3)] == ["x", "a", "b"]
    Push_.execute(PriorityQueue=queue, Value={"a": 1}, Priority=1)
    with pytest.raises(TypeError):
        Push_.execute(PriorityQueue=queue, Value={"b": 2}, Priority=1)


def test_pop_of_a_malformed_entry_raises_after_removing_it():
    queue = [(1, 2, 3)]
    with pytest.raises(ValueError):
        make_node(Pop).execute(PriorityQueue=queue)
    assert queue == []


def test_queue_is_first_in_first_out_both_ways():
    enqueue, dequeue_ = make_node(Enqueue), make_node(Dequeue)
    queue = make_node(CreateQueue).execute()["Queue"]
    for value in "ABC":
        assert enqueue.execute(Queue=queue, Value=value, _variables={}) == {"Done": None}
    assert [dequeue_.execute(Queue=queue)["Value"] for _ in range(4)] == ["A", "B", "C", None]

    enqueue_code = enqueue.get_inline_code({"Queue": "q", "Value": "v"}, {})
    dequeue_code = dequeue_.get_inline_code({"Queue": "q"}, {"Value": "out"})
    assert enqueue_code == "q.append(v)"
    assert dequeue_code == "if q: out = q.popleft()\nelse: out = None"
    script_queue = deque()
    for value in "ABC":
        run_inline(enqueue_code, {"q": script_queue, "v": value})
    assert [run_inline(dequeue_code, {"q": script_queue})["out"] for _ in range(4)] == ["A", "B", "C", None]


@pytest.mark.parametrize("queue", [None, [1, 2], (1,), "ab"])
def test_enqueue_and_dequeue_execute_skip_anything_but_a_deque(queue):
    before = list(queue) if isinstance(queue, list) else None
    assert make_node(Enqueue).execute(Queue=queue, Value=9) == {"Done": None}
    assert make_node(Dequeue).execute(Queue=queue) == {"Value": None}
    if before is not None:
        assert queue == before


def test_enqueue_default_value_is_none_and_dequeue_of_none_element():
    queue = deque()
    make_node(Enqueue).execute(Queue=queue)
    assert list(queue) == [None]
    assert make_node(Dequeue).execute(Queue=queue) == {"Value": None}
    assert len(queue) == 0


def test_queue_inline_defaults_refer_to_deque():
    assert make_node(Enqueue).get_inline_code({}, {}) == "deque().append(None)"
    assert make_node(Dequeue).get_inline_code({}, {}) == (
        "if deque(): _ = deque().popleft()\nelse: _ = None")
