"""The values of 'channel' and 'network' ports while a graph runs.

Plain mutable records, passed from node to node by reference: every node fed
from one output shares one handle (and a channel's batch counter). A handle
refers to its writers, descriptor and participant without owning them.
"""
from dataclasses import dataclass
from typing import Any


@dataclass
class ChannelHandle:
    """A data channel's writer side."""
    topic_id: str
    data_type: str
    descriptor: Any
    domain_id: int
    qos_profile: str
    writer: Any = None
    meta_writer: Any = None
    batch_seq: int = 0


@dataclass
class NetworkHandle:
    """An open DDS domain."""
    participant: Any
    domain_id: int
