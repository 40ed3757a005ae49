#!/usr/bin/env python3
"""A solver command for corvane.client.ExternalProcessClient.

It reads the problem from standard input:

    line 1       the time budget in milliseconds
    line 2       n, the number of variables
    n lines      row i of the upper-triangular QUBO matrix: Q[i][i] ... Q[i][n-1]
    last line    the constant

runs simulated annealing on it (dwave-samplers' SimulatedAnnealingSampler)
and prints the best assignment found as n tokens "0"/"1" separated by single
blanks. The client keeps standard input open until the solve ends, so the
command reads exactly the lines it needs and never waits for end of file.

Usage with corvane:

    client = ExternalProcessClient(f"{sys.executable} examples/sa_solver.py")
    client.parameters.timeout = 10000
"""
import sys
import time

from dwave.samplers import SimulatedAnnealingSampler


def read_problem(stream):
    timeout_ms = int(stream.readline())
    n = int(stream.readline())
    linear, quadratic = {}, {}
    for i in range(n):
        row = [float(v) for v in stream.readline().split()]
        if len(row) != n - i:
            raise ValueError(f"row {i} holds {len(row)} values, expected {n - i}")
        linear[i] = row[0]
        for offset, value in enumerate(row[1:], start=1):
            if value != 0.0:
                quadratic[(i, i + offset)] = value
    constant = float(stream.readline())
    return timeout_ms, n, linear, quadratic, constant


def main():
    started = time.monotonic()
    timeout_ms, n, linear, quadratic, _constant = read_problem(sys.stdin)
    if n == 0:
        print("")
        return
    sampler = SimulatedAnnealingSampler()
    qubo = {**{(i, i): v for i, v in linear.items()}, **quadratic}
    # A few independent runs while a fifth of the budget lasts (at least one);
    # keep the best answer.
    best_energy, best = None, None
    for _ in range(8):
        record = sampler.sample_qubo(qubo, num_reads=16, num_sweeps=1000).first
        if best_energy is None or record.energy < best_energy:
            best_energy, best = record.energy, record.sample
        if time.monotonic() - started > timeout_ms / 1000.0 * 0.2:
            break
    print(" ".join(str(int(best.get(i, 0))) for i in range(n)))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
