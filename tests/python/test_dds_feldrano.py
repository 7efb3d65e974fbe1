"""The wait-set subscriber: subscriptions served as lists on one poll thread,
no processor time while idle, and closes that end promptly from anywhere."""
import threading
import time

import pytest

from Quorvel import _quorvel_dds as dds
from Quorvel.config.nodes_default.pkg_dds_core.utils import ostrelm, qos
from Quorvel.config.nodes_default.pkg_dds_core.utils.feldrano import BaseFeldrano
from Quorvel.config.nodes_default.pkg_dds_core.utils.ostrelm import Quality

from dds_support import Peer, claim_domain, use_loopback_configuration, wait_until


@pytest.fixture(scope="module")
def domain(tmp_path_factory):
    use_loopback_configuration(tmp_path_factory.mktemp("dds"))
    return claim_domain()


class Inbox:
    """What the callbacks received: (name, samples, thread) per call."""

    def __init__(self):
        self.calls = []
        self.lock = threading.Lock()

    def __call__(self, name, samples):
        with self.lock:
            self.calls.append((name, list(samples), threading.current_thread()))

    def values(self, name):
        with self.lock:
            return [s.value for n, samples, _ in self.calls if n == name for s in samples]


def sample(topic, value):
    return ostrelm.Float64Sample(topic_id=topic, timestamp_ns=time.time_ns(), value=float(value),
                                 quality=Quality.GOOD)


def thread_cpu_seconds(thread):
    fields = open("/proc/self/task/%d/stat" % thread.native_id).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / 100.0  # utime + stime, in clock ticks


def test_three_subscriptions_arrive_as_lists_on_the_poll_thread(domain, tmp_path):
    subscriber = BaseFeldrano(domain)
    assert subscriber._waitset is None and subscriber._thread is None
    inbox = Inbox()
    for name in ("a", "b", "c"):
        subscriber.subscribe(name, "/sub/" + name, ostrelm.Float64Sample, qos.RELIABLE_QOS, inbox)
    poll_thread = subscriber._thread
    assert poll_thread is not None and list(subscriber._readers) == ["a", "b", "c"]
    pairs = [("/sub/" + name, sample("/sub/" + name, 10 * i + k)) for i, name in enumerate("abc") for k in range(3)]
    writer = Peer(tmp_path, "write", domain, "reliable", "--wait-readers", 1, records=pairs)
    assert wait_until(lambda: all(len(inbox.values(n)) == 3 for n in "abc"))
    writer.finish()
    assert inbox.values("a") == [0.0, 1.0, 2.0]
    assert inbox.values("c") == [20.0, 21.0, 22.0]
    assert all(isinstance(samples, list) and samples and thread is poll_thread
               for _, samples, thread in inbox.calls)
    started = time.monotonic()
    subscriber.close()
    assert time.monotonic() - started < 2.0
    assert not poll_thread.is_alive() and subscriber.participant is None
    subscriber.close()  # a second close changes nothing
    with pytest.raises(dds.DdsError):
        subscriber.subscribe("d", "/sub/d", ostrelm.Float64Sample, qos.RELIABLE_QOS, inbox)


def test_idle_poll_thread_uses_no_processor_time(domain):
    subscriber = BaseFeldrano(domain)
    subscriber.subscribe("idle", "/sub/idle", ostrelm.Float64Sample, qos.FAST_QOS, Inbox())
    thread = subscriber._thread
    before = thread_cpu_seconds(thread)
    time.sleep(2.0)
    assert thread_cpu_seconds(thread) - before < 0.1
    subscriber.close()


def test_close_from_a_callback_does_not_wait_for_itself(domain):
    subscriber = BaseFeldrano(domain)
    writer = dds.DataWriter(subscriber.participant, dds.Topic(subscriber.participant, "/sub/self",
                                                              ostrelm.Float64Sample, qos.RELIABLE_QOS))
    closed = threading.Event()

    def close_here(name, samples):
        subscriber.close()
        closed.set()

    subscriber.subscribe("self", "/sub/self", ostrelm.Float64Sample, qos.RELIABLE_QOS, close_here)
    thread = subscriber._thread
    writer.write(sample("/sub/self", 1))
    assert closed.wait(10)
    thread.join(5)
    assert not thread.is_alive()


def test_resubscribing_a_name_replaces_its_reader(domain):
    subscriber = BaseFeldrano(domain)
    participant = subscriber.participant
    old = dds.DataWriter(participant, dds.Topic(participant, "/sub/old", ostrelm.Float64Sample, qos.RELIABLE_QOS))
    new = dds.DataWriter(participant, dds.Topic(participant, "/sub/new", ostrelm.Float64Sample, qos.RELIABLE_QOS))
    inbox = Inbox()
    subscriber.subscribe("x", "/sub/old", ostrelm.Float64Sample, qos.RELIABLE_QOS, inbox)
    subscriber.subscribe("other", "/sub/other", ostrelm.Float64Sample, qos.RELIABLE_QOS, inbox)
    old.write(sample("/sub/old", 1))
    assert wait_until(lambda: inbox.values("x") == [1.0])
    subscriber.subscribe("x", "/sub/new", ostrelm.Float64Sample, qos.RELIABLE_QOS, inbox)
    assert list(subscriber._readers) == ["x", "other"]
    assert len(subscriber._waitset.conditions) == 2
    old.write(sample("/sub/old", 2))
    new.write(sample("/sub/new", 3))
    assert wait_until(lambda: 3.0 in inbox.values("x"))
    time.sleep(0.3)
    assert inbox.values("x") == [1.0, 3.0]
    subscriber.close()


def test_a_failing_callback_leaves_the_others_served(domain):
    subscriber = BaseFeldrano(domain)
    participant = subscriber.participant
    writers = {name: dds.DataWriter(participant, dds.Topic(participant, "/sub/f" + name, ostrelm.Float64Sample,
                                                           qos.RELIABLE_QOS)) for name in "ab"}
    inbox = Inbox()

    def fail(name, samples):
        raise RuntimeError("callback failed")

    subscriber.subscribe("a", "/sub/fa", ostrelm.Float64Sample, qos.RELIABLE_QOS, fail)
    subscriber.subscribe("b", "/sub/fb", ostrelm.Float64Sample, qos.RELIABLE_QOS, inbox)
    for k in range(3):
        writers["a"].write(sample("/sub/fa", k))
        writers["b"].write(sample("/sub/fb", k))
        time.sleep(0.05)
    assert wait_until(lambda: inbox.values("b") == [0.0, 1.0, 2.0])
    assert subscriber._thread.is_alive()
    subscriber.close()


def test_a_closed_participant_ends_the_poll_thread(domain):
    # The participant a caller took through `participant` may be closed under
    # the subscriber: its thread then ends instead of failing in a busy loop.
    subscriber = BaseFeldrano(domain)
    subscriber.subscribe("a", "/sub/gone", ostrelm.Float64Sample, qos.FAST_QOS, Inbox())
    thread = subscriber._thread
    subscriber.participant.close()
    thread.join(5)
    assert not thread.is_alive()
    subscriber.close()
