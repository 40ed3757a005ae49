"""The module functions over polynomial arrays, views and lists: the folds
(sum_poly, pair_sum, product, union, intersection, symmetric_difference),
and the array forms of gen_symbols and SymbolGenerator."""

import collections
import itertools
import re

import numpy as np
import pytest

import corvane
from corvane import (BinaryIntPoly, BinaryIntPolyArray, BinaryPoly, BinaryPolyArray, IsingIntPoly,
                     IsingIntPolyArray, IsingPoly, IsingPolyArray, SymbolGenerator, gen_symbols, intersection,
                     pair_sum, product, sum_poly, symmetric_difference, union)

ARRAY = {BinaryPoly: BinaryPolyArray, BinaryIntPoly: BinaryIntPolyArray,
         IsingPoly: IsingPolyArray, IsingIntPoly: IsingIntPolyArray}
FOLDS = [sum_poly, pair_sum, product, union, intersection, symmetric_difference]
SPIN_FOLDS = [sum_poly, pair_sum, product]


def expected_value(fold, values):
    """What the fold of polynomials with these values is worth (binary
    folds read 0/1 values as truth values)."""
    if fold is sum_poly:
        return sum(values)
    if fold is pair_sum:
        return sum(a * b for a, b in itertools.combinations(values, 2))
    if fold in (product, intersection):
        return int(np.prod(values))
    if fold is union:
        return int(any(values))
    return sum(values) % 2


def receivers(a):
    """a and a view of each depth over all of it."""
    return [a, a.view(), a.view().view(), a.view().view().view()]


# ---- folds of arrays, views and lists ------------------------------------------------


@pytest.mark.parametrize("fold", FOLDS)
def test_binary_folds_by_brute_force(fold):
    # Elements taking 0/1 values: variables, a product, a negation.
    x = gen_symbols(BinaryPoly, 3)
    a = BinaryPolyArray([[x[0], x[1] * x[2]], [1 - x[0], x[2]]])
    flat = a.flatten().tolist()
    results = [fold(r) for r in receivers(a)] + [fold(flat), fold(tuple(flat))]
    for result in results:
        assert type(result) is BinaryPoly and result.symbol == "q"
    for bits in itertools.product((0, 1), repeat=3):
        s = dict(enumerate(bits))
        values = [int(p.decode(s)) for p in flat]
        for result in results:
            assert result.decode(s) == expected_value(fold, values)


@pytest.mark.parametrize("cls", [IsingPoly, IsingIntPoly])
@pytest.mark.parametrize("fold", SPIN_FOLDS)
def test_spin_folds_by_brute_force(cls, fold):
    s = gen_symbols(cls, 3).tolist()
    a = ARRAY[cls]([s[0], s[1] * s[2], s[0] * -1])
    for r in receivers(a):
        result = fold(r)
        assert type(result) is cls
        for spins in itertools.product((-1, 1), repeat=3):
            values = [p.decode(list(spins)) for p in a.tolist()]
            assert result.decode(list(spins)) == expected_value(fold, values)


@pytest.mark.parametrize("cls", [IsingPoly, IsingIntPoly])
def test_spin_arrays_have_no_set_functions(cls):
    a = ARRAY[cls]([cls((0, 1))])
    for fold in (union, intersection, symmetric_difference):
        with pytest.raises(TypeError):
            fold(a)


@pytest.mark.parametrize("fold, empty, single", [
    (sum_poly, "0", "q_0 q_1 + 2"),
    (pair_sum, "0", "0"),
    (product, "1", "q_0 q_1 + 2"),
    (union, "0", "q_0 q_1 + 2"),
    (intersection, "1", "q_0 q_1 + 2"),
    (symmetric_difference, "0", "q_0 q_1 + 2"),
])
def test_empty_and_single_elements(fold, empty, single):
    x = BinaryPoly(((0, 1), 1.0)) + 2
    x.symbol = "x"
    for r in receivers(BinaryPolyArray(2, 0)):
        assert str(fold(r)) == empty
    for r in receivers(BinaryPolyArray([[x]])):
        assert str(fold(r)) == single
    assert type(fold(BinaryIntPolyArray(0))) is BinaryIntPoly


def test_fold_order_is_the_receivers_own_order():
    q = gen_symbols(BinaryPoly, 2, 2)
    v = q.T
    assert str(pair_sum(v)) == str(pair_sum([q[0, 0], q[1, 0], q[0, 1], q[1, 1]]))
    assert str(sum_poly(BinaryPolyArray([q[0, 0], q[0, 0] * -1]))) == "0"
    assert str(symmetric_difference(BinaryPolyArray([q[0, 0], q[0, 0]]).view())) == "0"
    assert str(union(BinaryPolyArray([q[0, 0], q[0, 0]]))) == "q_0"


