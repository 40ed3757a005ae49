"""The functions of corvane.constraint and the IntegerEncodingMethod
enumeration, for every polynomial flavour."""

import itertools

import pytest

import corvane
from conftest import BINARY_CLASSES, INTEGER_CLASSES, POLY_CLASSES, assignments, var
from corvane import (BinaryConstraint, BinaryIntConstraint, BinaryIntPoly, BinaryPoly, IntegerEncodingMethod,
                     IsingConstraint, IsingIntConstraint, IsingIntPoly, IsingPoly)
from corvane.constraint import clamp, equal_to, greater_equal, less_equal, one_hot, penalty

CONSTRAINT_OF = {BinaryPoly: BinaryConstraint, BinaryIntPoly: BinaryIntConstraint, IsingPoly: IsingConstraint,
                 IsingIntPoly: IsingIntConstraint}
METHODS = [IntegerEncodingMethod.Unary, IntegerEncodingMethod.Binary, IntegerEncodingMethod.InverseBinary,
           IntegerEncodingMethod.Linear, IntegerEncodingMethod.InverseLinear, IntegerEncodingMethod.Default,
           IntegerEncodingMethod(7)]
OUT_OF_RANGE = "second argument must be in expected range"


def total(cls, n):
    return sum((var(cls, i) for i in range(n)), cls())


# ---- the enumeration -------------------------------------------------------------------


def test_encoding_method_members_and_exports():
    names = ["Unary", "Binary", "InverseBinary", "Linear", "InverseLinear", "Default"]
    for value, name in enumerate(names):
        member = getattr(IntegerEncodingMethod, name)
        assert member.value == value and int(member) == value and member.name == name
        assert getattr(corvane, name) is member
    assert IntegerEncodingMethod(3) == IntegerEncodingMethod.Linear
    assert IntegerEncodingMethod(7).name == "???"
    # Strict: never equal to a plain int, and an int is no method.
    assert not IntegerEncodingMethod.Unary == 0
    with pytest.raises(TypeError):
        less_equal(total(BinaryPoly, 3), 2, method=0)


# ---- overload choice and results -----------------------------------------------------------


@pytest.mark.parametrize("cls", POLY_CLASSES, ids=lambda c: c.__name__)
def test_every_function_returns_the_flavours_constraint(cls):
    p = total(cls, 3)
    lo = 0 if cls in BINARY_CLASSES else -3
    made = [penalty(p), penalty(p, "lab"), penalty(p, le=2), equal_to(p, 1), one_hot(p), less_equal(p, 1),
            greater_equal(p, lo + 1), clamp(p, lo + 1, 2)]
    assert all(type(c) is CONSTRAINT_OF[cls] for c in made)
    assert made[1].label == "lab" and made[0].label == ""


def test_penalty_forms_and_conditions():
    p = total(BinaryPoly, 2)
    assert str(penalty(p)) == str(penalty(p, eq=None, le=None, ge=None, lt=None, gt=None)) == "q_0 + q_1 == 0"
    assert str(penalty(p, "c1")) == "c1: q_0 + q_1 == 0"
    assert str(penalty(p, 0.5)) == "q_0 + q_1 == 0.5"
    assert str(penalty(p, gt=1, label="g")) == "g: q_0 + q_1 > 1"
    texts = {"eq": " == ", "le": " <= ", "ge": " >= ", "lt": " < ", "gt": " > "}
    for key, text in texts.items():
        assert str(penalty(p, **{key: 1})) == "q_0 + q_1" + text + "1"
    # The condition decides the test, never the penalty.
    le = penalty(p, le=1)
    assert le.is_satisfied([1, 0]) and not le.is_satisfied([1, 1])
    assert le.penalty == p
    # An integer flavour takes only integer bounds.
    with pytest.raises(TypeError):
        penalty(total(BinaryIntPoly, 2), 2.5)


@pytest.mark.parametrize("keywords", [{"le": 2, "eq": 1}, {"lt": 0.5, "gt": 1}, {"ge": 0, "le": 0}])
def test_penalty_refuses_more_than_one_condition(keywords):
    with pytest.raises(ValueError, match="^only one of eq, le, ge, lt and gt may be given$"):
        penalty(total(BinaryPoly, 2), **keywords)


