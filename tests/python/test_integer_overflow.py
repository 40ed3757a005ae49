"""Integer constraints and models whose numbers leave 32 bits: a penalty or a
multiplier that would wrap is refused with OverflowError, never turned into a
different model. General integer polynomial arithmetic keeps wrapping."""
import itertools

import pytest

from corvane import (BinaryIntConstraintTerm, BinaryIntConstraints, BinaryIntPoly, BinaryIntQuadraticModel,
                     IsingIntConstraintTerm, IsingIntPoly, IsingIntQuadraticModel)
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


def test_the_reported_penalty_is_refused_not_wrapped():
    q = [var(BinaryIntPoly, 0), var(BinaryIntPoly, 1)]
    c = constraint.equal_to(50000 * q[0] + 50000 * q[1], 50000)
    with pytest.raises(OverflowError, match="^penalty coefficient does not fit a 32-bit integer$"):
        BinaryIntQuadraticModel(c).logical_model_poly
    with pytest.raises(OverflowError):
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
    with pytest.raises(OverflowError, match="^penalty coefficient does not fit a 32-bit integer$"):
        model_cls(c).logical_model_poly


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


def test_weighted_penalties_entering_a_model_do_not_wrap(family):
    poly_cls, model_cls, _, _ = family
    q0 = var(poly_cls, 0)
    with pytest.raises(OverflowError, match="^penalty coefficient does not fit a 32-bit integer$"):
        model_cls(q0, constraint.penalty(1000 * q0) * 2**22).logical_model_poly
    assert model_cls(q0, constraint.penalty(1000 * q0) * 2**20).logical_model_poly == q0 + 1000 * 2**20 * q0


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
