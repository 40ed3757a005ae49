"""Property tests of constraints and quadratic models, with brute force as the
oracle: a constraint's penalty vanishes exactly where the constraint holds,
and a model's logical polynomial, minimised over its auxiliary variables, is
the objective plus the weighted penalties at every assignment of the user's
variables, for every integer encoding and quadratization method."""

import math

import numpy as np
import pytest
from hypothesis import assume, given
from hypothesis import strategies as st

from conftest import BINARY_CLASSES, INTEGER_CLASSES, POLY_CLASSES
from corvane import (BinaryIntConstraints, BinaryIntPoly, BinaryIntQuadraticModel, BinaryPoly, BinaryQuadraticModel,
                     IntegerEncodingMethod, IsingIntConstraints, IsingIntPoly, IsingIntQuadraticModel, IsingPoly,
                     IsingQuadraticModel, QuadratizationMethod)
from corvane.constraint import clamp, equal_to, greater_equal, less_equal, one_hot, penalty
from property_reference import INT32_MAX, INT32_MIN, all_assignments, minimum_over_auxiliaries, table

MODEL = {BinaryPoly: BinaryQuadraticModel, BinaryIntPoly: BinaryIntQuadraticModel, IsingPoly: IsingQuadraticModel,
         IsingIntPoly: IsingIntQuadraticModel}
ENCODINGS = [IntegerEncodingMethod.Unary, IntegerEncodingMethod.Binary, IntegerEncodingMethod.InverseBinary,
             IntegerEncodingMethod.Linear, IntegerEncodingMethod.InverseLinear, IntegerEncodingMethod.Default]
QUADRATIZATIONS = [QuadratizationMethod.ISHIKAWA, QuadratizationMethod.ISHIKAWA_KZFD, QuadratizationMethod.SUBSTITUTION,
                   QuadratizationMethod.SUBSTITUTION_KZFD]
N_USER = 4  # user variables of a constraint or model
MAX_LOGICAL = 16  # variables enumerated by brute force
CLASS = pytest.mark.parametrize("cls", POLY_CLASSES, ids=lambda c: c.__name__)
ZERO = 1e-9


def poly_of(cls, term_list):
    p = cls()
    for indices, c in term_list:
        p += cls((tuple(indices), c))
    return p


def integer_polys(cls, max_degree=2):
    """Polynomials with integer coefficients (the range constraints need
    integer values) over the first N_USER variables."""
    term = st.tuples(st.lists(st.integers(0, N_USER - 1), min_size=1, max_size=max_degree), st.integers(-3, 3))
    constant = st.integers(-2, 2)
    scale = (lambda v: v) if cls in INTEGER_CLASSES else float
    return st.tuples(st.lists(term, min_size=1, max_size=4), constant).map(
        lambda t: poly_of(cls, [(i, scale(c)) for i, c in t[0]]) + scale(t[1]))


@st.composite
def constraints(draw, cls):
    """(constraint, test of the polynomial's value) drawn from the builders
    of corvane.constraint, with bounds inside the polynomial's range."""
    p = draw(integer_polys(cls))
    values = [int(round(p.decode(a))) for a in all_assignments(cls, N_USER)]
    lo, hi = min(values), max(values)
    kind = draw(st.sampled_from(["equal_to", "one_hot", "less_equal", "greater_equal", "clamp"]))
    method = draw(st.sampled_from(ENCODINGS))
    a = draw(st.integers(lo, hi))
    b = draw(st.integers(a, hi))
    if kind == "one_hot":
        assume(lo <= 1 <= hi)
        return one_hot(p), (lambda v: v == 1), p
    if kind == "equal_to":
        return equal_to(p, a), (lambda v: v == a), p
    if kind == "less_equal":
        return less_equal(p, a, method=method), (lambda v: v <= a), p
    if kind == "greater_equal":
        return greater_equal(p, a, method=method), (lambda v: v >= a), p
    return clamp(p, a, b, method=method), (lambda v: a <= v <= b), p


def readable_penalty(constraint):
    """The constraint's penalty, or None where it needs slack variables (which
    only a model may hold)."""
    try:
        return constraint.penalty
    except RuntimeError as e:
        assert str(e) == "Publishing ancillary variables is prohibited."
        return None


def user_assignment(cls, users, row):
    low, high = (0, 1) if cls in BINARY_CLASSES else (-1, 1)
    a = [low] * N_USER
    for k, i in enumerate(users):
        a[i] = high if (row >> k) & 1 else low
    return a


def slack_minimum(cls, constraint):
    """Per assignment of the first N_USER variables (row bit k is variable k):
    the penalty minimised over the constraint's slack variables, through a
    model of the constraint alone."""
    model = MODEL[cls](constraint)
    assume(model.num_logical_vars <= MAX_LOGICAL)
    users, best = minimum_over_auxiliaries(model, cls in BINARY_CLASSES)
    out = np.zeros(2**N_USER)
    for row in range(2**N_USER):
        key = sum(((row >> i) & 1) << k for k, i in enumerate(users))
        out[row] = best[key]
    return out


