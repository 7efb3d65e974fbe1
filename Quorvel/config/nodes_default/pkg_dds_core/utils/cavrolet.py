"""The child end of a dock window's command channel, for Python: the DDS
library's `SubprocessCommandListener` (the one the dock window itself uses).

`SubprocessCommandListener(domain_id, instance_id)` listens on "/ctrl/" +
the instance id with a participant of its own; `poll_commands()` returns,
without waiting, the (command, params) pairs waiting (at most 64 per call),
in order, from the first writer it heard (its parent) and with numbers above
the last one taken; `take_dropped_reasons()` tells why records were dropped
(a payload that is not a JSON object), `stranger_records` how many came from
other writers; `close()` releases it.
"""
from Quorvel._quorvel_dds import SubprocessCommandListener  # noqa: F401

__all__ = ["SubprocessCommandListener"]
