"""Both ends of a dock window's command channel, in separate processes: the
handle's payload texts byte for byte (with the proof of the window's token)
and as the listener decodes them, the numbering, strangers on the same
topic (a stranger reader that stops included), a fast sender, a malformed
payload, and a handle whose process has ended. The handle's process is a real `sleep`, so whether it lives is
real."""
import json
import math
import signal
import subprocess
import threading
import time

import numpy
import pytest

from Quorvel import _quorvel_dds as dds
from Quorvel.config.nodes_default.pkg_dds_core.utils import qos
from Quorvel.config.nodes_default.pkg_dds_core.utils.cavrolet import SubprocessCommandListener
from Quorvel.config.nodes_default.pkg_dds_core.utils.desktop_programs import COMMAND_TOKEN_VARIABLE
from Quorvel.config.nodes_default.pkg_dds_core.utils.morvathe import (
    DockDashboardHandle,
    DockGraphHandle,
    Morvathe,
    new_command_token,
    new_dock_id,
)
from Quorvel.config.nodes_default.pkg_dds_core.utils.ostrelm import SubprocessCommand

from dds_support import Peer, claim_domain, use_loopback_configuration, wait_until


@pytest.fixture(scope="module")
def domain(tmp_path_factory):
    use_loopback_configuration(tmp_path_factory.mktemp("dds"))
    return claim_domain()


@pytest.fixture(scope="module")
def participant(domain):
    return dds.DomainParticipant(domain)


@pytest.fixture
def window():
    process = subprocess.Popen(["sleep", "600"])
    yield process
    process.kill()
    process.wait()


def ended_process():
    process = subprocess.Popen(["true"])
    process.wait()
    return process


TOKEN = new_command_token()
WITH_TOKEN = {COMMAND_TOKEN_VARIABLE: TOKEN}


def handle_for(participant, process, dock_id=None):
    return Morvathe(participant, dock_id or new_dock_id(), process, TOKEN)


def signed(dock_id, seq, command, payload):
    return SubprocessCommand(instance_id=dock_id, seq=seq, command=command,
                             payload=dds.sign_command_payload(TOKEN, dock_id, seq, command, payload))


PAYLOADS = [
    (lambda h: h.create_tab("g1", "realtime_graph", {"title": "Realtime Graph"}),
     [("create_tab", '{"tab_id": "g1", "type": "realtime_graph", "title": "Realtime Graph"}')] * 2),
    (lambda h: h.create_tab("g1", "realtime_graph", {"type": "dashboard", "tab_id": "g2", "n": 1}),
     [("create_tab", '{"tab_id": "g2", "type": "dashboard", "n": 1}')] * 2),
    (lambda h: h.update_tab("g1", {}), [("update", '{"tab_id": "g1"}')]),
    (lambda h: h.shutdown(), [("shutdown", "{}")]),
    (lambda h: h.update_tab("t", {"nested": {"a": [1, [2, {"b": None}]], "ok": True, "no": False}}),
     [("update", '{"tab_id": "t", "nested": {"a": [1, [2, {"b": null}]], "ok": true, "no": false}}')]),
    (lambda h: h.update_tab("t", {"text": "caf\u00e9 \u2713 \U0001d11e"}),
     [("update", '{"tab_id": "t", "text": "caf\\u00e9 \\u2713 \\ud834\\udd1e"}')]),
    (lambda h: h.update_tab("t", {"v": [math.nan, math.inf, -math.inf]}),
     [("update", '{"tab_id": "t", "v": [NaN, Infinity, -Infinity]}')]),
    (lambda h: h.update_tab("t", {"v": [1, 1.0, 1e-05, 0.001, -0.0, 12345678901234567890]}),
     [("update", '{"tab_id": "t", "v": [1, 1.0, 1e-05, 0.001, -0.0, 12345678901234567890]}')]),
    (lambda h: DockGraphHandle(h, "g").update_buffer("c", numpy.array([10.0, 1.5, 2.5]), has_timestamp=True),
     [("update", '{"tab_id": "g", "action": "update_data", "curve_name": "c", "values": [1.5, 2.5], '
                 '"has_timestamp": true, "t0": 10.0, "dt": 0.001}')]),
    (lambda h: DockDashboardHandle(h, "d")._send_command("ping", {}), [("ping", "{}")]),
]