@CLASS
@given(data=st.data())
def test_penalties_vanish_exactly_on_feasible_assignments(cls, data):
    constraint, holds, p = data.draw(constraints(cls))
    penalty = readable_penalty(constraint)
    slack = slack_minimum(cls, constraint)
    for row, a in enumerate(user_assignment(cls, range(N_USER), r) for r in range(2**N_USER)):
        feasible = holds(int(round(p.decode(a))))
        assert constraint.is_satisfied(a) == feasible, (str(constraint), a)
        # The penalty (or its minimum over the slack variables) is zero
        # exactly on feasible assignments and positive elsewhere.
        assert (abs(slack[row]) <= ZERO) == feasible and slack[row] >= -ZERO, (str(constraint), a, slack[row])
        if penalty is not None:
            v = penalty.decode(a)
            assert math.isclose(v, slack[row], rel_tol=1e-9, abs_tol=ZERO), (str(constraint), a)


def objectives(cls):
    """Objectives of degree up to four, so that quadratization has work."""
    term = st.tuples(st.lists(st.integers(0, N_USER - 1), max_size=4),
                     st.integers(-3, 3) if cls in INTEGER_CLASSES else st.integers(-12, 12).map(lambda k: k / 4))
    return st.lists(term, max_size=5).map(lambda t: poly_of(cls, t))


@CLASS
@given(data=st.data())
def test_logical_model_is_objective_plus_weighted_penalties(cls, data):
    objective = data.draw(objectives(cls))
    chosen = data.draw(st.lists(st.tuples(constraints(cls), st.integers(1, 3)), max_size=2))
    method = data.draw(st.sampled_from(QUADRATIZATIONS))
    weight = (lambda w: w) if cls in INTEGER_CLASSES else float
    if not chosen:
        model = MODEL[cls](objective, method=method)
    elif len(chosen) == 1:
        model = MODEL[cls](objective, chosen[0][0][0] * weight(chosen[0][1]), method)
    else:
        terms = [c * weight(w) for (c, _, _), w in chosen]
        model = MODEL[cls](objective, terms[0] + terms[1], method)
    assume(model.num_logical_vars <= MAX_LOGICAL)
    is_binary = cls in BINARY_CLASSES
    users, best = minimum_over_auxiliaries(model, is_binary)
    # The reference over the first N_USER variables (row bit k is variable k).
    expected = table(objective, list(range(N_USER)), is_binary)
    for (constraint, _, _), w in chosen:
        # The penalty itself where it can be read; else its minimum over the
        # slack variables, from a model of the constraint alone.
        penalty = readable_penalty(constraint)
        part = slack_minimum(cls, constraint) if penalty is None else table(penalty, list(range(N_USER)), is_binary)
        expected = expected + w * part
    for row in range(2**N_USER):
        # Variables the model never saw do not count in its key.
        key = sum(((row >> i) & 1) << k for k, i in enumerate(users))
        assert math.isclose(best[key], expected[row], rel_tol=1e-9, abs_tol=ZERO), (
            str(objective), [str(c) for (c, _, _), _ in chosen], method, user_assignment(cls, users, key),
            best[key], expected[row])


# ---- integer sums -----------------------------------------------------------------------------

INTEGER_LISTS = {BinaryIntPoly: BinaryIntConstraints, IsingIntPoly: IsingIntConstraints}
QUADRATIC_KEYS = [(), (0,), (1,), (2,), (0, 1), (0, 2), (1, 2)]


def near_the_edges():
    return st.one_of(st.integers(-9, 9), st.sampled_from([INT32_MAX, INT32_MIN, 2**30, -2**30, INT32_MAX - 9]),
                     st.integers(INT32_MIN, INT32_MAX))


@pytest.mark.parametrize("cls", [BinaryIntPoly, IsingIntPoly], ids=lambda c: c.__name__)
@given(data=st.data())
def test_integer_sums_are_exact_in_any_order(cls, data):
    """An integer model's objective and weighted penalties (plain penalties,
    each its own polynomial) add up exactly, in whatever order the terms
    come: the polynomial and the matrix readers give the exact sum where all
    of it fits 32 bits, and the same refusal where a coefficient does not."""
    polys = st.dictionaries(st.sampled_from(QUADRATIC_KEYS), near_the_edges(), max_size=4)
    objective = data.draw(polys)
    parts = data.draw(st.lists(st.tuples(polys.filter(bool), st.sampled_from([1, 1, -1, 2, 3])), min_size=1,
                               max_size=4))
    try:
        model = MODEL[cls](cls(objective), INTEGER_LISTS[cls]([penalty(cls(p)) * w for p, w in parts]))
    except OverflowError as e:
        # A weight whose weighted penalty alone does not fit is refused on entry.
        assert str(e).startswith("penalty coefficient does not fit a 32-bit integer: the weight ")
        assume(False)
    exact = dict(objective)
    for p, w in parts:
        for k, c in p.items():
            exact[k] = exact.get(k, 0) + w * c
    exact = {k: c for k, c in exact.items() if c}
    if all(INT32_MIN <= c <= INT32_MAX for c in exact.values()):
        poly = model.logical_model_poly
        back = {logical: user for user, logical in model.logical_mapping.items()}
        assert {tuple(sorted(back[i] for i in k)): c for k, c in poly.asdict().items()} == exact
        matrix, constant = model.logical_model_matrix
        assert matrix.to_Poly() + constant == poly
        return
    refusals = []
    for read in (lambda: model.logical_model_poly, lambda: model.logical_model_matrix):
        with pytest.raises(OverflowError) as error:
            read()
        refusals.append(str(error.value))
    assert refusals[0] == refusals[1]
    head = "model coefficient does not fit a 32-bit integer: the objective and the weighted penalties add up to "
    assert refusals[0].startswith(head)
    value = int(refusals[0][len(head):].split(" ")[0])
    assert value in [c for c in exact.values() if not INT32_MIN <= c <= INT32_MAX]
