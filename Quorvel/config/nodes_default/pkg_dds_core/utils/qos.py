"""The six QoS profiles of the data bus, made once per process.

Both ends of a topic must use the same profile: a reader matches only writers
whose policies are at least as strong as its own.
"""
from Quorvel._quorvel_dds import (  # noqa: F401
    CONTROL_QOS,
    EVENT_QOS,
    FAST_QOS,
    META_QOS,
    RELIABLE_QOS,
    SUBPROCESS_CMD_QOS,
)

__all__ = ["FAST_QOS", "RELIABLE_QOS", "META_QOS", "CONTROL_QOS", "EVENT_QOS", "SUBPROCESS_CMD_QOS"]
