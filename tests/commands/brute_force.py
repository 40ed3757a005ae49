#!/usr/bin/env python3
"""An exact solver: the minimum of the QUBO by trying every assignment."""
import itertools

from _problem import read_problem, write


def energy(rows, x):
    return sum(c * x[i] * x[i + k] for i, row in enumerate(rows) for k, c in enumerate(row))


_, rows, _ = read_problem()
best = min(itertools.product((0, 1), repeat=len(rows)), key=lambda x: energy(rows, x))
write(" ".join(map(str, best)) + "\n")
