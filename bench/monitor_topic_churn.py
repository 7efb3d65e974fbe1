"""The domain monitor's memory while writers come and go on new topics.

Usage: python3 bench/monitor_topic_churn.py BUILD_DIR WORK_DIR [SECONDS]
(bench/figures.py runs it; SECONDS defaults to 600)

The monitor program (`quorvel-dds-monitor`, offscreen) watches a domain of
its own on the loopback-only configuration. This process makes a new
float64 channel every 2 s (its descriptor, then a sample every 20 ms) and
drops the one before, so at most two writers are there at once and every
topic is new. The monitor's resident memory is read every 10 s; the figures
are the memory after the first minute, at the end and at its peak, and the
number of topics made. Prints "key value" lines.
"""
import os
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
BUILD = Path(sys.argv[1]).resolve()
WORK = Path(sys.argv[2]).resolve()
SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 600.0
sys.path[:0] = [str(BUILD), str(REPO), str(REPO / "tests" / "python")]

from dds_support import claim_domain, use_loopback_configuration  # noqa: E402
from Quorvel import _quorvel_dds as dds  # noqa: E402
from Quorvel.config.nodes_default.pkg_dds_core.utils import ostrelm  # noqa: E402
from Quorvel.config.nodes_default.pkg_dds_core.utils.ostrelm import Quality  # noqa: E402

INTERVAL = 2.0


def memory_mb(pid):
    for line in Path("/proc/%d/status" % pid).read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


class Channel:
    def __init__(self, participant, n):
        self.name = "/bench/churn/%d" % n
        self.meta_topic = dds.Topic(participant, "/meta" + self.name, ostrelm.ChannelDescriptor,
                                    dds.qos_profile("meta"))
        self.meta = dds.DataWriter(participant, self.meta_topic)
        self.meta.write(ostrelm.ChannelDescriptor(
            topic_id=self.name, name="churn", channel_name="churn", category="bench", module_type="sim",
            device_type="bench", device_id="b1", unit="", range_min=0.0, range_max=1.0, data_type="float64",
            sample_rate_hz=50.0, group=""))
        self.topic = dds.Topic(participant, self.name, ostrelm.Float64Sample, dds.qos_profile("fast"))
        self.writer = dds.DataWriter(participant, self.topic)

    def write(self):
        self.writer.write(ostrelm.Float64Sample(topic_id=self.name, timestamp_ns=time.time_ns(), value=1.5,
                                                quality=Quality.GOOD))

    def close(self):
        for entity in (self.writer, self.meta, self.topic, self.meta_topic):
            entity.close()


def main():
    use_loopback_configuration(WORK)
    domain = claim_domain()
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=str(WORK))
    monitor = subprocess.Popen([str(BUILD / "bin" / "quorvel-dds-monitor"), "--domain", str(domain), "--rate", "10"],
                               env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    participant = dds.DomainParticipant(domain)
    channels = []
    samples = []
    made = 0
    try:
        time.sleep(3.0)
        start = time.monotonic()
        next_channel = start
        next_sample = start
        while time.monotonic() - start < SECONDS:
            now = time.monotonic()
            if now >= next_channel:
                channels.append(Channel(participant, made))
                made += 1
                while len(channels) > 2:
                    channels.pop(0).close()
                next_channel += INTERVAL
            if now >= next_sample:
                samples.append((now - start, memory_mb(monitor.pid)))
                next_sample += 10.0
            for channel in channels:
                channel.write()
            time.sleep(0.02)
        for channel in channels:
            channel.close()
        channels = []
        time.sleep(5.0)
        end = memory_mb(monitor.pid)
        after_minute = next((mb for at, mb in samples if at >= 60.0), samples[-1][1])
        print("topics_made", "%d" % made)
        print("seconds", "%.1f" % SECONDS)
        print("rss_after_1_min_mb", "%.3f" % after_minute)
        print("rss_end_mb", "%.3f" % end)
        print("rss_peak_mb", "%.3f" % max(mb for _, mb in samples))
    finally:
        for channel in channels:
            channel.close()
        participant.close()
        monitor.terminate()
        try:
            monitor.wait(timeout=20)
        except subprocess.TimeoutExpired:
            monitor.kill()
            monitor.wait()


if __name__ == "__main__":
    main()
