from typing import Any

from Quorvel.config.nodes_default.pkg_dds_core.compiled.ostavin import channel_participant, channel_timeout, require_channel
from Quorvel.core.compiled_node import CompiledNode


class ListenNode(CompiledNode):
    """Waits up to "Timeout (s)" for the next value of the channel on
    "Channel"; None and "OFFLINE" when none comes in time."""

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)
        self._readers = []  # (channel handle, reader), one per channel

    def execute(self, **kwargs) -> Any:
        channel = require_channel(kwargs, "Listen")
        timeout = channel_timeout(kwargs)
        taken = self._reader(channel).take(1, timeout=timeout)
        if not taken:
            return {"Value": None, "Timestamp": None, "Quality": "OFFLINE"}
        sample = taken[0]
        return {"Value": sample.value, "Timestamp": sample.timestamp_ns, "Quality": sample.quality.name}

    def _reader(self, channel):
        from Quorvel._quorvel_dds import DataReader, Topic, qos_profile
        from Quorvel.config.nodes_default.pkg_dds_core.utils.gravimund import GRAVIMUND

        for handle, reader in self._readers:
            if handle is channel:
                return reader
        entry = GRAVIMUND.get(channel.data_type)
        if entry is None:
            raise ValueError("Unknown data type: " + str(channel.data_type))
        participant = channel_participant(channel)
        topic = Topic(participant, channel.topic_id, entry[0], qos_profile(channel.qos_profile))
        reader = DataReader(participant, topic, keep_last=1)
        self._readers.append((channel, reader))
        return reader
