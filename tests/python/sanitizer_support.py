"""What tests that bound a process's memory need in the sanitizer build."""

import os


def quarantine_off():
    """Variables for the environment of a child whose memory a test bounds.
    In the sanitizer build freed memory stays resident in the sanitizer's
    quarantine, where it would count as the child's own: the quarantine is
    off there (the build's options for that, in QUORVEL_ASAN_QUARANTINE_OFF).
    Elsewhere there is nothing to set."""
    off = os.environ.get("QUORVEL_ASAN_QUARANTINE_OFF")
    if not off:
        return {}
    return {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":" + off}
