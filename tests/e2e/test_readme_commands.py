"""The README's "Using it" section runs as written: every command of its
shell blocks, the model-context client configuration and the loopback DDS
configuration are taken from the README itself, started, asked something
and ended. A command the section gains that no test here knows fails the
first test, so the README cannot drift from the programs.

`build/` in a command stands for the build folder, `/path/to/quorvel` in
the client configuration for the checkout. The programs get a private HOME
and none of the test run's PYTHONPATH: they start as a user starts them.
"""
import json
import os
import re
import shlex
import signal
import subprocess
import threading
import time
import urllib.request
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pytest

from editor_harness import foreign_environment
from x_display import find_window

SOURCE = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("QUORVEL_BUILD_DIR", SOURCE / "build")).resolve()
README = SOURCE / "README.md"
LISTENING = re.compile(r"\[TEST API\] Listening on http://127\.0\.0\.1:(\d+)\n")
# The first start of a fresh checkout prepares the private environment.
START = 600.0

# Every shell line of the section is one of these; each has its test below.
COMMAND_FORMS = {
    "editor": r"build/bin/quorvel",
    "test mode": r"build/bin/quorvel --test-mode",
    "test request": r"curl -s http://127\.0\.0\.1:\d+/api/\S+",
    "DDS configuration": r"export CYCLONEDDS_URI=file://\$HOME/\S+\.xml",
    "command token": r"export QUORVEL_DOCK_TOKEN=\$\(.*\)",
    "dock window": r"build/bin/tavrenic( .*)?",
    "domain monitor": r"build/bin/quorvel-dds-monitor( .*)?",
}


def section_blocks():
    """(language, text) of each fenced block of the "Using it" section."""
    text = README.read_text(encoding="utf-8")
    assert "\n## Using it\n" in text, "the README has no \"Using it\" section"
    section = text.split("\n## Using it\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^```(\w*)\n(.*?)^```$", section, re.M | re.S)


def blocks(language):
    return [body for lang, body in section_blocks() if lang == language]


def commands():
    return [line.strip() for body in blocks("sh") for line in body.splitlines() if line.strip()]


def commands_of(form):
    found = [line for line in commands() if re.fullmatch(COMMAND_FORMS[form], line)]
    assert found, "the README shows no command of the form " + form
    return found


def argv(line):
    """The command's words, its program taken from the build folder."""
    words = shlex.split(line)
    if words[0].startswith("build/"):
        words[0] = str(BUILD / words[0][len("build/"):])
    return words


def user_environment(home, **extra):
    env = dict(os.environ)
    for name in ("PYTHONPATH", "PYTHONUNBUFFERED", "QUORVEL_TEST_MODE", "QUORVEL_TEST_PORT", "CYCLONEDDS_URI"):
        env.pop(name, None)
    env.update(HOME=str(home), QUORVEL_SETTINGS_DIR=str(Path(home) / "settings"))
    env.update(extra)
    return env


