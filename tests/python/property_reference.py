"""A plain-dict reference of the polynomial algebra for the property tests,
and the Hypothesis strategies that draw polynomials for it.

A polynomial is a dict from a frozenset of variable indices to its
coefficient. Binary variables multiply by union (x * x = x), spin variables
by symmetric difference (s * s = 1). Integer coefficients are kept exact and
wrapped to 32 bits only when compared, which agrees with wrapping after every
operation because wrapping is a ring homomorphism."""

import itertools
import math

from hypothesis import strategies as st

from conftest import BINARY_CLASSES, INTEGER_CLASSES

# Real coefficients of magnitude at most this are never stored.
NEGLIGIBLE = 1e-10
TOLERANCE = dict(rel_tol=1e-9, abs_tol=1e-9)


def tolerance(*polys):
    """TOLERANCE, widened for results that cancel: a value or coefficient
    summed from terms of magnitude M carries rounding of about M times the
    unit in the last place, however small the result (the ninth power of a
    polynomial with coefficients near 10 has coefficients near 1e10)."""
    scale = sum(abs(c) for p in polys for c in p.values())
    return dict(rel_tol=TOLERANCE["rel_tol"], abs_tol=max(TOLERANCE["abs_tol"], 1e-13 * scale))
INT32_MIN, INT32_MAX = -2**31, 2**31 - 1
N_VARS = 5  # small enough to enumerate every assignment


def wrap32(v):
    return (v - INT32_MIN) % 2**32 + INT32_MIN


def combine(cls):
    """How two monomials of cls's variable kind multiply."""
    return frozenset.union if cls in BINARY_CLASSES else frozenset.symmetric_difference


def ref_add(a, b, sign=1):
    out = dict(a)
    for k, c in b.items():
        out[k] = out.get(k, 0) + sign * c
    return out


def ref_scale(a, c):
    return {k: v * c for k, v in a.items()}


def ref_mul(cls, a, b):
    join = combine(cls)
    out = {}
    for (ka, ca), (kb, cb) in itertools.product(a.items(), b.items()):
        k = join(ka, kb)
        out[k] = out.get(k, 0) + ca * cb
    return out


def ref_pow(cls, a, n):
    out = {frozenset(): 1}
    for _ in range(n):
        out = ref_mul(cls, out, a)
    return out


def ref_of_terms(cls, terms):
    """The reference of a polynomial built from (indices, coefficient) pairs,
    where indices may repeat."""
    out = {}
    for indices, c in terms:
        key = frozenset()
        for i in indices:
            key = combine(cls)(key, frozenset([i]))
        out[key] = out.get(key, 0) + c
    return out


def normal(cls, ref):
    """The stored form: integer coefficients wrapped, zero (or negligible
    real) coefficients dropped."""
    out = {}
    for k, c in ref.items():
        if cls in INTEGER_CLASSES:
            c = wrap32(c)
            if c:
                out[k] = c
        elif abs(c) > NEGLIGIBLE:
            out[k] = c
    return out


def ref_value(cls, ref, assignment):
    total = 0
    for k, c in ref.items():
        total += c * math.prod(assignment[i] for i in k)
    return total


def lib_dict(poly):
    return {frozenset(k): c for k, c in poly.asdict().items()}


def assert_same_poly(cls, poly, ref):
    """The library's polynomial equals the reference term by term (exactly for
    integer classes, within the tolerance for real ones)."""
    assert type(poly) is cls
    got, want = lib_dict(poly), normal(cls, ref)
    if cls in INTEGER_CLASSES:
        assert got == want
        return
    within = tolerance(got, want)
    for k in set(got) | set(want):
        g, w = got.get(k, 0.0), want.get(k, 0.0)
        assert math.isclose(g, w, **within), (sorted(k), g, w, str(poly))


def domain(cls):
    return (0, 1) if cls in BINARY_CLASSES else (-1, 1)


def all_assignments(cls, n=N_VARS):
    return [list(a) for a in itertools.product(domain(cls), repeat=n)]


# ---- strategies ------------------------------------------------------------------------------------

INDICES = st.lists(st.integers(0, N_VARS - 1), max_size=3)


def coefficients(cls):
    if cls in INTEGER_CLASSES:
        # Small values and values near the 32-bit limits, so that sums and
        # products wrap.
        return st.one_of(st.integers(-9, 9), st.integers(INT32_MIN, INT32_MAX),
                         st.sampled_from([INT32_MIN, INT32_MAX, 2**30, -2**30, 65536]))
    # Quarters are exact in binary floating point, so that long expressions
    # stay exact and any difference is the library's.
    return st.integers(-40, 40).map(lambda k: k / 4)


def general_reals():
    """Real coefficients of any digits, for single operations, where rounding
    stays far below the tolerance. Values too small to be stored are left to
    a test of their own."""
    return st.floats(-10, 10, allow_nan=False, allow_infinity=False).filter(lambda v: v == 0 or abs(v) > 1e-6)


def terms(cls, max_size=4):
    return st.lists(st.tuples(INDICES, coefficients(cls)), max_size=max_size)


def scalars(cls):
    if cls in INTEGER_CLASSES:
        return st.integers(-5, 5) | st.integers(INT32_MIN, INT32_MAX)
    return st.integers(-8, 8).map(lambda k: k / 2)


# ---- brute force over every assignment ---------------------------------------------------------------

# The polynomial's value at every assignment of a list of variables, as a
# numpy vector whose row number has bit k for the k-th variable.
from test_model_queries import values_over as table  # noqa: E402


def minimum_over_auxiliaries(model, is_binary):
    """(user variables, vector) of the logical model's minimum over its
    auxiliary variables for every assignment of the user variables (bit k of
    the row number is the k-th user variable in ascending order)."""
    import numpy as np

    mapping = model.logical_mapping
    users = sorted(mapping)
    n = model.num_logical_vars
    # As a tensor with one axis per logical variable, the last axis being
    # variable 0 (the lowest bit of the row number).
    values = table(model.logical_model_poly, list(range(n)), is_binary).reshape((2,) * n)
    auxiliaries = tuple(n - 1 - v for v in range(n) if v not in mapping.values())
    best = values.min(axis=auxiliaries) if auxiliaries else values
    # The remaining axes are the user variables, highest logical index first.
    order = sorted(users, key=lambda i: -mapping[i])
    out = np.empty(2**len(users))
    for key in range(2**len(users)):
        out[key] = best[tuple((key >> users.index(i)) & 1 for i in order)]
    return users, out
