"""The four polynomial array families: what each flavour shares with the
others and what sets it apart (element class, default symbol, coefficient
conversion, numeric export type, einsum's choice of flavour)."""
import gc
import itertools
import math
import re

import numpy as np
import pytest

import corvane
from corvane import BinaryIntPoly, BinaryPoly, IsingIntPoly, IsingPoly

# In the order in which einsum tries them.
POLYS = [BinaryPoly, IsingPoly, BinaryIntPoly, IsingIntPoly]
INTEGER = {BinaryIntPoly, IsingIntPoly}
SYMBOL = {BinaryPoly: "q", BinaryIntPoly: "q", IsingPoly: "s", IsingIntPoly: "s"}


def array_class(poly):
    return getattr(corvane, poly.__name__ + "Array")


def view_class(poly, depth):
    return getattr(corvane, f"{poly.__name__}ArrayView{depth}")


def names(seq):
    return [str(p) for p in seq]


@pytest.fixture(params=POLYS, ids=lambda p: p.__name__)
def poly(request):
    return request.param


@pytest.fixture
def Array(poly):
    return array_class(poly)


def variables(poly, *shape):
    """An array of `shape` whose row-major element k is variable k."""
    flat = [poly((k, 1)) for k in range(math.prod(shape))]
    return array_class(poly)(np.array(flat, dtype=object).reshape(shape))


# ---- classes -----------------------------------------------------------------------------------


def test_classes_of_the_family(poly, Array):
    family = [Array] + [view_class(poly, d) for d in (1, 2, 3)]
    assert [c.__name__ for c in family] == [poly.__name__ + s for s in ("Array", "ArrayView1", "ArrayView2",
                                                                        "ArrayView3")]
    for cls in family:
        assert cls.__module__ == "corvane"
        assert cls.__array_priority__ == 10
        assert cls.__hash__ is None
    for view in family[1:]:
        with pytest.raises(TypeError, match="No constructor defined!"):
            view()


def test_views_nest_to_depth_three_in_every_flavour(poly, Array):
    a = variables(poly, 2, 3)
    v = a.view()
    for depth in (1, 2, 3):
        assert type(v) is view_class(poly, depth)
        assert type(v.T) is (view_class(poly, depth + 1) if depth < 3 else Array)
        if depth < 3:
            v = v.view()
    with pytest.raises(RuntimeError, match="Nested array view too deep"):
        v.view()
    v[1, 2] = poly(7)
    assert str(a[1, 2]) == "7"
    chain = variables(poly, 2, 3)[1].view()[0:2]
    gc.collect()
    assert names(chain.tolist()) == [f"{SYMBOL[poly]}_3", f"{SYMBOL[poly]}_4"]


# ---- construction ---------------------------------------------------------------------------------


def test_fresh_elements_and_constants_carry_the_default_symbol(poly, Array):
    a = Array(2, 3)
    assert a.shape == (2, 3) and a.strides == (3, 1) and a.itemsize == 80
    assert all(type(e) is poly and e.symbol == SYMBOL[poly] for e in a.flatten().tolist())
    c = Array([[1, 2], [3, 4]])
    assert c.shape == (2, 2) and names(c.flatten().tolist()) == ["1", "2", "3", "4"]
    assert all(e.symbol == SYMBOL[poly] for e in c.flatten().tolist())


def test_elements_are_copies_keeping_their_symbol(poly, Array):
    x = poly((0, 1))
    x.symbol = "z"
    a = Array([x, 2])
    x += 1
    assert names(a.tolist()) == ["z_0", "2"]
    assert a[0].symbol == "z" and a[1].symbol == SYMBOL[poly]


@pytest.mark.parametrize("dtype", [np.float64, np.int64, np.float32, np.uint64, np.bool_, np.int8, np.int16,
                                   np.int32, np.uint8, np.uint16, np.uint32])
def test_numpy_import_and_export(poly, Array, dtype):
    source = np.array([[1, 0], [1, 1]], dtype=dtype).T  # not contiguous
    a = Array(source)
    assert a.shape == (2, 2) and type(a[0, 0]) is poly
    exported = a.numpy()
    assert exported.dtype == (np.int32 if poly in INTEGER else np.float64)
    assert exported.tolist() == source.astype(int).tolist()


# Python floats, numpy floats and float values assigned or filled in: an
# integer flavour truncates toward zero, a real flavour keeps the value.
FRACTIONS = [2.9, -2.9, 0.7, 1e-11]


