"""Comparison, unary operators, number conversions and iteration of the
polynomial arrays and their views."""

import gc
import operator
import re

import numpy as np
import pytest

import corvane
from corvane import (BinaryIntPoly, BinaryIntPolyArray, BinaryPoly, BinaryPolyArray, IsingIntPoly,
                     IsingIntPolyArray, IsingPoly, IsingPolyArray)

ARRAY = {BinaryPoly: BinaryPolyArray, BinaryIntPoly: BinaryIntPolyArray,
         IsingPoly: IsingPolyArray, IsingIntPoly: IsingIntPolyArray}
INCOMPATIBLE = "Incompatible dimension of arrays, compile in DEBUG for more info"


def q(*indices, c=1.0):
    return BinaryPoly((indices, c))


def constant(x):
    return BinaryPoly() + x


def as_depth(a, depth):
    """All of array a as the receiver of the given depth (0: the array)."""
    for _ in range(depth):
        a = a.view()
    return a


def one(element, depth=0):
    """A receiver of one element, shape (1,)."""
    return as_depth(BinaryPolyArray([element]), depth)


def names(seq):
    return [str(p) for p in seq]


def zero_d(element):
    """An array without axes holding element."""
    a = BinaryPolyArray()
    a[()] = element
    return a


# ---- comparison: the element predicate ----------------------------------------------


@pytest.mark.parametrize("element, operand, equal", [
    (BinaryPoly(), 0, True),
    (BinaryPoly(), 0.0, True),
    (BinaryPoly(), 1e-11, True),
    (BinaryPoly(), BinaryPoly(), True),
    (BinaryPoly(), False, True),
    (BinaryPoly(), q(0), False),
    # A stored constant never equals the zero polynomial, however small.
    (BinaryPoly(), 1.5e-10, False),
    (constant(1.05e-10), 1.5e-10, True),
    (constant(1 + 1e-11), 1, True),
    (constant(1 + 1e-11), 1.0, True),
    (constant(1 + 1e-11), True, True),
    (constant(1 + 3e-10), 1, False),
    (q(0) + 1, q(0) + 1.00000000005, True),
    (q(0) + 1, q(0) + 1.0000001, False),
    (q(0) + 1, q(0), False),
    (q(0) + 1, q(1) + 1, False),
    (q(0, c=3.0), q(0, c=3.0 + 5e-11), True),
    (q(0, c=3.0), q(0, c=3.0 + 2e-10), False),
    # The tolerance is absolute.
    (constant(1e6), 1e6 + 1e-9, False),
    (constant(2.0 ** 40), 2 ** 40, True),
    (constant(1.0), float("nan"), False),
    (constant(float("nan")), float("nan"), False),
])
@pytest.mark.parametrize("depth", [0, 1, 2, 3])
def test_element_predicate(element, operand, equal, depth):
    r = one(element, depth)
    eq, ne = r == operand, r != operand
    assert eq.dtype == np.bool_ and eq.shape == (1,)
    assert eq.tolist() == [equal] and ne.tolist() == [not equal]


def test_symbols_are_not_compared_and_nan_is_unequal_to_itself():
    x = q(0)
    x.symbol = "x"
    a = BinaryPolyArray([x, constant(float("nan"))])
    assert (a == BinaryPolyArray([q(0), constant(float("nan"))])).tolist() == [True, False]
    assert (a == a).tolist() == [True, False]


def test_integer_arrays_meet_a_float_without_truncation():
    a = BinaryIntPolyArray([2, 0])
    assert (a == 2.5).tolist() == [False, False]
    assert (a == 2.0).tolist() == [True, False]
    assert (a == 2).tolist() == [True, False]
    assert (a == BinaryIntPoly() + 2).tolist() == [True, False]
    assert (a != 2 ** 40).tolist() == [True, True]


