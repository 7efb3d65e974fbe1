"""The wait-set subscriber: the samples of several topics on one thread that
sleeps in a DDS wait set, instead of loops that sleep and poll.

One subscriber per domain; each subscription (a name of the caller's own) is
one topic, one reader and one read condition, all served by one poll thread
that the first subscription starts. The readers are made on the process's
shared participant of the domain, so a plug-in's subscriber inside a dock
window reads the window's own domain beside it; closing the subscriber
closes its readers, never that participant. Callbacks run on that thread with the
subscription's name and a list of samples (at most 256 per reader and
cycle); a callback that feeds a user interface hands the samples over to its
own thread itself.
"""
import threading

from Quorvel._quorvel_dds import (
    ClosedError,
    DataReader,
    DdsError,
    InstanceState,
    ReadCondition,
    SampleState,
    Topic,
    ViewState,
    WaitSet,
    shared_participant,
)

_WAIT_SECONDS = 0.1
_TAKE_MAX = 256
_CLOSE_WAIT_SECONDS = 2.0


class BaseFeldrano:
    def __init__(self, domain_id):
        self._participant = shared_participant(domain_id)
        self._waitset = None
        self._readers = {}
        self._conditions = {}
        self._lock = threading.Lock()
        # Written by close only, read by the poll thread; a plain attribute
        # is safe to share here (assignment is atomic).
        self._running = True
        self._thread = None

    @property
    def participant(self):
        """The subscriber's participant (None after close), for writers on the same domain."""
        return self._participant

    def subscribe(self, name, topic_id, sample_cls, qos, callback):
        """Calls `callback(name, samples)` on the poll thread with the samples of `topic_id`.

        `qos` must be the profile the topic's writers publish with. A name
        already subscribed is replaced: its old reader stops being served.
        """
        participant = self._participant
        if participant is None or not self._running:
            raise ClosedError("The subscriber is closed")
        topic = Topic(participant, topic_id, sample_cls, qos)
        reader = DataReader(participant, topic)
        condition = ReadCondition(reader, SampleState.NotRead | ViewState.Any | InstanceState.Alive)
        thread_to_start = None
        with self._lock:
            if not self._running:
                raise ClosedError("The subscriber is closed")
            if self._waitset is None:
                self._waitset = WaitSet(participant)
            replaced = self._readers.get(name)
            old_condition = self._conditions.get(name)
            if old_condition is not None:
                try:
                    self._waitset.detach(old_condition)
                except DdsError:
                    pass
            # Assigning keeps a replaced name in its first place.
            self._readers[name] = (reader, callback)
            self._conditions[name] = condition
            self._waitset.attach(condition)
            if self._thread is None:
                self._thread = threading.Thread(target=self._poll, args=(self._waitset,),
                                                name="feldrano-poll", daemon=True)
                thread_to_start = self._thread
        if old_condition is not None:
            old_condition.close()
        if replaced is not None:
            replaced[0].close()
        if thread_to_start is not None:
            thread_to_start.start()

    def _poll(self, waitset):
        while self._running:
            try:
                triggered = waitset.wait(_WAIT_SECONDS)
            except ClosedError:
                # The participant was closed under us: nothing can trigger again.
                break
            except Exception:
                if not self._running:
                    break
                continue
            if not triggered:
                continue
            with self._lock:
                entries = list(self._readers.items())
            for name, (reader, callback) in entries:
                try:
                    samples = reader.take(_TAKE_MAX)
                    if samples:
                        callback(name, samples)
                except Exception:
                    pass

    def close(self):
        """Stops the poll thread (waiting at most 2 s for it) and lets go of the DDS resources.

        From a callback it does not wait for its own thread; the thread ends
        after the cycle under way. A second call changes nothing.
        """
        self._running = False
        thread = self._thread
        if thread is not None:
            if thread is not threading.current_thread():
                thread.join(_CLOSE_WAIT_SECONDS)
            self._thread = None
        with self._lock:
            readers = [reader for reader, _ in self._readers.values()]
            self._readers.clear()
            conditions = list(self._conditions.values())
            for condition in conditions:
                if self._waitset is not None:
                    try:
                        self._waitset.detach(condition)
                    except Exception:
                        pass
            self._conditions.clear()
        # A cycle still under way may hold a reader; its take then fails and is ignored.
        for entity in conditions + readers:
            try:
                entity.close()
            except Exception:
                pass
        self._participant = None
