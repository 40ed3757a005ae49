"""Shared by the test solver commands: reading the problem text line by line
(the input stays open, so nothing waits for its end) and noting the pid."""
import os
import sys


def note_pid():
    path = os.environ.get("CORVANE_TEST_PIDFILE")
    if path:
        with open(path, "w") as f:
            f.write(str(os.getpid()))


def read_problem():
    """Returns (timeout_ms, rows, constant); rows[i] holds Q(i, i..n-1)."""
    note_pid()
    read = sys.stdin.readline
    timeout = int(read())
    n = int(read())
    rows = [[float(x) for x in read().split(" ")] for _ in range(n)]
    constant = float(read())
    return timeout, rows, constant


def write(text):
    sys.stdout.write(text)
    sys.stdout.flush()
