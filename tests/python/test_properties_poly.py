"""Property tests of the four polynomial classes against a plain-dict
reference: random expressions (+, -, *, scalars, small powers), their values
at every assignment, and the conversions between binary and spin variables."""

import math

import pytest
from hypothesis import given
from hypothesis import strategies as st

from conftest import BINARY_CLASSES, INTEGER_CLASSES, POLY_CLASSES
from corvane import BinaryIntPoly, BinaryPoly, IsingIntPoly, IsingPoly
from property_reference import (NEGLIGIBLE, all_assignments, assert_same_poly, general_reals, lib_dict, normal, ref_add, ref_mul, ref_of_terms, ref_pow, ref_scale, ref_value,
                                scalars, terms, tolerance, wrap32)

CLASS = pytest.mark.parametrize("cls", POLY_CLASSES, ids=lambda c: c.__name__)


def build(cls, term_list):
    p = cls()
    for indices, c in term_list:
        p += cls((tuple(indices), c))
    return p


def expressions(cls):
    """Expression trees: ("poly", terms) leaves joined by operators."""
    leaves = terms(cls).map(lambda t: ("poly", t))

    def extend(children):
        return st.one_of(
            st.tuples(st.sampled_from(["add", "sub", "mul"]), children, children),
            st.tuples(st.sampled_from(["scale", "rscale", "radd", "rsub", "add_scalar"]), children, scalars(cls)),
            st.tuples(st.just("neg"), children),
            st.tuples(st.just("pow"), children, st.integers(0, 3)),
        )

    return st.recursive(leaves, extend, max_leaves=5)


def evaluate(cls, tree):
    """(library polynomial, reference) of an expression tree."""
    op = tree[0]
    if op == "poly":
        return build(cls, tree[1]), ref_of_terms(cls, tree[1])
    a, ra = evaluate(cls, tree[1])
    if op == "neg":
        return -a, ref_scale(ra, -1)
    if op == "pow":
        return a ** tree[2], ref_pow(cls, ra, tree[2])
    if op in ("add", "sub", "mul"):
        b, rb = evaluate(cls, tree[2])
        if op == "add":
            return a + b, ref_add(ra, rb)
        if op == "sub":
            return a - b, ref_add(ra, rb, -1)
        return a * b, ref_mul(cls, ra, rb)
    c = tree[2]
    constant = {frozenset(): c}
    return {
        "scale": lambda: (a * c, ref_scale(ra, c)),
        "rscale": lambda: (c * a, ref_scale(ra, c)),
        "radd": lambda: (c + a, ref_add(constant, ra)),
        "rsub": lambda: (c - a, ref_add(constant, ra, -1)),
        "add_scalar": lambda: (a + c, ref_add(ra, constant)),
    }[op]()


@CLASS
@given(data=st.data())
def test_expressions_agree_with_the_reference(cls, data):
    tree = data.draw(expressions(cls))
    poly, ref = evaluate(cls, tree)
    assert_same_poly(cls, poly, ref)
    # Values at every assignment (integer values wrap like the coefficients).
    want = normal(cls, ref)
    for a in all_assignments(cls):
        value = poly.decode(a)
        expected = ref_value(cls, want, a)
        if cls in INTEGER_CLASSES:
            assert wrap32(int(value)) == wrap32(expected), a
        else:
            assert math.isclose(value, expected, **tolerance(want)), (a, value, expected)


@CLASS
@given(data=st.data())
def test_in_place_operators_agree_with_the_plain_ones(cls, data):
    a_terms, b_terms = data.draw(terms(cls)), data.draw(terms(cls))
    c = data.draw(scalars(cls))
    a, b = build(cls, a_terms), build(cls, b_terms)
    for op, other, plain in [("__iadd__", b, a + b), ("__isub__", b, a - b), ("__imul__", b, a * b),
                             ("__imul__", c, a * c), ("__iadd__", c, a + c)]:
        target = build(cls, a_terms)
        result = getattr(target, op)(other)
        assert result is target
        assert result == plain


@pytest.mark.parametrize("cls", [BinaryPoly, IsingPoly], ids=lambda c: c.__name__)
@given(data=st.data())
def test_single_operations_on_general_reals(cls, data):
    gen = st.lists(st.tuples(st.lists(st.integers(0, 4), max_size=3), general_reals()), max_size=4)
    a_terms, b_terms = data.draw(gen), data.draw(gen)
    c = data.draw(general_reals())
    a, b = build(cls, a_terms), build(cls, b_terms)
    ra, rb = ref_of_terms(cls, a_terms), ref_of_terms(cls, b_terms)
    assert_same_poly(cls, a + b, ref_add(ra, rb))
    assert_same_poly(cls, a - b, ref_add(ra, rb, -1))
    assert_same_poly(cls, a * b, ref_mul(cls, ra, rb))
    assert_same_poly(cls, a * c, ref_scale(ra, c))
    if c:
        assert_same_poly(cls, a / c, ref_scale(ra, 1 / c))