def test_payload_texts_byte_for_byte_and_as_the_listener_reads_them(participant, domain, window, tmp_path):
    handle = handle_for(participant, window)
    expected = [pair for _, pairs in PAYLOADS for pair in pairs]
    for publish, _ in PAYLOADS:
        publish(handle)
    raw = Peer(tmp_path, "read", domain, "/ctrl/" + handle.dock_id, "SubprocessCommand", "subprocess_cmd",
               "--count", len(expected))
    listened = Peer(tmp_path, "listen", domain, handle.dock_id, "--count", len(expected), env=WITH_TOKEN)
    records = raw.finish()
    # Each payload is the text above with the proof as its last member.
    assert [(r.command, r.payload) for r in records] == [
        (command, dds.sign_command_payload(TOKEN, handle.dock_id, seq, command, text))
        for seq, (command, text) in enumerate(expected, 1)]
    assert all(r.payload.endswith('"}') and '"_mac": "' in r.payload for r in records)
    assert [r.seq for r in records] == list(range(1, len(expected) + 1))
    assert {r.instance_id for r in records} == {handle.dock_id}
    got = listened.finish()
    assert [c for c, _ in got["commands"]] == [c for c, _ in expected]
    for (_, params), (_, text) in zip(got["commands"], expected):
        want = json.loads(text)
        assert list(params) == list(want)
        assert json.dumps(params, sort_keys=False) == json.dumps(want, sort_keys=False)


def test_a_late_listener_gets_every_command_in_order_and_the_parents_repeats_are_dropped(participant, domain, window,
                                                                                          tmp_path):
    handle = handle_for(participant, window)
    for n in range(10):
        handle.update_tab("t", {"n": n})
    assert handle._seq == 10
    listened = Peer(tmp_path, "listen", domain, handle.dock_id, "--count", 12, env=WITH_TOKEN).wait_ready()
    # The history first, so the repeats below come after it.
    listened.wait_line("took 10")
    # The parent's own writer sending an old number and a repeat: dropped.
    for seq in (3, 10):
        handle._writer.write(signed(handle.dock_id, seq, "update", '{"stale": true}'))
    handle.update_tab("t", {"n": 10})
    handle.update_tab("t", {"n": 11})
    got = listened.finish()
    assert [params["n"] for _, params in got["commands"]] == list(range(12))
    assert got["strangers"] == 2


@pytest.mark.parametrize("stranger_token", [None, "0" * 64, new_command_token()])
def test_a_stranger_that_speaks_first_neither_takes_over_nor_silences_the_parent(participant, domain, window,
                                                                                 tmp_path, stranger_token):
    handle = handle_for(participant, window)
    listened = Peer(tmp_path, "listen", domain, handle.dock_id, "--count", 3, env=WITH_TOKEN).wait_ready()
    # A handle of its own on the same topic, unsigned or signing with another token.
    stranger = Morvathe(dds.DomainParticipant(domain), handle.dock_id, window, stranger_token)
    stranger._seq = 2**31 - 4
    stranger.shutdown()
    stranger.update_tab("t", {"n": -1})
    stranger._writer.write(SubprocessCommand(instance_id=handle.dock_id, seq=2**31 - 1, command="update",
                                             payload="x{"))
    # The stranger's records reached the listener before the parent speaks.
    listened.wait_line("strangers 3")
    handle.update_tab("t", {"n": 1})
    handle.update_tab("t", {"n": 2})
    handle.update_tab("t", {"n": 3})
    got = listened.finish()
    assert [(c, p["n"]) for c, p in got["commands"]] == [("update", 1), ("update", 2), ("update", 3)]
    assert got["strangers"] == 3
    assert got["dropped"] == []


def test_a_thousand_updates_at_a_kilohertz_arrive_within_about_a_second(participant, domain, window, tmp_path):
    handle = handle_for(participant, window)
    listened = Peer(tmp_path, "listen", domain, handle.dock_id, "--count", 1000, env=WITH_TOKEN).wait_ready()
    slowest = 0.0
    start = time.monotonic()
    for n in range(1000):
        before = time.monotonic()
        handle.update_tab("t", {"n": n})
        slowest = max(slowest, time.monotonic() - before)
        pause = start + (n + 1) * 0.001 - time.monotonic()
        if pause > 0:
            time.sleep(pause)
    sent = time.monotonic() - start
    got = listened.finish()
    assert [p["n"] for _, p in got["commands"]] == list(range(1000))
    assert slowest < 0.5  # never the 2 s of a full history
    assert got["seconds"] < sent + 3.0  # the listener keeps up, polling every 16 ms


