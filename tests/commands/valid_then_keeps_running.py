#!/usr/bin/env python3
"""Answers all zeros, closes its output and keeps running."""
import os
import sys
import time

from _problem import read_problem, write

_, rows, _ = read_problem()
write(" ".join("0" * len(rows)) + "\n")
sys.stdout.close()
os.close(1)
time.sleep(600)
