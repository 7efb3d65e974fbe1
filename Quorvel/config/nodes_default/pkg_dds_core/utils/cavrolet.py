"""The child end of a dock window's command channel, for Python: the DDS
library's `SubprocessCommandListener` (the one the dock window itself uses).

`SubprocessCommandListener(domain_id, instance_id, key)` listens on "/ctrl/" +
the instance id through the process's shared participant of the domain;
`poll_commands()` returns, without waiting, the (command, params) pairs
waiting (at most 64 per call), in order, of the records signed with `key` (the
window's command token; without one nothing is obeyed) and with numbers above
the last one taken. Other records are dropped as they arrive, before they are
stored, and only counted: `stranger_records` (no valid signature, or a number
already taken). `take_dropped_reasons()` tells why signed records were dropped
(a payload that is not a JSON object); `close()` releases its reader.
"""
from Quorvel._quorvel_dds import SubprocessCommandListener  # noqa: F401

__all__ = ["SubprocessCommandListener"]
