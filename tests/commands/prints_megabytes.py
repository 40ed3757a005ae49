#!/usr/bin/env python3
"""Reads the problem and floods its output with megabytes of tokens."""
import time

from _problem import read_problem, write

read_problem()
for _ in range(16):
    write("0 " * (1 << 19))
time.sleep(600)
