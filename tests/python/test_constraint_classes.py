"""The constraint classes: construction, penalty, label, satisfaction, text,
weighting into terms, addition into lists and conversion to real
coefficients."""

import math
import re

import pytest

import corvane
from conftest import var
from corvane import (BinaryConstraint, BinaryConstraints, BinaryConstraintTerm, BinaryIntConstraint,
                     BinaryIntConstraints, BinaryIntConstraintTerm, BinaryIntPoly, BinaryPoly, IsingConstraint,
                     IsingConstraints, IsingConstraintTerm, IsingIntConstraint, IsingIntConstraintTerm, IsingIntPoly,
                     IsingPoly)
from corvane.constraint import equal_to, one_hot, penalty

REFUSED = "Publishing ancillary variables is prohibited."
SUM_START = re.escape("unsupported operand type(s) for +: 'int'")
FAMILIES = ["Binary", "BinaryInt", "Ising", "IsingInt"]
POLY = {"Binary": BinaryPoly, "BinaryInt": BinaryIntPoly, "Ising": IsingPoly, "IsingInt": IsingIntPoly}
REAL_TERM = {"Binary": BinaryConstraintTerm, "BinaryInt": BinaryConstraintTerm, "Ising": IsingConstraintTerm,
             "IsingInt": IsingConstraintTerm}


def cls_of(family, stem=""):
    return getattr(corvane, family + "Constraint" + stem)


def made(family, label=""):
    """q_0 + q_1 == 1 (or its spin twin s_0 + s_1 == 0) of the family."""
    p = POLY[family]
    return equal_to(var(p, 0) + var(p, 1), 1 if "Binary" in family else 0, label)


@pytest.fixture(params=FAMILIES)
def family(request):
    return request.param


# ---- construction, penalty, label ---------------------------------------------------------------


def test_a_default_constraint(family):
    c = cls_of(family)()
    assert c.label == "" and str(c) == "0 == 0"
    assert c.is_satisfied([]) and c.is_satisfied({})
    for _ in range(2):
        with pytest.raises(RuntimeError):
            c.penalty


def test_penalty_is_computed_once_and_copied_out(family):
    c = made(family)
    first, second = c.penalty, c.penalty
    assert first is not second and first == second
    first += 5
    assert c.penalty == second
    # A copy taken after the first read keeps the penalty.
    assert cls_of(family)(c).penalty == second


def test_a_penalty_needing_auxiliary_variables_is_refused(family):
    p = POLY[family]
    cubic = penalty(var(p, 0, 1, 2))
    for _ in range(2):
        with pytest.raises(RuntimeError, match=f"^{REFUSED}$"):
            cubic.penalty
    assert cubic.is_satisfied([1, 0, 1]) and not cubic.is_satisfied([1, 1, 1])
    if "Binary" in family:  # a range of width two draws slack variables
        with pytest.raises(RuntimeError, match=REFUSED):
            corvane.constraint.less_equal(var(p, 0) + var(p, 1) + var(p, 2), 2).penalty


def test_label_and_penalty_are_read_only():
    c = made("Binary", "c1")
    with pytest.raises(AttributeError):
        c.label = "x"
    with pytest.raises(AttributeError):
        c.penalty = BinaryPoly()


def test_copy_and_conversion_constructors():
    with pytest.raises(TypeError):
        BinaryConstraint(None)
    with pytest.raises(TypeError):
        BinaryIntConstraint(made("Binary"))
    with pytest.raises(TypeError):
        IsingConstraint(made("BinaryInt"))
    source = equal_to(BinaryIntPoly(((0,), 1), ((1,), 1)), 1, "c1")
    source_text = str(source)
    real = BinaryConstraint(source)
    assert type(real) is BinaryConstraint and real.label == "c1" and str(real) == source_text
    assert real.penalty == source.penalty and type(real.penalty) is BinaryPoly
    assert str(source) == source_text


