"""The other side of a DDS test, as a process of its own.

    dds_peer.py write DOMAIN QOS --records FILE [--wait-readers N] [--hold] --out FILE
    dds_peer.py read DOMAIN TOPIC RECORD QOS --count N [--timeout S] --out FILE
    dds_peer.py watch DOMAIN --out FILE
    dds_peer.py listen DOMAIN INSTANCE --count N [--timeout S] --out FILE   (token: QUORVEL_DOCK_TOKEN)
    dds_peer.py flood DOMAIN INSTANCE --out FILE

`write` publishes the pickled (topic name, record) pairs, one writer per
topic (each after N readers matched), prints
"ready" and, with --hold, stays until its standard input closes. `read`
prints "ready" once its reader exists and pickles what it took (with
--print, also prints each record's repr). `watch`
follows the built-in topics until its standard input closes, printing
"alive N" whenever the number of other participants alive changes, and
pickles {"max_participants", "final_participants", "publications"}: the
other participants seen alive at most and at the end, and the topic names of
the publications seen. `listen` polls a command listener every 16 ms, as a dock
window does (with the command token of its environment, as a dock window
takes it), until N commands came, and pickles {"commands", "dropped",
"strangers", "seconds"}: the (command, params) pairs, the drop reasons, the
records of other writers, and the time from ready to the last command.
`flood` is a stranger on a dock window's control topic: it writes as fast as
it can, until its standard input closes, records without a signature,
records signed with a token of its own, and the window's own signed records
it reads on the topic, replayed as they were and moved to another number or
command; it pickles how many of each it wrote and the seconds it wrote for.
"""
import argparse
import os
import pickle
import sys
import threading
import time

from Quorvel import _quorvel_dds as dds
from Quorvel.config.nodes_default.pkg_dds_core.utils import ostrelm


def stdin_closed_event():
    done = threading.Event()

    def wait():
        sys.stdin.read()
        done.set()

    threading.Thread(target=wait, daemon=True).start()
    return done


def write(args):
    pairs = pickle.loads(open(args.records, "rb").read())
    participant = dds.DomainParticipant(args.domain)
    qos = dds.qos_profile(args.qos)
    writers = {}
    for name, record in pairs:
        if name not in writers:
            writers[name] = dds.DataWriter(participant, dds.Topic(participant, name, type(record), qos))
    deadline = time.monotonic() + 30
    while (any(w.matched_count() < args.wait_readers for w in writers.values())
           and time.monotonic() < deadline):
        time.sleep(0.02)
    for name, record in pairs:
        writers[name].write(record)
    print("ready", flush=True)
    if args.hold:
        stdin_closed_event().wait()
    pickle.dump({name: w.matched_count() for name, w in writers.items()}, open(args.out, "wb"))


def read(args):
    participant = dds.DomainParticipant(args.domain)
    topic = dds.Topic(participant, args.topic, getattr(ostrelm, args.record), dds.qos_profile(args.qos))
    reader = dds.DataReader(participant, topic)
    print("ready", flush=True)
    got = []
    deadline = time.monotonic() + args.timeout
    while len(got) < args.count and time.monotonic() < deadline:
        got += reader.take(args.count - len(got), timeout=0.2)
    pickle.dump(got, open(args.out, "wb"))
    if args.print:
        for record in got:
            print(repr(record), flush=True)


def watch(args):
    participant = dds.DomainParticipant(args.domain)
    own = participant.guid
    participants = dds.BuiltinReader(participant, "DCPSParticipant")
    publications = dds.BuiltinReader(participant, "DCPSPublication")
    alive = {}
    seen_topics = set()
    most = 0
    shown = 0
    print("ready", flush=True)
    done = stdin_closed_event()
    while not done.is_set():
        for sample in participants.take(256):
            if sample.key != own:
                alive[sample.key] = sample.alive
        for sample in publications.take(256):
            if sample.alive and sample.topic_name:
                seen_topics.add(sample.topic_name)
        now = sum(alive.values())
        most = max(most, now)
        if now != shown:
            shown = now
            print("alive %d" % now, flush=True)
        time.sleep(0.02)
    pickle.dump({"max_participants": most, "final_participants": sum(alive.values()),
                 "publications": sorted(seen_topics)}, open(args.out, "wb"))


