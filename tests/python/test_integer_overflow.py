"""Integer constraints and models whose numbers leave 32 bits: a penalty or a
multiplier that would wrap is refused with OverflowError, never turned into a
different model. General integer polynomial arithmetic keeps wrapping."""
import itertools
import re

import pytest

from corvane import (BinaryIntConstraintTerm, BinaryIntConstraints, BinaryIntPoly, BinaryIntQuadraticModel,
                     IsingIntConstraints, IsingIntConstraintTerm, IsingIntPoly, IsingIntQuadraticModel)
from corvane import constraint

FAMILIES = {
    "binary": (BinaryIntPoly, BinaryIntQuadraticModel, BinaryIntConstraintTerm, (0, 1)),
    "ising": (IsingIntPoly, IsingIntQuadraticModel, IsingIntConstraintTerm, (-1, 1)),
}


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


def test_weighted_penalties_that_fit_alone_but_not_summed_are_refused_when_read(family):
    poly_cls, model_cls, _, _ = family
    q0 = var(poly_cls, 0)
    c = constraint.penalty(1000 * q0)
    model = model_cls(q0, c * 2**21 + c * 2**21)
    symbol = "q" if poly_cls is BinaryIntPoly else "s"
    with pytest.raises(OverflowError) as error:
        model.logical_model_poly
    assert str(error.value) == (f"{OVERFLOW}: {2**22 * 1000 + 1} at {symbol}_0, where the penalty (over logical "
                                f"indices) of the constraint '{c}' weighted {2**21} is added to the weighted penalties "
                                "before it")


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