@pytest.mark.parametrize("run", range(12))
@pytest.mark.parametrize("stopped", ["before it matched", "after it matched"])
def test_a_stranger_reader_that_stops_neither_stalls_nor_fails_the_handle(participant, domain, window, tmp_path,
                                                                         stopped, run):
    # Any process of the domain may read the topic; this one stops for good.
    dock_id = new_dock_id()
    stranger = Peer(tmp_path, "read", domain, "/ctrl/" + dock_id, "SubprocessCommand", "subprocess_cmd",
                    "--count", 100000, "--timeout", 120).wait_ready()
    try:
        if stopped == "before it matched":
            stranger.process.send_signal(signal.SIGSTOP)
        listened = Peer(tmp_path, "listen", domain, dock_id, "--count", 1000, env=WITH_TOKEN).wait_ready()
        handle = handle_for(participant, window, dock_id)
        # The listener, and the stranger too when it stops only after.
        readers = 1 + (stopped == "after it matched")
        assert wait_until(lambda: handle._writer.matched_count() >= readers), (
            "the handle's writer matched " + str(handle._writer.matched_count()) + " readers, not "
            + str(readers))
        if stopped == "after it matched":
            stranger.process.send_signal(signal.SIGSTOP)
        # As fast as the handle writes, each record some hundred bytes.
        for n in range(1000):
            handle.update_tab("t", {"action": "update_data", "curve_name": "c", "values": [n] * 20, "n": n})
        got = listened.finish()
        assert [p["n"] for _, p in got["commands"]] == list(range(1000))
        assert got["dropped"] == []
    finally:
        stranger.process.send_signal(signal.SIGCONT)
        stranger.process.kill()
        stranger.process.wait()


def test_a_malformed_payload_costs_only_itself(participant, domain, tmp_path):
    dock_id = new_dock_id()
    parent = dds.DataWriter(participant, dds.Topic(participant, "/ctrl/" + dock_id, SubprocessCommand,
                                                   qos.SUBPROCESS_CMD_QOS))
    for seq, payload in ((1, '{"good": 1}'), (2, "{not json}"), (3, '{"a": [1, 2]]}'), (4, '{"good": 2}')):
        parent.write(signed(dock_id, seq, "update", payload))
    got = Peer(tmp_path, "listen", domain, dock_id, "--count", 2, env=WITH_TOKEN).finish()
    assert got["commands"] == [("update", {"good": 1}), ("update", {"good": 2})]
    assert len(got["dropped"]) == 2
    assert got["dropped"][0].startswith("command 2 (update) dropped: payload not JSON")
    assert got["dropped"][1].startswith("command 3 (update) dropped: payload not JSON")


def test_an_ended_window_gets_nothing_and_its_tabs_are_still_recorded(participant):
    handle = handle_for(participant, ended_process())
    assert not handle.is_alive()
    started = time.monotonic()
    handle.create_tab("g1", "realtime_graph", {})
    assert time.monotonic() - started >= 0.025
    graph = DockGraphHandle(handle, "g1")
    graph.add_curve("c")
    graph.update_buffer("c", [10.0, 1, 2], has_timestamp=True)
    handle.update_tab("g1", {"a": 1})
    handle.shutdown()
    assert handle._seq == 0 and handle._tabs == {"g1"}
    assert graph.curves == set() and graph._last_t0 == {}
    handle.close_tab("g1")
    assert handle._tabs == set()


def test_bad_payloads_and_ids_are_refused_and_numbers_stay_valid(participant, window):
    handle = handle_for(participant, window)
    with pytest.raises(TypeError):
        handle.update_tab("t", {"s": {1, 2}})
    with pytest.raises(TypeError):
        handle._send_command("ping", [1])
    assert handle._seq == 0  # no number used
    for bad in ("dock/0", "dock 0", "", "dock-0", "caf\u00e9"):
        with pytest.raises(ValueError, match="Invalid instance id .*: only letters, digits and '_' are allowed$"):
            Morvathe(participant, bad, window)
        with pytest.raises(ValueError, match="Invalid instance id .*: only letters, digits and '_' are allowed$"):
            SubprocessCommandListener(participant.domain_id, bad, TOKEN)
    handle._seq = 2**31 - 1
    with pytest.raises(RuntimeError, match="Command sequence exhausted"):
        handle.shutdown()
    ids = {new_dock_id() for _ in range(100)}
    assert len(ids) == 100 and all(len(i) == 5 + 32 for i in ids)


