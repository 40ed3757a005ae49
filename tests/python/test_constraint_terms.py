"""Constraint terms, term references and constraint lists: construction,
multiplier arithmetic and the identity of in-place results, item access,
element views, text."""

import math
import re

import pytest

import corvane
from conftest import var
from corvane import (BinaryConstraint, BinaryConstraints, BinaryConstraintTerm, BinaryIntConstraint,
                     BinaryIntConstraints, BinaryIntConstraintTerm, BinaryIntPoly, BinaryPoly, IsingConstraints,
                     IsingConstraintTerm, IsingIntConstraints, IsingIntConstraintTerm, IsingIntPoly, IsingPoly)
from corvane.constraint import penalty

FAMILIES = ["Binary", "BinaryInt", "Ising", "IsingInt"]
POLY = {"Binary": BinaryPoly, "BinaryInt": BinaryIntPoly, "Ising": IsingPoly, "IsingInt": IsingIntPoly}
REAL = {"Binary": "Binary", "BinaryInt": "Binary", "Ising": "Ising", "IsingInt": "Ising"}
SUM_START = re.escape("unsupported operand type(s) for +: 'int'")
INT_MIN = -2**31


def cls_of(family, stem=""):
    return getattr(corvane, family + "Constraint" + stem)


def constraint(family, label):
    return penalty(var(POLY[family], 0), label)


def term(family, label, m):
    return cls_of(family, "Term")(constraint(family, label), m)


def lst(family, *multipliers):
    out = cls_of(family, "s")()
    for i, m in enumerate(multipliers):
        out.append(term(family, "abcdefgh"[i], m))
    return out


def content(x):
    """(label, multiplier) of a term, or of every term of a list."""
    if isinstance(x, (BinaryConstraints, BinaryIntConstraints, IsingConstraints, IsingIntConstraints)):
        return [content(t) for t in x]
    return (x.label, x[1])


@pytest.fixture(params=FAMILIES)
def family(request):
    return request.param


# ---- terms ---------------------------------------------------------------------------------------------


def test_term_construction(family):
    empty = cls_of(family, "Term")()
    assert empty[1] == 0 and empty.label == "" and str(empty) == "(0 == 0, 0)"
    t = term(family, "a", 3)
    assert t[1] == 3 and type(t[1]) is (int if "Int" in family else float)
    assert str(t) == repr(t) == f"(a: {'q' if 'Binary' in family else 's'}_0 == 0, 3)"
    for bad in [(constraint(family, "a"),), (constraint(family, "a"), 1, 2), (None, 1)]:
        with pytest.raises(TypeError):
            cls_of(family, "Term")(*bad)


def test_term_constructors_of_the_real_families():
    promoted = BinaryConstraintTerm(term("BinaryInt", "i", -4))
    assert type(promoted) is BinaryConstraintTerm and content(promoted) == ("i", -4.0)
    with pytest.raises(TypeError):
        BinaryIntConstraintTerm(constraint("BinaryInt", "i"), 2.5)
    with pytest.raises(TypeError):
        BinaryIntConstraintTerm(term("Binary", "r", 1))
    with pytest.raises(TypeError):
        IsingConstraintTerm(term("BinaryInt", "i", 1))


@pytest.mark.parametrize("operation, real, integer", [
    (lambda t: t * 3, 6.0, ("own", 6)),
    (lambda t: 3 * t, 6.0, ("own", 6)),
    (lambda t: t * 3.0, 6.0, ("real", 6.0)),
    (lambda t: t * 1.5, 3.0, ("real", 3.0)),
    (lambda t: t / 4, 0.5, ("real", 0.5)),
    (lambda t: t * 2**31, 2.0**32, ("real", 2.0**32)),
    (lambda t: 0 + t, 2.0, ("own", 2)),
])
def test_term_scaling(family, operation, real, integer):
    t = term(family, "a", 2)
    kind, expected = integer if "Int" in family else ("own", real)
    result = operation(t)
    assert type(result) is cls_of(family if kind == "own" else REAL[family], "Term")
    assert result[1] == expected and type(result[1]) is type(expected)
    assert t[1] == 2 and result is not t