class Program:
    """One started program whose output is read as it comes."""

    def __init__(self, words, env, stdin=subprocess.DEVNULL):
        self.process = subprocess.Popen(words, env=env, stdin=stdin, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, errors="replace")
        self.lines = []
        self.reader = threading.Thread(target=lambda: self.lines.extend(self.process.stdout), daemon=True)
        self.reader.start()

    def output(self):
        return "".join(self.lines)

    def wait_for(self, predicate, what, deadline=START):
        end = time.monotonic() + deadline
        while not predicate():
            assert self.process.poll() is None, "%s: the program ended (%s):\n%s" % (
                what, self.process.returncode, self.output())
            assert time.monotonic() < end, "%s: gave up:\n%s" % (what, self.output())
            time.sleep(0.1)

    def end(self, how=signal.SIGTERM, timeout=120):
        """Ends the program as its window's close or Exit does; its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(how)
            try:
                self.process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise AssertionError("the program did not end:\n" + self.output()) from None
        self.reader.join(timeout=30)
        return self.process.returncode

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.reader.join(timeout=30)


def test_every_command_of_the_section_is_one_these_tests_run():
    shown = commands()
    assert shown, "the section shows no commands"
    unknown = [line for line in shown if not any(re.fullmatch(form, line) for form in COMMAND_FORMS.values())]
    assert not unknown, "commands no test runs: %r" % unknown
    assert len(blocks("json")) == 1 and len(blocks("xml")) == 1 and len(blocks("python")) == 2


def test_the_editor_opens_its_window_and_its_user_folders(display, tmp_path):
    (line,) = commands_of("editor")
    env = user_environment(tmp_path, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    editor = Program(argv(line), env)
    try:
        find_window(env, "^Quorvel - Untitled Project$", process=editor.process, deadline=START)
        data = tmp_path / ".local" / "share" / "Harvolinde"
        for entry in ("plugins", "themes", "config/all_nodes.json"):
            assert (data / entry).exists(), entry
        for name in ("app.config.json", "theme.json"):
            assert (tmp_path / "settings" / name).is_file(), name
    finally:
        status = editor.end()
    assert status == 0, editor.output()
    assert "[CRITICAL]" not in editor.output()


def test_test_mode_answers_on_its_port_and_runs_in_a_private_folder(tmp_path):
    (line,) = commands_of("test mode")
    requests = commands_of("test request")
    (shown_port,) = {int(re.search(r":(\d+)/", request).group(1)) for request in requests}
    (default_port,) = re.findall(r"on the loopback address, port (\d+);", README.read_text(encoding="utf-8"))
    assert shown_port == int(default_port)
    # On a free port, as the section says QUORVEL_TEST_PORT=0 does: the
    # default one may be another editor's on a shared machine. The requests
    # go to the port announced.
    editor = Program(argv(line), user_environment(tmp_path, QT_QPA_PLATFORM="offscreen", QUORVEL_TEST_PORT="0"))
    try:
        editor.wait_for(lambda: LISTENING.search(editor.output()), "the test interface announced its port")
        port = int(LISTENING.search(editor.output()).group(1))
        assert port != 0
        answers = {}
        for request in requests:
            sent = request.replace("127.0.0.1:%d/" % shown_port, "127.0.0.1:%d/" % port)
            done = subprocess.run(argv(sent), env=foreign_environment(), capture_output=True, text=True,
                                  timeout=120)
            assert done.returncode == 0, (request, done.stderr)
            answers[request.rsplit("/api/", 1)[1]] = json.loads(done.stdout)
        assert answers["health"]["status"] == "ok"
        assert [node["type"] for node in answers["nodes/list_canvas"]["nodes"]] == ["default.mandatory.begin"]

        # A compile writes into this editor's own run folder, which goes with it.
        compile_request = urllib.request.Request("http://127.0.0.1:%d/api/execution/compile" % port, data=b"{}",
                                                 headers={"Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(compile_request, timeout=200) as answer:
            assert json.loads(answer.read()) == {"success": True}
        writable = Path(os.environ.get("TMPDIR", "/tmp")) / "Harvolinde"
        (run_folder,) = writable.glob("run-%d-*" % editor.process.pid)
        assert (run_folder / "generated_script.py").is_file()
    finally:
        status = editor.end()
    assert status == 0, editor.output()
    assert not run_folder.exists()


def test_the_client_configuration_starts_the_model_context_server(tmp_path):
    (configuration,) = blocks("json")
    server = json.loads(configuration)["mcpServers"]["quorvel"]
    command = server["command"].replace("/path/to/quorvel/build", str(BUILD)).replace("/path/to/quorvel", str(SOURCE))
    env = user_environment(tmp_path, **server.get("env", {}))
    process = subprocess.Popen([command, *server["args"]], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    errors = []
    threading.Thread(target=lambda: errors.extend(process.stderr), daemon=True).start()

    def ask(message):
        process.stdin.write(json.dumps(message) + "\n")
        process.stdin.flush()
        if "id" not in message:
            return None
        while True:
            line = process.stdout.readline()
            assert line, "the server ended:\n" + "".join(errors)
            answer = json.loads(line)
            if answer.get("id") == message["id"]:
                assert "result" in answer, answer
                return answer["result"]

    try:
        started = ask({"jsonrpc": "2.0", "id": 1, "method": "initialize",
                       "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                                  "clientInfo": {"name": "readme", "version": "1"}}})
        assert started["serverInfo"]["name"] == "Harvolinde"
        ask({"jsonrpc": "2.0", "method": "notifications/initialized"})
        tools = ask({"jsonrpc": "2.0", "id": 2, "method": "tools/list"})["tools"]
        assert "It offers %d tools" % len(tools) in README.read_text(encoding="utf-8")
        # A tool call waits for the editor: it is built and answers.
        called = ask({"jsonrpc": "2.0", "id": 3, "method": "tools/call",
                      "params": {"name": "list_tabs", "arguments": {}}})
        assert not called.get("isError"), called
        assert "Group 1" in called["content"][0]["text"]
        # Closing its input ends it.
        process.stdin.close()
        assert process.wait(timeout=120) == 0, "".join(errors)
        assert process.stdout.read() == ""
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def xml_shape(element):
    return (element.tag, element.attrib, (element.text or "").strip(), [xml_shape(child) for child in element])


@pytest.fixture
def loopback_domain(tmp_path, monkeypatch):
    """The README's configuration saved where it says, CYCLONEDDS_URI set by its
    export line, and a participant of this process on the commands' domain."""
    from Quorvel import _quorvel_dds as dds

    (configuration,) = blocks("xml")
    assert xml_shape(ElementTree.fromstring(configuration)) == \
        xml_shape(ElementTree.fromstring(dds.loopback_configuration()))
    (export,) = commands_of("DDS configuration")
    name, value = export[len("export "):].split("=", 1)
    uri = value.replace("$HOME", str(tmp_path))
    Path(uri[len("file://"):]).write_text(configuration, encoding="utf-8")
    monkeypatch.setenv(name, uri)
    domains = {int(argv(line)[argv(line).index("--domain") + 1])
               for line in commands_of("dock window") + commands_of("domain monitor")}
    (domain,) = domains
    participant = dds.DomainParticipant(domain)
    yield dds, participant, {name: uri}
    participant.close()


