"""A data channel's topics and its one writer.

A DDS topic has one record type, so a channel's samples travel on its value
topic (a path such as "/daq/ch0") and its batches on "/batch" + that path;
its descriptor goes once on "/meta" + the path. `ChannelWriter` is the
channel's writer: its `write` takes a sample or a batch and puts it on the
right topic.
"""
from Quorvel._quorvel_dds import DataWriter, Topic
from Quorvel.config.nodes_default.pkg_dds_core.utils.gravimund import GRAVIMUND


def batch_topic_name(topic_id):
    return "/batch" + topic_id


def meta_topic_name(topic_id):
    return "/meta" + topic_id


class ChannelWriter:
    def __init__(self, participant, topic_id, data_type, qos):
        entry = GRAVIMUND.get(data_type)
        if entry is None:
            raise ValueError("Unknown data type: " + str(data_type))
        self.topic_id = topic_id
        self.data_type = data_type
        self.sample_type, self.batch_type = entry[0], entry[1]
        self.sample_writer = DataWriter(participant, Topic(participant, topic_id, self.sample_type, qos))
        self.batch_writer = None
        if self.batch_type is not None:
            self.batch_writer = DataWriter(participant, Topic(participant, batch_topic_name(topic_id),
                                                              self.batch_type, qos))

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
        for writer in (self.sample_writer, self.batch_writer):
            if writer is not None:
                writer.close()
