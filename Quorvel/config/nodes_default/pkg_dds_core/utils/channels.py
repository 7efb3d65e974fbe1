"""A data channel's topics, its one writer and its latest values.

A DDS topic has one record type, so a channel's samples travel on its value
topic (a path such as "/daq/ch0") and its batches on "/batch" + that path;
its descriptor goes once on "/meta" + the path. `ChannelWriter` is the
channel's writer: its `write` takes a sample or a batch and puts it on the
right topic. It also keeps a reader of each topic's latest record, made with
the writers so that nothing written through them is missed, for the nodes
that read the channel in the same graph.
"""
import re

from Quorvel._quorvel_dds import DataReader, DataWriter, Topic
from Quorvel.config.nodes_default.pkg_dds_core.utils.gravimund import GRAVIMUND

# What the DDS library takes in a topic name.
_TOPIC_PATH = re.compile(r"/[A-Za-z0-9_/]*\Z")


def batch_topic_name(topic_id):
    return "/batch" + topic_id


def meta_topic_name(topic_id):
    return "/meta" + topic_id


def check_topic_path(topic_id):
    """`topic_id` when it is a channel path: "/" then letters, digits, "_" and "/"."""
    if not isinstance(topic_id, str) or not _TOPIC_PATH.match(topic_id):
        raise ValueError("Invalid channel path: " + repr(topic_id)
                         + " (a path such as /daq/ch0: '/' then letters, digits, '_' and '/')")
    return topic_id


class LatestRecord:
    """The newest record of one topic, as a local reader receives it."""

    def __init__(self, participant, topic):
        self.reader = DataReader(participant, topic, keep_last=1)
        self.record = None

    def get(self, timeout=0.0):
        """The newest record so far; waits up to `timeout` seconds when none has come yet."""
        taken = self.reader.take(64)
        if not taken and self.record is None and timeout > 0:
            taken = self.reader.take(1, timeout=timeout)
        if taken:
            self.record = taken[-1]
        return self.record


class ChannelWriter:
    def __init__(self, participant, topic_id, data_type, qos):
        entry = GRAVIMUND.get(data_type)
        if entry is None:
            raise ValueError("Unknown data type: " + str(data_type))
        self.participant = participant
        self.topic_id = check_topic_path(topic_id)
        self.data_type = data_type
        self.qos = qos
        self.sample_type, self.batch_type = entry[0], entry[1]
        sample_topic = Topic(participant, topic_id, self.sample_type, qos)
        self.latest_sample = LatestRecord(participant, sample_topic)
        self.sample_writer = DataWriter(participant, sample_topic)
        self.batch_writer = self.latest_batch = None
        if self.batch_type is not None:
            batch_topic = Topic(participant, batch_topic_name(topic_id), self.batch_type, qos)
            self.latest_batch = LatestRecord(participant, batch_topic)
            self.batch_writer = DataWriter(participant, batch_topic)

    def write(self, record):
        """Publishes a sample on the value topic or a batch on the batch topic."""
        if isinstance(record, self.sample_type):
            self.sample_writer.write(record)
        elif self.batch_type is not None and isinstance(record, self.batch_type):
            self.batch_writer.write(record)
        else:
            raise TypeError("A " + type(record).__name__ + " cannot be written to the " + self.data_type
                            + " channel " + self.topic_id)

    def close(self):
        for entity in (self.sample_writer, self.batch_writer):
            if entity is not None:
                entity.close()
