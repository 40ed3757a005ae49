"""Element-wise arithmetic, logical and power operators of the polynomial
arrays and their views."""

import gc
import itertools
import math
import operator

import numpy as np
import pytest

import corvane
from corvane import (BinaryIntPoly, BinaryIntPolyArray, BinaryPoly, BinaryPolyArray, IsingPoly,
                     IsingPolyArray)

INCOMPATIBLE = "Incompatible dimension of arrays, compile in DEBUG for more info"
TOO_LARGE = "Broadcast shape has fewer elements than original expression."


def var(i, c=1.0, symbol=None):
    p = BinaryPoly((i, c))
    if symbol:
        p.symbol = symbol
    return p


def variables(*shape):
    """An array of the given shape whose element k (row-major) is q_k."""
    n = int(np.prod(shape))
    return BinaryPolyArray(np.array([var(k) for k in range(n)], dtype=object).reshape(shape))


def texts(a):
    """The elements' texts as nested lists."""
    def walk(x):
        return [walk(i) for i in x] if isinstance(x, list) else str(x)
    return walk(a.tolist())


def symbols(a):
    return [p.symbol for p in np.array(a.tolist(), dtype=object).ravel()]


# ---- the scheme: overload choice, results, in-place identity ---------------------------


@pytest.mark.parametrize("operand, expected", [
    (var(9), ["q_0 + q_9", "q_1 + q_9"]),
    (1.5, ["q_0 + 1.5", "q_1 + 1.5"]),
    (2, ["q_0 + 2", "q_1 + 2"]),
    (True, ["q_0 + 1", "q_1 + 1"]),
    (np.int64(3), ["q_0 + 3", "q_1 + 3"]),
    (np.float32(0.5), ["q_0 + 0.5", "q_1 + 0.5"]),
    (2**31, ["q_0 + 2.14748e+09", "q_1 + 2.14748e+09"]),
    (1e-11, ["q_0", "q_1"]),
    ([1, var(5)], ["q_0 + 1", "q_1 + q_5"]),
    (np.array([1.0, 2.0]), ["q_0 + 1", "q_1 + 2"]),
    (variables(2), ["2 q_0", "2 q_1"]),
])
def test_addition_takes_every_operand_kind(operand, expected):
    a = variables(2)
    assert texts(a + operand) == expected
    assert texts(a) == ["q_0", "q_1"]


def test_operand_kinds_in_registration_order():
    cls = BinaryPolyArray
    full = ["corvane.BinaryPoly", "corvane.BinaryPolyArray", "corvane.BinaryPolyArrayView1",
            "corvane.BinaryPolyArrayView2", "corvane.BinaryPolyArrayView3", "collections.abc.Iterable"]
    reflected = ["corvane.BinaryPoly", "collections.abc.Iterable"]

    def kinds(method):
        lines = [l for l in method.__doc__.splitlines() if "arg0: " in l]
        return [l.split("arg0: ")[1].split(")")[0] for l in lines]

    for name in ["__add__", "__iadd__", "__sub__", "__isub__", "__mul__", "__imul__"]:
        assert kinds(getattr(cls, name)) == full + ["float", "int"], name
    for name in ["__radd__", "__rsub__", "__rmul__"]:
        assert kinds(getattr(cls, name)) == reflected + ["float", "int"], name
    for name in ["__and__", "__iand__", "__or__", "__ior__", "__xor__", "__ixor__"]:
        assert kinds(getattr(cls, name)) == full + ["bool"], name
    for name in ["__rand__", "__ror__", "__rxor__"]:
        assert kinds(getattr(cls, name)) == reflected + ["bool"], name
    assert kinds(cls.__truediv__) == ["collections.abc.Iterable", "float"]
    assert kinds(cls.__floordiv__) == ["collections.abc.Iterable", "int"]
    assert "-> None" in cls.__floordiv__.__doc__
    assert kinds(cls.__pow__) == kinds(cls.__ipow__) == ["int"]
    assert "-> corvane.BinaryPolyArrayView2" in corvane.BinaryPolyArrayView2.__imul__.__doc__


