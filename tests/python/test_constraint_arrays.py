"""The constraint functions on polynomial arrays and their views: the elements
are summed and the sum is constrained."""

import pytest

import corvane
from conftest import BINARY_CLASSES, POLY_CLASSES
from corvane.constraint import clamp, equal_to, greater_equal, less_equal, one_hot, penalty

CONSTRAINT_OF = {corvane.BinaryPoly: corvane.BinaryConstraint, corvane.BinaryIntPoly: corvane.BinaryIntConstraint,
                 corvane.IsingPoly: corvane.IsingConstraint, corvane.IsingIntPoly: corvane.IsingIntConstraint}


def sources(cls):
    """An array and views of depth 1 to 3 over variables of cls, each with
    the polynomial its elements sum to."""
    a = corvane.gen_symbols(cls, 2, 3)
    v1 = a[:, 1:]
    v2 = v1[:, 1:]
    v3 = v2[0:1]
    return [(x, sum((x[idx] for idx in _indices(x.shape)), cls())) for x in (a, v1, v2, v3)]


def _indices(shape):
    return [(i, j) for i in range(shape[0]) for j in range(shape[1])]


@pytest.mark.parametrize("cls", POLY_CLASSES, ids=lambda c: c.__name__)
def test_arrays_and_views_are_constrained_through_their_sum(cls):
    for source, total in sources(cls):
        lo = 0 if cls in BINARY_CLASSES else -len(total.asdict())
        pairs = [
            (penalty(source), penalty(total)),
            (penalty(source, "c1"), penalty(total, "c1")),
            (penalty(source, ge=1), penalty(total, ge=1)),
            (equal_to(source, lo), equal_to(total, lo)),
            (one_hot(source), one_hot(total)),
            (less_equal(source, lo + 1, method=corvane.Unary), less_equal(total, lo + 1)),
            (greater_equal(source, lo + 1), greater_equal(total, lo + 1)),
            (clamp(source, lo + 1, lo + 2, "r"), clamp(total, lo + 1, lo + 2, "r")),
        ]
        for from_array, from_sum in pairs:
            assert type(from_array) is CONSTRAINT_OF[cls]
            assert str(from_array) == str(from_sum)
        assert one_hot(source).penalty == one_hot(total).penalty


def test_the_sum_carries_the_default_symbol_and_the_array_is_unchanged():
    a = corvane.gen_symbols(corvane.BinaryIntPoly, 3)
    before = str(a)
    a[0].symbol = "x"
    assert str(penalty(a, 3)) == "q_0 + q_1 + q_2 == 3"
    assert str(a) == before


@pytest.mark.parametrize("call, error", [
    (lambda: one_hot(corvane.BinaryPolyArray([])), ValueError),
    (lambda: equal_to(corvane.gen_symbols(corvane.IsingPoly, 2), 3.0), ValueError),
    (lambda: penalty(corvane.gen_symbols(corvane.BinaryIntPoly, 2), 2.5), TypeError),
    (lambda: less_equal(corvane.gen_symbols(corvane.BinaryPoly, 2), 2**31), TypeError),
    (lambda: clamp(corvane.gen_symbols(corvane.BinaryPoly, 2), 1, 0), ValueError),
])
def test_errors_are_those_of_the_single_polynomial_forms(call, error):
    with pytest.raises(error):
        call()
