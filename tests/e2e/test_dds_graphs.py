"""DDS graphs built and run through the test interface and the real graph
process, with a loopback-only configuration in the editor's environment (the
graph process inherits it) and a domain of the test's own; a second process
reads or watches the bus."""
import os
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))

from dds_support import Peer, claim_domain, use_loopback_configuration  # noqa: E402
from editor_harness import BUILD, Editor, EditorError, serving  # noqa: E402

PRINT = "default.debug.print"
NET, CHANNEL, WRITE, READ, LISTEN = ("default.dds_core." + stem for stem in
                                     ("varduskel", "vostriam", "dastrevo", "ostavin", "listen"))
CLOSE, BUNDLE, APPEND = "default.dds_core.morskavel", "default.dds_core.trisgaul", "default.dds_core.keltrune"


class PackagedEditor(Editor):
    """An installed editor: its output goes nowhere, so it listens on a port chosen here."""

    def __init__(self, home, executable):
        super().__init__(home)
        self.executable = executable

    def start(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.port = probe.getsockname()[1]
        self.home.mkdir(parents=True, exist_ok=True)
        env = dict(os.environ)
        env.pop("QUORVEL_TEST_MODE", None)
        env.pop("PYTHONPATH", None)  # nothing of the source or build tree
        env.update(HOME=str(self.home), QUORVEL_SETTINGS_DIR=str(self.home / "settings"), QT_QPA_PLATFORM="offscreen",
                   QUORVEL_TEST_PORT=str(self.port))
        self.process = subprocess.Popen([str(self.executable), "--test-mode"], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + self.start_timeout
        while True:
            self._check_alive()
            try:
                if self.get("/api/health")[1].get("status") == "ok":
                    return self
            except OSError:
                pass
            if time.monotonic() > deadline:
                self.stop()
                raise EditorError("the installed editor's health route did not answer")
            time.sleep(0.1)


def started(tmp_path_factory, make):
    # A temporary folder of its own, so its run folder is not shared with
    # editors of other tests running at the same time.
    saved = os.environ.get("TMPDIR")
    os.environ["TMPDIR"] = str(tmp_path_factory.mktemp("editor-tmp"))
    try:
        return make(tmp_path_factory.mktemp("home")).start()
    finally:
        if saved is None:
            os.environ.pop("TMPDIR")
        else:
            os.environ["TMPDIR"] = saved


@pytest.fixture(scope="module")
def dds_editor(tmp_path_factory):
    use_loopback_configuration(tmp_path_factory.mktemp("dds"))
    running = started(tmp_path_factory, Editor)
    running.domain = claim_domain()
    yield from serving(running)


@pytest.fixture
def editor(dds_editor):
    dds_editor.clear()
    return dds_editor


class Spec:
    """A build_graph description: a chain of nodes on the execution path, data wires and values."""

    def __init__(self):
        self.nodes = [{"local_name": "start", "type": "default.mandatory.begin"}]
        self.connections = []
        self.parameters = []
        self.last, self.last_port = "start", "exec_out"

    def add(self, name, node_type, **values):
        self.nodes.append({"local_name": name, "type": node_type, "x": 200 * len(self.nodes), "y": 0})
        for param, value in values.items():
            self.parameters.append({"node": name, "param": param.replace("_", " "), "value": value})
        return self

    def step(self, name, node_type, then="exec_out", **values):
        """Adds a node after the last one; the next step follows its `then` output."""
        self.add(name, node_type, **values)
        self.wire(self.last, self.last_port, name, "exec_in")
        self.last, self.last_port = name, then
        return self

    def wire(self, src, src_port, dst, dst_port):
        self.connections.append({"src": src, "src_port": src_port, "dst": dst, "dst_port": dst_port})
        return self

    def body(self):
        return {"nodes": self.nodes, "connections": self.connections, "parameters": self.parameters}


def channel_chain(spec, domain, prefix, path, data_type, batch=False, network=None):
    """Open Network (unless given) -> Create Channel -> Write Value -> Read Value -> Print. A batch
    chain prints each value of the batch it read through a For Each Loop ("each"), whose array
    input is wired once the read is in batch mode (see batch_mode)."""
    if network is None:
        network = prefix + "net"
        spec.step(network, NET, Domain_ID=domain)
    spec.step(prefix + "ch", CHANNEL, Name=path, Data_Type=data_type).wire(network, "Network", prefix + "ch", "Network")
    spec.step(prefix + "w", WRITE).wire(prefix + "ch", "Channel", prefix + "w", "Channel")
    spec.step(prefix + "r", READ).wire(prefix + "w", "Channel", prefix + "r", "Channel")
    if batch:
        # Array inputs have no inline editor: the batch comes from a Make Array.
        spec.add(prefix + "values", "default.containers.make")
        spec.step(prefix + "each", "default.flow_control.zembrosk", then="Completed")
        spec.add(prefix + "p", PRINT).wire(prefix + "each", "Loop Body", prefix + "p", "exec_in")
        spec.wire(prefix + "each", "Array Element", prefix + "p", "ToPrint")
    else:
        spec.step(prefix + "p", PRINT).wire(prefix + "r", "Value", prefix + "p", "ToPrint")
    return spec


def batch_mode(editor, node_map, prefix, values=None):
    """Puts a built batch chain's write and read into batch mode, wires the read's values to its
    loop and writes `values` (from the chain's Make Array)."""
    for stem in ("w", "r"):
        field(editor, node_map[prefix + stem], "Data Mode", "Batch")
    if prefix + "each" in node_map:
        editor.connect(node_map[prefix + "r"], "Value", node_map[prefix + "each"], "Array")
    if values is not None:
        maker = node_map[prefix + "values"]
        for _ in range(len(values) - 2):
            field(editor, maker, "Add", "")
        set_values(editor, node_map, [(prefix + "values", "[%d]" % i, v) for i, v in enumerate(values)])
        editor.connect(maker, "Array", node_map[prefix + "w"], "Value")


def build(editor, spec):
    status, built = editor.post("/api/workspace/build_graph", spec.body())
    assert status == 200, built
    return built["node_map"]


def set_values(editor, node_map, values):
    """values: (local name, port, value) rows, set after the build so that
    ports retyped by their wires take typed values."""
    for name, param, value in values:
        status, answer = editor.post("/api/nodes/set_param",
                                     {"node_id": node_map[name], "param_name": param, "value": value})
        assert status == 200, answer


def field(editor, node_id, name, value):
    status, answer = editor.post("/api/nodes/interact_field", {"node_id": node_id, "field_name": name, "value": value})
    assert status == 200, answer


def run(editor):
    status, compiled = editor.post("/api/execution/compile", {})
    assert status == 200, compiled
    status, ran = editor.post("/api/execution/run", {})
    return ran.get("stdout", "") + ran.get("stderr", "")


def node_port(editor, node_id, side, name):
    status, info = editor.get("/api/nodes/info", node_id=node_id)
    assert status == 200, info
    ports = [p for p in info[side] if p["name"] == name]
    assert ports, info
    return ports[0]


def test_a_graph_writes_and_reads_a_channel_and_publishes_its_descriptor(editor, tmp_path):
    spec = channel_chain(Spec(), editor.domain, "", "/t/x", "float64")
    # Waits with nothing more written, so the reader process meets the
    # descriptor while the graph's writers still live.
    spec.step("listen", LISTEN, **{"Timeout (s)": 3.0}).wire("ch", "Channel", "listen", "Channel")
    spec.step("heard", PRINT).wire("listen", "Quality", "heard", "ToPrint")
    node_map = build(editor, spec)
    set_values(editor, node_map, [("w", "Value", 3.5), ("ch", "Channel Name", "temperature"), ("ch", "Unit", "degC")])
    descriptor = Peer(tmp_path, "read", editor.domain, "/meta/t/x", "ChannelDescriptor", "meta", "--count", 1,
                      "--timeout", 60).wait_ready()
    out = run(editor)
    assert "Print node : 3.5" in out, out
    assert "Print node : OFFLINE" in out, out  # nothing new came for Listen
    assert "[SUCCESS] Execution finished with code 0" in out, out
    (record,) = descriptor.finish()
    assert (record.topic_id, record.name, record.channel_name, record.unit, record.data_type, record.category) == \
        ("/t/x", "/t/x", "temperature", "degC", "float64", "custom")
    assert (record.range_min, record.range_max, record.sample_rate_hz) == (0.0, 100.0, 100.0)


TYPE_VALUES = [
    ("float64", 3.5, "3.5", "float"), ("float32", 0.25, "0.25", "float"), ("int64", -5, "-5", "int"),
    ("int32", 7, "7", "int"), ("int16", -300, "-300", "int"), ("int8", -128, "-128", "int"),
    ("uint64", 18446744073709551615, "18446744073709551615", "int"), ("uint32", 4000000000, "4000000000", "int"),
    ("uint16", 65535, "65535", "int"), ("uint8", 255, "255", "int"), ("bool", True, "True", "bool"),
    ("string", "h\u00e9llo", "h\u00e9llo", "string"),
]


def test_every_data_type_round_trips_single_and_batched(editor):
    spec = Spec().step("net", NET, Domain_ID=editor.domain)
    for index, (data_type, _, _, _) in enumerate(TYPE_VALUES):
        channel_chain(spec, editor.domain, "s%d" % index, "/types/" + data_type, data_type, network="net")
    numeric = [row for row in TYPE_VALUES if row[0] not in ("bool", "string")]
    for index, (data_type, _, _, _) in enumerate(numeric):
        channel_chain(spec, editor.domain, "b%d" % index, "/batches/" + data_type, data_type, batch=True,
                      network="net")
    node_map = build(editor, spec)
    set_values(editor, node_map, [("s%dw" % i, "Value", value) for i, (_, value, _, _) in enumerate(TYPE_VALUES)])
    for index, _ in enumerate(numeric):
        batch_mode(editor, node_map, "b%d" % index, [1, 2, 3])
    for index, (data_type, _, _, port_type) in enumerate(TYPE_VALUES):
        assert node_port(editor, node_map["s%dr" % index], "outputs", "Value")["type"] == port_type, data_type
        assert node_port(editor, node_map["s%dw" % index], "parameters", "Value")["type"] == port_type, data_type
    out = run(editor)
    assert "[SUCCESS] Execution finished with code 0" in out, out
    printed = [line[len("Print node : "):] for line in out.splitlines() if line.startswith("Print node : ")]
    assert printed[:len(TYPE_VALUES)] == [text for _, _, text, _ in TYPE_VALUES]
    batches = printed[len(TYPE_VALUES):]
    expected = []
    for data_type, _, _, _ in numeric:
        expected += ["1.0", "2.0", "3.0"] if data_type.startswith("float") else ["1", "2", "3"]
    assert batches == expected


# (data type, what Print shows of Modulo's 7 % 4 read back from the channel)
WIRED_TYPES = [("float64", "3.0"), ("float32", "3.0"), ("int16", "3")]


@pytest.mark.parametrize("road", ["build_graph", "set_param"])
@pytest.mark.parametrize("data_type,printed", WIRED_TYPES)
def test_a_wired_value_stays_wired_when_the_channel_type_is_set(editor, road, data_type, printed):
    """A whole number from Modulo wired into Write Value's Value: the channel's
    data type set after the wire (by the build's own parameters, which come
    after its wires, or by set_param; float64 is the type it has already)
    keeps the wire and the port the channel's type, and the run writes the
    number, not 0."""
    first = data_type if road == "build_graph" else "float64"
    spec = channel_chain(Spec(), editor.domain, "", "/wired/%s/%s" % (road, data_type), first)
    spec.add("mod", "default.math.modulo", A=7, B=4).wire("mod", "result", "w", "Value")
    status, built = editor.post("/api/workspace/build_graph", spec.body())
    assert status == 200 and built["success"], built
    assert "removed_connections" not in built, built
    node_map = built["node_map"]
    if road == "set_param":
        status, answer = editor.post("/api/nodes/set_param", {"node_id": node_map["ch"], "param_name": "Data Type",
                                                              "value": data_type})
        assert status == 200 and answer == {"success": True}, answer
    value = node_port(editor, node_map["w"], "parameters", "Value")
    assert value["type"] == ("int" if data_type == "int16" else "float"), value
    assert value["connections"] == [{"node_id": node_map["mod"], "port_name": "result"}], value
    assert node_port(editor, node_map["mod"], "outputs", "result")["type"] == "int"
    out = run(editor)
    assert "[SUCCESS] Execution finished with code 0" in out, out
    assert "Print node : " + printed + "\n" in out, out


def test_a_batch_wired_into_write_value_stays_when_the_channel_type_changes(editor):
    spec = channel_chain(Spec(), editor.domain, "", "/wired/batch", "float64", batch=True)
    node_map = build(editor, spec)
    batch_mode(editor, node_map, "", [1, 2, 3])
    status, answer = editor.post("/api/nodes/set_param", {"node_id": node_map["ch"], "param_name": "Data Type",
                                                          "value": "float32"})
    assert status == 200 and answer == {"success": True}, answer
    value = node_port(editor, node_map["w"], "parameters", "Value")
    assert value["connections"] == [{"node_id": node_map["values"], "port_name": "Array"}], value
    out = run(editor)
    printed = [line for line in out.splitlines() if line.startswith("Print node : ")]
    assert printed == ["Print node : 1.0", "Print node : 2.0", "Print node : 3.0"], out


CHANNEL_TYPES = ["float64", "float32", "int64", "int32", "int16", "int8", "uint64", "uint32", "uint16", "uint8",
                 "bool", "string"]


@pytest.mark.parametrize("road", ["batch on the channel's type", "the type changed under the batch"])
@pytest.mark.parametrize("data_type", CHANNEL_TYPES)
def test_batch_mode_compiles_on_the_channel_types_the_run_can_batch_and_is_refused_on_the_others(editor, data_type,
                                                                                              road):
    batched = data_type not in ("bool", "string")
    first_type = data_type if road == "batch on the channel's type" else "float64"
    spec = channel_chain(Spec(), editor.domain, "", "/batch/%s/%d" % (data_type, len(road)), first_type, batch=True)
    node_map = build(editor, spec)
    batch_mode(editor, node_map, "", [1, 2, 3] if batched or first_type != data_type else None)
    if first_type != data_type:
        status, answer = editor.post("/api/nodes/set_param", {"node_id": node_map["ch"], "param_name": "Data Type",
                                                              "value": data_type})
        assert status == 200, answer
    status, compiled = editor.post("/api/execution/compile", {})
    if not batched:
        # Refused where the choice meets the channel: on the first node in
        # batches, naming the type; nothing runs.
        assert (status, compiled) == (400, {"success": False, "error": (
            "Compilation failed: Node 'Write Value': Batch mode is not supported for data type '%s': set Data Mode "
            "to Single, or give the channel a numeric data type." % data_type)})
        return
    assert (status, compiled) == (200, {"success": True})
    status, ran = editor.post("/api/execution/run", {})
    assert status == 200 and ran["success"], ran
    printed = [line for line in ran["stdout"].splitlines() if line.startswith("Print node : ")]
    assert len(printed) == 3, ran


INTERFACES = [
    ("lo", None),
    ("auto", None),
    ("", None),
    ("no-such-if", "ValueError: Unknown network interface: no-such-if"),
    ('lo"/><Evil/>', 'ValueError: Unknown network interface: lo"/><Evil/>'),
]


@pytest.mark.parametrize("interface,error", INTERFACES)
def test_the_network_interface_names_one_of_this_machine(editor, interface, error):
    spec = channel_chain(Spec(), editor.domain, "", "/if/x", "int32")
    node_map = build(editor, spec)
    set_values(editor, node_map, [("net", "Network Interface", interface), ("w", "Value", 42)])
    out = run(editor)
    if error is None:
        assert "Print node : 42" in out, out
    else:
        assert error in out, out
        assert "<Evil/>\n" not in out.replace(error, "")


def test_open_network_in_a_loop_opens_one_participant_and_leaves_none(editor, tmp_path):
    spec = Spec().step("loop", "default.flow_control.dravonesk", then="Completed", Last_Index=499)
    spec.add("net", NET, Domain_ID=editor.domain).wire("loop", "Loop Body", "net", "exec_in")
    # After the loop: one more Open Network and a read that waits for a value
    # no one writes, so the watcher meets the participant while it lives.
    spec.step("last", NET, Domain_ID=editor.domain).step("ch", CHANNEL).wire("last", "Network", "ch", "Network")
    spec.step("r", READ, **{"Timeout (s)": 3.0}).wire("ch", "Channel", "r", "Channel")
    watcher = Peer(tmp_path, "watch", editor.domain).wait_ready()
    build(editor, spec)
    out = run(editor)
    assert "[SUCCESS] Execution finished with code 0" in out, out
    # The graph process has ended; its participant said so when it left.
    watcher.wait_line("alive 0")
    seen = watcher.finish()
    assert seen["max_participants"] == 1, seen
    assert seen["final_participants"] == 0, seen
    assert "/meta/daq/ch0" in seen["publications"]


def test_bundles_carry_their_channels_to_the_run(editor):
    spec = Spec().step("net", NET, Domain_ID=editor.domain)
    for name in ("a", "b", "c"):
        spec.step(name, CHANNEL, Name="/bundle/" + name).wire("net", "Network", name, "Network")
    spec.step("bundle", BUNDLE).wire("a", "Channel", "bundle", "Channel 0").wire("b", "Channel", "bundle", "Channel 1")
    spec.step("append", APPEND).wire("bundle", "Bundle", "append", "Bundle").wire("c", "Channel", "append", "Channel 0")
    spec.step("each", "default.flow_control.zembrosk", then="Completed").wire("append", "Bundle", "each", "Array")
    spec.add("show", PRINT).wire("each", "Loop Body", "show", "exec_in").wire("each", "Array Element", "show", "ToPrint")
    spec.step("close", CLOSE).wire("net", "Network", "close", "Network")
    spec.step("again", CHANNEL).wire("net", "Network", "again", "Network")
    build(editor, spec)
    out = run(editor)
    shown = [line for line in out.splitlines() if line.startswith("Print node : ")]
    assert [line.split("topic_id='")[1].split("'")[0] for line in shown] == ["/bundle/a", "/bundle/b", "/bundle/c"]
    assert "ValueError: Network is closed" in out, out


def test_an_installed_editor_runs_a_graph_that_writes_on_the_bus(dds_editor, tmp_path_factory, tmp_path):
    prefix = tmp_path_factory.mktemp("installed")
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(prefix)], check=True, capture_output=True)
    assert list(prefix.glob("Quorvel/_quorvel_dds.*.so"))
    editor = started(tmp_path_factory, lambda home: PackagedEditor(home, prefix / "quorvel"))
    try:
        spec = Spec().step("net", NET, Domain_ID=dds_editor.domain)
        spec.step("ch", CHANNEL, Name="/installed/x").wire("net", "Network", "ch", "Network")
        # A read of a channel no one writes waits, so the reader process has
        # met the graph's participant before the value is written.
        spec.step("idle", CHANNEL, Name="/installed/idle").wire("net", "Network", "idle", "Network")
        spec.step("wait", READ, **{"Timeout (s)": 3.0}).wire("idle", "Channel", "wait", "Channel")
        spec.step("w", WRITE).wire("ch", "Channel", "w", "Channel")
        node_map = build(editor, spec)
        set_values(editor, node_map, [("w", "Value", 2.5)])
        reader = Peer(tmp_path, "read", dds_editor.domain, "/installed/x", "Float64Sample", "reliable", "--count", 1,
                      "--timeout", 120).wait_ready()
        out = run(editor)
        assert "[SUCCESS] Execution finished with code 0" in out, out
        (sample,) = reader.finish()
        assert (sample.topic_id, sample.value, sample.quality.name) == ("/installed/x", 2.5, "GOOD")
    finally:
        editor.stop()