@pytest.mark.parametrize("expression", [
    lambda a: a + None, lambda a: a - object(), lambda a: a * None, lambda a: a / 10**400,
    lambda a: a / None, lambda a: a // 2.0, lambda a: a // 2**40, lambda a: 2 / a, lambda a: [1] / a,
    lambda a: 2 // a, lambda a: 2 ** a, lambda a: a & object(), lambda a: a | IsingPoly((0, 1.0)),
])
def test_operands_no_overload_takes_end_in_type_error(expression):
    a = variables(2)
    with pytest.raises(TypeError):
        expression(a)
    assert a.__add__(None) is NotImplemented


def test_in_place_changes_the_object_and_rebinds_to_a_copy():
    a = variables(2)
    b = a
    a += var(9)
    assert a is not b and type(a) is BinaryPolyArray
    assert texts(a) == texts(b) == ["q_0 + q_9", "q_1 + q_9"]
    a -= var(9)
    assert texts(b) == ["q_0 + q_9", "q_1 + q_9"]


def test_in_place_takes_the_broadcast_shape_for_every_reference():
    a = variables(3)
    b = a
    a *= BinaryPolyArray([[1], [2]])
    assert a.shape == b.shape == (2, 3)
    assert texts(b)[1] == ["2 q_0", "2 q_1", "2 q_2"]


@pytest.mark.parametrize("shapes, result", [
    (((3,), (2, 3)), (2, 3)), (((3, 1), (1, 4)), (3, 4)), (((0,), (1,)), (0,)), (((), (2, 2)), (2, 2)),
])
def test_broadcast_shapes(shapes, result):
    a, b = (BinaryPolyArray(*s) for s in shapes)
    for op in ["__add__", "__sub__", "__mul__", "__and__", "__or__", "__xor__"]:
        assert getattr(a, op)(b).shape == result


@pytest.mark.parametrize("op", ["__iadd__", "__isub__", "__imul__", "__iand__", "__ior__", "__ixor__",
                                "__itruediv__"])
def test_failures_leave_the_array_unchanged(op):
    a = variables(2)
    with pytest.raises(RuntimeError, match=INCOMPATIBLE):
        getattr(a, op)(BinaryPolyArray([1.0, 2.0, 3.0]))
    bad_item = [1, None] if op == "__itruediv__" else [1, True]
    with pytest.raises(ValueError, match="Cannot cast an element of list to "):
        getattr(a, op)(bad_item)
    with pytest.raises(ValueError, match="inhomogeneous"):
        getattr(a, op)([[1, 2], [3]])
    with pytest.raises(TypeError):
        getattr(a, op)("ab")
    assert a.shape == (2,) and texts(a) == ["q_0", "q_1"]


def test_operands_sharing_elements_with_the_target_are_read_before_writing():
    a = variables(4)
    a -= a[::-1]
    assert texts(a) == ["q_0 - q_3", "q_1 - q_2", "- q_1 + q_2", "- q_0 + q_3"]
    b = variables(3)
    b += b
    assert texts(b) == ["2 q_0", "2 q_1", "2 q_2"]
    # A partner that is one of the array's own elements, handed out in place.
    c = BinaryPolyArray([2.0, 3.0, 4.0])
    c *= c.data
    assert texts(c) == ["4", "6", "8"]


def test_numpy_on_the_left_gives_way_to_the_array():
    a = variables(3)
    for result in [np.arange(3) + a, np.arange(3) * a, np.float64(2.0) * a, np.array([True, False, True]) & a]:
        assert type(result) is BinaryPolyArray
    assert texts(np.arange(3) - a) == ["- q_0", "- q_1 + 1", "- q_2 + 2"]


def test_empty_arrays_stay_empty():
    e = BinaryPolyArray(2, 0)
    for result in [e + var(0), e - 1, e * 2.5, e / 2, e & True, e ^ var(1), ~e, e ** 3]:
        assert result.shape == (2, 0)
    assert (e - BinaryPolyArray(1)).shape == (2, 0)


# ---- addition and subtraction ----------------------------------------------------------


def test_sums_are_fresh_and_differences_carry_the_subtrahend_symbol():
    a = BinaryPolyArray([var(0, symbol="x"), var(1, symbol="x")])
    p = var(7, symbol="y")
    assert symbols(a + p) == symbols(a.__radd__(p)) == symbols(a + 0) == ["q", "q"]
    assert texts(a - p) == ["y_0 - y_7", "y_1 - y_7"]
    assert texts(a.__rsub__(p)) == ["- q_0 + q_7", "- q_1 + q_7"]
    assert symbols(a - [p, var(8, symbol="z")]) == ["y", "z"]
    assert symbols([p, 1] - a) == ["q", "q"]
    a -= p
    assert symbols(a) == ["y", "y"]


