"""The run-time halves of the DDS nodes on their own: what Write Value builds
and refuses, that a write the channel cannot take is an error naming the
channel, the batch counter, and Read Value's answers before and after data."""
import json
import time

import numpy
import pytest

from node_package_support import PACKAGES_ROOT, compiled_class, make_node
from Quorvel import _quorvel_dds as dds
from Quorvel.config.nodes_default.pkg_dds_core.utils import ostrelm, qos
from Quorvel.config.nodes_default.pkg_dds_core.utils.channels import ChannelWriter
from Quorvel.config.nodes_default.pkg_dds_core.utils.handles import ChannelHandle

from dds_support import claim_domain, use_loopback_configuration


@pytest.fixture(scope="module")
def domain(tmp_path_factory):
    use_loopback_configuration(tmp_path_factory.mktemp("dds"))
    return claim_domain()


class Recorder:
    """A channel writer that keeps what it is given, or fails as told."""

    def __init__(self, error=None):
        self.records = []
        self.error = error

    def write(self, record):
        if self.error:
            raise self.error
        self.records.append(record)


def descriptor(rate=100.0):
    return ostrelm.ChannelDescriptor("/r/x", "n", "c", "", "", "", "", "", 0.0, 1.0, "float64", rate, "")


def handle(data_type="float64", writer=None, rate=100.0, batch_seq=0):
    return ChannelHandle(topic_id="/r/x", data_type=data_type, descriptor=descriptor(rate), domain_id=0,
                         qos_profile="reliable", writer=writer if writer is not None else Recorder(),
                         batch_seq=batch_seq)


def write_node(mode=None):
    return make_node(compiled_class("dds_core", "dastrevo"), ctx_args={} if mode is None else {"data_mode": mode})


@pytest.mark.parametrize("quality, member", [("Uncertain", "UNCERTAIN"), ("Bad", "BAD"), ("Offline", "OFFLINE"),
                                             ("GOOD", "GOOD"), (None, "GOOD"), ("good", "GOOD")])
def test_single_values_carry_their_quality(quality, member):
    channel = handle()
    result = write_node().execute(Channel=channel, Value=2.5, Quality=quality)
    assert result == {"Channel": channel} and result["Channel"] is channel
    (record,) = channel.writer.records
    assert (type(record), record.value, record.quality.name) == (ostrelm.Float64Sample, 2.5, member)


def test_bool_values_are_their_truth_value_and_missing_values_are_zero():
    flags = handle("bool")
    for value in (5, 0, ""):
        write_node().execute(Channel=flags, Value=value)
    write_node().execute(Channel=flags)
    assert [r.value for r in flags.writer.records] == [True, False, False, False]
    numbers = handle("int32")
    write_node().execute(Channel=numbers)
    assert numbers.writer.records[0].value == 0


def test_batches_get_spaced_timestamps_and_count_on():
    channel = handle(rate=3.0)
    before = time.time_ns()
    write_node("Batch").execute(Channel=channel, Value=[1, 2, 3])
    after = time.time_ns()
    (record,) = channel.writer.records
    stamps = list(record.timestamps_ns)
    assert before <= stamps[-1] <= after
    assert [b - a for a, b in zip(stamps, stamps[1:])] == [333333333, 333333333]
    assert record.values.dtype == numpy.float64 and list(record.values) == [1.0, 2.0, 3.0]
    assert channel.batch_seq == 1
    given = numpy.array([7, 8], dtype=numpy.int32)
    write_node("Batch").execute(Channel=channel, Value=given, Timestamps=[5, 4])
    assert list(channel.writer.records[1].timestamps_ns) == [5, 4]
    assert channel.writer.records[1].values is given
    assert channel.batch_seq == 2
    write_node("Batch").execute(Channel=channel, Value=[])  # nothing to write
    assert len(channel.writer.records) == 2 and channel.batch_seq == 2


def test_the_batch_counter_wraps_within_its_record_field():
    channel = handle(batch_seq=2**31 - 1)
    write_node("Batch").execute(Channel=channel, Value=[1.0])
    assert channel.writer.records[0].batch_seq == 2**31 - 1
    assert channel.batch_seq == 0


