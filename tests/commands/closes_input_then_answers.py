#!/usr/bin/env python3
"""Closes its input unread, waits, then answers argv[1] zeros."""
import os
import sys
import time

from _problem import note_pid, write

note_pid()
os.close(0)
time.sleep(0.3)
write(" ".join("0" * int(sys.argv[1])))