def test_equal_to_checks_the_expected_range():
    zero = BinaryPoly()
    assert str(equal_to(zero, 0)) == "0 == 0"
    for call, value in ((lambda: equal_to(zero, 1), 1), (lambda: one_hot(zero), 1),
                        (lambda: equal_to(IsingIntPoly(), -1), -1)):
        with pytest.raises(ValueError, match=rf"^{OUT_OF_RANGE} \(value {value}, range 0 to 0\)$"):
            call()
    # Binary range [-1, 3]; the spin reading of a similar polynomial is wider.
    f = var(BinaryPoly, 0, 1, coefficient=2) - var(BinaryPoly, 0) - var(BinaryPoly, 1) + 1
    equal_to(f, 3)
    equal_to(f, -1)
    with pytest.raises(ValueError, match=OUT_OF_RANGE):
        equal_to(f, 3.5)
    s = var(IsingPoly, 0) - var(IsingPoly, 1, coefficient=2) + 1
    equal_to(s, -2)
    equal_to(s, 4)
    with pytest.raises(ValueError):
        equal_to(s, 4.5)
    with pytest.raises(ValueError):
        one_hot(var(IsingPoly, 0) + var(IsingPoly, 1) + 5)
    # Integer flavours: the range is summed without 32-bit overflow.
    big = var(BinaryIntPoly, 0, coefficient=2_000_000_000) + var(BinaryIntPoly, 1, coefficient=2_000_000_000)
    equal_to(big, 2_000_000_000)
    with pytest.raises(TypeError):
        equal_to(total(BinaryIntPoly, 2), 2.5)
    assert str(equal_to(total(BinaryPoly, 2), 1)) == "q_0 + q_1 == 1"  # an int converts for real flavours


def test_equality_penalty_is_linear_at_the_lower_bound_and_squared_elsewhere():
    assert one_hot(var(BinaryPoly, 0) + 1).penalty == var(BinaryPoly, 0)
    squared = one_hot(total(BinaryPoly, 3)).penalty
    assert squared == (total(BinaryPoly, 3) - 1) ** 2
    assert one_hot(total(BinaryPoly, 3), "h").label == "h"
    assert str(one_hot(total(BinaryPoly, 3), "h")) == str(equal_to(total(BinaryPoly, 3), 1.0, "h"))


def test_range_functions_take_bounds_in_their_order():
    p = total(BinaryPoly, 4)
    assert str(clamp(p, 1, 3)) == str(clamp(p, le=3, ge=1)) == "1 <= q_0 + q_1 + q_2 + q_3 <= 3"
    assert str(less_equal(p, 2, "a")) == "a: q_0 + q_1 + q_2 + q_3 <= 2"
    assert str(greater_equal(p, 2)) == "q_0 + q_1 + q_2 + q_3 >= 2"


