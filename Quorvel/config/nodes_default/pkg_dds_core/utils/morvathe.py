"""The graph side of a dock window's command channel.

`Morvathe` stands for one dock-window process: it publishes numbered
`SubprocessCommand` records on "/ctrl/" + the window's instance id, each a
command name and a JSON object (", " and ": " separators, ASCII only with
\\u escapes, NaN / Infinity / -Infinity as bare words). Nothing is
acknowledged; the handle learns only from the process whether the window is
still there, and publishes nothing once it has ended.

The handle keeps the newest `KEPT_COMMANDS` for readers that have not got
them yet, so no reader on the domain that stops reading (a stranger's too)
makes a write wait or fail.

The window obeys only commands signed with the token its starter gave it
(`new_command_token`, handed over in its environment): a handle made with
that token signs every record (the payload's last member "_mac", see the
DDS module's `sign_command_payload`); the token itself never goes on the
bus, which every participant of the domain can read. `DockGraphHandle` and
`DockDashboardHandle` address one tab of the window with the operations of
the real-time graph and dashboard plug-ins' handles.

The DDS module, the record and the profile are bound when a handle is made,
so loading this module needs none of them.
"""
import json
import re
import secrets
import threading
import time

# The record's seq is a signed 32-bit field.
_MAX_SEQ = 2**31 - 1
# What the DDS library takes in a topic name, after "/ctrl/".
_INSTANCE_ID = re.compile(r"[A-Za-z0-9_]+\Z")
# The newest commands the handle keeps for readers that have not got them
# yet: twice what a window's listener keeps untaken (4096). Any process of
# the domain may read the topic; one that stops reading only misses the
# oldest beyond these, and never makes a write wait for it.
KEPT_COMMANDS = 8192


def new_dock_id():
    """A dock window's instance id: "dock_" and 128 random bits in hexadecimal,
    so two windows on one domain never read each other's commands."""
    return "dock_" + secrets.token_hex(16)


def new_command_token():
    """A dock window's command token: 256 random bits in hexadecimal."""
    return secrets.token_hex(32)


def check_instance_id(instance_id):
    if not isinstance(instance_id, str) or not _INSTANCE_ID.match(instance_id):
        raise ValueError("Invalid instance id " + repr(instance_id) + ": only letters, digits and '_' are allowed")
    return instance_id


def _plain_value(value):
    # NumPy numbers and arrays travel as the numbers and lists they hold.
    item = getattr(value, "item", None)
    tolist = getattr(value, "tolist", None)
    if type(value).__module__ == "numpy" and (tolist is not None or item is not None):
        return tolist() if tolist is not None else item()
    raise TypeError("Object of type " + type(value).__name__ + " is not JSON serializable")


def encode_payload(payload):
    """The JSON text of a payload object; TypeError for anything JSON cannot carry."""
    if not isinstance(payload, dict):
        raise TypeError("A command payload must be a dict, not " + type(payload).__name__)
    return json.dumps(payload, ensure_ascii=True, allow_nan=True, default=_plain_value)


class Morvathe:
    def __init__(self, participant, dock_id, process, token=None):
        from Quorvel._quorvel_dds import DataWriter, Topic, sign_command_payload
        from Quorvel.config.nodes_default.pkg_dds_core.utils.ostrelm import SubprocessCommand
        from Quorvel.config.nodes_default.pkg_dds_core.utils.qos import SUBPROCESS_CMD_QOS

        self.dock_id = check_instance_id(dock_id)
        self.process = process
        self._participant = participant
        self._seq = 0
        self._tabs = set()
        # The counter and the write go together: a handle may be shared by threads.
        self._lock = threading.Lock()
        self._record = SubprocessCommand
        self._token = token
        self._sign = sign_command_payload
        self._writer = DataWriter(participant, Topic(participant, "/ctrl/" + dock_id, SubprocessCommand,
                                                     SUBPROCESS_CMD_QOS), keep_last=KEPT_COMMANDS)

    def is_alive(self):
        """True while the dock-window process has not ended (asked without waiting)."""
        return self.process.poll() is None

    def _send_command(self, command, payload):
        if not self.is_alive():
            return
        text = encode_payload(payload)  # before a number is taken
        with self._lock:
            if self._seq >= _MAX_SEQ:
                raise RuntimeError("Command sequence exhausted")
            self._seq += 1
            if self._token:
                text = self._sign(self._token, self.dock_id, self._seq, command, text)
            record = self._record(instance_id=self.dock_id, seq=self._seq, command=command, payload=text)
            self._writer.write(record)

    def create_tab(self, tab_id, widget_type, params=None):
        payload = {"tab_id": tab_id, "type": widget_type}
        payload.update(params or {})
        self._send_command("create_tab", payload)
        # Sent twice: a window that missed the first (it was still starting)
        # takes the second; one that has the tab skips it.
        time.sleep(0.03)
        self._send_command("create_tab", payload)
        self._tabs.add(tab_id)

    def update_tab(self, tab_id, data):
        payload = {"tab_id": tab_id}
        payload.update(data)
        self._send_command("update", payload)

    def close_tab(self, tab_id):
        self._send_command("close_tab", {"tab_id": tab_id})
        self._tabs.discard(tab_id)

    def shutdown(self):
        self._send_command("shutdown", {})


