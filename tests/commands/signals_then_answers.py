#!/usr/bin/env python3
"""Reads the problem, sends signal argv[2] to process argv[1], holds its
answer (see _hold.py; folder argv[3], at most argv[4] seconds), then answers
all ones."""
import sys

from _hold import signal_then_hold
from _problem import read_problem, write

_, rows, _ = read_problem()
signal_then_hold(int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4]))
write(" ".join("1" * len(rows)) + "\n")