@pytest.mark.parametrize("cls", [BinaryIntPolyArray, IsingIntPolyArray])
@pytest.mark.parametrize("form", [
    lambda v: v, lambda v: [v, 0], lambda v: (v, 0), lambda v: np.array([v, 0.0]), lambda v: [[v, 0]],
    lambda v: np.array([0.0, v])[::-1],
], ids=["number", "list", "tuple", "numpy", "nested", "strided"])
def test_integer_arrays_never_truncate_in_any_operand_form(cls, form):
    a = cls([2, 0])
    for v in [2.9, 2.0, -0.5, 1e12]:  # 1e12: no 32-bit integer holds it, simply unequal
        operand = form(v)
        second = v if np.isscalar(operand) else 0
        expected = [2 == v, 0 == second]
        for receiver in (a, a.view()):
            assert np.asarray(receiver == operand).reshape(-1).tolist() == expected
            assert np.asarray(receiver != operand).reshape(-1).tolist() == [not e for e in expected]


def test_integer_operands_inside_an_iterable_still_compare():
    a = BinaryIntPolyArray([BinaryIntPoly((0, 3)), BinaryIntPoly(2)])
    assert (a == [BinaryIntPoly((0, 3)), 2]).tolist() == [True, True]
    assert (a == [BinaryIntPolyArray([BinaryIntPoly((0, 3)), BinaryIntPoly(2)])]).tolist() == [[True, True]]
    assert (a == [[BinaryIntPoly((0, 3))], [2]]).tolist() == [[True, False], [False, True]]


# ---- comparison: shapes and operand kinds ---------------------------------------------


def numbers(shape, seed):
    return np.random.default_rng(seed).integers(0, 3, size=shape)


@pytest.mark.parametrize("left, right", [
    ((3, 1), (4,)),
    ((2, 3), (3,)),
    ((2, 3), (1, 3)),
    ((2, 3), (2, 1)),
    ((2, 3), (4, 1, 3)),
    ((), (2, 2)),
    ((0,), (1,)),
    ((2, 0), (2, 1)),
])
def test_broadcasting_matches_numpy(left, right):
    x, y = numbers(left, 1), numbers(right, 2)
    a = BinaryPolyArray(x) if x.ndim else zero_d(constant(int(x)))
    b = BinaryPolyArray(y)
    for lhs in (a, a.view(), a.view().view().view()):
        for rhs in (b, b.view(), b.view().view(), b.view().view().view(), y.tolist(), y):
            eq = lhs == rhs
            assert eq.shape == (x == y).shape and (eq == (x == y)).all()
            assert ((lhs != rhs) == (x != y)).all()
    # A transposed view is read through its own strides.
    assert (a.T == x.T).all()


@pytest.mark.parametrize("left, right", [((2, 3), (3, 2)), ((2, 3), (2,)), ((0,), (3,))])
def test_incompatible_shapes(left, right):
    a = BinaryPolyArray(numbers(left, 1))
    shapes = re.escape(f" (shapes {left} and {right})")
    for rhs in (BinaryPolyArray(numbers(right, 2)), numbers(right, 2)):
        with pytest.raises(RuntimeError, match=f"^{INCOMPATIBLE}{shapes}$"):
            a == rhs
        with pytest.raises(RuntimeError, match=f"^{INCOMPATIBLE}{shapes}$"):
            a.view() != rhs


def test_reflected_operands_and_iterables():
    x, y = q(0), q(1)
    a = BinaryPolyArray([x, y])
    assert ([x, y] == a).tolist() == [True, True]
    assert ((x, 2) != a).tolist() == [False, True]
    assert (1.0 == a).tolist() == [False, False]
    # numpy gives way to the array's own comparison.
    z = np.zeros(2) == BinaryPolyArray([0, 1])
    assert isinstance(z, np.ndarray) and z.tolist() == [True, False]
    assert (BinaryPolyArray([0, 1]) == np.array([True, True])).tolist() == [False, True]
    v = BinaryPolyArray([[x, 1.0], [x, 2]])
    assert (v == [x, 1.0]).tolist() == [[True, True], [True, False]]


