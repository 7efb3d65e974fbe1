import time
from typing import Any

from Quorvel.core.compiled_node import CompiledNode

# The batch record's batch_seq is a signed 32-bit field.
_MAX_BATCH_SEQ = 2**31 - 1


class DastrevoNode(CompiledNode):
    """Writes one sample (single mode) or one batch (batch mode) to the channel
    on "Channel", and passes the same channel on. A write the channel cannot
    take is an error naming the channel; the batch number advances only for
    a batch that was written."""
    _gravimund = None
    _Quality = None

    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        import numpy

        if DastrevoNode._gravimund is None:
            from Quorvel.config.nodes_default.pkg_dds_core.utils.gravimund import GRAVIMUND
            from Quorvel.config.nodes_default.pkg_dds_core.utils.ostrelm import Quality
            DastrevoNode._gravimund = GRAVIMUND
            DastrevoNode._Quality = Quality

        channel = kwargs.get("Channel")
        if not channel or not hasattr(channel, "topic_id"):
            raise ValueError("Write Value requires a valid Channel input.")
        qualities = {"Good": self._Quality.GOOD, "Uncertain": self._Quality.UNCERTAIN,
                     "Bad": self._Quality.BAD, "Offline": self._Quality.OFFLINE}
        quality = qualities.get(kwargs.get("Quality", "Good"), self._Quality.GOOD)
        mode = self.ctx_args.get("data_mode", "Single")
        entry = self._gravimund.get(channel.data_type)
        if not entry:
            raise ValueError("Unknown data type: " + str(channel.data_type))
        result = {"Channel": channel}

        if mode == "Batch":
            batch_cls = entry[1]
            if batch_cls is None:
                raise ValueError("Batch mode not supported for data type: " + str(channel.data_type))
            values = kwargs.get("Value", [])
            timestamps = kwargs.get("Timestamps", [])
            if values is None:
                values = []
            if timestamps is None:
                timestamps = []
            if len(values) == 0:
                return result
            if not isinstance(values, numpy.ndarray):
                values = numpy.array(values, dtype=entry[2])
            count = len(values)
            if len(timestamps) != 0 and len(timestamps) != count:
                raise ValueError("Timestamps length (" + str(len(timestamps)) + ") does not match values length ("
                                 + str(count) + ").")
            if len(timestamps) == 0:
                now_ns = time.time_ns()
                rate = channel.descriptor.sample_rate_hz
                if not rate:
                    rate = 100.0
                interval_ns = int(1000000000 / rate)
                start_ns = now_ns - interval_ns * (count - 1)
                timestamps = [start_ns + i * interval_ns for i in range(count)]
            batch_seq = channel.batch_seq
            record = batch_cls(topic_id=channel.topic_id, batch_seq=batch_seq, timestamps_ns=timestamps,
                               values=values)
            self._write(channel, record)
            channel.batch_seq = 0 if batch_seq >= _MAX_BATCH_SEQ else batch_seq + 1
            return result

        value = kwargs.get("Value", 0)
        if channel.data_type == "bool":
            value = bool(value)
        record = entry[0](topic_id=channel.topic_id, timestamp_ns=time.time_ns(), value=value, quality=quality)
        self._write(channel, record)
        return result

    @staticmethod
    def _write(channel, record):
        from Quorvel._quorvel_dds import ClosedError

        writer = getattr(channel, "writer", None)
        if writer is None:
            raise ValueError("Channel " + str(channel.topic_id) + " has no writer.")
        try:
            writer.write(record)
        except ClosedError:
            raise ValueError("Could not write to channel " + str(channel.topic_id) + ": Network is closed") from None
        except (RuntimeError, ValueError, TypeError) as error:
            raise ValueError("Could not write to channel " + str(channel.topic_id) + ": " + str(error)) from error