def subscribed(dds, participant, reader, topic, seen):
    """True once a participant other than ours subscribes to `topic`."""
    seen.update(s.participant_key for s in reader.take(100) if s.alive and s.topic_name == topic)
    return bool(seen - {participant.guid})


def command_token(home):
    """The token the README's export line makes, made by that line in a shell."""
    (export,) = commands_of("command token")
    name = export[len("export "):].split("=", 1)[0]
    done = subprocess.run(["bash", "-c", export + '\nprintf %s "$' + name + '"'], capture_output=True, text=True,
                          env=user_environment(home), timeout=60, check=True)
    assert re.fullmatch(r"[0-9a-f]{64}", done.stdout), done.stdout
    return name, done.stdout


def dock_log(home):
    try:
        return (Path(home) / ".local" / "share" / "Harvolinde" / "logs" / "dock_window_debug.log").read_text()
    except FileNotFoundError:
        return ""


def python_program(text):
    """A README Python block as it runs from the checkout."""
    return text.replace('"build/', '"' + str(BUILD) + "/")


def test_the_dock_window_listens_on_its_control_topic_and_obeys_its_token(tmp_path, loopback_domain):
    dds, participant, uri = loopback_domain
    from Quorvel.config.nodes_default.pkg_dds_core.utils.morvathe import Morvathe

    (line,) = commands_of("dock window")
    words = argv(line)
    instance = words[words.index("--instance-id") + 1] if "--instance-id" in words else "dock_0"
    assert "`%s` unless `--instance-id`" % instance in README.read_text(encoding="utf-8")
    name, token = command_token(tmp_path)
    subscriptions = dds.BuiltinReader(participant, "DCPSSubscription")
    dock = Program(words, user_environment(tmp_path, QT_QPA_PLATFORM="offscreen", **uri, **{name: token}))
    try:
        seen = set()
        dock.wait_for(lambda: subscribed(dds, participant, subscriptions, "/ctrl/" + instance, seen),
                      "the dock window subscribed to its control topic")
        dock.wait_for(lambda: "dock_window_main: command processing started" in dock_log(tmp_path),
                      "the dock window polls its commands")
        assert "no command token" not in dock_log(tmp_path)
        # A program signing with the exported token drives the window.
        # Kept until the window ends, as the README's program keeps its own:
        # a writer that goes takes its unread commands with it.
        handle = Morvathe(participant, instance, dock.process, token)
        handle.shutdown()
        dock.process.wait(timeout=60)
    except BaseException:
        dock.kill()
        raise
    assert dock.end() == 0, dock.output()
    assert "_handle_command: shutdown\n" in dock_log(tmp_path)