@pytest.mark.parametrize("call, message", [
    # The specified text first, then what makes the request impossible.
    (lambda: less_equal(var(BinaryPoly, 0, coefficient=0.5), 1),
     "The given polynomial must be a subset of integers. (coefficient 0.5 of q_0 is not an integer)"),
    (lambda: greater_equal(var(BinaryPoly, 0, coefficient=0.5) + var(BinaryPoly, 1), 1),
     "The given polynomial must be a subset of integers. (coefficient 0.5 of q_0 is not an integer)"),
    (lambda: clamp(var(IsingPoly, 1) + var(IsingPoly, 0, 2, coefficient=-2.5) + 0.5, 0, 1),
     "The given polynomial must be a subset of integers. (coefficient -2.5 of s_0 s_2 is not an integer)"),
    (lambda: less_equal(total(BinaryPoly, 2), -1),
     "second argument must NOT be less than expected minimum value (bound -1, minimum 0)"),
    (lambda: greater_equal(total(BinaryPoly, 2), 3),
     "second argument must NOT be greater than expected maximum value (bound 3, maximum 2)"),
    (lambda: greater_equal(total(IsingIntPoly, 2), 3),
     "second argument must NOT be greater than expected maximum value (bound 3, maximum 2)"),
    (lambda: clamp(total(BinaryIntPoly, 2), 2, 1), "third argument must NOT be less than second one (lower 2, upper 1)"),
    (lambda: clamp(total(IsingPoly, 2) + 1, -5, -2),
     "third argument must NOT be less than expected minimum value (bound -2, minimum -1)"),
    (lambda: clamp(total(BinaryIntPoly, 2), 3, 5),
     "second argument must NOT be greater than expected maximum value (bound 3, maximum 2)"),
])
def test_range_builder_errors_reach_python_as_value_errors(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize("call", [
    lambda: less_equal(None, 1),
    lambda: equal_to(None, 1.0),
    lambda: penalty(None),
    lambda: one_hot(None),
    lambda: less_equal(total(BinaryPoly, 2), 1, "", None),
    lambda: less_equal(total(BinaryPoly, 2), 1.0),
    lambda: less_equal(total(BinaryPoly, 2), 2**31),
    lambda: clamp(total(BinaryPoly, 2), 0, total(BinaryIntPoly, 1) + 1),
    lambda: less_equal(total(BinaryPoly, 2), 1, label=3),
    lambda: less_equal(total(BinaryPoly, 2), 1, size=3),
    lambda: one_hot(total(BinaryPoly, 2), "a", "b"),
    lambda: less_equal([1, 2], 1),
])
def test_arguments_that_fit_no_overload_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_a_bytes_label_is_taken_as_text():
    assert penalty(total(BinaryPoly, 1), b"raw").label == "raw"


# ---- what the constraints mean, by enumeration ------------------------------------------------------


def value_of(p, values):
    return int(p.decode(values))


@pytest.mark.parametrize("cls, method", list(itertools.product(POLY_CLASSES, METHODS)),
                         ids=lambda x: getattr(x, "__name__", None) or x.name)
def test_range_constraints_hold_exactly_where_the_comparison_does(cls, method):
    # Every encoding builds a constraint whose test is the stated comparison.
    p = total(cls, 3) + var(cls, 0, 1)
    values = {value_of(p, a) for a in assignments(cls, 3)}
    lo, hi = min(values), max(values)
    checks = [
        (less_equal(p, lo + 1, method=method), lambda v: v <= lo + 1),
        (greater_equal(p, lo + 1, method=method), lambda v: v >= lo + 1),
        (clamp(p, lo + 1, hi - 1, method=method), lambda v: lo + 1 <= v <= hi - 1),
    ]
    for constraint, holds in checks:
        for a in assignments(cls, 3):
            assert constraint.is_satisfied(a) == holds(value_of(p, a)), (str(constraint), a)


@pytest.mark.parametrize("cls", POLY_CLASSES, ids=lambda c: c.__name__)
def test_penalties_without_slack_vanish_exactly_on_satisfying_assignments(cls):
    # The oracle: the penalty, enumerated over every assignment, is never
    # negative and is zero exactly where the constraint is satisfied.
    p = total(cls, 3)
    lo = 0 if cls in BINARY_CLASSES else -3
    # Ranges of width one after narrowing to the polynomial's bounds need no
    # slack variables.
    made = [one_hot(p), equal_to(p, lo), equal_to(p, lo + 2), clamp(p, lo + 2, lo + 3), less_equal(p, lo + 1),
            penalty(p * p - p)]
    for constraint in made:
        pen = constraint.penalty
        assert pen.degree() <= 2
        for a in assignments(cls, 3):
            v = pen.decode(a)
            assert v >= -1e-9
            assert (abs(v) <= 1e-9) == constraint.is_satisfied(a), (str(constraint), a, v)


def test_the_encoding_enumeration_is_also_reached_through_constraint():
    assert corvane.constraint.IntegerEncodingMethod is IntegerEncodingMethod
    assert corvane.constraint.IntegerEncodingMethod.Linear == IntegerEncodingMethod.Linear