@pytest.mark.parametrize("cls", [BinaryPoly, IsingPoly], ids=lambda c: c.__name__)
@given(data=st.data())
def test_negligible_coefficients_are_never_stored(cls, data):
    a_terms = data.draw(terms(cls))
    tiny = data.draw(st.floats(-NEGLIGIBLE, NEGLIGIBLE, allow_nan=False))
    indices = tuple(data.draw(st.lists(st.integers(0, 4), max_size=3)))
    a = build(cls, a_terms)
    # A term that is itself negligible adds nothing; a scale that makes every
    # coefficient negligible leaves nothing.
    assert (a + cls((indices, tiny))).asdict() == a.asdict()
    assert (a * tiny).asdict() == {} or all(abs(v) > NEGLIGIBLE for v in (a * tiny).asdict().values())
    assert all(abs(v) > NEGLIGIBLE for v in a.asdict().values())


def substituted(kind, ref, replacement):
    """The reference with every variable i replaced by replacement(i), a
    polynomial of the other variable kind."""
    out = {frozenset(): 0}
    for key, c in ref.items():
        part = {frozenset(): c}
        for i in key:
            part = ref_mul(kind, part, replacement(i))
        out = ref_add(out, part)
    return out


def to_spin_ref(ref, ascending):
    """x = (1 + s) / 2 (ascending) or (1 - s) / 2."""
    sign = 1 if ascending else -1
    return substituted(IsingPoly, ref, lambda i: {frozenset(): 0.5, frozenset([i]): sign * 0.5})


def to_binary_ref(ref, ascending):
    """s = 2x - 1 (ascending) or 1 - 2x."""
    sign = 1 if ascending else -1
    return substituted(BinaryPoly, ref, lambda i: {frozenset(): -sign, frozenset([i]): 2 * sign})


CONVERSIONS = [
    (BinaryPoly, "to_Ising", IsingPoly, to_spin_ref),
    (BinaryIntPoly, "to_Ising", IsingPoly, to_spin_ref),
    (IsingPoly, "to_Binary", BinaryPoly, to_binary_ref),
    (IsingIntPoly, "to_Binary", BinaryIntPoly, to_binary_ref),
]


@pytest.mark.parametrize("cls, method, result, reference", CONVERSIONS, ids=lambda c: getattr(c, "__name__", None))
@given(data=st.data())
def test_conversions_between_binary_and_spin(cls, method, result, reference, data):
    tree = data.draw(expressions(cls))
    ascending = data.draw(st.booleans())
    poly, ref = evaluate(cls, tree)
    converted = getattr(poly, method)(ascending)
    assert_same_poly(result, converted, reference(normal(cls, ref), ascending))
    # The value is kept at every pair of corresponding assignments.
    for a in all_assignments(BinaryPoly):
        spins = [(2 * x - 1) if ascending else (1 - 2 * x) for x in a]
        binary_side, spin_side = (poly, converted) if cls in BINARY_CLASSES else (converted, poly)
        bv, sv = binary_side.decode(a), spin_side.decode(spins)
        if cls in INTEGER_CLASSES and result in INTEGER_CLASSES:
            assert wrap32(int(bv)) == wrap32(int(sv))
        elif cls not in INTEGER_CLASSES:
            assert math.isclose(bv, sv, **tolerance(lib_dict(poly), lib_dict(converted))), (a, bv, sv)
    # And back again, for real coefficients (integers could wrap on the way).
    if cls not in INTEGER_CLASSES:
        back = getattr(converted, "to_Binary" if method == "to_Ising" else "to_Ising")(ascending)
        assert_same_poly(cls, back, normal(cls, ref))


@pytest.mark.parametrize("cls", [BinaryIntPoly, IsingIntPoly], ids=lambda c: c.__name__)
@given(data=st.data())
def test_integer_and_real_twins_agree_until_wrapping(cls, data):
    # The same small-integer expression in the real twin gives the same
    # coefficients whenever nothing reaches 32 bits.
    real = BinaryPoly if cls is BinaryIntPoly else IsingPoly
    small = st.lists(st.tuples(st.lists(st.integers(0, 4), max_size=3), st.integers(-9, 9)), max_size=4)
    a_terms, b_terms = data.draw(small), data.draw(small)
    a, b = build(cls, a_terms), build(cls, b_terms)
    ar, br = build(real, a_terms), build(real, b_terms)
    for p, q in [(a * b + a, ar * br + ar), (a - b * 3, ar - br * 3), (a ** 2, ar ** 2)]:
        assert {k: float(v) for k, v in p.asdict().items()} == q.asdict()