def test_operands_that_are_refused():
    a = BinaryPolyArray([q(0)])
    assert (a == None) is False and (a != None) is True  # noqa: E711
    assert (a.view() == object()) is False
    with pytest.raises(ValueError, match="^Cannot cast an element of list to Poly: None$"):
        a == [None]
    with pytest.raises(ValueError, match="^Cannot cast an element of list to Poly: True$"):
        a == [True]
    with pytest.raises(ValueError, match="^Cannot cast an element of list to Poly: "):
        a == [IsingPoly()]
    with pytest.raises(TypeError):
        a == "q"
    for r in (a, a.view(), a.view().view().view()):
        with pytest.raises(TypeError):
            hash(r)


def test_result_is_an_independent_numpy_array():
    a = BinaryPolyArray([[q(0), q(1)], [q(2), q(3)]])
    eq = a.view() == q(1)
    assert eq.flags.c_contiguous and eq.flags.writeable and eq.strides == (2, 1)
    eq[:] = True
    assert names(a.flatten().tolist()) == ["q_0", "q_1", "q_2", "q_3"]
    a[0, 1] = q(7)
    assert eq.all()
    zero_d = BinaryPolyArray() == 0
    assert zero_d.shape == () and bool(zero_d)
    empty = BinaryPolyArray(0, 3) != q(0)
    assert empty.shape == (0, 3) and empty.dtype == np.bool_


@pytest.mark.parametrize("cls", ARRAY)
def test_every_flavour_compares(cls):
    s = cls((0, 1))
    a = ARRAY[cls]([s, 2])
    assert (a == [s, 2]).all() and not (a != a.view()).any()
    assert (a == s).tolist() == [True, False]


# ---- unary operators --------------------------------------------------------------------


def test_plus_copies_an_array_and_views_the_elements_of_a_view():
    x = q(0)
    x.symbol = "x"
    a = BinaryPolyArray([x, q(1) + 2])
    p = +a
    assert type(p) is BinaryPolyArray and str(p) == str(a) == "[    x_0, q_1 + 2]"
    p[0] = 5
    assert str(a[0]) == "x_0"
    for v in (a.view(), a.view().view(), a.view().view().view()):
        w = +v
        assert type(w) is type(v) and w is not v
        w[1] = 9
        assert str(a[1]) == "9"
        a[1] = 0


def test_minus_negates_into_a_new_array_with_the_default_symbol():
    x = q(0, c=2.0) + 1
    x.symbol = "x"
    a = BinaryPolyArray([[x, BinaryPoly()]])
    for r in (a, a.view(), a.T.view()):
        n = -r
        assert type(n) is BinaryPolyArray and n.shape == r.shape
        assert str(n[0, 0]) == "- 2 q_0 - 1"
        assert (-n == r).all()
    assert str(-a[0, 1:]) == "[0]"
    s = IsingIntPolyArray([IsingIntPoly((0, 3))])
    assert str(-s) == "[- 3 s_0]"


# ---- number conversions ---------------------------------------------------------------------


@pytest.mark.parametrize("make", [
    zero_d,
    lambda e: BinaryPolyArray([e]),
    lambda e: BinaryPolyArray([[e]]),
    lambda e: BinaryPolyArray([[[e]]]).view().view().view(),
    lambda e: BinaryPolyArray([[1, e]])[:, 1:],
])
@pytest.mark.parametrize("value, as_int", [(2.5, 2), (-2.5, -2), (3.7, 3), (0.0, 0)])
def test_one_constant_converts(make, value, as_int):
    r = make(constant(value))
    assert int(r) == as_int and operator.index(r) == as_int and type(int(r)) is int
    assert float(r) == value


@pytest.mark.parametrize("r", [
    BinaryPolyArray(0),
    BinaryPolyArray([1, 2]),
    BinaryPolyArray([q(0)]),
    BinaryPolyArray([q(0) + 1]).view(),
    BinaryPolyArray([[1, 2]]).view().view().view(),
])
def test_conversions_that_fail(r):
    for convert in (int, float, operator.index):
        with pytest.raises(RuntimeError):
            convert(r)


