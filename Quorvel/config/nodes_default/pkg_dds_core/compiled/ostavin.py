from typing import Any

from Quorvel.core.compiled_node import CompiledNode


def channel_timeout(kwargs):
    """The "Timeout (s)" input as seconds, at least 0."""
    timeout = kwargs.get("Timeout (s)", 1.0)
    try:
        timeout = float(timeout)
    except (TypeError, ValueError):
        raise ValueError("Timeout (s) must be a number of seconds, not " + repr(timeout)) from None
    return max(0.0, timeout) if timeout == timeout else 0.0


def require_channel(kwargs, node_name):
    channel = kwargs.get("Channel")
    if not channel or not hasattr(channel, "topic_id"):
        raise ValueError(node_name + " requires a valid Channel input.")
    return channel


class OstavinNode(CompiledNode):
    """Gives the latest value of the channel on "Channel" (with its
    "Timestamp" and "Quality"), or in batch mode its latest batch ("Value" the
    values, "Timestamps" their times, as lists). Before anything has arrived it waits up
    to "Timeout (s)" and then gives None and "OFFLINE"."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)
        # (channel handle, LatestRecord) for handles that bring no reader of
        # their own; made once per channel.
        self._own_readers = []

    def execute(self, **kwargs) -> Any:
        from Quorvel.config.nodes_default.pkg_dds_core.utils.gravimund import GRAVIMUND

        channel = require_channel(kwargs, "Read Value")
        timeout = channel_timeout(kwargs)
        entry = GRAVIMUND.get(channel.data_type)
        if entry is None:
            raise ValueError("Unknown data type: " + str(channel.data_type))
        batch = self.ctx_args.get("data_mode", "Single") == "Batch"
        if batch and entry[1] is None:
            raise ValueError("Batch mode not supported for data type: " + str(channel.data_type))
        record = self._latest(channel, entry, batch).get(timeout)
        if batch:
            if record is None:
                return {"Value": None, "Timestamps": None, "Timestamp": None, "Quality": "OFFLINE"}
            # Lists, as the graph's other array values are (a NumPy array has no truth value).
            return {"Value": record.values.tolist(), "Timestamps": record.timestamps_ns.tolist(), "Timestamp": None,
                    "Quality": "GOOD"}
        if record is None:
            return {"Value": None, "Timestamp": None, "Timestamps": None, "Quality": "OFFLINE"}
        return {"Value": record.value, "Timestamp": record.timestamp_ns, "Timestamps": None,
                "Quality": record.quality.name}

    def _latest(self, channel, entry, batch):
        writer = getattr(channel, "writer", None)
        source = getattr(writer, "latest_batch" if batch else "latest_sample", None)
        if source is not None:
            return source
        for handle, kind, reader in self._own_readers:
            if handle is channel and kind == batch:
                return reader
        reader = make_latest_reader(channel, entry[1] if batch else entry[0], batch)
        self._own_readers.append((channel, batch, reader))
        return reader


def channel_participant(channel):
    """The participant of the channel's writer, else the process's one for its domain."""
    from Quorvel._quorvel_dds import shared_participant

    participant = getattr(getattr(channel, "writer", None), "participant", None)
    return participant if participant is not None else shared_participant(channel.domain_id)


def make_latest_reader(channel, record_type, batch):
    from Quorvel._quorvel_dds import Topic, qos_profile
    from Quorvel.config.nodes_default.pkg_dds_core.utils.channels import LatestRecord, batch_topic_name

    participant = channel_participant(channel)
    name = batch_topic_name(channel.topic_id) if batch else channel.topic_id
    return LatestRecord(participant, Topic(participant, name, record_type, qos_profile(channel.qos_profile)))