def test_a_converted_constraint_carries_the_default_symbol():
    p = var(IsingIntPoly, 0) + var(IsingIntPoly, 1)
    p.symbol = "z"
    c = equal_to(p, 0, "c")
    assert str(c) == "c: z_0 + z_1 == 0"
    assert str(IsingConstraint(c)) == "c: s_0 + s_1 == 0"


# ---- satisfaction ---------------------------------------------------------------------------------


def test_is_satisfied_reads_lists_dicts_and_callables():
    c = made("Binary")
    assert c.is_satisfied([1, 0]) and c.is_satisfied((0, 1, 7)) and not c.is_satisfied([1, 1])
    assert c.is_satisfied({0: 1, 1: 0, 9: 5})
    calls = []
    assert c.is_satisfied(lambda i: calls.append(i) or i)
    assert sorted(calls) == [0, 1]
    # Values multiply as they come: a binary value 2 counts 2.
    assert not c.is_satisfied([2, 0])
    assert penalty(BinaryPoly(3)).is_satisfied(lambda i: 1 / 0) is False  # no variable, no call


@pytest.mark.parametrize("argument, error, message", [
    ([1], IndexError, "^list size is too small: variable 1 needs a list of at least 2 elements, this one has 1$"),
    ({1: 1}, IndexError, r"^unordered_map::at: key not found: variable 0 has no value$"),
    ([1.0, 0.0], TypeError, None),
    ({-1: 1, 0: 1, 1: 0}, TypeError, None),
    ("10", TypeError, None),
    (None, TypeError, None),
    (lambda i: "x", RuntimeError, None),
    (lambda i: 2**31, RuntimeError, "^Unable to cast Python instance"),
])
def test_is_satisfied_errors(argument, error, message):
    with pytest.raises(error, match=message):
        made("Binary").is_satisfied(argument)


def test_a_callables_exception_propagates():
    def fail(i):
        raise KeyError(i)

    with pytest.raises(KeyError):
        made("Ising").is_satisfied(fail)


def test_integer_values_are_summed_without_wrapping():
    big = var(BinaryIntPoly, 0, coefficient=2_000_000_000) + var(BinaryIntPoly, 1, coefficient=2_000_000_000)
    c = penalty(big, ge=2_000_000_000)
    assert c.is_satisfied([1, 1])
    assert BinaryConstraint(c).is_satisfied([1, 1])


# ---- text and docstrings ----------------------------------------------------------------------------


def test_text_starts_with_the_label(family):
    plain, labelled = made(family), made(family, "c1")
    assert str(labelled) == repr(labelled) == "c1: " + str(plain)
    assert ":" not in str(plain)


def test_docstrings_read_no_docstring(family):
    for stem in ("", "Term", "TermRef", "s"):
        assert cls_of(family, stem).__doc__ == "no docstring"
    assert cls_of(family).label.__doc__ == "no docstring"
    assert cls_of(family, "Term").label.__doc__ == cls_of(family, "TermRef").label.__doc__ == ""
    assert cls_of(family).is_satisfied.__doc__.count("no docstring") == 1
    assert cls_of(family).__mul__.__doc__.count("no docstring") == 1
    assert "no docstring" not in cls_of(family).__radd__.__doc__


# ---- weighting ------------------------------------------------------------------------------------------


@pytest.mark.parametrize("operation, real_result, integer_result", [
    (lambda c: c * 2, ("own", 2.0), ("own", 2)),
    (lambda c: 2 * c, ("own", 2.0), ("own", 2)),
    (lambda c: c * 2.0, ("own", 2.0), ("real", 2.0)),
    (lambda c: 2.5 * c, ("own", 2.5), ("real", 2.5)),
    (lambda c: c / 4, ("own", 0.25), ("real", 0.25)),
    (lambda c: c * 2**40, ("own", 2.0**40), ("real", 2.0**40)),
    (lambda c: 0 + c, ("own", 1.0), ("own", 1)),
])
def test_weighting_makes_terms(family, operation, real_result, integer_result):
    c = made(family, "w")
    kind, multiplier = integer_result if "Int" in family else real_result
    t = operation(c)
    assert type(t) is (cls_of(family, "Term") if kind == "own" else REAL_TERM[family])
    assert t[1] == multiplier and type(t[1]) is type(multiplier)
    assert str(t[0]) == str(c) and t.label == "w"