def test_the_help_says_how_the_dock_window_is_driven(tmp_path):
    (line,) = commands_of("dock window")
    done = subprocess.run([argv(line)[0], "--help"], capture_output=True, text=True, timeout=60,
                          env=user_environment(tmp_path, QT_QPA_PLATFORM="offscreen"))
    assert done.returncode == 0, done.stderr
    text = " ".join(done.stdout.split())
    assert "environment variable QUORVEL_DOCK_TOKEN when it starts" in text
    assert "passes it in the window's environment" in text
    assert '"no command token: commands are ignored"' in text


def test_the_python_program_starts_a_dock_window_and_drives_it(tmp_path, loopback_domain):
    _, _, uri = loopback_domain
    program = python_program(blocks("python")[0])
    env = user_environment(tmp_path, QT_QPA_PLATFORM="offscreen", PYTHONPATH="%s:%s" % (BUILD, SOURCE), **uri)
    done = subprocess.run(["/usr/bin/python3", "-c", program], cwd=str(SOURCE), env=env, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    log = dock_log(tmp_path)
    assert "_create_tab: widget created OK\n" in log and "_handle_command: shutdown\n" in log, log
    assert "no command token" not in log


def test_the_plugin_tab_of_the_readme_is_shown_and_updated(tmp_path, loopback_domain):
    dds, participant, uri = loopback_domain
    from Quorvel.config.nodes_default.pkg_dds_core.utils.morvathe import Morvathe, new_command_token, new_dock_id

    text = README.read_text(encoding="utf-8")
    (module,) = re.findall(r"^\| realtime_graph \| `([^`]+)` \| `OscilloscopeGraph\(", text, re.M)
    assert "`~/.local/share/Harvolinde/plugins/`" in text
    path = tmp_path / ".local" / "share" / "Harvolinde" / "plugins" / module
    path.parent.mkdir(parents=True)
    path.write_text(blocks("python")[1], encoding="utf-8")
    (line,) = commands_of("dock window")
    words = argv(line)
    domain = int(words[words.index("--domain") + 1])
    dock_id, token = new_dock_id(), new_command_token()
    dock = Program([words[0], "--domain", str(domain), "--instance-id", dock_id],
                   user_environment(tmp_path, QT_QPA_PLATFORM="offscreen", QUORVEL_DOCK_TOKEN=token, **uri))
    try:
        dock.wait_for(lambda: "dock_window_main: command processing started" in dock_log(tmp_path),
                      "the dock window polls its commands")
        handle = Morvathe(participant, dock_id, dock.process, token)
        handle.create_tab("g", "realtime_graph", {"title": "Plot"})
        handle.update_tab("g", {"action": "update_data", "values": [1, 2, 3]})
        handle._send_command("ping", {})
        dock.wait_for(lambda: "_handle_command: ping\n" in dock_log(tmp_path), "the dock window took the commands")
        handle.shutdown()
        dock.process.wait(timeout=60)
    except BaseException:
        dock.kill()
        raise
    assert dock.end() == 0, dock.output()
    log = dock_log(tmp_path)
    assert "RealtimeGraphTab[g]: init done\n" in log, log
    assert "exception" not in log and "FAILED" not in log, log


def test_the_domain_monitor_watches_the_domain(tmp_path, loopback_domain):
    dds, participant, uri = loopback_domain
    from Quorvel.config.nodes_default.pkg_dds_core.utils import ostrelm
    from Quorvel.config.nodes_default.pkg_dds_core.utils.ostrelm import Quality

    (line,) = commands_of("domain monitor")
    writer = dds.DataWriter(participant, dds.Topic(participant, "/prog/value", ostrelm.Float64Sample,
                                                   dds.qos_profile("fast")))
    subscriptions = dds.BuiltinReader(participant, "DCPSSubscription")
    monitor = Program(argv(line), user_environment(tmp_path, QT_QPA_PLATFORM="offscreen", **uri))
    seen = set()

    def watching():
        writer.write(ostrelm.Float64Sample(topic_id="/prog/value", timestamp_ns=time.time_ns(), value=1.0,
                                           quality=Quality.GOOD))
        # It found the writer's topic and asks for its descriptor.
        return subscribed(dds, participant, subscriptions, "/meta/prog/value", seen)

    try:
        monitor.wait_for(watching, "the monitor subscribed to the topic's descriptor")
    except BaseException:
        monitor.kill()
        raise
    assert monitor.end() == 0, monitor.output()