@pytest.mark.parametrize("expression, expected", [
    (lambda a: 1 - a, ["- q_0 + 1", "- q_1 + 1"]),
    (lambda a: 0.5 - a, ["- q_0 + 0.5", "- q_1 + 0.5"]),
    (lambda a: [1, 2] - a, ["- q_0 + 1", "- q_1 + 2"]),
    (lambda a: a - a, ["0", "0"]),
    (lambda a: 3 + a, ["q_0 + 3", "q_1 + 3"]),
])
def test_reflected_and_cancelling_forms(expression, expected):
    assert texts(expression(variables(2))) == expected


def test_difference_against_a_wider_array():
    a, b = variables(3), BinaryPolyArray([[1, 2, 3], [4, 5, 6]])
    assert texts(a - b)[1] == ["q_0 - 4", "q_1 - 5", "q_2 - 6"]
    a -= b
    assert a.shape == (2, 3)


# ---- multiplication, division, floor division ------------------------------------------


@pytest.mark.parametrize("factor, expected", [
    (0, ["0", "0"]), (0.0, ["0", "0"]), (1e-11, ["0", "0"]), (True, ["q_0", "2 q_1"]), (2, ["2 q_0", "4 q_1"]),
    (2.0, ["2 q_0", "4 q_1"]),
])
def test_products_with_numbers(factor, expected):
    a = BinaryPolyArray([var(0), var(1, 2.0)])
    assert texts(a * factor) == texts(factor * a) == expected


def test_products_broadcast_and_follow_the_binary_rule():
    a, b = variables(2, 3), BinaryPolyArray([var(0), 2.0, var(9)])
    assert texts(a * b)[0] == ["q_0", "2 q_1", "q_2 q_9"]
    assert texts(b * a) == texts(a * b)
    assert texts([var(1), var(2)] * variables(2)) == ["q_0 q_1", "q_1 q_2"]


@pytest.mark.parametrize("divisor, expected", [
    (2, ["0.5 q_0", "- q_1", "0"]),
    (True, ["q_0", "- 2 q_1", "0"]),
    (BinaryPoly(4.0), ["0.25 q_0", "- 0.5 q_1", "0"]),
    ([1, 2, 4], ["q_0", "- q_1", "0"]),
    ([True, 2, np.int8(4)], ["q_0", "- q_1", "0"]),
    (np.array([1, 2, 4]), ["q_0", "- q_1", "0"]),
    (np.array([1.0, 2.0, 4.0], dtype=np.float32), ["q_0", "- q_1", "0"]),
    (BinaryPolyArray([1.0, 2.0, 4.0]), ["q_0", "- q_1", "0"]),
    ((d for d in [1, 2, 4]), ["q_0", "- q_1", "0"]),
])
def test_division_by_numbers(divisor, expected):
    a = BinaryPolyArray([var(0), var(1, -2.0), BinaryPoly()])
    assert texts(a / divisor) == expected


def test_division_by_zero_infinity_and_nan():
    a = BinaryPolyArray([var(0), var(1, -2.0), BinaryPoly()])
    assert [p.asdict() for p in (a / 0.0).tolist()] == [{(0,): math.inf}, {(1,): -math.inf}, {}]
    assert [p.asdict() for p in (a / -0.0).tolist()][0] == {(0,): -math.inf}
    assert texts(a / math.inf) == ["0", "0", "0"]
    assert math.isnan((a / math.nan).tolist()[0].asdict()[(0,)])
    assert texts(BinaryPolyArray([3e-10]) / 4) == ["0"]


def test_division_by_iterables_broadcasts_and_refuses_what_is_no_number():
    a = variables(3)
    assert texts(a / [[1], [2]])[1] == ["0.5 q_0", "0.5 q_1", "0.5 q_2"]
    assert (BinaryPolyArray([var(0)]) / []).shape == (0,)
    with pytest.raises(RuntimeError, match=INCOMPATIBLE):
        a / []
    with pytest.raises(ValueError, match=r"Cannot cast an element of list to double: None$"):
        a / [1, None, 2]
    with pytest.raises(ValueError, match=r"Cannot cast an element of list to double: q_5$"):
        a / [[1, 2, var(5)]]
    with pytest.raises(ValueError, match=r"Cannot cast an element of list to double: q_1$"):
        a / BinaryPolyArray([1.0, var(1), 2.0])
    with pytest.raises(TypeError):
        a / var(0)