class DockGraphHandle:
    """One real-time graph tab of a dock window."""

    def __init__(self, dock_handle, tab_id):
        self.dock_handle = dock_handle
        self.tab_id = tab_id
        self.curves = set()
        self._last_t0 = {}
        self._last_count = {}

    def _update(self, data):
        self.dock_handle.update_tab(self.tab_id, data)

    def add_curve(self, name, buffer_size=300):
        if not self.dock_handle.is_alive():
            return
        self._update({"action": "add_curve", "name": name, "buffer_size": 300 if buffer_size is None else buffer_size})
        self.curves.add(name)

    def update_data(self, curve_name, value):
        if not self.dock_handle.is_alive():
            return
        self._update({"action": "update_data", "curve_name": curve_name, "values": [value]})

    def update_buffer(self, curve_name, values, has_timestamp=False, time_scale=1.0):
        """Publishes a batch of a curve. Timed batches start with their time,
        and the spacing is inferred from the previous batch of the curve;
        a batch with the same start as the previous one is dropped."""
        if not self.dock_handle.is_alive():
            return
        untimed = {"action": "update_data", "curve_name": curve_name, "values": list(values)}
        if not has_timestamp or len(values) < 2:
            self._update(untimed)
            return
        try:
            t0 = float(values[0]) * time_scale
            data = list(values[1:])
            dt = 0.001
            if curve_name in self._last_t0:
                if t0 == self._last_t0[curve_name]:
                    return
                if self._last_count.get(curve_name, 0) > 0:
                    dt = (t0 - self._last_t0[curve_name]) / self._last_count[curve_name]
            self._last_t0[curve_name] = t0
            self._last_count[curve_name] = len(data)
            if dt <= 0:
                dt = 0.001
            self._update({"action": "update_data", "curve_name": curve_name, "values": data, "has_timestamp": True,
                          "t0": t0, "dt": dt})
        except Exception as error:
            print("Error preparing timestamped buffer: " + str(error))
            self._update(untimed)

    def subscribe_dds(self, curve_name, topic_id, domain_id, buffer_size=500000, data_type="float64",
                      qos_profile="fast", x_topic_id=None, x_data_type="float64", x_domain_id=0):
        if not self.dock_handle.is_alive():
            return
        data = {"action": "subscribe_dds", "curve_name": curve_name, "topic_id": topic_id, "domain_id": domain_id,
                "buffer_size": buffer_size, "data_type": data_type, "qos_profile": qos_profile}
        if isinstance(x_topic_id, str) and x_topic_id:
            data.update(x_topic_id=x_topic_id, x_data_type=x_data_type, x_domain_id=x_domain_id)
        self._update(data)
        self.curves.add(curve_name)

    def close(self):
        self.dock_handle.close_tab(self.tab_id)


class DockDashboardHandle:
    """One dashboard tab of a dock window."""

    def __init__(self, dock_handle, tab_id):
        self.dock_handle = dock_handle
        self.tab_id = tab_id

    def is_alive(self):
        return self.dock_handle.is_alive()

    def add_widget(self, widget_type, config):
        if not self.is_alive():
            return
        self.dock_handle.update_tab(self.tab_id, {"action": "add_widget", "widget_type": widget_type,
                                                  "config": config})

    def shutdown(self):
        """Closes this tab only; the dock window and its other tabs go on."""
        self.dock_handle.close_tab(self.tab_id)

    def _send_command(self, command, payload):
        self.dock_handle._send_command(command, payload)
