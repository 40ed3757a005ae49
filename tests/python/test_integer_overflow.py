"""Integer constraints and models whose numbers leave 32 bits: a penalty or a
multiplier that would wrap is refused with OverflowError, never turned into a
different model. General integer polynomial arithmetic keeps wrapping."""
import itertools
import os
import re
import sys

import numpy as np
import pytest

from corvane import (BinaryIntConstraintTerm, BinaryIntConstraints, BinaryIntMatrix, BinaryIntPoly,
                     BinaryIntQuadraticModel, BinaryMatrix, IsingIntConstraints, IsingIntConstraintTerm,
                     IsingIntMatrix, IsingIntPoly, IsingIntQuadraticModel, IsingMatrix, IsingQuadraticModel,
                     QuadratizationMethod)
from corvane import Solver, constraint
from corvane.client import ExternalProcessClient

FAMILIES = {
    "binary": (BinaryIntPoly, BinaryIntQuadraticModel, BinaryIntConstraintTerm, (0, 1)),
    "ising": (IsingIntPoly, IsingIntQuadraticModel, IsingIntConstraintTerm, (-1, 1)),
}


COMMANDS = os.path.join(os.path.dirname(os.path.dirname(__file__)), "commands")


def brute_force_solver():
    words = [sys.executable, os.path.join(COMMANDS, "brute_force.py")]
    client = ExternalProcessClient(" ".join(f'"{w}"' for w in words))
    client.parameters.timeout = 20000
    solver = Solver(client)
    # Plain penalties are rarely all met at the minimum.
    solver.filter_solution = False
    return solver


@pytest.fixture(params=sorted(FAMILIES))
def family(request):
    return FAMILIES[request.param]


def var(poly_cls, i, c=1):
    return poly_cls(((i,), c))


def brute_minimum_is_feasible(model, cons, domain):
    """Brute force over the logical model: some assignment of least value
    satisfies the constraint."""
    poly = model.logical_model_poly
    n = model.num_logical_vars
    best, best_points = None, []
    for point in itertools.product(domain, repeat=n):
        value = poly.decode(dict(enumerate(point)))
        if best is None or value < best:
            best, best_points = value, [point]
        elif value == best:
            best_points.append(point)
    inputs = sorted(model.logical_mapping)
    return any(cons.is_satisfied({i: p[model.logical_mapping[i]] for i in inputs}) for p in best_points)


OVERFLOW = "penalty coefficient does not fit a 32-bit integer"
# The value that does not fit and its term, as the penalty builders name them.
AT = r": -?\d+ at ([qs]_\d+( [qs]_\d+)*|the constant)"


def in_model(text):
    return re.escape(", in the penalty (over logical indices) of the constraint ") + "'" + re.escape(text) + "'"


def test_the_reported_penalty_is_refused_not_wrapped():
    q = [var(BinaryIntPoly, 0), var(BinaryIntPoly, 1)]
    c = constraint.equal_to(50000 * q[0] + 50000 * q[1], 50000)
    with pytest.raises(OverflowError, match="^" + OVERFLOW + AT + in_model(str(c)) + "$"):
        BinaryIntQuadraticModel(c)
    with pytest.raises(OverflowError, match="^" + OVERFLOW + AT + "$"):
        c.penalty


BUILDERS = {
    "square": lambda x: constraint.equal_to(x(0, 50000) + x(1, 50000), 50000),
    "product": lambda x: constraint.clamp(x(0, 40000) + x(1, 40000) + x(2, 1), 40000, 40001),
    # an encoded range (spin ranges are unary: too many variables to square)
    "range": lambda x: constraint.less_equal(x(0, 50000) + x(1, 50000) + x(2, 3), 50000),
}


@pytest.mark.parametrize("name,builder", [
    ("binary", "square"), ("binary", "product"), ("binary", "range"), ("ising", "square"), ("ising", "product"),
])
def test_every_penalty_builder_refuses_a_coefficient_outside_32_bits(name, builder):
    poly_cls, model_cls, _, _ = FAMILIES[name]
    c = BUILDERS[builder](lambda i, k: var(poly_cls, i, k))
    with pytest.raises(OverflowError, match="^" + OVERFLOW + AT + in_model(str(c)) + "$"):
        model_cls(c)


@pytest.mark.parametrize("k", [1000, 20000])
def test_penalties_just_inside_the_range_stay_exact_and_keep_the_minimum_feasible(family, k):
    # With k = 20000 the square's coefficients reach 8e8, beyond what a sum of
    # two wrapped products could show, yet all fit.
    poly_cls, model_cls, _, domain = family
    q = [var(poly_cls, i) for i in range(3)]
    target = k if poly_cls is BinaryIntPoly else -k
    c = constraint.equal_to(k * q[0] + k * q[1] + k * q[2], target)
    model = model_cls(-q[0] - 2 * q[1], c)
    assert max(abs(v) for v in model.logical_model_poly.asdict().values()) < 2**31
    assert brute_minimum_is_feasible(model, c, domain)


