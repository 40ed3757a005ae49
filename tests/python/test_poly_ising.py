"""What is particular to the spin classes IsingPoly and IsingIntPoly: the spin
term rule (s * s = 1), the spin symbol, and IsingIntPoly's mixed results."""

import numpy as np
import pytest

from conftest import var
from corvane import IsingIntPoly, IsingPoly

SPIN = [IsingPoly, IsingIntPoly]
I, II = IsingPoly, IsingIntPoly


def s(i, cls=IsingPoly, c=1):
    return var(cls, i, coefficient=c)


@pytest.mark.parametrize("cls", SPIN)
@pytest.mark.parametrize(
    "args, terms",
    [
        (((0, 0, 1, 2),), {(1,): 2}),
        (((0, 0, 3),), {(): 3}),
        ((((0, 1, 1, 1), 1),), {(0, 1): 1}),
        (((0, 1, 1, 4),), {(0,): 4}),
        (({(1, 1): 2},), {(): 2}),
        (({(2, 1, 2): 1},), {(1,): 1}),
        (((0, 1, 3), (1, 0, -3)), {}),
        (({0: 2}, (0, 3), 1), {(0,): 5, (): 1}),
    ],
)
def test_spin_terms_cancel_in_pairs(cls, args, terms):
    assert cls(*args).asdict() == terms


@pytest.mark.parametrize("cls", SPIN)
def test_spin_products(cls):
    s0, s1 = s(0, cls), s(1, cls)
    assert s0 * s0 == 1
    assert (s0 + s1) * (s0 + s1) == 2 + 2 * s0 * s1
    assert s0 * s1 * s1 == s0
    assert s0**2 == 1 and s0**3 == s0
    assert s0 * (0, 2) == 2 and (s0 * s1) * (1, 2) == 2 * s0
    assert s0 + {(0, 0): 3} == s0 + 3
    p = s0
    q = p
    p *= p
    assert p is q and p == 1
    p = s0 + 0
    q = p
    p **= 3
    assert p == s0 and p is not q and q == s0


def test_spin_results_have_the_spin_symbol():
    a, b = s(0), s(1)
    a.symbol, b.symbol = "x", "y"
    assert (a + b).symbol == "s" and (a * b).symbol == "s"
    assert (a - b).symbol == "y" and (a + 1).symbol == "x"
    assert (a - s(0, II)).symbol == "s" and (a / 2).symbol == "s"
    assert (a**0).symbol == "s"
    assert a.change_variables({0: 3}).symbol == "s" and a.replace({}).symbol == "s"
    assert str(a * b) == "s_0 s_1"


@pytest.mark.parametrize("cls", SPIN)
@pytest.mark.parametrize(
    "mapping, expected",
    [
        ({0: 1}, "3"),  # s_0 s_1 + 2 with s_0 -> s_1: s_1 s_1 = 1
        ([1, 1], "3"),
        (lambda i: 7, "3"),
        ({0: 5}, "s_1 s_5 + 2"),
    ],
)
def test_change_variables_cancels_spins(cls, mapping, expected):
    p = s(0, cls) * s(1, cls) + 2
    assert str(p.change_variables(mapping)) == expected
    assert type(p.change_variables(mapping)) is cls


def test_change_variables_of_spin_differences():
    assert (s(0) - s(1)).change_variables([1, 1]).count() == 0
    assert (s(0) * s(1) * s(2)).change_variables({0: 1}) == s(2)
    p = 2 * s(0, II) * s(1, II) - 3 * s(2, II) + 1
    assert p.change_variables({1: 0}) == -3 * s(2, II) + 3
    assert p.change_variables([2, 1, 0]) == 2 * s(1, II) * s(2, II) - 3 * s(0, II) + 1