def test_zero_dimensional_numpy_integers_are_sizes(Array):
    # Such an array cannot be iterated, so it is not read as data.
    assert Array(np.array(3)).shape == (3,)
    assert Array(np.array(2, dtype=np.uint8), np.int64(3)).shape == (2, 3)
    assert Array((np.array(2), 0)).shape == (2, 0)
    assert names(Array(np.array(2)).tolist()) == ["0", "0"]
    for bad in (np.array(3.0), np.array(-1)):
        with pytest.raises(RuntimeError, match="^Unable to cast Python instance"):
            Array(bad)


@pytest.mark.parametrize("how", ["list", "numpy", "setitem", "fill"])
def test_real_numbers_as_elements(poly, Array, how):
    if how == "list":
        a = Array(FRACTIONS)
    elif how == "numpy":
        a = Array(np.array(FRACTIONS))
    elif how == "setitem":
        a = Array(len(FRACTIONS))
        for i, v in enumerate(FRACTIONS):
            a[i] = v
    else:
        a = Array(len(FRACTIONS))
        for i, v in enumerate(FRACTIONS):
            a[i:i + 1].fill(v)
    assert names(a.tolist()) == (["2", "-2", "0", "0"] if poly in INTEGER else ["2.9", "-2.9", "0.7", "0"])
    assert all(e.symbol == SYMBOL[poly] for e in a.tolist())


def test_large_numbers(poly, Array):
    big = 2.0**40
    if poly in INTEGER:
        for make in (lambda: Array([big]), lambda: Array(np.array([big])), lambda: Array(np.array([2**40])),
                     lambda: Array(np.array([2**32 + 5])), lambda: Array(np.array([2**32 - 1], dtype=np.uint32)),
                     lambda: Array(1).fill(big), lambda: Array(1).__setitem__(0, big),
                     lambda: Array(1).__setitem__(0, 2**40)):
            with pytest.raises(OverflowError):
                make()
        assert names(Array(np.array([2**31 - 1, -2**31])).tolist()) == ["2147483647", "-2147483648"]
    else:
        assert Array(np.array([2**40])).numpy().tolist() == [big]
        a = Array(1)
        a[0] = 2**40
        assert a.numpy().tolist() == [big]
    # A Python int leaf beyond 32 bits is refused by every flavour.
    with pytest.raises(RuntimeError):
        Array([2**31])


@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf])
def test_nan_and_infinity(poly, Array, value):
    makers = [lambda: Array([value]), lambda: Array(np.array([value])), lambda: Array(np.array([value], np.float32)),
              lambda: Array(1).fill(value), lambda: Array(1).__setitem__(0, value),
              lambda: Array(1).__setitem__(slice(None), [value])]
    for make in makers:
        if poly in INTEGER:
            with pytest.raises(ValueError):
                make()
        else:
            make()


@pytest.mark.parametrize("leaf", [True, None, np.int64(1), np.float32(1.5), 1j])
def test_leaves_that_are_no_element(Array, leaf):
    with pytest.raises(ValueError, match="^Cannot cast an element of list to Poly: " + re.escape(str(leaf)) + "$"):
        Array([leaf])


def test_bool_numpy_arrays_and_assigned_bools(poly, Array):
    a = Array(np.array([True, False]))
    assert names(a.tolist()) == ["1", "0"] and a[1] == poly()
    a[1] = True
    assert names(a.tolist()) == ["1", "1"]


# ---- flavours kept apart --------------------------------------------------------------------------


@pytest.mark.parametrize("own, other", list(itertools.permutations(POLYS, 2)),
                         ids=lambda p: p.__name__)
def test_polynomials_of_another_flavour_are_no_elements(own, other):
    Array = array_class(own)
    x = other((0, 1))
    with pytest.raises(ValueError, match="Cannot cast an element of list to Poly: "):
        Array([x])
    with pytest.raises(ValueError, match="Cannot cast an element of list to Poly: "):
        Array(array_class(other)([x]))  # walked as a sequence of foreign elements
    a = Array(2)
    with pytest.raises(TypeError):
        a[0] = x
    with pytest.raises(ValueError):
        a[:] = array_class(other)([x, x])
    with pytest.raises(TypeError):
        a.fill(x)
    assert a[0] == own() and a[1] == own()