def test_in_place_scaling_of_real_terms():
    t = term("Binary", "a", 2)
    u = t
    t *= 3
    assert t is u and u[1] == 6.0
    t *= 0.5  # changes the term, answers a new equal one
    assert t is not u and t[1] == u[1] == 3.0
    u = t
    t /= 4
    assert t is not u and t[1] == u[1] == 0.75
    with pytest.raises(RuntimeError, match="^not implemented$"):
        t // 2
    with pytest.raises(RuntimeError, match="^not implemented$"):
        t //= 2
    with pytest.raises(TypeError):
        t // 2.0
    assert t[1] == 0.75


def test_in_place_scaling_of_integer_terms():
    t = term("IsingInt", "a", -7)
    u = t
    t *= 2
    assert t is u and u[1] == -14
    t //= 4  # truncated toward zero, self changed, a new equal term answered
    assert t is not u and t[1] == u[1] == -3
    u = t
    t *= 2.5  # a new real term; the integer one stays
    assert type(t) is IsingConstraintTerm and t[1] == -7.5 and u[1] == -3
    t = u
    t /= 2
    assert type(t) is IsingConstraintTerm and t[1] == -1.5 and u[1] == -3
    assert (term("IsingInt", "a", 7) // -2)[1] == -3


@pytest.mark.parametrize("multiplier, divisor, error", [(5, 0, ZeroDivisionError), (INT_MIN, -1, OverflowError)])
def test_integer_floor_division_refuses_undefined_quotients(multiplier, divisor, error):
    t = term("BinaryInt", "a", multiplier)
    for operation in (lambda: t // divisor, lambda: t.__ifloordiv__(divisor)):
        with pytest.raises(error):
            operation()
    assert t[1] == multiplier


def test_term_division_by_zero_follows_ieee():
    assert (term("Binary", "a", 2) / 0.0)[1] == math.inf
    nan_term = cls_of("Ising", "Term")() / 0.0
    assert math.isnan(nan_term[1]) and str(nan_term).endswith(", nan)")
    assert str(term("Binary", "a", -1) / 0.0).endswith(", -inf)")


@pytest.mark.parametrize("m, text", [(1.0, "1"), (0.1, "0.1"), (1e6, "1e+06"), (123456.0, "123456"),
                                     (2.0 / 3, "0.666667"), (1e-07, "1e-07")])
def test_real_multipliers_print_in_the_streams_default_form(m, text):
    assert str(term("Binary", "", m)) == f"(q_0 == 0, {text})"


def test_term_items(family):
    t = term(family, "a", 2)
    c = t[0]
    assert type(c) is cls_of(family) and c.label == "a" and c is not t[0]
    t[1] = 5
    assert t[1] == 5 and type(t[1]) is (int if "Int" in family else float)
    with pytest.raises(ValueError, match="^index must be less than 2$"):
        t[2]
    with pytest.raises(TypeError):
        t[-1]
    with pytest.raises(RuntimeError, match="^index must be 1$"):
        t[0] = 1
    with pytest.raises(TypeError):
        t[0] = "x"
    with pytest.raises(ValueError, match="index must be less than 2"):
        first, second = t
    assert t[1] == 5


def test_integer_terms_take_only_integer_multipliers():
    t = term("BinaryInt", "a", 2)
    with pytest.raises(TypeError):
        t[1] = 2.5
    with pytest.raises(TypeError):
        t[1] = 2**31
    assert t[1] == 2


@pytest.mark.parametrize("operation, error", [
    (lambda t: 1 + t, ValueError),
    (lambda t: t + 0, TypeError),
    (lambda t: 1.5 + t, TypeError),
    (lambda t: t + None, TypeError),
    (lambda t: t * None, TypeError),
    (lambda t: t + term("Ising", "x", 1), TypeError),
])
def test_term_operands_that_are_refused(operation, error):
    with pytest.raises(error, match=SUM_START if error is ValueError else None):
        operation(term("Binary", "a", 1))


def test_term_addition_order(family):
    t, s = term(family, "t", 2), term(family, "s", 3)
    c = constraint(family, "c")
    assert content(t + s) == [("t", 2), ("s", 3)]
    assert content(t + c) == [("t", 2), ("c", 1)]
    assert content(t + lst(family, 4, 5)) == [("a", 4), ("b", 5), ("t", 2)]
    assert content(sum([t, s])) == [("t", 2), ("s", 3)]
    pair = t + t
    pair[0][1] = 9
    assert t[1] == 2 and pair[1][1] == 2


def test_mixed_term_addition_is_real():
    i, r = term("IsingInt", "i", 2), term("Ising", "r", 0.5)
    for result, expected in [(i + r, [("i", 2.0), ("r", 0.5)]), (r + i, [("r", 0.5), ("i", 2.0)]),
                             (i + lst("Ising", 1), [("a", 1.0), ("i", 2.0)]),
                             (r + lst("IsingInt", 7), [("a", 7.0), ("r", 0.5)]),
                             (i + constraint("Ising", "c"), [("i", 2.0), ("c", 1.0)])]:
        assert type(result) is IsingConstraints and content(result) == expected


# ---- term references ------------------------------------------------------------------------------------------


def test_term_references_come_only_from_models(family):
    ref_cls = cls_of(family, "TermRef")
    with pytest.raises(TypeError, match="No constructor defined"):
        ref_cls()
    for name in ("__imul__", "__itruediv__", "__ifloordiv__", "__getitem__", "__setitem__", "__repr__"):
        assert "no docstring" in getattr(ref_cls, name).__doc__


# ---- lists ------------------------------------------------------------------------------------------------------


def test_list_construction_and_sequence_interface(family):
    lst_cls = cls_of(family, "s")
    empty = lst_cls()
    assert len(empty) == 0 and not empty and str(empty) == "[]"
    l3 = lst(family, 1, 2, 3)
    assert len(l3) == 3 and l3
    copy = lst_cls(l3)
    copy[0][1] = 9
    assert l3[0][1] == 1
    assert content(lst_cls([term(family, "x", 4), term(family, "y", 5)])) == [("x", 4), ("y", 5)]
    assert content(l3[::2]) == [("a", 1), ("c", 3)] and type(l3[1:]) is lst_cls
    assert content(l3[-1]) == ("c", 3)
    l3.insert(1, term(family, "z", 7))
    l3.extend(lst(family, 8))
    l3.extend([term(family, "w", 6)])
    assert [x for x, _ in content(l3)] == ["a", "z", "b", "c", "a", "w"]
    assert content(l3.pop()) == ("w", 6) and content(l3.pop(0)) == ("a", 1)
    del l3[0]
    del l3[::2]
    assert content(l3) == [("c", 3)]
    l3[0] = term(family, "n", 2)
    l3[0:1] = lst(family, 5)
    assert content(l3) == [("a", 5)]
    l3.clear()
    assert not l3
    # Python's words for its lists, with the index and the length.
    two = lst(family, 1, 2)
    for call, error, text in [
            (lambda: l3.pop(), IndexError, "pop from empty list"),
            (lambda: two[2], IndexError, "list index 2 out of range (length 2)"),
            (lambda: two[-3], IndexError, "list index -3 out of range (length 2)"),
            (lambda: l3[0], IndexError, "list index 0 out of range (length 0)"),
            (lambda: two.__setitem__(5, term(family, "x", 1)), IndexError,
             "list assignment index 5 out of range (length 2)"),
            (lambda: two.__delitem__(-3), IndexError, "list assignment index -3 out of range (length 2)"),
            (lambda: two.pop(2), IndexError, "pop index 2 out of range (length 2)"),
            (lambda: two.insert(3, term(family, "x", 1)), IndexError, "insert index 3 out of range (length 2)"),
            (lambda: two.__setitem__(slice(0, 2), lst(family, 1)), ValueError,
             "Left and right hand size of slice assignment have different sizes!")]:
        with pytest.raises(error) as info:
            call()
        assert str(info.value) == text
    assert content(two) == [("a", 1), ("b", 2)]


CAST = "Unable to cast Python instance to C++ type (compile in debug mode for details): "


def test_list_items_must_be_terms_of_the_family(family):
    lst_cls = cls_of(family, "s")
    other = "Ising" if "Binary" in family else "Binary"
    a = "an" if family.startswith("I") else "a"
    holds = f"; {a} {family}Constraints holds constraint terms (weight * constraint), of the class {family}ConstraintTerm"
    # The refusal names the item, by its place in what was given, and what it is.
    for items, error, text in [
            ([constraint(family, "c")], RuntimeError, f"{CAST}item 0 is {a} {family}Constraint{holds}"),
            ([term(family, "t", 1), constraint(family, "c")], RuntimeError,
             f"{CAST}item 1 is {a} {family}Constraint{holds}"),
            ([term(other, "t", 1)], RuntimeError,
             f"{CAST}item 0 is {'an' if other == 'Ising' else 'a'} {other}ConstraintTerm{holds}"),
            ((term(family, "t", 1), var(POLY[family], 0)), RuntimeError,
             f"{CAST}item 1 is {a} {family}Poly{holds}"),
            ([term(family, "t", 1), term(family, "t", 2), 2.5], RuntimeError,
             f"{CAST}item 2 is 2.5 (float){holds}"),
            (["ab"], RuntimeError, f"{CAST}item 0 is 'ab' (str){holds}"),
            ([None], TypeError, "a constraint list holds constraint terms, not None: item 0 is None")]:
        with pytest.raises(error) as made:
            lst_cls(items)
        assert str(made.value) == text
        extended = lst(family, 1)
        with pytest.raises(error) as added:
            extended.extend(items)
        assert str(added.value) == text
        assert content(extended) == [("a", 1)]  # nothing was added
    # The way out the text gives works.
    assert content(lst_cls([2 * constraint(family, "c")])) == [("c", 2)]
    with pytest.raises(TypeError):
        lst(family, 1).append(None)
    with pytest.raises(TypeError):
        lst(family, 1).append(constraint(family, "c"))


def test_elements_are_views_that_never_outlive_their_list(family):
    l2 = lst(family, 1, 2)
    first = l2[0]
    first[1] = 5
    first *= 3
    assert l2[0][1] == 15 and str(l2).startswith("[(a: ")
    for t in l2:
        t[1] = 4
    assert content(l2) == [("a", 4), ("b", 4)]
    last = l2[1]
    l2.append(term(family, "c", 1))  # the storage moves; views follow the position
    assert content(last) == ("b", 4)
    del l2[1:]
    with pytest.raises(IndexError):
        last[1]
    kept = lst(family, 6)[0]  # the list lives as long as the view
    assert content(kept) == ("a", 6)


def test_list_in_place_addition_keeps_the_object(family):
    l2 = lst(family, 1, 2)
    same = l2
    l2 += l2
    l2 += constraint(family, "c")
    l2 += term(family, "t", 3)
    assert l2 is same
    assert content(l2) == [("a", 1), ("b", 2), ("a", 1), ("b", 2), ("c", 1), ("t", 3)]


def test_list_addition_order_and_sum(family):
    l2 = lst(family, 1, 2)
    assert content(l2 + lst(family, 3)) == [("a", 1), ("b", 2), ("a", 3)]
    assert content(l2 + constraint(family, "c")) == content(constraint(family, "c") + l2)
    assert content(l2 + term(family, "t", 5))[-1] == ("t", 5)
    assert content(sum([l2, lst(family, 3)])) == [("a", 1), ("b", 2), ("a", 3)]
    assert content(0 + l2) == content(l2) and (0 + l2) is not l2
    assert len(l2) == 2
    with pytest.raises(ValueError, match=SUM_START):
        1 + l2
    for operation in (lambda: l2 + 0, lambda: l2 + [term(family, "t", 1)], lambda: l2 + None):
        with pytest.raises(TypeError):
            operation()


def test_joined_lists_and_models_change_independently(family):
    """Lists made by +, sum() and models share constraints: a change to one
    never shows in another."""
    items = [term(family, "abcdefgh"[i % 8], i + 1) for i in range(300)]
    gathered = cls_of(family, "s")()
    for t in items:
        gathered += t
    summed = sum(items)
    assert content(summed) == content(gathered)
    joined = gathered + constraint(family, "z")
    summed[0][1] = 7
    joined[1] *= 3
    assert content(gathered)[:2] == [("a", 1), ("b", 2)]
    assert content(summed)[:2] == [("a", 7), ("b", 2)]
    assert content(joined)[:2] == [("a", 1), ("b", 6)] and content(joined)[-1] == ("z", 1)
    models = {"Binary": corvane.BinaryQuadraticModel, "BinaryInt": corvane.BinaryIntQuadraticModel,
              "Ising": corvane.IsingQuadraticModel, "IsingInt": corvane.IsingIntQuadraticModel}
    model = models[family](var(POLY[family], 1), gathered[:2])
    model.input_constraints[0] *= 5
    assert content(gathered)[0] == ("a", 1)
    assert str(gathered[0][0]) == str(model.input_constraints[0][0])


def test_mixed_lists_are_real():
    i, r = lst("BinaryInt", 1, 2), lst("Binary", 0.5)
    assert type(i + r) is BinaryConstraints and content(i + r) == [("a", 1.0), ("b", 2.0), ("a", 0.5)]
    assert content(r + i) == [("a", 0.5), ("a", 1.0), ("b", 2.0)]
    assert content(r + constraint("BinaryInt", "c"))[-1] == ("c", 1.0)
    assert content(i + term("Binary", "t", 0.5))[-1] == ("t", 0.5)
    same = r
    r += constraint("BinaryInt", "c")
    r += term("BinaryInt", "t", 3)
    assert r is same and content(r)[-2:] == [("c", 1.0), ("t", 3.0)]
    before = i
    i += term("Binary", "t", 0.5)  # no in-place form: the name is bound to a new real list
    assert type(i) is BinaryConstraints and len(before) == 2


def test_real_list_scaling_and_identity():
    l2 = lst("Ising", 1, 2)
    same = l2
    l2 *= 2.0
    assert l2 is same and content(same) == [("a", 2.0), ("b", 4.0)]
    l2 *= 2  # changes the list, answers a new equal one
    assert l2 is not same and content(same) == content(l2) == [("a", 4.0), ("b", 8.0)]
    same = l2
    l2 /= 4
    assert l2 is not same and content(same) == [("a", 1.0), ("b", 2.0)]
    assert content(l2 * 3) == content(3 * l2) == content(l2 * 3.0) == [("a", 3.0), ("b", 6.0)]
    assert content(l2 / 2) == [("a", 0.5), ("b", 1.0)]
    assert content(l2 * 0) == [("a", 0.0), ("b", 0.0)]
    assert str(lst("Ising", 1, 0) / 0.0).endswith(", inf), (b: s_0 == 0, nan)]")
    for operation in (lambda: l2 // 2, lambda: l2.__ifloordiv__(2)):
        with pytest.raises(RuntimeError, match="^not implemented$"):
            operation()
    with pytest.raises(TypeError):
        l2 // 2.0


def test_integer_list_scaling_and_identity():
    l3 = lst("IsingInt", 5, -5, 1)
    same = l3
    l3 *= 2
    assert l3 is same and content(l3) == [("a", 10), ("b", -10), ("c", 2)]
    l3 //= 4  # truncated toward zero, self changed, a new equal list answered
    assert l3 is not same and content(same) == content(l3) == [("a", 2), ("b", -2), ("c", 0)]
    assert content(l3 // -2) == [("a", -1), ("b", 1), ("c", 0)]
    same = l3
    l3 *= 2.5
    assert type(l3) is IsingConstraints and content(l3) == [("a", 5.0), ("b", -5.0), ("c", 0.0)]
    assert type(same) is IsingIntConstraints and content(same) == [("a", 2), ("b", -2), ("c", 0)]
    l3 = same
    l3 /= 2
    assert type(l3) is IsingConstraints and content(l3)[0] == ("a", 1.0) and content(same)[0] == ("a", 2)
    assert type(same * 2) is IsingIntConstraints and type(same * 2.0) is IsingConstraints
    assert type(same * 2**40) is IsingConstraints
    assert str(lst("IsingInt", -3)) == "[(a: s_0 == 0, -3)]"


@pytest.mark.parametrize("multipliers, divisor, error", [((4, 5), 0, ZeroDivisionError),
                                                         ((4, INT_MIN), -1, OverflowError)])
def test_integer_list_floor_division_refuses_before_changing_anything(multipliers, divisor, error):
    l2 = lst("BinaryInt", *multipliers)
    for operation in (lambda: l2 // divisor, lambda: l2.__ifloordiv__(divisor)):
        with pytest.raises(error):
            operation()
    assert [m for _, m in content(l2)] == list(multipliers)


def test_list_class_attributes(family):
    lst_cls = cls_of(family, "s")
    assert lst_cls.__array_priority__ == 10
    assert lst_cls.__doc__ == "no docstring"
    assert lst_cls.append.__doc__.endswith("Add an item to the end of the list\n")