@pytest.mark.parametrize("operand", [2, [1, 2], variables(2), "ab"])
def test_floor_division_of_real_arrays_is_refused(operand):
    a = variables(2)
    for op in ["__floordiv__", "__ifloordiv__"]:
        with pytest.raises(RuntimeError, match="^not implemented$"):
            getattr(a, op)(operand)
    assert texts(a) == ["q_0", "q_1"]


# ---- logical operators ----------------------------------------------------------------


@pytest.mark.parametrize("truth", [True, 2, -1, 0.5, math.nan, np.bool_(True), np.array(3.0)])
def test_true_operands(truth):
    a = BinaryPolyArray([var(0), var(1, 2.0) + 3.0])
    assert texts(a & truth) == texts(truth & a) == ["q_0", "2 q_1 + 3"]
    assert texts(a | truth) == texts(truth | a) == ["1", "1"]
    assert texts(a ^ truth) == texts(truth ^ a) == ["- q_0 + 1", "- 2 q_1 - 2"]


@pytest.mark.parametrize("falsity", [False, 0, 0.0, None, np.bool_(False)])
def test_false_operands(falsity):
    a = BinaryPolyArray([var(0), var(1, 2.0) + 3.0])
    assert texts(a & falsity) == texts(falsity & a) == ["0", "0"]
    assert texts(a | falsity) == texts(a ^ falsity) == ["q_0", "2 q_1 + 3"]
    assert symbols(a ^ falsity) == ["q", "q"]


def test_logical_operators_element_by_element():
    x = variables(2)
    y = BinaryPolyArray([var(5), var(6)])
    assert texts(x & y) == ["q_0 q_5", "q_1 q_6"]
    assert texts(x | y) == ["- q_0 q_5 + q_0 + q_5", "- q_1 q_6 + q_1 + q_6"]
    assert texts(x & x) == texts(x | x) == ["q_0", "q_1"]
    assert texts(x ^ x) == ["0", "0"]
    assert texts([var(5), var(6)] & x) == texts(x & y)
    assert texts(x & np.array([True, False])) == ["q_0", "0"]
    with pytest.raises(ValueError, match="Cannot cast an element of list to Poly: True"):
        x & [True, False]


def test_not_and_xor_with_true_agree():
    a = BinaryPolyArray([var(0, 2.0, symbol="x"), var(1) + var(2)])
    assert texts(~a) == ["- 2 x_0 + 1", "- q_1 - q_2 + 1"]
    assert [p.asdict() for p in (~a).tolist()] == [p.asdict() for p in (a ^ True).tolist()]
    assert symbols(~a) == ["x", "q"] and symbols(a ^ True) == ["q", "q"]
    assert texts(~~a) == texts(a) and symbols(~~a) == symbols(a)


# ---- powers ---------------------------------------------------------------------------


def test_powers():
    a = BinaryPolyArray([var(0, symbol="x"), var(1, 2.0) + 1.0, BinaryPoly()])
    assert texts(a ** 0) == ["1", "1", "1"] and symbols(a ** 0) == ["q"] * 3
    assert texts(a ** 1) == texts(a) and symbols(a ** 1)[0] == "x"
    assert texts(a ** 2) == ["x_0", "8 q_1 + 1", "0"]
    assert texts(a ** 5)[0] == "x_0"
    assert texts(a ** True) == texts(a) and texts(a ** np.int64(2)) == texts(a ** 2)


@pytest.mark.parametrize("exponent", [2.0, 2**31, "2", None, var(0)])
def test_exponents_that_do_not_load_raise_at_once(exponent):
    a = variables(2)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        a ** exponent
    with pytest.raises(TypeError, match="incompatible function arguments"):
        a.__ipow__(exponent)


def test_negative_exponents_are_refused_before_anything_changes():
    for a in [variables(2), BinaryPolyArray(0), variables(2)[0:1]]:
        with pytest.raises(ValueError, match="exponent value must be greater than or equal to 0"):
            a ** -1
        b = a
        with pytest.raises(ValueError):
            b **= -1
    a = variables(2)
    a **= 3
    assert texts(a) == ["q_0", "q_1"]


# ---- views -------------------------------------------------------------------------------


