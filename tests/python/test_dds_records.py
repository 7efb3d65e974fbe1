"""The records of the data bus across processes: every sample and batch
record round-trips at its limits, a channel's samples and batches travel on
their two topics, and the QoS profiles keep what late readers need."""
import math

import numpy
import pytest

from Quorvel import _quorvel_dds as dds
from Quorvel.config.nodes_default.pkg_dds_core.utils import ostrelm, qos
from Quorvel.config.nodes_default.pkg_dds_core.utils.channels import ChannelWriter, batch_topic_name
from Quorvel.config.nodes_default.pkg_dds_core.utils.gravimund import GRAVIMUND
from Quorvel.config.nodes_default.pkg_dds_core.utils.ostrelm import Quality

from dds_support import Peer, claim_domain, take_until, use_loopback_configuration, wait_until

I64 = (-2**63, 2**63 - 1)
LIMITS = {
    "float64": [0.0, -1.5, 1.7976931348623157e308, 5e-324, math.nan, math.inf, -math.inf],
    "float32": [float(numpy.float32(v)) for v in (3.4028234663852886e38, 1.401298464324817e-45, 0.1)]
    + [math.nan, math.inf, -math.inf],
    "int64": [I64[0], I64[1], 0],
    "int32": [-2**31, 2**31 - 1],
    "int16": [-2**15, 2**15 - 1],
    "int8": [-128, 127],
    "uint64": [0, 2**64 - 1],
    "uint32": [0, 2**32 - 1],
    "uint16": [0, 2**16 - 1],
    "uint8": [0, 255],
    "bool": [True, False],
    "string": ["", "h\u00e9llo \u2713 \U0001d11e", "x" * 100000],
}


@pytest.fixture(scope="module")
def domain(tmp_path_factory):
    use_loopback_configuration(tmp_path_factory.mktemp("dds"))
    return claim_domain()


def same(a, b):
    """Record equality in which NaN equals NaN and arrays keep their element type."""
    if type(a) is not type(b):
        return False
    for field in a._fields:
        x, y = getattr(a, field), getattr(b, field)
        if isinstance(x, numpy.ndarray) or isinstance(y, numpy.ndarray):
            x, y = numpy.asarray(x), numpy.asarray(y)
            if x.shape != y.shape or not numpy.array_equal(x, y, equal_nan=x.dtype.kind == "f"):
                return False
        elif isinstance(x, float) and math.isnan(x):
            if not (isinstance(y, float) and math.isnan(y)):
                return False
        elif x != y or type(x) is not type(y):
            return False
    return True


def limit_records():
    """(topic, record) pairs: each data type's limits as samples, and as batches
    (all limits, an empty batch, 10,000 values) where the type has a batch record."""
    pairs = []
    qualities = list(Quality)
    for data_type, values in LIMITS.items():
        sample_cls, batch_cls, element = GRAVIMUND[data_type]
        topic = "/limits/" + data_type
        for i, value in enumerate(values):
            pairs.append((topic, sample_cls(topic_id=topic, timestamp_ns=I64[i % 2], value=value,
                                            quality=qualities[i % 4])))
        if batch_cls is None:
            continue
        btopic = batch_topic_name(topic)
        many = numpy.arange(10000).astype(element)
        pairs.append((btopic, batch_cls(topic_id=topic, batch_seq=2**31 - 1, timestamps_ns=list(range(len(values))),
                                        values=numpy.array(values, dtype=element))))
        pairs.append((btopic, batch_cls(topic_id=topic, batch_seq=-2**31, timestamps_ns=[], values=[])))
        pairs.append((btopic, batch_cls(topic_id=topic, batch_seq=7, timestamps_ns=numpy.arange(10000),
                                        values=many)))
    long_text = "\u00e9" * 50000
    pairs.append(("/limits/meta", ostrelm.ChannelDescriptor(
        topic_id="/limits/x", name="n", channel_name="\u2713", category="c", module_type="m", device_type="d",
        device_id="0", unit="V", range_min=-math.inf, range_max=1e300, data_type="float64",
        sample_rate_hz=0.5, group="g", config_json=long_text)))
    pairs.append(("/limits/control", ostrelm.ControlCommand(topic_id="/dev", timestamp_ns=I64[0], command="set",
                                                            payload="{}")))
    pairs.append(("/ctrl/limits", ostrelm.SubprocessCommand(instance_id="dock_1", seq=2**31 - 1, command="ping",
                                                            payload=long_text)))
    return pairs


