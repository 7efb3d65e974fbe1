"""Type changes made through the test interface reach every port that
follows them, through pass-through nodes, and what the compile accepts runs.

Fixed rows: Add Element's result follows its array into a For Each whose
element feeds a number of digits; a channel of a type without a batch form
reaches Write Value or Read Value through a reroute, and Batch is a compile
error naming that type. Then the rule over random chains built from the
shipped catalogue (From String, reroutes, Add Element and Clear Array on the
array, reroutes on the element, one of the nodes that take an element),
wired in a random order, with random Type changes: a graph the compile
accepts runs without an error, or the compile refuses it naming the node and
both ports. Seeded (QUORVEL_TYPE_CHAINS_SEED picks another base); a failing
seed is named, and kept below as a fixed row."""
import os
import random
import re

import pytest

FROM_STRING, FOR_EACH, REROUTE = "default.text.telmorvash", "default.flow_control.zembrosk", "default.utilities.reroute"
ADD, CLEAR = "default.containers.add", "default.containers.clear"
PRINT, ROUND = "default.debug.print", "default.math.round"
CHANNEL, WRITE, READ = "default.dds_core.vostriam", "default.dds_core.dastrevo", "default.dds_core.ostavin"
NET = "default.dds_core.varduskel"
TYPES = ("int", "float", "string", "bool")


def info(editor, node):
    return editor.ok("GET", "/api/nodes/info?node_id=%d" % node)


def port(editor, node, name):
    record = info(editor, node)
    return next(p for p in record["parameters"] + record["outputs"] if p["name"] == name)


def wires_into(editor, node, name):
    return [(c["node_id"], c["port_name"]) for c in port(editor, node, name).get("connections", [])]


def set_param(editor, node, name, value):
    return editor.post("/api/nodes/set_param", {"node_id": node, "param_name": name, "value": value})


def connect(editor, src, src_port, dst, dst_port):
    return editor.post("/api/nodes/connect", {"src_node_id": src, "src_port_name": src_port,
                                              "dst_node_id": dst, "dst_port_name": dst_port})


def compile_and_run(editor):
    """The compile's answer, and the run's when the compile succeeded."""
    status, compiled = editor.post("/api/execution/compile", {})
    if status != 200 or not compiled.get("success"):
        return compiled, None
    return compiled, editor.post("/api/execution/run", {})[1]


@pytest.mark.parametrize("new_type", ["float", "string"])
def test_add_elements_result_follows_its_array(workspace, new_type):
    # Begin -> Add Element (Element 3) -> For Each, whose body prints Round(2.5)
    # to as many digits as each element says; From String ("1,0,2", int) gives
    # the array.
    begin = workspace.begin_id()
    text, add = workspace.place(FROM_STRING, 0, 300), workspace.place(ADD, 300, 0)
    loop, rounded, show = workspace.place(FOR_EACH, 600, 0), workspace.place(ROUND, 900, 300), workspace.place(PRINT, 1200, 0)
    for node, name, value in [(text, "String", "1,0,2"), (text, "Type", "int"), (add, "Element", 3),
                              (rounded, "val", 2.5)]:
        assert set_param(workspace, node, name, value)[0] == 200
    for wire in [(begin, "exec_out", add, "exec_in"), (add, "exec_out", loop, "exec_in"),
                 (loop, "Loop Body", show, "exec_in"), (text, "Array", add, "Array"), (add, "Result", loop, "Array"),
                 (loop, "Array Element", rounded, "digits"), (rounded, "result", show, "ToPrint")]:
        workspace.connect(*wire)
    compiled, ran = compile_and_run(workspace)
    assert ran and ran["success"], (compiled, ran)

    assert set_param(workspace, text, "Type", new_type)[0] == 200
    for node, name in [(add, "Array"), (add, "Element"), (add, "Result"), (loop, "Array"), (loop, "Array Element")]:
        assert port(workspace, node, name)["type"] == new_type, name
    # A number of digits takes no decimal or text: the wire went, named.
    assert wires_into(workspace, rounded, "digits") == []
    assert any("Connection removed" in line and "'digits'" in line for line in workspace.output().splitlines())
    compiled, ran = compile_and_run(workspace)
    assert ran and ran["success"], (compiled, ran)


@pytest.mark.parametrize("data_type", ["string", "bool"])
@pytest.mark.parametrize("reader", [WRITE, READ])
def test_batch_through_a_reroute_reads_the_channels_type(workspace, data_type, reader):
    # Begin -> Open Network -> Create Channel -> (reader), the channel wire
    # through a reroute.
    begin = workspace.begin_id()
    net, channel = workspace.place(NET, 200, 0), workspace.place(CHANNEL, 500, 0)
    knot, node = workspace.place(REROUTE, 750, 200), workspace.place(reader, 1000, 0)
    for wire in [(begin, "exec_out", net, "exec_in"), (net, "exec_out", channel, "exec_in"),
                 (channel, "exec_out", node, "exec_in"), (net, "Network", channel, "Network"),
                 (channel, "Channel", knot, "Input"), (knot, "Output", node, "Channel")]:
        workspace.connect(*wire)
    assert set_param(workspace, channel, "Data Type", data_type)[0] == 200
    # The value port takes the channel's type through the knot.
    assert port(workspace, node, "Value")["type"] == data_type
    assert workspace.post("/api/nodes/interact_field", {"node_id": node, "field_name": "Data Mode",
                                                        "value": "Batch"})[0] == 200
    compiled, _ = compile_and_run(workspace)
    assert compiled["success"] is False, compiled
    assert "Batch mode is not supported for data type '%s'" % data_type in compiled["error"], compiled