def test_view_plain_forms_return_new_arrays():
    a = variables(4)
    v = a[0:2]
    for result in [v + 1, 1 + v, v - 1, 1 - v, v * 2, v / 2, v & True, ~v, v ** 2]:
        assert type(result) is BinaryPolyArray
    assert texts(1 - v) == ["- q_0 + 1", "- q_1 + 1"]
    assert texts(v + variables(3, 1)) == [["2 q_0", "q_0 + q_1"], ["q_0 + q_1", "2 q_1"],
                                               ["q_0 + q_2", "q_1 + q_2"]]
    assert texts(a) == ["q_0", "q_1", "q_2", "q_3"]


def test_view_in_place_writes_through_and_returns_a_new_view():
    a = variables(4)
    v = a[0:2]
    w = v
    v += 1
    assert type(v) is corvane.BinaryPolyArrayView1 and v is not w
    assert texts(a) == ["q_0 + 1", "q_1 + 1", "q_2", "q_3"] and texts(w) == texts(v)
    a[2:4] *= 2
    assert texts(a)[2:] == ["2 q_2", "2 q_3"]
    a[1:3] += a[0:2]
    assert texts(a)[:3] == ["q_0 + 1", "q_0 + q_1 + 2", "q_1 + 2 q_2 + 1"]


@pytest.mark.parametrize("operand, second_row", [
    ([1, 2, 3], ["q_3", "2 q_4", "3 q_5"]),
    ([[1, 2, 3]], ["q_3", "2 q_4", "3 q_5"]),
    (BinaryPoly(2.0), ["2 q_3", "2 q_4", "2 q_5"]),
    (2, ["2 q_3", "2 q_4", "2 q_5"]),
])
def test_view_in_place_repeats_smaller_operands(operand, second_row):
    a = variables(2, 3)
    v = a[:, :]
    v *= operand
    assert texts(a)[1] == second_row


@pytest.mark.parametrize("make_view, operand, message", [
    (lambda a: a[0], BinaryPolyArray(4, 1, 3), TOO_LARGE),
    (lambda a: a[0], BinaryPolyArray(1, 3), TOO_LARGE),
    (lambda a: a[:, 0:2], BinaryPolyArray(3), INCOMPATIBLE),
    (lambda a: a[0:1, :], BinaryPolyArray(2, 3), INCOMPATIBLE),
])
def test_view_in_place_never_changes_its_shape(make_view, operand, message):
    a = variables(2, 3)
    for op in ["__iadd__", "__isub__", "__imul__", "__iand__", "__ior__", "__ixor__"]:
        v = make_view(a)
        with pytest.raises(RuntimeError, match=message):
            getattr(v, op)(operand)
        assert texts(a) == texts(variables(2, 3)) and v.shape == make_view(a).shape


def test_view_in_place_against_an_empty_stretch_writes_nothing():
    a = variables(2, 3)
    v = a[0:1, :]
    v &= BinaryPolyArray(0, 3)
    assert texts(a) == texts(variables(2, 3))
    e = variables(2, 3)[:, 0:0]
    e += var(1)
    assert e.shape == (2, 0)


def test_deeper_views_operate_and_write_through():
    a = variables(2, 4)
    w = a[1]
    v = w[1:3]
    assert type(v) is corvane.BinaryPolyArrayView2
    assert texts(v + v) == ["2 q_5", "2 q_6"]
    with pytest.raises(RuntimeError, match=INCOMPATIBLE):
        v + w
    v += a[0, 0:2]
    assert texts(a)[1] == ["q_4", "q_0 + q_5", "q_1 + q_6", "q_7"]
    u = v[0:1]
    assert type(u) is corvane.BinaryPolyArrayView3
    u **= 2
    u ^= True
    u /= [2.0]
    assert texts(a)[1][1] == "- q_0 q_5 - 0.5 q_0 - 0.5 q_5 + 0.5"
    w[1:3] -= w[1:3]
    assert texts(a)[1] == ["q_4", "0", "0", "q_7"]


def test_in_place_view_results_keep_their_array_alive():
    a = variables(3)
    v = a[1:]
    v += 1
    del a
    gc.collect()
    v *= 2
    assert texts(v) == ["2 q_1 + 2", "2 q_2 + 2"]


# ---- the other flavours ------------------------------------------------------------------


