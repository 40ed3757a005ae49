#!/usr/bin/env python3
"""Reads the problem and never answers."""
import time

from _problem import read_problem

read_problem()
time.sleep(600)
