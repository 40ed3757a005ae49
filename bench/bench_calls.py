"""Per-call cost of cheap bound calls, where the fixed work of every call
(argument loading, the refusal of unconstructed instances, overload choice)
outweighs the call's own. Prints nanoseconds per call, the best of a few runs.

Run with the module on the path, e.g.
    PYTHONPATH=build/py .venv/bin/python bench/bench_calls.py
"""

import timeit

import numpy as np

import corvane
from corvane import BinaryMatrix, BinaryPoly, BinaryPolyArray, BinaryQuadraticModel
from corvane.constraint import one_hot


def per_call_ns(stmt, number=200_000, repeat=5):
    return min(timeit.repeat(stmt, number=number, repeat=repeat)) / number * 1e9


def main():
    x = corvane.gen_symbols(BinaryPoly, 4)
    p = x[0] * x[1] + x[2]
    q = x[3] + 1
    a = BinaryPolyArray([p, q])
    m = BinaryMatrix(np.eye(4))
    c = one_hot(x[0] + x[1])
    model = BinaryQuadraticModel(p, c * 2.0)
    calls = [
        ("BinaryPoly.count()", lambda: p.count()),
        ("BinaryPoly.symbol", lambda: p.symbol),
        ("BinaryPoly + BinaryPoly", lambda: p + q),
        ("BinaryPoly == 1.0", lambda: q == 1.0),
        ("BinaryPolyArray.shape", lambda: a.shape),
        ("BinaryPolyArray[0]", lambda: a[0]),
        ("BinaryPolyArray + 1 (two elements)", lambda: a + 1),
        ("BinaryMatrix[1, 2]", lambda: m[1, 2]),
        ("BinaryMatrix.size()", lambda: m.size()),
        ("BinaryConstraint.label", lambda: c.label),
        ("BinaryQuadraticModel.num_logical_vars", lambda: model.num_logical_vars),
        ("(Python baseline: a lambda returning a local)", lambda: p),
    ]
    for label, f in calls:
        print(f"{label:<52} {per_call_ns(f):8.1f} ns")


if __name__ == "__main__":
    main()
