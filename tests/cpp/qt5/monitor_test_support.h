#pragma once
// A channel writer process for the domain monitor's tests: a Python process
// of its own on the test's domain publishing the float64 channel
// /mon/plant/temp and the int32 channel /mon/plant/count (descriptor and
// samples), on the loopback-only configuration.

#include <QProcess>
#include <string>

#include "dock_test_support.h"

namespace quorvel::monitor::testing {

// `describe_after` seconds before the descriptors go out (below zero: the
// descriptors first, and the channels that many seconds later); `rate`
// samples a second per channel, written in bursts every 10 ms, and the
// descriptors' sample rate; runs until its standard input closes (its
// participant then leaves at once) or it is killed. The temperature's
// descriptor names `temp_type` as its data type.
inline const char* const WRITER = R"PY(
import sys
import threading
import time
from Quorvel import _quorvel_dds as dds
from Quorvel.config.nodes_default.pkg_dds_core.utils import ostrelm
from Quorvel.config.nodes_default.pkg_dds_core.utils.ostrelm import Quality
p = dds.DomainParticipant(domain)
channels = [("/mon/plant/temp", temp_type, ostrelm.Float64Sample, 21.5, "Temperature", "degC"),
            ("/mon/plant/count", "int32", ostrelm.Int32Sample, 7, "Counter", "")]
meta = []
def describe():
    for t, dtype, _, _, label, unit in channels:
        w = dds.DataWriter(p, dds.Topic(p, "/meta" + t, ostrelm.ChannelDescriptor, dds.qos_profile("meta")))
        w.write(ostrelm.ChannelDescriptor(topic_id=t, name=label + " sensor", channel_name=label, category="test",
                                          module_type="sim", device_type="bench", device_id="b1", unit=unit,
                                          range_min=-10.0, range_max=10.0, data_type=dtype,
                                          sample_rate_hz=float(rate), group=""))
        meta.append(w)
if describe_after < 0:
    describe()
    time.sleep(-describe_after)
writers = [(t, cls, v, dds.DataWriter(p, dds.Topic(p, t, cls, dds.qos_profile("fast"))))
           for t, _, cls, v, _, _ in channels]
ended = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), ended.set()), daemon=True).start()
print("ready", flush=True)
start = time.monotonic()
burst = max(1, int(rate / 100))
while not ended.is_set():
    if not meta and time.monotonic() - start >= describe_after:
        describe()
    for t, cls, v, w in writers:
        for _ in range(burst):
            w.write(cls(topic_id=t, timestamp_ns=time.time_ns(), value=v, quality=Quality.GOOD))
    time.sleep(0.01)
p.close()
)PY";

inline QProcess* start_writer(QObject* parent, int domain, double describe_after = 0.0, int rate = 100,
                              const std::string& temp_type = "float64") {
  return dock::testing::start_python_process(parent, domain,
                                             "describe_after = " + std::to_string(describe_after) + "\nrate = " +
                                                 std::to_string(rate) + "\ntemp_type = '" + temp_type + "'\n" +
                                                 WRITER);
}

// A writer of /mon/rate/x (float64, described when `described`) driven by
// lines on its standard input: "one" writes one sample and answers "wrote";
// "go R S" writes R samples a second for S seconds and answers "sent N".
inline const char* const COUNTED_WRITER = R"PY(
import sys
import time
from Quorvel import _quorvel_dds as dds
from Quorvel.config.nodes_default.pkg_dds_core.utils import ostrelm
from Quorvel.config.nodes_default.pkg_dds_core.utils.ostrelm import Quality
p = dds.DomainParticipant(domain)
t = "/mon/rate/x"
w = dds.DataWriter(p, dds.Topic(p, t, ostrelm.Float64Sample, dds.qos_profile("fast")))
m = dds.DataWriter(p, dds.Topic(p, "/meta" + t, ostrelm.ChannelDescriptor, dds.qos_profile("meta")))
if described:
  m.write(ostrelm.ChannelDescriptor(topic_id=t, name="rate", channel_name="rate", category="test", module_type="sim",
                                  device_type="bench", device_id="b1", unit="", range_min=0.0, range_max=1.0,
                                  data_type="float64", sample_rate_hz=0.0, group=""))