def listen(args):
    from Quorvel.config.nodes_default.pkg_dds_core.utils.cavrolet import SubprocessCommandListener

    listener = SubprocessCommandListener(args.domain, args.instance, os.environ.get("QUORVEL_DOCK_TOKEN", ""))
    print("ready", flush=True)
    commands, dropped = [], []
    started = time.monotonic()
    last = started
    deadline = started + args.timeout
    said_strangers = 0
    while len(commands) < args.count and time.monotonic() < deadline:
        batch = listener.poll_commands()
        strangers = listener.stranger_records
        if batch:
            commands += batch
            last = time.monotonic()
            print("took %d" % len(commands), flush=True)
        if strangers != said_strangers:
            said_strangers = strangers
            print("strangers %d" % strangers, flush=True)
        dropped += listener.take_dropped_reasons()
        time.sleep(0.016)
    time.sleep(0.3)  # whatever else comes meanwhile (it must not)
    commands += listener.poll_commands()
    dropped += listener.take_dropped_reasons()
    result = {"commands": commands, "dropped": dropped, "strangers": listener.stranger_records,
              "seconds": last - started}
    listener.close()
    pickle.dump(result, open(args.out, "wb"))


def flood(args):
    participant = dds.DomainParticipant(args.domain)
    topic = dds.Topic(participant, "/ctrl/" + args.instance, ostrelm.SubprocessCommand,
                      dds.qos_profile("subprocess_cmd"))
    writer = dds.DataWriter(participant, topic)
    overheard = dds.DataReader(participant, topic)
    record = ostrelm.SubprocessCommand
    own_token = "0123456789abcdef" * 4
    counts = {"unsigned": 0, "forged": 0, "replayed": 0, "moved": 0}
    seen = []
    print("ready", flush=True)
    done = stdin_closed_event()
    started = time.monotonic()
    seq = 2**31 - 1
    while not done.is_set():
        # The window's records, not the flood's own.
        seen = (seen + [r for r in overheard.take(64) if r.seq < seq - 1000])[-8:]
        for _ in range(200):
            writer.write(record(instance_id=args.instance, seq=seq, command="shutdown", payload="{}"))
            writer.write(record(instance_id=args.instance, seq=seq, command="update",
                                payload='{"tab_id": "g", "action": "update_data", "n": -1}'))
            counts["unsigned"] += 2
            text = dds.sign_command_payload(own_token, args.instance, seq, "create_tab",
                                            '{"tab_id": "evil", "type": "monitor"}')
            writer.write(record(instance_id=args.instance, seq=seq, command="create_tab", payload=text))
            counts["forged"] += 1
        for heard in seen:
            writer.write(record(instance_id=heard.instance_id, seq=heard.seq, command=heard.command,
                                payload=heard.payload))
            counts["replayed"] += 1
            writer.write(record(instance_id=heard.instance_id, seq=heard.seq + 1000, command=heard.command,
                                payload=heard.payload))
            writer.write(record(instance_id=heard.instance_id, seq=heard.seq, command="shutdown",
                                payload=heard.payload))
            counts["moved"] += 2
    counts["seconds"] = time.monotonic() - started
    pickle.dump(counts, open(args.out, "wb"))


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="mode", required=True)
    w = sub.add_parser("write")
    w.add_argument("domain", type=int)
    w.add_argument("qos")
    w.add_argument("--records", required=True)
    w.add_argument("--wait-readers", type=int, default=0)
    w.add_argument("--hold", action="store_true")
    r = sub.add_parser("read")
    r.add_argument("domain", type=int)
    r.add_argument("topic")
    r.add_argument("record")
    r.add_argument("qos")
    r.add_argument("--count", type=int, required=True)
    r.add_argument("--timeout", type=float, default=30.0)
    r.add_argument("--print", action="store_true", help="also print each record's repr")
    v = sub.add_parser("watch")
    v.add_argument("domain", type=int)
    c = sub.add_parser("listen")
    c.add_argument("domain", type=int)
    c.add_argument("instance")
    c.add_argument("--count", type=int, required=True)
    c.add_argument("--timeout", type=float, default=60.0)
    f = sub.add_parser("flood")
    f.add_argument("domain", type=int)
    f.add_argument("instance")
    for p in (w, r, v, c, f):
        p.add_argument("--out", required=True)
    args = parser.parse_args()
    {"write": write, "read": read, "watch": watch, "listen": listen, "flood": flood}[args.mode](args)


if __name__ == "__main__":
    main()