def test_division_by_zero():
    assert made("Binary") / 0.0 is not None and (made("Binary") / 0.0)[1] == math.inf
    assert (made("Ising") / -0.0)[1] == -math.inf
    with pytest.raises(ZeroDivisionError):
        made("BinaryInt") // 0


@pytest.mark.parametrize("divisor, multiplier", [(1, 1), (-1, -1), (2, 0), (-2, 0), (2**31 - 1, 0)])
def test_integer_floor_division_truncates_the_quotient_of_one(divisor, multiplier):
    t = made("IsingInt") // divisor
    assert type(t) is IsingIntConstraintTerm and t[1] == multiplier


def test_real_floor_division_is_not_implemented():
    with pytest.raises(RuntimeError, match="^not implemented$"):
        made("Binary") // 2
    with pytest.raises(TypeError):
        made("Binary") // 2.0
    with pytest.raises(TypeError):
        made("BinaryInt") // 2.0


@pytest.mark.parametrize("operation, error", [
    (lambda c: 1 + c, ValueError),
    (lambda c: -1 + c, ValueError),
    (lambda c: sum([c], 5), ValueError),
    (lambda c: c + 1, TypeError),
    (lambda c: c * "x", TypeError),
    (lambda c: c * None, TypeError),
    (lambda c: None + c, TypeError),
    (lambda c: c + None, TypeError),
    (lambda c: c + made("Ising"), TypeError),
])
def test_operands_that_are_refused(operation, error):
    with pytest.raises(error, match=SUM_START if error is ValueError else None):
        operation(made("Binary"))


# ---- addition into lists --------------------------------------------------------------------------------


def labels(lst):
    return [(t.label, t[1]) for t in lst]


def test_addition_orders_lists_first(family):
    a, b, c = made(family, "a"), made(family, "b"), made(family, "c")
    lst_cls = cls_of(family, "s")
    assert type(a + b) is lst_cls and labels(a + b) == [("a", 1), ("b", 1)]
    assert labels(a + 3 * b) == [("a", 1), ("b", 3)]
    assert labels(a + (b + c)) == [("b", 1), ("c", 1), ("a", 1)]
    assert labels(a + lst_cls()) == [("a", 1)]
    assert labels(sum([a, b, c])) == [("a", 1), ("b", 1), ("c", 1)]
    pair = a + a
    pair[0][1] = 7
    assert labels(pair) == [("a", 7), ("a", 1)]


def test_mixed_coefficient_types_give_real_lists():
    real, integer = made("Binary", "r"), made("BinaryInt", "i")
    for result, expected in [(real + integer, [("r", 1.0), ("i", 1.0)]),
                             (integer + real, [("i", 1.0), ("r", 1.0)]),
                             (integer + 3 * real, [("i", 1.0), ("r", 3.0)]),
                             (real + 3 * integer, [("r", 1.0), ("i", 3.0)]),
                             (real + (integer + integer), [("i", 1.0), ("i", 1.0), ("r", 1.0)]),
                             (integer + (real + real), [("r", 1.0), ("r", 1.0), ("i", 1.0)])]:
        assert type(result) is BinaryConstraints
        assert labels(result) == expected and all(type(m) is float for _, m in labels(result))
    assert type(made("IsingInt") + made("IsingInt")) is corvane.IsingIntConstraints
    assert type(made("Ising") + (made("IsingInt") + made("IsingInt"))) is IsingConstraints
    assert type(made("BinaryInt") + made("BinaryInt")) is BinaryIntConstraints