def test_integer_conversion_limits():
    assert int(BinaryIntPolyArray([-7])) == -7 and float(IsingIntPolyArray([5])) == 5.0
    with pytest.raises(OverflowError):
        int(BinaryPolyArray([2.0 ** 40]))
    with pytest.raises(ValueError):
        int(BinaryPolyArray([float("nan")]))
    # An index may be a one-element array.
    assert [10, 20, 30][BinaryIntPolyArray([1])] == 20
    # Plain methods: another receiver matches nothing.
    with pytest.raises(TypeError):
        BinaryPolyArray.__float__(BinaryPoly())


# ---- iteration ---------------------------------------------------------------------------------


def test_iterating_elements_yields_them_in_place():
    a = BinaryPolyArray([q(0), q(1), q(2)])
    items = list(a)
    assert names(items) == ["q_0", "q_1", "q_2"] and all(type(p) is BinaryPoly for p in items)
    items[1] += q(5)
    assert str(a[1]) == "q_1 + q_5"
    v = a[::-2]
    assert names(v) == ["q_2", "q_0"]
    next(iter(v)).symbol = "z"
    assert str(a[2]) == "z_2"
    assert names(BinaryPolyArray([q(4)])[0:0]) == []
    z = zero_d(q(9))
    assert names(z) == ["q_9"] and names(z.view()) == ["q_9"]


@pytest.mark.parametrize("depth, shape, rows, row_shape", [
    (0, (2, 3), 2, (3,)),
    (0, (0, 3), 0, None),
    (0, (2, 0), 2, (0,)),
    (1, (2, 3, 4), 2, (3, 4)),
    (2, (3, 4), 3, (4,)),
])
def test_iterating_rows_yields_live_views(depth, shape, rows, row_shape):
    a = as_depth(BinaryPolyArray(*shape), depth)
    got = list(a)
    assert len(got) == rows
    for i, row in enumerate(got):
        assert type(row).__name__ == f"BinaryPolyArrayView{depth + 1}" and row.shape == row_shape
        if row.size:
            row.fill(i + 1)
    # Writes through the rows reach the array.
    assert a.sum() == sum(i + 1 for i in range(rows)) * (a.size // max(rows, 1))


def test_rows_of_a_view_that_starts_inside_its_array():
    a = BinaryPolyArray([[1, 1], [2, 2], [3, 3]])
    assert names(a[1:3]) == ["[2, 2]", "[3, 3]"]
    assert names(a[2:0:-1]) == ["[3, 3]", "[2, 2]"]
    assert names(a.view()[1:3]) == ["[2, 2]", "[3, 3]"]


def test_the_deepest_view_iterates_only_over_one_axis():
    v = BinaryPolyArray([[q(0), q(1)], [q(2), q(3)]]).view().view().view()
    with pytest.raises(TypeError):
        iter(v)
    with pytest.raises(TypeError):
        list(v)
    w = BinaryPolyArray([q(0), q(2)]).view().view().view()
    assert names(w) == ["q_0", "q_2"]


def test_iterator_protocol():
    it = iter(BinaryPolyArray([q(0)]))
    assert iter(it) is it and type(it).__name__ == "iterator"
    assert not hasattr(corvane, "iterator")
    assert str(next(it)) == "q_0"
    for _ in range(3):
        with pytest.raises(StopIteration):
            next(it)
    rows = iter(BinaryPolyArray(1, 2))
    next(rows)
    with pytest.raises(StopIteration):
        next(rows)
    with pytest.raises(StopIteration):
        next(rows)


def test_iteration_results_outlive_the_array_and_the_iterator():
    rows = list(BinaryPolyArray([[q(0), q(1)], [q(2), q(3)]]))
    element = next(iter(BinaryPolyArray([q(5)])))
    gc.collect()
    assert str(rows[1]) == "[q_2, q_3]" and str(element) == "q_5"
    a = BinaryPolyArray([q(0), q(1)])
    it = iter(a)
    first = next(it)
    # The array takes new storage; what was handed out keeps the old.
    a += BinaryPolyArray(2, 1)
    del a
    gc.collect()
    assert str(first) == "q_0" and str(next(it)) == "q_1"