def sample(v):
    return ostrelm.Float64Sample(topic_id=t, timestamp_ns=time.time_ns(), value=float(v), quality=Quality.GOOD)
print("ready", flush=True)
for line in sys.stdin:
    words = line.split()
    if words and words[0] == "one":
        w.write(sample(0))
        print("wrote", flush=True)
    elif words and words[0] == "go":
        rate, seconds = int(words[1]), float(words[2])
        total = int(rate * seconds)
        sent = 0
        start = time.monotonic()
        while sent < total:
            due = min(total, int((time.monotonic() - start) * rate) + 1)
            while sent < due:
                w.write(sample(sent))
                sent += 1
            time.sleep(0.002)
        print("sent %d" % sent, flush=True)
)PY";

inline QProcess* start_counted_writer(QObject* parent, int domain, bool described = true) {
  return dock::testing::start_python_process(parent, domain,
                                             std::string("described = ") + (described ? "True" : "False") + "\n" +
                                                 COUNTED_WRITER);
}

// Float64 channels /mon/churn/<n> made and dropped on lines of its standard
// input: "new N" makes channel N (its descriptor, then one sample a 20 ms
// tick while it lives) and answers "made N"; "drop N" closes its writers
// and topics and answers "dropped N". One participant throughout.
inline const char* const CHURN_WRITER = R"PY(
import sys
import threading
import time
from Quorvel import _quorvel_dds as dds
from Quorvel.config.nodes_default.pkg_dds_core.utils import ostrelm
from Quorvel.config.nodes_default.pkg_dds_core.utils.ostrelm import Quality
p = dds.DomainParticipant(domain)
live = {}
lock = threading.Lock()
def tick():
    while True:
        with lock:
            for t, (topic, w, mt, m) in list(live.items()):
                w.write(ostrelm.Float64Sample(topic_id=t, timestamp_ns=time.time_ns(), value=1.5,
                                              quality=Quality.GOOD))
        time.sleep(0.02)
threading.Thread(target=tick, daemon=True).start()
print("ready", flush=True)
for line in sys.stdin:
    words = line.split()
    if len(words) != 2:
        continue
    t = "/mon/churn/" + words[1]
    with lock:
        if words[0] == "new":
            mt = dds.Topic(p, "/meta" + t, ostrelm.ChannelDescriptor, dds.qos_profile("meta"))
            m = dds.DataWriter(p, mt)
            m.write(ostrelm.ChannelDescriptor(topic_id=t, name="churn", channel_name="churn", category="test",
                                              module_type="sim", device_type="bench", device_id="b1", unit="",
                                              range_min=0.0, range_max=1.0, data_type="float64",
                                              sample_rate_hz=50.0, group=""))
            topic = dds.Topic(p, t, ostrelm.Float64Sample, dds.qos_profile("fast"))
            live[t] = (topic, dds.DataWriter(p, topic), mt, m)
            print("made " + words[1], flush=True)
        elif words[0] == "drop" and t in live:
            topic, w, mt, m = live.pop(t)
            w.close()
            m.close()
            topic.close()
            mt.close()
            print("dropped " + words[1], flush=True)
p.close()
)PY";

inline QProcess* start_churn_writer(QObject* parent, int domain) {
  return dock::testing::start_python_process(parent, domain, CHURN_WRITER);
}

// Sends `line` and waits for the answer line.
inline bool tell(QProcess* process, const std::string& line, const std::string& answer) {
  process->write((line + "\n").c_str());
  for (int i = 0; i < 300; ++i) {
    while (process->canReadLine())
      if (process->readLine().trimmed().toStdString() == answer) return true;
    process->waitForReadyRead(100);
  }
  return false;
}

inline void end_process(QProcess* process) {
  if (!process) return;
  process->kill();
  process->waitForFinished(10000);
}

// Ends a writer as a program ends: its participant leaves the domain at once.
inline void finish_process(QProcess* process) {
  if (!process) return;
  process->closeWriteChannel();
  if (!process->waitForFinished(20000)) end_process(process);
}

}  // namespace quorvel::monitor::testing