def test_list_forms_take_lists_and_tuples_only():
    s = gen_symbols(IsingIntPoly, 2).tolist()
    assert type(sum_poly(s)) is IsingIntPoly and type(product(tuple(s))) is IsingIntPoly
    for bad in (collections.UserList(s), (p for p in s), [s[0], 1]):
        with pytest.raises(TypeError):
            sum_poly(bad)
    # An array without elements (or without axes) is no empty list.
    for a in (IsingIntPolyArray(0), IsingIntPolyArray()):
        assert type(sum_poly(a)) is IsingIntPoly
        assert type(product(a)) is IsingIntPoly
    with pytest.raises(TypeError):
        sum_poly(array=BinaryPolyArray(2))


def test_overload_order():
    doc = sum_poly.__doc__
    kinds = re.findall(r"^\d+\. sum_poly\((\w+): ([\w.\[\]]+)", doc, flags=re.M)
    names = [k[1].replace("corvane.", "") for k in kinds]
    assert names[:4] == ["int", "int", "int", "collections.abc.Iterable"]
    expected = []
    for cls in ("BinaryPoly", "BinaryIntPoly", "IsingPoly", "IsingIntPoly"):
        expected += [cls + "Array"] + [f"{cls}ArrayView{d}" for d in (1, 2, 3)] + [f"List[{cls}]"]
    assert names[4:-1] == expected and names[-1] == "str"
    union_kinds = re.findall(r"^\d+\. union\(\w+: ([\w.\[\]]+)", union.__doc__, flags=re.M)
    assert [k.replace("corvane.", "") for k in union_kinds][-2:] == ["BinaryIntPolyArrayView3", "List[BinaryIntPoly]"]
    decode_kinds = re.findall(r"^\d+\. decode_solution\((\w+): ([\w.\[\]]+)", corvane.decode_solution.__doc__,
                              flags=re.M)
    assert decode_kinds[0] == ("array", "corvane.BinaryPolyArray") and decode_kinds[-4:][0][0] == "solution"


# ---- gen_symbols and SymbolGenerator.array ---------------------------------------------------


@pytest.mark.parametrize("cls", ARRAY)
def test_gen_symbols_gives_the_flavours_array(cls):
    letter = "q" if cls in (BinaryPoly, BinaryIntPoly) else "s"
    a = gen_symbols(cls, 2, 3)
    assert type(a) is ARRAY[cls] and a.shape == (2, 3)
    assert str(a) == f"[[{letter}_0, {letter}_1, {letter}_2],\n [{letter}_3, {letter}_4, {letter}_5]]"
    b = gen_symbols(cls.__name__, 4, (2,))
    assert type(b) is ARRAY[cls] and str(b) == f"[{letter}_4, {letter}_5]"
    assert gen_symbols(cls, 0, 5).shape == (0, 5)


def test_generator_array():
    g = corvane.BinarySymbolGenerator(10)
    a = g.array(2, 2)
    assert type(a) is BinaryPolyArray and str(a) == "[[q_10, q_11],\n [q_12, q_13]]"
    assert str(g.scalar()) == "q_14"
    assert str(g.array((2,))) == "[q_15, q_16]" and str(g.array(shape=(1,))) == "[q_17]"
    zero_d = g.array()
    assert zero_d.shape == () and str(zero_d) == "q_18"
    assert g.array(()).shape == () and g.array(0, 5).shape == (0, 5)
    assert str(g.scalar()) == "q_20"
    # A refused shape makes no variable.
    for bad in ([2, 3], -1, 2.0, (2, "a")):
        with pytest.raises(RuntimeError):
            g.array(bad)
    assert str(g.scalar()) == "q_21"
    s = SymbolGenerator(IsingIntPoly, 3)
    assert type(s.array(1)) is IsingIntPolyArray and str(s.array(1)) == "[s_4]"


CAST_TEXT = "Unable to cast Python instance to C++ type (compile in debug mode for details)"


@pytest.mark.parametrize("cls", [corvane.BinaryPolyArray, corvane.BinaryIntPolyArray, corvane.IsingPolyArray,
                                 corvane.IsingIntPolyArray])
def test_cast_errors_read_the_same_in_every_flavour(cls):
    a = cls([[1, 2], [3, 4]])
    for call in (lambda: a.transpose(("a", 0)), lambda: a.view().transpose(("a", 0)), lambda: a.sum(("x",)),
                 lambda: a + [2**40, 1]):
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == CAST_TEXT
    with pytest.raises(RuntimeError) as e:
        corvane.BinaryPoly(((0,), 1.0)) - "ab"
    assert str(e.value) == CAST_TEXT + ": variable index 'a' is not an int in 0..4294967295"