def test_a_handle_shared_by_threads_numbers_every_command_once(participant, domain, window, tmp_path):
    handle = handle_for(participant, window)
    threads = [threading.Thread(target=lambda: [handle.update_tab("t", {}) for _ in range(200)]) for _ in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    records = Peer(tmp_path, "read", domain, "/ctrl/" + handle.dock_id, "SubprocessCommand", "subprocess_cmd",
                   "--count", 600).finish()
    assert sorted(r.seq for r in records) == list(range(1, 601))


class Recorder:
    """A dock handle that records the updates its tab handles publish."""

    def __init__(self, alive=True):
        self.alive = alive
        self.updates = []
        self.closed = []

    def is_alive(self):
        return self.alive

    def update_tab(self, tab_id, data):
        self.updates.append(data)

    def close_tab(self, tab_id):
        self.closed.append(tab_id)


def test_timed_batches_infer_their_spacing_from_the_previous_one(capsys):
    dock = Recorder()
    graph = DockGraphHandle(dock, "g")
    graph.update_buffer("c", [10.0, 1, 2, 3], has_timestamp=True)
    graph.update_buffer("c", [10.3, 4, 5], has_timestamp=True)
    graph.update_buffer("c", [10.3, 6], has_timestamp=True)  # same start: dropped
    graph.update_buffer("c", [10.2, 7], has_timestamp=True)  # earlier start: the default spacing
    graph.update_buffer("c", [4.0, 8, 9], has_timestamp=True, time_scale=0.5)
    graph.update_buffer("c", [5.0], has_timestamp=True)  # one element: untimed
    graph.update_buffer("c", ["x", 1], has_timestamp=True)
    timed = [(u["values"], u.get("t0"), u.get("dt")) for u in dock.updates]
    assert timed[0] == ([1, 2, 3], 10.0, 0.001)
    assert timed[1][:2] == ([4, 5], 10.3) and timed[1][2] == pytest.approx(0.1)
    assert timed[2] == ([7], 10.2, 0.001)
    assert timed[3][:2] == ([8, 9], 2.0)
    assert timed[4] == ([5.0], None, None)
    assert timed[5] == (["x", 1], None, None)
    assert capsys.readouterr().out.startswith("Error preparing timestamped buffer: ")


def test_graph_and_dashboard_handles_publish_their_records():
    dock = Recorder()
    graph = DockGraphHandle(dock, "g")
    graph.add_curve("a")
    graph.add_curve("b", None)
    graph.update_data("a", 2.5)
    graph.subscribe_dds("s", "/daq/x", 3)
    graph.subscribe_dds("xy", "/daq/y", 3, x_topic_id="/daq/x")
    graph.close()
    dashboard = DockDashboardHandle(dock, "d")
    dashboard.add_widget("gauge", {"min": 0})
    dashboard.shutdown()
    assert dock.updates == [
        {"action": "add_curve", "name": "a", "buffer_size": 300},
        {"action": "add_curve", "name": "b", "buffer_size": 300},
        {"action": "update_data", "curve_name": "a", "values": [2.5]},
        {"action": "subscribe_dds", "curve_name": "s", "topic_id": "/daq/x", "domain_id": 3, "buffer_size": 500000,
         "data_type": "float64", "qos_profile": "fast"},
        {"action": "subscribe_dds", "curve_name": "xy", "topic_id": "/daq/y", "domain_id": 3, "buffer_size": 500000,
         "data_type": "float64", "qos_profile": "fast", "x_topic_id": "/daq/x", "x_data_type": "float64",
         "x_domain_id": 0},
        {"action": "add_widget", "widget_type": "gauge", "config": {"min": 0}},
    ]
    assert graph.curves == {"a", "b", "s", "xy"} and dock.closed == ["g", "d"]
