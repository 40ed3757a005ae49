"""Timings of the ways to add up many polynomials or constraints.

Python's `sum()` adds one operand at a time into a new value, so it copies
everything gathered so far at every step; `+=` and `sum_poly` add into one
value. Prints, for each size, the time of `sum()`, `sum_poly` and `+=` over
one-term polynomials, and of `sum()` and `+=` on a `BinaryConstraints()` over
one-hot constraints of four variables each. A `sum()` over more than
`--sum-limit` operands (default 10^5) is skipped and printed as such.

Run with the module on the path, e.g.
    PYTHONPATH=build/py .venv/bin/python bench/bench_sums.py [--sizes 10000,100000] [--sum-limit N]
"""

import argparse
import time

import corvane
from corvane import BinaryConstraints, BinaryPoly
from corvane.constraint import one_hot


def timed(f):
    start = time.perf_counter()
    result = f()
    return time.perf_counter() - start, result


def add_in_place(items, start):
    total = start
    for item in items:
        total += item
    return total


def report(label, n, seconds, count):
    print(f"{label:<44} {n:>8} {seconds * 1e3:12.1f} ms {seconds / n * 1e9:10.0f} ns/operand   ({count})")


def skipped(label, n):
    print(f"{label:<44} {n:>8}      skipped (over --sum-limit)")


def run(linear_roads, sum_road, n, sum_limit, count):
    """Times each linear road, then the sum() road unless n is over the limit."""
    for label, road in linear_roads:
        seconds, result = timed(road)
        report(label, n, seconds, count(result))
    label, road = sum_road
    if n > sum_limit:
        skipped(label, n)
        return
    seconds, result = timed(road)
    report(label, n, seconds, count(result))


def polynomials(n, sum_limit):
    x = corvane.gen_symbols(BinaryPoly, n)
    terms = [x[i] for i in range(n)]
    run([("sum_poly(list)", lambda: corvane.sum_poly(terms)),
         ("p = BinaryPoly(); p += term", lambda: add_in_place(terms, BinaryPoly()))],
        ("sum(list) of polynomials", lambda: sum(terms)),
        n, sum_limit, lambda p: f"{len(p.asdict())} terms")


def constraints(n, sum_limit):
    x = corvane.gen_symbols(BinaryPoly, n + 3)
    items = [one_hot(x[i] + x[i + 1] + x[i + 2] + x[i + 3]) for i in range(n)]
    run([("cs = BinaryConstraints(); cs += constraint", lambda: add_in_place(items, BinaryConstraints()))],
        ("sum(list) of constraints", lambda: sum(items)),
        n, sum_limit, lambda cs: f"{len(cs)} constraints")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="10000,100000", help="comma-separated operand counts")
    parser.add_argument("--sum-limit", type=int, default=100000, help="largest operand count for sum()")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    print(f"{'road':<44} {'operands':>8} {'time':>15} {'per operand':>16}")
    for n in sizes:
        polynomials(n, args.sum_limit)
    for n in sizes:
        constraints(n, args.sum_limit)


if __name__ == "__main__":
    main()