@pytest.mark.parametrize("own", [BinaryIntPoly, IsingIntPoly], ids=lambda p: p.__name__)
@pytest.mark.parametrize("real", [BinaryPoly, IsingPoly], ids=lambda p: p.__name__)
def test_integer_arrays_never_truncate_a_real_polynomial(own, real):
    a = array_class(own)(2)
    for write in (lambda v: a.__setitem__(0, v), lambda v: a.__setitem__(slice(None), v), a.fill):
        with pytest.raises(TypeError):
            write(real(2.5))
    assert names(a.tolist()) == ["0", "0"]
    # A whole value loses nothing and is taken as its number.
    a[0] = real(3.0)
    a[1:].fill(real(-4.0))
    assert names(a.tolist()) == ["3", "-4"] and all(type(e) is own for e in a.tolist())


# ---- indexing, sums -------------------------------------------------------------------------------


def test_element_reads_are_copies_of_the_flavour(poly, Array):
    a = variables(poly, 2, 3)
    e = a[1, 2]
    assert type(e) is poly and str(e) == f"{SYMBOL[poly]}_5"
    e += 1
    assert str(a[1, 2]) == f"{SYMBOL[poly]}_5"
    d = a.data
    assert type(d) is poly and str(d) == f"{SYMBOL[poly]}_0"
    assert type(a.__setitem__((0, 0), poly(4))) is poly
    assert type(a.__setitem__(0, 4)) is view_class(poly, 1)
    assert names(a[0].tolist()) == ["4"] * 3


NO_AXES_LEFT = "^" + re.escape("allocator<T>::allocate(size_t n) 'n' exceeds maximum supported size") + "$"


def test_nothing_without_axes_has_an_axis_to_sum_or_a_diagonal(Array):
    a = Array()
    views = [a.view(), a.view().view(), a.view().view().view()]
    for r in [a] + views:
        for axis in (0, -1, 5, (0,), (-1,)):
            with pytest.raises(ValueError, match=NO_AXES_LEFT):
                r.sum(axis)
        # The order of a tuple of axes is checked first.
        with pytest.raises(RuntimeError, match="Reducing axes should be sorted"):
            r.sum((-1, 0))
        assert str(r.sum()) == "0"
    for v in views:
        with pytest.raises(ValueError, match=NO_AXES_LEFT):
            v.diagonal()
    with pytest.raises(ValueError, match="at least two dimensions"):
        a.diagonal()


def test_sums_stay_in_the_flavour(poly, Array):
    s = SYMBOL[poly]
    a = variables(poly, 2, 3)
    total = a.sum()
    assert type(total) is poly and str(total) == " + ".join(f"{s}_{k}" for k in range(6))
    rows = a.sum(axis=1)
    assert type(rows) is Array and names(rows.tolist()) == [f"{s}_0 + {s}_1 + {s}_2", f"{s}_3 + {s}_4 + {s}_5"]
    assert type(a.sum(axis=(0, 1))) is poly
    x = poly((0, 3))
    cancelling = Array([x, -x])
    assert str(cancelling.sum()) == "0"


# ---- einsum -----------------------------------------------------------------------------------------


@pytest.mark.parametrize("first, second", list(itertools.combinations(POLYS, 2)),
                         ids=lambda p: p.__name__)
def test_einsum_prefers_the_earlier_flavour_wherever_it_stands(first, second):
    def marked(poly, symbol):
        x = poly((0, 1))
        x.symbol = symbol
        return array_class(poly)([x])

    winner, loser = marked(first, "w"), marked(second, "l")
    # The operand of the other flavour is converted into the chosen one, and
    # its element does not convert.
    for operands in ((winner, loser), (loser, winner), (np.ones(1), loser[:], winner.view())):
        with pytest.raises(ValueError, match="^Cannot cast an element of list to Poly: l_0$"):
            corvane.einsum(",".join("i" * len(operands)), *operands)


def test_einsum_uses_the_flavour_arithmetic(poly, Array):
    x = variables(poly, 2)
    dot = corvane.einsum("i,i", x, x)
    assert type(dot) is poly
    s = SYMBOL[poly]
    # x_i * x_i is x_i for binary variables and 1 for spins.
    assert str(dot) == (f"{s}_0 + {s}_1" if s == "q" else "2")
    scaled = corvane.einsum("i,i->i", np.array([2.9, 3.0]), x)
    assert type(scaled) is Array
    assert names(scaled.tolist()) == ([f"2 {s}_0", f"3 {s}_1"] if poly in INTEGER else [f"2.9 {s}_0", f"3 {s}_1"])
    assert type(corvane.sum_poly("ij->i", variables(poly, 2, 2)[0:1])) is Array