def test_spin_evaluation():
    p = 2 * s(0) * s(1) + 1
    assert p.decode([-1, 1]) == -1.0 and p.decode([]) == 3.0
    r = p.decode({0: -1}, None)
    assert r == -2 * s(1) + 1 and type(r) is IsingPoly and r.symbol == "s"
    q = 2 * s(0, II) * s(1, II) - 3 * s(2, II) + 1
    assert q.decode([1, -1]) == -4 and q.decode([1, -1], -1) == 2
    assert q.decode({0: 1, 1: 1, 2: 1}) == 0
    assert q.decode({0: 1, 1: 1, 2: 1}, None) == 0 and type(q.decode({0: 1, 1: 1, 2: 1}, None)) is int
    assert q.replace({0: 1, 1: 1, 2: 1}).count() == 0 and type(q.replace({0: 1, 1: 1, 2: 1})) is II


@pytest.mark.parametrize(
    "left, right, equal",
    [
        (II((0, 1, 3)), II([1, 0, 3]), True),
        (II((0, 1, 3)), (0, 1, 3), True),
        (II((0, 1, 3)), (0, 1, 4), False),
        (II((0, 1, 3)), 3, False),
        (II((0, 1, 3)) + 1, II((0, 1, 3)) + 1.0, True),
        (II(5), 5, True),
        (II(5), 5.0, True),
        (II(5), 5.00000000001, True),
        (II(5), 5.001, False),
        (II(), (3, 0), True),
        (II(), 0.0, True),
        (II((0, 1, 3)), 2.5, False),
    ],
)
def test_ising_int_equality(left, right, equal):
    assert (left == right) is equal and (left != right) is (not equal)


def test_ising_int_mixed_results():
    p = II((0, 1, 3))
    assert type(p + 1) is II and type(p + 1.0) is I and type(p + 0.5) is I
    assert type(p + np.int32(2)) is II
    assert type(p + (0, 2)) is II and type(p + {(0,): 2}) is II
    assert type(p + (0, 2.5)) is I and type(p + {(0,): 2, (1,): 0.5}) is I
    assert type(p + {}) is II and p + {} == p
    assert (p - p).count() == 0
    assert type(1 - p) is II and type(p - 1) is II and type(2.0 - p) is I
    assert ((0, 1, 3) - p).count() == 0 and type((0, 1, 3) - p) is II
    assert type(p * 0) is II and (p * 0).count() == 0
    assert type(p * 0.0) is I and (p * 1e-11).count() == 0
    assert II((0, 2)) * II((0, 3)) == 6
    assert II((0, 7)) / 2 == 3.5 * s(0) and type(II((0, 7)) / 2) is I
    assert (II((0, 1)) / 1e11).count() == 0
    assert II((0, 7)) // 2 == 3 * s(0, II) and II((0, -7)) // 2 == -3 * s(0, II)
    assert (II((0, 1)) // 2).count() == 0
    assert p / II(2) == p / 2.0
    with pytest.raises(TypeError):
        p / p


def test_ising_int_in_place():
    p = 3 * s(0, II) - 3 * s(1, II) + s(2, II)
    p.symbol = "z"
    q = p
    p //= 2
    assert p is not q and q == s(0, II) - s(1, II) and p == q and p.symbol == "z"
    p = s(0, II)
    p.symbol = "z"
    q = p
    p *= 0
    assert p is q and p.count() == 0 and p.symbol == "z"
    p = s(0, II)
    p += 1.5
    assert type(p) is I and p.symbol == "s"
    p = II()
    p.symbol = "z"
    p += 1.5
    assert type(p) is I and p == 1.5 and p.symbol == "s"
    p = s(0, II) + s(1, II)
    q = p
    p *= (0, 2)
    assert p is not q and p == 2 + 2 * s(0, II) * s(1, II) and type(p) is II


def test_spin_classes_have_no_floor_division_for_reals_and_no_logic():
    p = s(0, c=7.0)
    with pytest.raises(RuntimeError, match="not implemented"):
        p // 2
    for op in ("__and__", "__or__", "__xor__", "__invert__", "__iand__"):
        assert not hasattr(p, op)


def test_binary_operand_is_used_by_value():
    from corvane import BinaryIntPoly, BinaryPoly

    assert IsingPoly(2.5) + BinaryIntPoly(2) == 4.5
    assert type(IsingIntPoly(1) + BinaryPoly(2.5)) is IsingPoly
    with pytest.raises(RuntimeError, match="Unable to cast Python object to Poly term"):
        s(0) + var(BinaryPoly, 0)
