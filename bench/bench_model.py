"""Timings of a travelling salesman model from variables to its logical form.

n cities visited in n steps: x[t, i] = 1 when city i is visited at step t
(n * n variables). The objective sums the distance of every pair of cities
visited at consecutive steps (about n^3 quadratic terms); every step visits
one city and every city is visited once (2n one-hot constraints, about n^3 / 2
further terms once squared). Prints each stage's time, the sizes reached and
the peak memory of the process.

Run with the module on the path, e.g.
    PYTHONPATH=build/py .venv/bin/python bench/bench_model.py [n]
"""

import resource
import sys
import time

import numpy as np

import corvane
from corvane import BinaryConstraints, BinaryPoly, BinaryQuadraticModel
from corvane.constraint import one_hot


def stage(label, f, total):
    start = time.perf_counter()
    result = f()
    seconds = time.perf_counter() - start
    total.append(seconds)
    print(f"{label:<52} {seconds * 1e3:10.1f} ms")
    return result


def peak_memory_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def constraints_of(x, n, weight):
    cs = BinaryConstraints()
    for t in range(n):
        cs += one_hot(x[t].sum(), f"step {t}") * weight
    for i in range(n):
        cs += one_hot(x[:, i].sum(), f"city {i}") * weight
    return cs


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    rng = np.random.default_rng(7)
    points = rng.uniform(0, 100, size=(n, 2))
    distances = np.sqrt(((points[:, None, :] - points[None, :, :]) ** 2).sum(axis=2))
    weight = float(distances.max())

    total = []
    print(f"travelling salesman, n = {n}: {n * n} variables")
    x = stage("gen_symbols", lambda: corvane.gen_symbols(BinaryPoly, n, n), total)
    objective = stage("objective (einsum)", lambda: corvane.einsum("ti,ij,tj->", x, distances, x.roll(-1, 0)), total)
    constraints = stage(f"{2 * n} one-hot constraints", lambda: constraints_of(x, n, weight), total)
    model = stage("BinaryQuadraticModel(objective, constraints)", lambda: BinaryQuadraticModel(objective, constraints),
                  total)
    poly = stage("logical_model_poly", lambda: model.logical_model_poly, total)
    print(f"{'end to end':<52} {sum(total) * 1e3:10.1f} ms  (target 1500 ms)")
    print(f"objective terms {objective.count():,}, logical model terms {poly.count():,}, "
          f"logical variables {model.num_logical_vars:,}")
    print(f"peak memory {peak_memory_mb():,.0f} MB")

    del poly
    matrix = stage(f"logical_model_matrix ({n * n} x {n * n})", lambda: model.logical_model_matrix, [])
    del matrix
    print(f"peak memory {peak_memory_mb():,.0f} MB")


if __name__ == "__main__":
    main()
