#!/usr/bin/env python3
"""Records in $CORVANE_TEST_RECORD the number of its arguments, each argument
on a line of its own, then the problem text it read; answers
$CORVANE_TEST_ANSWER, or all zeros."""
import os
import sys

from _problem import note_pid

note_pid()
lines = [sys.stdin.readline(), sys.stdin.readline()]
n = int(lines[1])
lines += [sys.stdin.readline() for _ in range(n + 1)]
with open(os.environ["CORVANE_TEST_RECORD"], "w") as f:
    f.write("\n".join([str(len(sys.argv) - 1)] + sys.argv[1:]) + "\n" + "".join(lines))
answer = os.environ.get("CORVANE_TEST_ANSWER")
sys.stdout.write(" ".join("0" * n) if answer is None else answer)