# ---- the rule over random chains ------------------------------------------------------

# Nodes that take an element, the port it goes into and the output printed.
TAKERS = [("default.text.substring", "String", "Result"), (ROUND, "digits", "result"), (ROUND, "val", "result"),
          ("default.math.addition", "A", "result"), ("default.text.concatenate", "A", "Result"),
          ("default.math.equals", "A", "result"), (PRINT, "ToPrint", None)]
# Seeds that once failed, kept as rows.
FIXED_SEEDS = [137013]
RANDOM_CHAINS = 40
REFUSAL = re.compile(r"Node '[^']+', port '([^']+)': The connection into '\1' does not fit: '[^']+' of '[^']+' gives")


def build_chain(editor, rng):
    """Places and wires one random chain; returns its From String node and a
    description of it."""
    begin = editor.begin_id()
    text = editor.place(FROM_STRING, 0, 400)
    exec_chain, data = [begin], []
    source, shown = (text, "Array"), ["From String"]
    for stage in rng.choices(["reroute", "add", "clear"], k=rng.randint(0, 3)):
        if stage == "reroute":
            node = editor.place(REROUTE, 150 * len(shown), 400)
            data.append((source[0], source[1], node, "Input"))
            source = (node, "Output")
        else:
            node = editor.place(ADD if stage == "add" else CLEAR, 150 * len(shown), 0)
            exec_chain.append(node)
            data.append((source[0], source[1], node, "Array"))
            source = (node, "Result")
        shown.append(stage)
    loop = editor.place(FOR_EACH, 150 * len(shown), 0)
    exec_chain.append(loop)
    data.append((source[0], source[1], loop, "Array"))
    array_wires = len(data)
    source = (loop, "Array Element")
    shown.append("For Each")
    for _ in range(rng.randint(0, 3)):
        node = editor.place(REROUTE, 150 * len(shown), 600)
        data.append((source[0], source[1], node, "Input"))
        source = (node, "Output")
        shown.append("reroute")
    taker_type, taker_port, taker_output = rng.choice(TAKERS)
    show = editor.place(PRINT, 150 * len(shown) + 300, 0)
    # The element's wire into the node that takes it may be refused as the
    # types stand when it is drawn (a user could not draw it either); every
    # other wire of the chain is one its ports take.
    taken = None
    if taker_type == PRINT:
        taken = (source[0], source[1], show, "ToPrint")
    else:
        taker = editor.place(taker_type, 150 * len(shown), 600)
        taken = (source[0], source[1], taker, taker_port)
        data.append((taker, taker_output, show, "ToPrint"))
    shown.append(taker_type.rsplit(".", 1)[1] + "." + taker_port)
    wires = [(a, "exec_out", b, "exec_in") for a, b in zip(exec_chain, exec_chain[1:])]
    wires.append((loop, "Loop Body", show, "exec_in"))
    wires += data + [taken]
    rng.shuffle(wires)
    # A reroute decides its shape by its first wire: the array's own wires are
    # drawn from the array outward (where they fall among the others is
    # random), as a user draws an array through knots.
    on_array = [wire for wire in data if data.index(wire) < array_wires]
    slots = [k for k, wire in enumerate(wires) if wire in on_array]
    for slot, wire in zip(slots, on_array):
        wires[slot] = wire
    order = str([w[1] + ">" + w[3] for w in wires])
    for wire in wires:
        status, answer = connect(editor, *wire)
        # A wire whose types break others is made, and says what it broke.
        made = status == 200 or answer.get("error", "").startswith("Connected, but")
        assert made or wire == taken, "%s refused, wired in the order %s: %s" % (wire, order, answer)
    assert set_param(editor, text, "String", "1,0,1")[0] == 200
    return text, " -> ".join(shown) + ", wired in the order " + order


def check_seed(editor, seed):
    rng = random.Random(seed)
    editor.clear()
    text, described = build_chain(editor, rng)
    for new_type in rng.choices(TYPES, k=3):
        assert set_param(editor, text, "Type", new_type)[0] == 200
        compiled, ran = compile_and_run(editor)
        where = "seed %d, %s, Type %s" % (seed, described, new_type)
        if ran is None:
            assert REFUSAL.search(compiled.get("error", "")), where + ": " + str(compiled)
        else:
            assert ran["success"], where + ": " + str(ran.get("error")) + "\n" + ran.get("stdout", "")[-2000:]


def chain_seeds():
    base = int(os.environ.get("QUORVEL_TYPE_CHAINS_SEED", "137"))
    return FIXED_SEEDS + [base * 1000 + k for k in range(RANDOM_CHAINS)]


def test_what_the_compile_accepts_runs_over_random_chains(workspace):
    for seed in chain_seeds():
        check_seed(workspace, seed)
