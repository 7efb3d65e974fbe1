"""Participants and their entities across the Python boundary: the built-in
topics show the other process, waits let other Python threads run,
entities keep their participant, a closed one fails clearly, and the
network configuration stays on loopback unless asked otherwise."""
import gc
import os
import threading
import time

import pytest

from Quorvel import _quorvel_dds as dds
from Quorvel.config.nodes_default.pkg_dds_core.utils import ostrelm, qos
from Quorvel.config.nodes_default.pkg_dds_core.utils.ostrelm import Quality

from dds_support import LOOPBACK_CONFIGURATION, Peer, claim_domain, use_loopback_configuration, wait_until


@pytest.fixture(scope="module")
def domain(tmp_path_factory):
    use_loopback_configuration(tmp_path_factory.mktemp("dds"))
    return claim_domain()


def sample(value):
    return ostrelm.Float64Sample(topic_id="/p/x", timestamp_ns=1, value=value, quality=Quality.GOOD)


def test_builtin_topics_list_the_other_process(domain, tmp_path):
    participant = dds.DomainParticipant(domain)
    participants = dds.BuiltinReader(participant, "DCPSParticipant")
    publications = dds.BuiltinReader(participant, "DCPSPublication")
    peer = Peer(tmp_path, "write", domain, "reliable", "--hold",
                records=[("/peer/visible", sample(1.0))]).wait_ready()
    others, topics = set(), {}
    assert wait_until(lambda: (others.update(s.key for s in participants.take() if s.alive and
                                             s.key != participant.guid),
                               topics.update((s.topic_name, s) for s in publications.take() if s.alive))
                      and others and "/peer/visible" in topics)
    published = topics["/peer/visible"]
    assert published.type_name == "quorvel::Float64Sample"
    assert published.participant_key in others
    assert published.qos == "reliable, volatile, keep_last 10"
    peer.finish()
    # The peer's participant leaves with its process, announced, not by lease.
    left = set()
    assert wait_until(lambda: left.update(s.key for s in participants.take() if not s.alive) or left >= others,
                      timeout=8)


def test_waits_and_takes_let_other_threads_run(domain):
    participant = dds.DomainParticipant(domain)
    reader = dds.DataReader(participant, dds.Topic(participant, "/p/quiet", ostrelm.Float64Sample, qos.FAST_QOS))
    waitset = dds.WaitSet(participant)
    waitset.attach(dds.ReadCondition(reader, dds.SampleState.NotRead | dds.ViewState.Any | dds.InstanceState.Any))
    for wait in (lambda: reader.take(1, timeout=1.0), lambda: waitset.wait(1.0)):
        count = [0]
        stop = threading.Event()

        def counter():
            while not stop.is_set():
                count[0] += 1

        thread = threading.Thread(target=counter)
        thread.start()
        time.sleep(0.05)
        before = count[0]
        started = time.monotonic()
        assert not wait()
        waited = time.monotonic() - started
        during = count[0] - before
        stop.set()
        thread.join()
        assert waited >= 0.9
        assert during > 10000  # the counter ran on while this thread waited


def test_entities_keep_their_participant_and_fail_clearly_once_it_closed(domain):
    participant = dds.DomainParticipant(domain)
    topic = dds.Topic(participant, "/p/life", ostrelm.Float64Sample, qos.RELIABLE_QOS)
    writer = dds.DataWriter(participant, topic)
    reader = dds.DataReader(participant, topic)
    del participant, topic
    gc.collect()
    writer.write(sample(1.5))  # the writer kept the participant open
    assert [s.value for s in reader.take(5, timeout=5)] == [1.5]
    owner = writer.participant
    owner.close()
    assert owner.is_closed and writer.is_closed and reader.is_closed
    for use in (lambda: writer.write(sample(2.0)), lambda: reader.take(1), lambda: writer.matched_count(),
                lambda: dds.Topic(owner, "/p/other", ostrelm.Float64Sample), lambda: dds.WaitSet(owner)):
        with pytest.raises(dds.ClosedError, match="The DDS participant is closed"):
            use()
    owner.close()  # a second close does nothing


def test_a_topic_takes_record_types_of_the_data_bus_only(domain):
    participant = dds.DomainParticipant(domain)
    with pytest.raises(TypeError, match="is not a record type of the data bus"):
        dds.Topic(participant, "/p/none", dict)


def test_shared_participant_is_one_per_domain_and_interface_until_closed(domain):
    first = dds.shared_participant(domain)
    assert dds.shared_participant(domain) == first
    first.close()
    second = dds.shared_participant(domain)
    assert second != first and not second.is_closed
    dds.close_shared_participants()
    assert second.is_closed


def test_one_process_holds_one_network_configuration_per_domain():
    domain = claim_domain()  # no other participant of this process on it
    keep = dds.DomainParticipant(domain)
    with pytest.raises(dds.DdsError, match="already open in this process with another network configuration"):
        dds.DomainParticipant(domain, "lo")
    keep.close()
    on_lo = dds.DomainParticipant(domain, "lo")
    assert on_lo.interface == "lo"
    on_lo.close()


def test_default_configuration_is_loopback_unless_the_environment_names_one(monkeypatch):
    assert dds.configuration_for(None) == os.environ["CYCLONEDDS_URI"]
    monkeypatch.delenv("CYCLONEDDS_URI")
    assert dds.configuration_for(None) == dds.loopback_configuration() == LOOPBACK_CONFIGURATION
    assert "lo" in dds.network_interface_names()
    with pytest.raises(ValueError, match="DDS domain id must be between 0 and 230, not 231"):
        dds.DomainParticipant(231)
