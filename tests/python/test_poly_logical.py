"""Logical operators of the binary classes."""

import itertools

import numpy as np
import pytest

from conftest import var
from corvane import BinaryIntPoly, BinaryPoly, IsingIntPoly, IsingPoly

BINARY = [BinaryPoly, BinaryIntPoly]


def boolean_functions(cls):
    """0/1-valued polynomials of two variables."""
    x, y = var(cls, 0), var(cls, 1)
    return [cls(), cls(1), x, y, x * y, 1 - x, x + y - x * y, x + y - 2 * x * y]


@pytest.mark.parametrize("cls", BINARY)
def test_operators_are_the_boolean_operations(cls):
    for a, b in itertools.product(boolean_functions(cls), repeat=2):
        results = {"and": a & b, "or": a | b, "xor": a ^ b, "not": ~a}
        inplace = {}
        for op, name in (("&=", "and"), ("|=", "or"), ("^=", "xor")):
            p = cls(a)
            q = p
            exec(f"p {op} b")
            assert p is q, op
            inplace[name] = p
        for v in itertools.product((0, 1), repeat=2):
            av, bv = a.decode(list(v)), b.decode(list(v))
            truth = {"and": av and bv, "or": av or bv, "xor": av != bv, "not": not av}
            for name, r in results.items():
                assert r.decode(list(v)) == truth[name], (name, a, b, v)
            for name, r in inplace.items():
                assert r.decode(list(v)) == truth[name], (name + "=", a, b, v)
        for r in [*results.values(), *inplace.values()]:
            assert type(r) is cls


@pytest.mark.parametrize("cls", BINARY)
def test_self_operands(cls):
    x = var(cls, 0)
    assert x & x == x and x | x == x and (x ^ x).count() == 0
    assert ~~x == x
    assert (~cls(1)).count() == 0 and ~cls() == 1
    p = x + 0
    p |= p
    assert p == x
    p ^= p
    assert p.count() == 0


@pytest.mark.parametrize("cls", BINARY)
@pytest.mark.parametrize(
    "compute, value",
    [
        (lambda p: p & True, "p"),
        (lambda p: True & p, "p"),
        (lambda p: p | False, "p"),
        (lambda p: False | p, "p"),
        (lambda p: p ^ False, "p"),
        (lambda p: p & np.bool_(True), "p"),
        (lambda p: p & False, "0"),
        (lambda p: False & p, "0"),
        (lambda p: p & None, "0"),
        (lambda p: None & p, "0"),
        (lambda p: p | None, "p"),
        (lambda p: p ^ None, "p"),
        (lambda p: p | True, "1"),
        (lambda p: 1 | p, "1"),
        (lambda p: p ^ True, "1 - p"),
        (lambda p: True ^ p, "1 - p"),
        # Numbers are taken by their truth value, never as polynomials.
        (lambda p: p & 2, "p"),
        (lambda p: p & -1.5, "p"),
        (lambda p: p & np.int64(7), "p"),
        (lambda p: p & 0, "0"),
        (lambda p: p & 0.0, "0"),
        (lambda p: p | 0.5, "1"),
        (lambda p: p ^ 3, "1 - p"),
    ],
)
def test_truth_value_operands(cls, compute, value):
    p = var(cls, 0, 1, coefficient=2) + 1
    r = compute(p)
    assert r is not p and type(r) is cls
    assert r == eval(value)


def test_symbols():
    r = var(BinaryPoly, 1)
    for make, symbol in [
        (lambda p: p ^ True, "x"),
        (lambda p: ~p, "x"),
        (lambda p: p & True, "x"),
        (lambda p: p & r, "q"),
        (lambda p: p | r, "q"),
        (lambda p: p ^ r, "q"),
        (lambda p: p | True, "q"),
        (lambda p: p & False, "q"),
    ]:
        p = var(BinaryPoly, 0)
        p.symbol = "x"
        assert make(p).symbol == symbol
    for statement, symbol in [("p &= False", "q"), ("p |= True", "q"), ("p ^= True", "x"), ("p &= r", "x"), ("p |= r", "x")]:
        p = var(BinaryPoly, 0)
        p.symbol = "x"
        q = p
        exec(statement)
        assert p is q and p.symbol == symbol, statement


@pytest.mark.parametrize("cls", BINARY)
def test_in_place_truth_values_return_the_object(cls):
    x = var(cls, 0)
    for statement, value in [
        ("p &= True", "x"),
        ("p &= False", "cls()"),
        ("p |= 0", "x"),
        ("p |= True", "cls(1)"),
        ("p ^= False", "x"),
        ("p ^= True", "1 - x"),
    ]:
        p = cls(x)
        q = p
        exec(statement)
        assert p is q and p == eval(value), statement


def test_integer_results_stay_integer():
    x = var(BinaryIntPoly, 0)
    assert type(x ^ True) is BinaryIntPoly and (x ^ True).asdict() == {(0,): -1, (): 1}
    assert BinaryIntPoly(3) & True == 3
    assert (2 * x) | True == 1


@pytest.mark.parametrize(
    "compute",
    [
        lambda: var(BinaryPoly, 0) & var(BinaryIntPoly, 1),
        lambda: var(BinaryIntPoly, 0) | var(BinaryPoly, 1),
        lambda: var(BinaryPoly, 0) ^ "x",
        lambda: var(BinaryPoly, 0) & [1],
        lambda: ~var(IsingPoly, 0),
        lambda: var(IsingPoly, 0) & var(IsingPoly, 0),
        lambda: var(IsingIntPoly, 0) | True,
        lambda: True ^ var(IsingPoly, 0),
    ],
)
def test_unsupported_operands(compute):
    with pytest.raises(TypeError):
        compute()


def test_array_truth_value_is_declined():
    # An array's truth test raises; the operator declines and numpy applies it
    # element by element.
    p = var(BinaryPoly, 0)
    arr = np.array([True, False])
    assert p.__and__(arr) is NotImplemented
    assert list(p & arr) == [p, BinaryPoly()]
