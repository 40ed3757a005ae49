"""Timings of the matrix conversions for fixed problem sizes.

Run with the module on the path, e.g.
    PYTHONPATH=build/py .venv/bin/python bench/bench_matrix.py
Prints one line per measurement: the best of a few runs.
"""

import os
import random
import time

import numpy as np

import corvane


def best_of(f, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - t)
    return best


def report(label, seconds, items=None, unit="items"):
    rate = f"  ({items / seconds:,.0f} {unit}/s)" if items else ""
    print(f"{label:<58} {seconds * 1e3:10.2f} ms{rate}")


def quadratic_poly(n, m, seed=1):
    rng = random.Random(seed)
    terms = {(i,): rng.uniform(-1, 1) for i in range(n)}
    while len(terms) < n + m:
        i, j = rng.randrange(n), rng.randrange(n)
        if i != j:
            terms[(min(i, j), max(i, j))] = rng.uniform(-1, 1)
    terms[()] = 1.0
    return corvane.BinaryPoly(terms)


def resident_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 1e6


def model_matrix_reads(n=6_000):
    """Reading a model's matrix against one copy of its cells: a read shares
    the cells, the first write to what was read copies them once."""
    cells = n * (n + 1) // 2
    packed = np.random.default_rng(5).uniform(-1, 1, size=cells)
    copy_s = best_of(packed.copy)
    report(f"numpy copy of {cells:,} float64 cells (one copy)", copy_s)
    model = corvane.BinaryQuadraticModel(corvane.BinaryMatrix(n, packed), 0.0)
    read_s = best_of(lambda: model.logical_matrix)
    print(f"{f'logical_matrix of a {n:,}-variable model':<58} {read_s * 1e6:10.2f} us")
    before = resident_mb()
    held = [model.logical_matrix for _ in range(5)]
    print(f"{'  five reads held':<58} {resident_mb() - before:+10.0f} MB resident")

    def first_write():
        mat, _ = model.logical_matrix
        mat[0, 1] = 1.0

    write_s = best_of(first_write)
    report("  the first write to a matrix read", write_s)
    print(f"{'  read / copy':<58} {read_s / copy_s:10.5f}")
    print(f"{'  first write / copy':<58} {write_s / copy_s:10.2f}")
    del held

    # A polynomial model makes its matrix on the first read, and shares it
    # from then on.
    poly = quadratic_poly(n, 1_000_000, seed=6)
    t = time.perf_counter()
    corvane.BinaryQuadraticModel(poly).logical_matrix
    report("  first read, a polynomial model of 10^6 pairs (made)", time.perf_counter() - t)
    model = corvane.BinaryQuadraticModel(poly)
    model.logical_matrix
    print(f"{'  later reads':<58} {best_of(lambda: model.logical_matrix) * 1e6:10.2f} us")


def main():
    for n, m in [(1_000, 100_000), (4_000, 1_000_000)]:
        p = quadratic_poly(n, m)
        report(f"convert_to_matrix: {n} variables, {m} quadratic terms", best_of(lambda: corvane.convert_to_matrix(p)),
               n + m, "terms")
        matrix, _ = corvane.convert_to_matrix(p)
        report(f"to_Poly of that {n} x {n} matrix", best_of(matrix.to_Poly), n + m, "terms")

    n = 4_000
    dense = np.random.default_rng(2).uniform(-1, 1, size=(n, n))
    report(f"numpy copy of a {n} x {n} float64 array", best_of(dense.copy))
    report(f"BinaryMatrix from a {n} x {n} float64 array", best_of(lambda: corvane.BinaryMatrix(dense)))
    report(f"BinaryMatrix from {n} and the flat float64 array", best_of(lambda: corvane.BinaryMatrix(n, dense.ravel())))
    as_int = dense.astype(np.int32)
    report(f"BinaryIntMatrix from a {n} x {n} int32 array", best_of(lambda: corvane.BinaryIntMatrix(as_int)))
    q = corvane.BinaryMatrix(dense)
    report(f"to_numpy of a {n} x {n} matrix", best_of(q.to_numpy))
    x = np.random.default_rng(3).integers(0, 2, size=n, dtype=np.int8)
    report(f"evaluate on a {n} x {n} matrix", best_of(lambda: q.evaluate(x)))
    report(f"to_IsingMatrix of a {n} x {n} matrix", best_of(q.to_IsingMatrix))

    model_matrix_reads()


if __name__ == "__main__":
    main()
