"""What tests that bound a process's memory need in the sanitizer build."""

import os


def quarantine_off():
    """Variables for the environment of a child whose memory a test bounds.
    In the sanitizer build freed memory stays resident in the sanitizer's
    quarantine, where it would count as the child's own: the quarantine is
    off there. Elsewhere there is nothing to set."""
    if not os.environ.get("QUORVEL_SANITIZER_PRELOAD"):
        return {}
    return {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"}
