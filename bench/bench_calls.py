"""Per-call cost of cheap bound calls, where the fixed work of every call
(argument loading, the refusal of unconstructed instances, overload choice)
outweighs the call's own. Prints nanoseconds per call, the best of a few runs,
each next to the references measured in the same run: a plain two-argument
Python function call and, for the model-building loop, dimod's
`add_quadratic` loop (and PyQUBO's build and compile, where installed).

Run with the module on the path, e.g.
    PYTHONPATH=build/py .venv/bin/python bench/bench_calls.py
    PYTHONPATH=build/py bench/.venv/bin/python bench/bench_calls.py   # with dimod and PyQUBO
"""

import argparse
import timeit

import numpy as np

import corvane
from corvane import (BinaryIntPoly, BinaryMatrix, BinaryPoly, BinaryPolyArray, BinaryQuadraticModel, IsingIntPoly,
                     IsingPoly)
from corvane.constraint import one_hot

LOOP_VARIABLES = 300


def per_call_ns(stmt, number=200_000, repeat=5, names=None, setup="pass"):
    """A statement's time; a text statement runs inline, with no call of ours around it."""
    return min(timeit.repeat(stmt, setup=setup, globals=names, number=number, repeat=repeat)) / number * 1e9


def two_arguments(a, b):
    return a


def plain_call_ns():
    return per_call_ns("f(a, b)", names={"f": two_arguments, "a": 1, "b": 2})


def binding_calls():
    x = corvane.gen_symbols(BinaryPoly, 4)
    p = x[0] * x[1] + x[2]
    q = x[3] + 1
    a = BinaryPolyArray([p, q])
    m = BinaryMatrix(np.eye(4))
    c = one_hot(x[0] + x[1])
    model = BinaryQuadraticModel(p, c * 2.0)
    return [
        ("BinaryPoly.count()", lambda: p.count()),
        ("BinaryPoly.symbol", lambda: p.symbol),
        ("BinaryPoly == 1.0", lambda: q == 1.0),
        ("BinaryPolyArray.shape", lambda: a.shape),
        ("BinaryPolyArray + 1 (two elements)", lambda: a + 1),
        ("BinaryMatrix[1, 2]", lambda: m[1, 2]),
        ("BinaryMatrix.size()", lambda: m.size()),
        ("BinaryConstraint.label", lambda: c.label),
        ("BinaryQuadraticModel.num_logical_vars", lambda: model.num_logical_vars),
    ]


def loop_road_calls(cls):
    """The calls of a model written as a Python loop, for one class."""
    xs = corvane.gen_symbols(cls, 1000)
    grid = corvane.gen_symbols(cls, 30, 30)
    v, w = xs[1], xs[2]
    p = cls(v)  # p += v adds into the same term: the polynomial stays small
    small = xs[0] * xs[1] + xs[2] + 3 * xs[3] + 1
    values = {0: 1, 1: 0, 2: 1, 3: 1}
    c = 2 if cls in (BinaryIntPoly, IsingIntPoly) else 2.5
    names = {"xs": xs, "grid": grid, "v": v, "w": w, "p0": p, "small": small, "values": values, "c": c}
    return [
        ("x[i]", "xs[5]", names),
        ("x[i, j]", "grid[5, 7]", names),
        ("p += v", "p += v", names),
        ("v * w", "v * w", names),
        (f"{c} * v", "c * v", names),
        ("v + w", "v + w", names),
        ("p.decode(dict), 4 terms", "small.decode(values)", names),
    ]


def corvane_loop(n):
    xs = corvane.gen_symbols(BinaryPoly, n)
    p = BinaryPoly()
    for i in range(n):
        for j in range(i + 1, n):
            p += 1.5 * xs[i] * xs[j]
    return p


def dimod_loop(n):
    import dimod

    bqm = dimod.BinaryQuadraticModel(dimod.BINARY)
    bqm.add_variables_from((i, 0.0) for i in range(n))
    for i in range(n):
        for j in range(i + 1, n):
            bqm.add_quadratic(i, j, 1.5)
    return bqm


def pyqubo_loop(n):
    from pyqubo import Array

    xs = Array.create("x", shape=n, vartype="BINARY")
    h = 0
    for i in range(n):
        for j in range(i + 1, n):
            h += 1.5 * xs[i] * xs[j]
    return h


def best_seconds(f, repeat):
    return min(timeit.repeat(f, number=1, repeat=repeat))


def optional(name):
    try:
        __import__(name)
        return True
    except ImportError:
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()

    base = plain_call_ns()
    print(f"reference: a plain two-argument Python call {base:.1f} ns\n")
    print(f"{'call':<44} {'ns':>8} {'x plain call':>13}")
    for cls in (BinaryPoly, BinaryIntPoly, IsingPoly, IsingIntPoly):
        for label, stmt, names in loop_road_calls(cls):
            ns = per_call_ns(stmt, names=names, setup="p = p0")
            print(f"{cls.__name__ + ' ' + label:<44} {ns:8.1f} {ns / base:12.1f}x")
    for label, f in binding_calls():
        ns = per_call_ns(f)
        print(f"{label:<44} {ns:8.1f} {ns / base:12.1f}x")

    n = LOOP_VARIABLES
    terms = n * (n - 1) // 2
    print(f"\nloop `p += 1.5 * xs[i] * xs[j]`, {n} variables, {terms} terms (best of {args.repeat}):")
    ours = best_seconds(lambda: corvane_loop(n), args.repeat) / terms * 1e6
    print(f"{'corvane':<44} {ours:8.3f} us/term")
    if optional("dimod"):
        ref = best_seconds(lambda: dimod_loop(n), args.repeat) / terms * 1e6
        print(f"{'dimod add_quadratic(i, j, 1.5)':<44} {ref:8.3f} us/term   corvane / dimod {ours / ref:.2f}x")
    else:
        print("dimod not installed: no add_quadratic reference")
    if optional("pyqubo"):
        build = best_seconds(lambda: pyqubo_loop(n), 1) / terms * 1e6
        h = pyqubo_loop(n)
        compile_ = best_seconds(lambda: h.compile().to_qubo(), 1) / terms * 1e6
        print(f"{'PyQUBO build':<44} {build:8.3f} us/term")
        print(f"{'PyQUBO compile().to_qubo()':<44} {compile_:8.3f} us/term")
    else:
        print("PyQUBO not installed")


if __name__ == "__main__":
    main()
