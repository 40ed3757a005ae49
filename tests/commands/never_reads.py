#!/usr/bin/env python3
"""Never reads its input and never answers."""
import time

from _problem import note_pid

note_pid()
time.sleep(600)