def refused_weight(weight, coefficient, term, c):
    return (f"{OVERFLOW}: the weight {weight} times the coefficient {coefficient} of {term} is {weight * coefficient}, "
            f"in the penalty (over logical indices) of the constraint '{c}'")


def test_a_weight_whose_penalty_does_not_fit_is_refused_where_it_enters(family):
    """Every road by which a weight enters an integer model refuses one whose
    weighted penalty would wrap, and leaves the model as it was; before, the
    model took it and refused every read."""
    poly_cls, model_cls, term_cls, _ = family
    lists = BinaryIntConstraints if poly_cls is BinaryIntPoly else IsingIntConstraints
    q0, q3 = var(poly_cls, 0), var(poly_cls, 3)
    symbol = "q" if poly_cls is BinaryIntPoly else "s"
    c = constraint.penalty(1000 * q3)
    model = model_cls(q0, c * 2)
    before = model.logical_model_poly
    roads = {
        "constructor": lambda w: model_cls(q0, c * w),
        "term": lambda w: model_cls(q0, term_cls(c, w)),
        "list": lambda w: model_cls(q0, lists([c * 1, c * w])),
        "constraints alone": lambda w: model_cls(c * w),
        "objective + term": lambda w: q0 + c * w,
        "term + objective": lambda w: c * w + q0,
        "model + term": lambda w: model + c * w,
        "model += term": lambda w: model.__iadd__(c * w),
        "model += list": lambda w: model.__iadd__(lists([c * 1, c * w])),
        "reference *=": lambda w: model.input_constraints[0].__imul__(w // 2),
        "reference [1] =": lambda w: model.input_constraints[0].__setitem__(1, w),
    }
    for road, make in roads.items():
        with pytest.raises(OverflowError) as error:
            make(2**22)
        # The logical index of q_3 follows the objective's q_0 where there is one.
        logical = 0 if road == "constraints alone" else 1
        assert str(error.value) == refused_weight(2**22, 1000, f"{symbol}_{logical}", c), road
        assert model.input_constraints[0][1] == 2 and len(model.input_constraints) == 1, road
        assert model.logical_model_poly == before, road
        # A weight whose products fit is taken by the same road.
        make(2**20)
        model = model_cls(q0, c * 2)


@pytest.mark.parametrize("coefficient, weight, fits", [
    (1, 2**31 - 1, True), (1, -2**31, True), (-1, -2**31, False), (2, -2**30, True), (2, 2**30, False),
    (-2**31, 1, True), (-2**31, -1, False), (1000, 2147483, True), (1000, 2147484, False),
])
def test_weights_at_the_32_bit_edges(family, coefficient, weight, fits):
    poly_cls, model_cls, _, _ = family
    q0 = var(poly_cls, 0)
    c = constraint.penalty(coefficient * q0)
    if fits:
        assert model_cls(c * weight).logical_model_poly.asdict() == {(0,): coefficient * weight}
    else:
        with pytest.raises(OverflowError, match="^" + re.escape(f"{OVERFLOW}: the weight {weight} times")):
            model_cls(c * weight)


def test_a_reference_divided_to_a_weight_that_does_not_fit_is_refused(family):
    # -2**30 times the square's 2 is -2**31, which fits; its negation does not.
    poly_cls, model_cls, _, _ = family
    q = [var(poly_cls, i) for i in range(2)]
    c = constraint.equal_to(q[0] + q[1], 1 if poly_cls is BinaryIntPoly else 0)
    model = model_cls(c * -2**30)
    ref = model.input_constraints[0]
    with pytest.raises(OverflowError, match="^" + re.escape(f"{OVERFLOW}: the weight {2**30} times the coefficient 2")):
        ref //= -1
    assert ref[1] == -2**30
    ref //= 2
    assert ref[1] == -2**29


# ---- the objective and the weighted penalties, added up --------------------------------------

M = 2**31 - 1
SUM = "model coefficient does not fit a 32-bit integer: the objective and the weighted penalties add up to "


def sum_cases(P):
    """(objective, [(penalty polynomial, weight)], refusal or None). Plain
    penalties are their polynomials; the objective's q_9 is logical
    variable 0, so the user's q_3 is logical 1."""
    q = lambda i, c=1: var(P, i, c)  # noqa: E731
    return {
        "a running sum leaves 32 bits": (q(9), [(q(0, M), 1), (q(0), 1), (q(0, -10), 1)], None),
        "the objective brings it back": (q(0, -10) + q(9), [(q(0, M), 1), (q(0), 1)], None),
        "weighted": (q(9), [(q(0, 2**29), 3), (q(0, 2**29), 1), (q(0, -5), 1)], None),
        "below": (q(9), [(q(0, -M - 1), 1), (q(0, -1), 1), (q(0, 2), 1)], None),
        "constants": (q(9) + P(-M), [(P(M), 1), (P(M), 1)], None),
        "a pair": (q(9), [(q(3) * q(4) * M, 1), (q(3) * q(4) * 5, 1), (q(3) * q(4) * -5, 1)], None),
        "refused at the user's variable": (q(9), [(q(3, M), 1), (q(3), 1)], "2147483648 at q_3"),
        "refused below": (q(9) + q(3, -M), [(q(3, -2), 1)], "-2147483649 at q_3"),
        "refused at a pair": (q(9), [(q(3) * q(4) * M, 1), (q(3) * q(4), 2)], "2147483649 at q_3 q_4"),
        "the first in the text is named": (q(9), [(q(4, M) + q(3, M), 1), (q(3) + q(4), 1)], "2147483648 at q_3"),
        "refused at the constant": (q(9) + P(M), [(P(1), 1)], "2147483648 at the constant"),
    }


def reference(objective, parts):
    """The exact sum over the user's variables, as a dict."""
    out = dict(objective.asdict())
    for p, w in parts:
        for k, c in p.asdict().items():
            out[k] = out.get(k, 0) + w * c
    return {k: c for k, c in out.items() if c}


def over_user_variables(model, poly):
    back = {logical: user for user, logical in model.logical_mapping.items()}
    return {tuple(sorted(back[i] for i in k)): c for k, c in poly.asdict().items()}


@pytest.mark.parametrize("case", list(sum_cases(BinaryIntPoly)))
def test_the_sum_is_exact_in_any_order_and_every_reader_agrees(family, case):
    """Partial sums may leave 32 bits, whatever order the parts are added in
    (the objective first in the polynomial reader, the penalties first in the
    matrix reader); only a final coefficient that does not fit is refused, by
    every reader and solve alike, named in the user's variables."""
    poly_cls, model_cls, _, domain = family
    objective, parts, refused = sum_cases(poly_cls)[case]
    terms = [constraint.penalty(p) * w for p, w in parts]
    lists = BinaryIntConstraints if poly_cls is BinaryIntPoly else IsingIntConstraints
    one_by_one = model_cls(objective)
    for t in terms:
        one_by_one += t
    models = {"in order": model_cls(objective, lists(terms)), "reversed": model_cls(objective, lists(terms[::-1])),
              "one by one": one_by_one}
    if poly_cls is BinaryIntPoly:
        matrix, constant = objective.to_Matrix()
        models["matrix objective"] = model_cls(matrix, constant, lists(terms))
    expected = reference(objective, parts)
    symbol = "q" if poly_cls is BinaryIntPoly else "s"
    for name, model in models.items():
        reads = {"logical_model_poly": lambda: model.logical_model_poly,
                 "logical_model_matrix": lambda: model.logical_model_matrix}
        if poly_cls is BinaryIntPoly:
            reads["solve"] = lambda: brute_force_solver().solve(model)
        if refused:
            for read_name, read in reads.items():
                with pytest.raises(OverflowError) as error:
                    read()
                assert str(error.value) == SUM + refused.replace("q_", symbol + "_"), (name, read_name)
            continue
        assert all(-2**31 <= c < 2**31 for c in expected.values())
        poly = model.logical_model_poly
        assert over_user_variables(model, poly) == expected, name
        matrix, constant = model.logical_model_matrix
        assert matrix.to_Poly() + constant == poly, name
        if poly_cls is BinaryIntPoly:
            # The command answers a minimiser of the exact sum (brute force).
            users = sorted(model.logical_mapping)
            value = lambda at: sum(c * all(at[i] for i in k) for k, c in expected.items())  # noqa: E731
            best = min(value(dict(zip(users, point))) for point in itertools.product(domain, repeat=len(users)))
            assert value(brute_force_solver().solve(model)[0].values) == best, name

def test_a_coefficient_only_the_model_has_is_named_over_logical_indices():
    """The substitution reduces the objective's q_0 q_1 and the penalty's to
    one auxiliary variable (logical q_3; the user's q_3 is logical q_4), whose
    coefficients from both add up past 32 bits."""
    q = [var(BinaryIntPoly, i) for i in range(4)]
    k = 2**28
    model = BinaryIntQuadraticModel(k * q[0] * q[1] * q[2], constraint.penalty(k * q[0] * q[1] * q[3]) * 2,
                                    QuadratizationMethod.SUBSTITUTION)
    assert model.logical_mapping == {0: 0, 1: 1, 2: 2, 3: 4}
    for read in (lambda: model.logical_model_poly, lambda: model.logical_model_matrix,
                 lambda: brute_force_solver().solve(model)):
        with pytest.raises(OverflowError, match="^" + re.escape(SUM + "2440078290 at q_3 (logical indices)") + "$"):
            read()


def test_general_integer_arithmetic_still_wraps():
    q0 = var(BinaryIntPoly, 0)
    assert (50000 * q0) * (50000 * q0) == BinaryIntPoly(((0,), (50000 * 50000 + 2**31) % 2**32 - 2**31))


@pytest.mark.parametrize("scale", [
    lambda t: t * 4, lambda t: 4 * t, lambda t: t.__imul__(4), lambda t: t * -3,
], ids=["mul", "rmul", "imul", "negative"])
def test_a_multiplier_that_does_not_fit_is_refused(family, scale):
    poly_cls, _, term_cls, _ = family
    term = term_cls(constraint.penalty(var(poly_cls, 0)), 2**30)
    with pytest.raises(OverflowError, match="^multiplier does not fit a 32-bit integer$"):
        scale(term)
    assert term[1] == 2**30
    assert (term_cls(constraint.penalty(var(poly_cls, 0)), 2**29) * 3)[1] == 3 * 2**29
    assert (term_cls(constraint.penalty(var(poly_cls, 0)), -2**30) * 2)[1] == -2**31


def test_a_list_whose_multiplier_would_wrap_is_left_unchanged():
    c = constraint.penalty(var(BinaryIntPoly, 0))
    lst = BinaryIntConstraints([BinaryIntConstraintTerm(c, 3), BinaryIntConstraintTerm(c, 2**30)])
    with pytest.raises(OverflowError):
        lst *= 4
    assert [t[1] for t in lst] == [3, 2**30]
    with pytest.raises(OverflowError):
        lst * 4


# ---- integer setters given a value past 32 bits ----------------------------------------------------

SETTER = "__setitem__(): incompatible function arguments. The following argument types are supported:"


def setter_holders():
    """(holder, key, how the fact ends, the holder with real values and its key)."""
    q = var(BinaryIntPoly, 0)
    s = var(IsingIntPoly, 0)
    m = BinaryIntMatrix(2)
    term = BinaryIntConstraintTerm(constraint.penalty(q), 3)
    model = IsingIntQuadraticModel(s, 3 * constraint.penalty(s))
    listed = BinaryIntConstraints() + 3 * constraint.penalty(q)
    return {
        "binary cell": (m, (0, 1), "as a cell of a BinaryIntMatrix must; BinaryMatrix(matrix) holds real cells.",
                        lambda: (BinaryMatrix(m), (0, 1))),
        "spin cell": (IsingIntMatrix(2), (1, 0), "as a cell of an IsingIntMatrix must; IsingMatrix(matrix) holds "
                      "real cells.", lambda: (IsingMatrix(2), (1, 0))),
        "term": (term, 1, "as the weight of a BinaryIntConstraintTerm must; term * 1.0 is a BinaryConstraintTerm, "
                 "whose weight is real.", lambda: (term * 1.0, 1)),
        "list element": (listed[0], 1, "as the weight of a BinaryIntConstraintTerm must; term * 1.0 is a "
                         "BinaryConstraintTerm, whose weight is real.", lambda: (listed[0] * 1.0, 1)),
        "reference": (model.input_constraints[0], 1, "as a weight of an IsingIntQuadraticModel must; "
                      "IsingQuadraticModel(model) is the model with real weights.",
                      lambda: (IsingQuadraticModel(model).input_constraints[0], 1)),
    }


@pytest.mark.parametrize("holder", ["binary cell", "spin cell", "term", "list element", "reference"])
@pytest.mark.parametrize("value, shown", [
    (2**31, "2147483648"), (-2**31 - 1, "-2147483649"), (2**70, str(2**70)),
    (np.int64(2**40), "np.int64(1099511627776)"),
], ids=["2^31", "-2^31 - 1", "2^70", "numpy int64"])
def test_an_integer_setter_names_a_value_past_32_bits(holder, value, shown):
    target, key, fact, real = setter_holders()[holder]
    before = target[key]
    with pytest.raises(TypeError) as info:
        target[key] = value
    text = str(info.value)
    assert text.startswith(SETTER)
    assert text.endswith(f"\n{shown} does not fit a 32-bit integer (-2147483648..2147483647), {fact}")
    assert target[key] == before
    # The edges fit, and the way out holds the value.
    for edge in (2**31 - 1, -2**31):
        target[key] = edge
        assert target[key] == edge
    other, other_key = real()
    other[other_key] = value
    assert other[other_key] == float(value)


def test_an_integer_setter_adds_nothing_for_other_refusals():
    m = BinaryIntMatrix(2)
    for value in (2.5, "1", None, BinaryIntPoly(2**30) * 4):
        with pytest.raises(TypeError) as info:
            m[0, 1] = value
        assert "does not fit" not in str(info.value)