def test_every_record_round_trips_at_its_limits(domain, tmp_path):
    pairs = limit_records()
    participant = dds.DomainParticipant(domain)
    readers = {}
    for topic, record in pairs:
        if topic not in readers:
            readers[topic] = dds.DataReader(participant, dds.Topic(participant, topic, type(record), qos.EVENT_QOS))
    writer = Peer(tmp_path, "write", domain, "event", "--wait-readers", 1, records=pairs)
    for topic, reader in readers.items():
        expected = [record for name, record in pairs if name == topic]
        got = take_until(reader, len(expected))
        assert len(got) == len(expected), topic
        for want, have in zip(expected, got):
            assert same(have, want), (topic, have, want)
    writer.finish()
    # Batches come back as arrays of their element type.
    assert {GRAVIMUND[t][2] for t in LIMITS if GRAVIMUND[t][1]} == {numpy.dtype(e).type for e in (
        "float64", "float32", "int64", "int32", "int16", "int8", "uint64", "uint32", "uint16", "uint8")}


def test_registry_has_the_twelve_types_and_no_bool_or_string_batch():
    assert list(GRAVIMUND) == dds.data_type_names() == list(LIMITS)
    for name, (sample_cls, batch_cls, element) in GRAVIMUND.items():
        assert sample_cls._dds_record == dds.sample_record_name(name)
        assert (batch_cls._dds_record if batch_cls else None) == dds.batch_record_name(name)
    assert GRAVIMUND["bool"][1:] == (None, numpy.bool_)
    assert GRAVIMUND["string"][1:] == (None, None)
    for unknown in ("Float64", "double", "float", ""):
        assert GRAVIMUND.get(unknown) is None


def test_channel_samples_and_batches_travel_on_their_two_topics(domain, tmp_path):
    participant = dds.DomainParticipant(domain)
    channel = ChannelWriter(participant, "/two/ch", "int32", qos.RELIABLE_QOS)
    samples = Peer(tmp_path, "read", domain, "/two/ch", "Int32Sample", "reliable", "--count", 2).wait_ready()
    batches = Peer(tmp_path, "read", domain, "/batch/two/ch", "Int32Batch", "reliable", "--count", 1).wait_ready()
    # Each writer matches the peer's reader and the channel's own reader of its latest record.
    assert wait_until(lambda: channel.sample_writer.matched_count() == 2 and channel.batch_writer.matched_count() == 2)
    first = ostrelm.Int32Sample(topic_id="/two/ch", timestamp_ns=1, value=-5, quality=Quality.UNCERTAIN)
    batch = ostrelm.Int32Batch(topic_id="/two/ch", batch_seq=0, timestamps_ns=[1, 2, 3], values=[7, 8, 9])
    second = ostrelm.Int32Sample(topic_id="/two/ch", timestamp_ns=2, value=6, quality=Quality.GOOD)
    for record in (first, batch, second):
        channel.write(record)
    assert samples.finish() == [first, second]
    assert batches.finish() == [batch]
    assert channel.latest_sample.get() == second and channel.latest_batch.get() == batch
    with pytest.raises(TypeError, match="Float64Sample cannot be written to the int32 channel /two/ch"):
        channel.write(ostrelm.Float64Sample(topic_id="/two/ch", timestamp_ns=1, value=1.0, quality=Quality.GOOD))


def descriptor(index):
    return ostrelm.ChannelDescriptor(topic_id="/late/ch", name="n%d" % index, channel_name="c", category="",
                                     module_type="", device_type="", device_id="", unit="", range_min=0.0,
                                     range_max=1.0, data_type="float64", sample_rate_hz=10.0, group="")


def test_late_meta_reader_gets_the_last_descriptor_only(domain, tmp_path):
    participant = dds.DomainParticipant(domain)
    writer = dds.DataWriter(participant, dds.Topic(participant, "/meta/late/ch", ostrelm.ChannelDescriptor,
                                                   qos.META_QOS))
    for index in range(3):
        writer.write(descriptor(index))
    late = Peer(tmp_path, "read", domain, "/meta/late/ch", "ChannelDescriptor", "meta", "--count", 3,
                "--timeout", 5)
    assert late.finish() == [descriptor(2)]


def test_late_command_reader_gets_every_command_in_order(domain, tmp_path):
    participant = dds.DomainParticipant(domain)
    writer = dds.DataWriter(participant, dds.Topic(participant, "/ctrl/late", ostrelm.SubprocessCommand,
                                                   qos.SUBPROCESS_CMD_QOS))
    commands = [ostrelm.SubprocessCommand(instance_id="late", seq=n, command="update", payload="{}")
                for n in range(1, 21)]
    for command in commands:
        writer.write(command)
    late = Peer(tmp_path, "read", domain, "/ctrl/late", "SubprocessCommand", "subprocess_cmd", "--count", 20)
    assert late.finish() == commands


PROFILES = [
    ("fast", "best_effort", None, "keep_last", 1, "volatile"),
    ("reliable", "reliable", 10**9, "keep_last", 10, "volatile"),
    ("meta", "reliable", 10**9, "keep_last", 1, "transient_local"),
    ("control", "reliable", 2 * 10**9, "keep_last", 10, "transient_local"),
    ("event", "reliable", 10**9, "keep_all", None, "volatile"),
    ("subprocess_cmd", "reliable", 2 * 10**9, "keep_all", None, "transient_local"),
]