@pytest.mark.parametrize("kwargs, mode, message", [
    ({}, None, "Write Value requires a valid Channel input."),
    ({"Channel": object()}, None, "Write Value requires a valid Channel input."),
    ({"Channel": handle("Float64")}, None, "Unknown data type: Float64"),
    ({"Channel": handle("bool"), "Value": []}, "Batch", "Batch mode not supported for data type: bool"),
    ({"Channel": handle("string"), "Value": ["a"]}, "Batch", "Batch mode not supported for data type: string"),
    ({"Channel": handle(), "Value": [1, 2, 3], "Timestamps": [1, 2]}, "Batch",
     r"Timestamps length \(2\) does not match values length \(3\)\."),
])
def test_bad_inputs_are_refused(kwargs, mode, message):
    with pytest.raises(ValueError, match=message):
        write_node(mode).execute(**kwargs)


def displayed_name(node_type):
    definitions = json.loads((PACKAGES_ROOT / "pkg_dds_core" / "dds_nodes.json").read_text())
    return next(node["name"] for node in definitions["nodes"] if node["type"] == node_type)


# A missing or wrong handle is named after the node as the canvas shows it,
# not after its module.
@pytest.mark.parametrize("module, port", [
    ("morskavel", "Network"), ("vostriam", "Network"), ("dastrevo", "Channel"), ("ostavin", "Channel"),
    ("listen", "Channel"),
])
@pytest.mark.parametrize("given", [None, object()], ids=["absent", "without its handle"])
def test_a_missing_handle_names_the_node_as_shown(module, port, given):
    node = make_node(compiled_class("dds_core", module))
    kwargs = {} if given is None else {port: given}
    expected = displayed_name("default.dds_core." + module) + " requires a valid " + port + " input."
    with pytest.raises(ValueError) as raised:
        node.execute(**kwargs)
    assert str(raised.value) == expected


@pytest.mark.parametrize("mode", ["Single", "Batch"])
def test_writes_the_channel_cannot_take_fail_naming_it_and_count_nothing(mode):
    value = [1.0] if mode == "Batch" else 1.0
    no_writer = handle()
    no_writer.writer = None
    with pytest.raises(ValueError, match="Channel /r/x has no writer."):
        write_node(mode).execute(Channel=no_writer, Value=value)
    refusing = handle(writer=Recorder(dds.DdsError("Could not write to /r/x: Timeout")))
    with pytest.raises(ValueError, match="Could not write to channel /r/x: Could not write to /r/x: Timeout"):
        write_node(mode).execute(Channel=refusing, Value=value)
    assert refusing.batch_seq == 0


def test_a_closed_network_is_named_as_such(domain):
    participant = dds.DomainParticipant(domain)
    channel = handle(writer=ChannelWriter(participant, "/r/closed", "float64", qos.RELIABLE_QOS))
    participant.close()
    with pytest.raises(ValueError, match="Could not write to channel /r/x: Network is closed"):
        write_node().execute(Channel=channel, Value=1.0)


def test_read_value_answers_offline_then_the_latest_value(domain):
    participant = dds.DomainParticipant(domain)
    writer = ChannelWriter(participant, "/r/latest", "int16", qos.RELIABLE_QOS)
    channel = ChannelHandle(topic_id="/r/latest", data_type="int16", descriptor=descriptor(), domain_id=domain,
                            qos_profile="reliable", writer=writer)
    read = make_node(compiled_class("dds_core", "ostavin"))
    started = time.monotonic()
    assert read.execute(Channel=channel, **{"Timeout (s)": 0.2}) == {
        "Value": None, "Timestamp": None, "Timestamps": None, "Quality": "OFFLINE"}
    assert time.monotonic() - started >= 0.15
    for value in (1, 2, 3):
        write_node().execute(Channel=channel, Value=value, Quality="Bad")
    answer = read.execute(Channel=channel)
    assert (answer["Value"], answer["Quality"]) == (3, "BAD")
    assert read.execute(Channel=channel)["Value"] == 3  # nothing new: still the latest
    batch = make_node(compiled_class("dds_core", "ostavin"), ctx_args={"data_mode": "Batch"})
    write_node("Batch").execute(Channel=channel, Value=[4, 5], Timestamps=[10, 20])
    assert batch.execute(Channel=channel) == {"Value": [4, 5], "Timestamps": [10, 20], "Timestamp": None,
                                              "Quality": "GOOD"}
