"""The records of the data bus.

Every record that travels on the bus, and the quality code a sample carries.
The records are the IDL types of dds/idl/quorvel_bus.idl: each class names its
IDL record, and its fields (names, order, types, keys) come from the DDS
module's type table, so writer and reader always agree on a type.

A record is a plain value record: a constructor that takes every field by
position or by name, field-by-field equality and a readable text form. Only
`direction` and `config_json` of `ChannelDescriptor` have a default (empty
text). Building a record with a missing or wrongly typed field raises a
TypeError naming the field; values are range-checked when written.
"""
import enum

import numpy

from Quorvel import _quorvel_dds as _dds


class Quality(enum.IntEnum):
    """Quality of a reading (the OPC UA status classes, and a source that is offline)."""
    GOOD = 0
    UNCERTAIN = 1
    BAD = 2
    OFFLINE = 3

    def __repr__(self):
        return "Quality." + self.name


_dds._register_quality(Quality)


class _Record:
    """Base of the records; a subclass names its IDL record: `class X(_Record, record="X")`."""
    _dds_record = None
    _fields = ()
    _defaults = {}

    def __init_subclass__(cls, record=None, **kwargs):
        super().__init_subclass__(**kwargs)
        fields = _dds.record_fields(record)
        cls._dds_record = record
        cls._fields = tuple(field[0] for field in fields)
        cls._defaults = {field[0]: "" for field in fields if field[4]}

    def __init__(self, *args, **kwargs):
        name = type(self).__name__
        fields = self._fields
        if len(args) > len(fields):
            raise TypeError(name + " takes at most " + str(len(fields)) + " fields (" + str(len(args)) + " given)")
        values = dict(zip(fields, args))
        for key, value in kwargs.items():
            if key not in fields:
                raise TypeError(name + " has no field '" + key + "'")
            if key in values:
                raise TypeError(name + " got field '" + key + "' twice")
            values[key] = value
        for key in fields:
            if key not in values:
                if key not in self._defaults:
                    raise TypeError(name + " is missing field '" + key + "'")
                values[key] = self._defaults[key]
            object.__setattr__(self, key, values[key])
        _dds.check_record(self)

    def __eq__(self, other):
        if type(other) is not type(self):
            return NotImplemented
        for key in self._fields:
            mine, theirs = getattr(self, key), getattr(other, key)
            if isinstance(mine, numpy.ndarray) or isinstance(theirs, numpy.ndarray):
                if not numpy.array_equal(numpy.asarray(mine), numpy.asarray(theirs)):
                    return False
            elif mine != theirs:
                return False
        return True

    # Mutable records have no hash, as dataclasses with equality have none.
    __hash__ = None

    def __repr__(self):
        return type(self).__name__ + "(" + ", ".join(key + "=" + repr(getattr(self, key)) for key in self._fields) + ")"


# One measurement of one channel (topic_id key, timestamp_ns, value, quality).
class Float64Sample(_Record, record="Float64Sample"):
    pass


class Float32Sample(_Record, record="Float32Sample"):
    pass


class Int64Sample(_Record, record="Int64Sample"):
    pass


class Int32Sample(_Record, record="Int32Sample"):
    pass


class Int16Sample(_Record, record="Int16Sample"):
    pass


class Int8Sample(_Record, record="Int8Sample"):
    pass


class Uint64Sample(_Record, record="Uint64Sample"):
    pass


class Uint32Sample(_Record, record="Uint32Sample"):
    pass


class Uint16Sample(_Record, record="Uint16Sample"):
    pass


class Uint8Sample(_Record, record="Uint8Sample"):
    pass


class BoolSample(_Record, record="BoolSample"):
    pass


class StringSample(_Record, record="StringSample"):
    pass


# A batch of one channel (topic_id key, batch_seq, timestamps_ns, values);
# values come back from a reader as NumPy arrays of the element type.
class Float64Batch(_Record, record="Float64Batch"):
    pass


class Float32Batch(_Record, record="Float32Batch"):
    pass


class Int64Batch(_Record, record="Int64Batch"):
    pass


class Int32Batch(_Record, record="Int32Batch"):
    pass


class Int16Batch(_Record, record="Int16Batch"):
    pass


class Int8Batch(_Record, record="Int8Batch"):
    pass


class Uint64Batch(_Record, record="Uint64Batch"):
    pass


class Uint32Batch(_Record, record="Uint32Batch"):
    pass


class Uint16Batch(_Record, record="Uint16Batch"):
    pass


class Uint8Batch(_Record, record="Uint8Batch"):
    pass


class ChannelDescriptor(_Record, record="ChannelDescriptor"):
    """A channel's metadata, published once on "/meta" + the value topic's path."""


class ControlCommand(_Record, record="ControlCommand"):
    """A command to a device (topic_id key, timestamp_ns, command, payload)."""


class SubprocessCommand(_Record, record="SubprocessCommand"):
    """A command to one visualisation subprocess on "/ctrl/" + its instance id."""


class LoggerStatus(_Record, record="LoggerStatus"):
    """The data logger's recording status on "/logger/status" (state, channel_stats_json)."""


__all__ = ["Quality"] + [name for name in _dds.record_names()]