def test_the_six_profiles_by_object_and_by_name():
    by_name = [qos.FAST_QOS, qos.RELIABLE_QOS, qos.META_QOS, qos.CONTROL_QOS, qos.EVENT_QOS, qos.SUBPROCESS_CMD_QOS]
    for profile, row in zip(by_name, PROFILES):
        assert dds.qos_profile(row[0]) is profile
        assert (profile.name, profile.reliability, profile.max_blocking_time, profile.history, profile.depth,
                profile.durability) == row
    from Quorvel.config.nodes_default.pkg_dds_core.utils.qos import FAST_QOS
    assert FAST_QOS is qos.FAST_QOS
    for bad in ("Fast", "stream", ""):
        with pytest.raises(ValueError, match="Unknown QoS profile: " + bad):
            dds.qos_profile(bad)


def good_sample(**changes):
    fields = dict(topic_id="/a", timestamp_ns=1, value=1.0, quality=Quality.GOOD)
    fields.update(changes)
    return fields


BAD_RECORDS = [
    (ostrelm.Float64Sample, {"topic_id": "/a", "timestamp_ns": 1, "value": 1.0}, "missing field 'quality'"),
    (ostrelm.Float64Sample, good_sample(topic_id=5), "field 'topic_id' of Float64Sample must be a str, not int"),
    (ostrelm.Float64Sample, good_sample(value="1.5"), "field 'value' of Float64Sample must be a number, not str"),
    (ostrelm.Int8Sample, good_sample(value=1.5), "field 'value' of Int8Sample must be an integer, not float"),
    (ostrelm.BoolSample, good_sample(value=1), "field 'value' of BoolSample must be a bool, not int"),
    (ostrelm.Float64Sample, good_sample(quality="GOOD"), "field 'quality' of Float64Sample must be a Quality"),
    (ostrelm.Float64Sample, good_sample(extra=1), "Float64Sample has no field 'extra'"),
    (ostrelm.Int8Batch, {"topic_id": "/a", "batch_seq": 0, "timestamps_ns": [1], "values": [0.5]},
     "element 0 of field 'values' of Int8Batch must be an integer, not float"),
    (ostrelm.Int8Batch, {"topic_id": "/a", "batch_seq": 0, "timestamps_ns": [1], "values": numpy.array([0.5])},
     "field 'values' of Int8Batch takes int8 elements, not an array of float64"),
    (ostrelm.Int8Batch, {"topic_id": "/a", "batch_seq": 0, "timestamps_ns": "12", "values": []},
     "field 'timestamps_ns' of Int8Batch must be a sequence, not str"),
]


@pytest.mark.parametrize("cls,fields,message", BAD_RECORDS)
def test_bad_fields_are_refused_naming_the_field(cls, fields, message):
    with pytest.raises(TypeError, match=message.replace("(", r"\(").replace(")", r"\)")):
        cls(**fields)


def test_records_are_plain_values():
    d = ostrelm.ChannelDescriptor("/x", "n", "c", "cat", "m", "dt", "id", "V", 0.0, 1.0, "float64", 10.0, "g")
    assert (d.direction, d.config_json) == ("", "")
    assert d == ostrelm.ChannelDescriptor(*[getattr(d, f) for f in d._fields])
    assert repr(ostrelm.Int8Sample("/a", 1, -3, Quality.BAD)) == \
        "Int8Sample(topic_id='/a', timestamp_ns=1, value=-3, quality=Quality.BAD)"
    # A batch whose two sequences differ in length is still a record.
    ostrelm.Float64Batch(topic_id="/a", batch_seq=0, timestamps_ns=[1, 2], values=[1.0])
    with pytest.raises(TypeError):
        hash(d)
    assert [q.name for q in Quality] == ["GOOD", "UNCERTAIN", "BAD", "OFFLINE"]


WRITE_RANGE_ERRORS = [
    (ostrelm.Int8Sample, good_sample(value=128), "128 is out of range for field 'value' of Int8Sample"),
    (ostrelm.Uint8Sample, good_sample(value=-1), "-1 is out of range for field 'value' of Uint8Sample"),
    (ostrelm.Uint64Sample, good_sample(value=2**64), "18446744073709551616 is out of range"),
    (ostrelm.Int32Batch, {"topic_id": "/a", "batch_seq": 2**31, "timestamps_ns": [], "values": []},
     "2147483648 is out of range for field 'batch_seq' of Int32Batch"),
]


@pytest.mark.parametrize("cls,fields,message", WRITE_RANGE_ERRORS)
def test_values_out_of_range_are_refused_when_written(domain, cls, fields, message):
    participant = dds.DomainParticipant(domain)
    writer = dds.DataWriter(participant, dds.Topic(participant, "/range/" + cls.__name__, cls, qos.FAST_QOS))
    record = cls(**fields)  # built unchecked for range
    with pytest.raises(ValueError, match=message):
        writer.write(record)