def test_integer_arrays_divide_with_truncation():
    a = BinaryIntPolyArray([BinaryIntPoly((0, 2), 7), BinaryIntPoly((1, -7))])
    assert texts(a // 3) == texts(a / 3) == ["2", "- 2 q_1"]
    assert texts(a // -2) == ["- q_0 - 3", "3 q_1"]
    assert texts(a / 0.5) == ["4 q_0 + 14", "- 14 q_1"]
    assert texts(a // [2, 3]) == texts(a / [2, 3]) == ["q_0 + 3", "- 2 q_1"]
    assert texts(a + 2.9) == ["2 q_0 + 9", "- 7 q_1 + 2"]
    for bad in [lambda: a // 0, lambda: a / 0.0, lambda: a // [1, 0]]:
        with pytest.raises(ZeroDivisionError):
            bad()
    with pytest.raises(ValueError, match="Cannot cast an element of list to int: 2.5"):
        a / [2.5, 1]
    # Integer divisors beyond 32 bits do not convert either, in a list or a numpy array.
    for divisor in ([2**31, 1], np.array([2**40, 1])):
        for divide in (operator.floordiv, operator.truediv, operator.ifloordiv):
            with pytest.raises(ValueError, match=f"^Cannot cast an element of list to int: {divisor[0]}$"):
                divide(a, divisor)
    assert texts(a) == ["2 q_0 + 7", "- 7 q_1"]
    with pytest.raises(ValueError):
        a + math.nan
    with pytest.raises(TypeError):
        a // 2.0


@pytest.mark.parametrize("divisor", [0.5, 2, 3.0])
def test_integer_division_keeps_each_elements_symbol(divisor):
    x = BinaryIntPoly((0, 6))
    x.symbol = "x"
    a = BinaryIntPolyArray([x, BinaryIntPoly((1, -8))])
    view = a[:]
    for result in (a / divisor, view / divisor):
        assert [e.symbol for e in result] == ["x", "q"]
    b = BinaryIntPolyArray(a)
    b /= divisor
    assert [e.symbol for e in b] == ["x", "q"]


def test_integer_division_refused_midway_changes_nothing():
    a = BinaryIntPolyArray([BinaryIntPoly(4), BinaryIntPoly(-2**31)])
    for op in ["__ifloordiv__", "__itruediv__"]:
        with pytest.raises(OverflowError):
            getattr(a, op)(-1)
        assert texts(a) == ["4", "-2147483648"]
    with pytest.raises(OverflowError):
        a[0:2] //= -1
    assert texts(a) == ["4", "-2147483648"]


def test_spin_arrays_have_arithmetic_but_no_logic():
    s = IsingPolyArray([IsingPoly((0, 1.0)), IsingPoly((0, 1.0)) + IsingPoly((1, 1.0))])
    assert texts(s * s) == ["1", "2 s_0 s_1 + 2"]
    assert texts(s ** 2) == texts(s * s)
    for name in ["__and__", "__or__", "__xor__", "__invert__", "__rand__", "__iand__"]:
        assert not hasattr(s, name)
    with pytest.raises(TypeError):
        s & True
    with pytest.raises(RuntimeError, match="not implemented"):
        s // 2


# ---- the travelling-salesman objective ---------------------------------------------------


def test_objective_from_array_operators_matches_brute_force():
    n = 3
    q = variables(n, n)
    d = BinaryPolyArray([[0.0, 2.0, 3.0], [2.0, 0.0, 5.0], [3.0, 5.0, 0.0]])
    objective = BinaryPoly()
    for k in range(n):
        # element [i][j]: city i at step k, then city j, at distance d[i][j]
        objective += (q[k][:, corvane.newaxis] * d * q[(k + 1) % n]).sum()
    best = math.inf
    for order in itertools.permutations(range(n)):
        x = [0] * (n * n)
        for k, city in enumerate(order):
            x[k * n + city] = 1
        best = min(best, objective.decode(x))
    assert best == 2.0 + 3.0 + 5.0


def test_polynomial_on_the_left_of_an_array_applies_element_wise():
    import corvane
    a = corvane.gen_symbols(corvane.BinaryPoly, 3)
    p = corvane.BinaryPoly((5, 1.0))
    assert type(p + a).__name__ == "BinaryPolyArray"
    assert [str(e) for e in (p + a).tolist()] == ["q_0 + q_5", "q_1 + q_5", "q_2 + q_5"]
    assert [str(e) for e in (p * a).tolist()] == ["q_0 q_5", "q_1 q_5", "q_2 q_5"]
    assert (p == a).tolist() == [False, False, False]
