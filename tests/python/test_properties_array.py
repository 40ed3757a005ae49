"""Property tests of polynomial arrays: random programs of reshapes, slices,
transposes, sums over axes, broadcast arithmetic and einsum, run both on the
library's arrays and on numpy object arrays holding the same polynomials."""

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st

import corvane
from conftest import INTEGER_CLASSES, POLY_CLASSES

ARRAY = {cls: getattr(corvane, cls.__name__ + "Array") for cls in POLY_CLASSES}
CLASS = pytest.mark.parametrize("cls", POLY_CLASSES, ids=lambda c: c.__name__)


def as_numpy(array):
    """A numpy object array holding the elements (copies) of a library array."""
    out = np.empty(array.shape, dtype=object)
    for index in np.ndindex(*array.shape):
        out[index] = array[index] if index else array.tolist()
    return out


def assert_same(cls, got, want):
    """A library result (array, view or polynomial) equals the numpy one."""
    if isinstance(want, np.ndarray) and want.shape != ():
        assert tuple(got.shape) == want.shape
        mine = as_numpy(got)
        for index in np.ndindex(*want.shape):
            assert mine[index] == want[index], (index, str(mine[index]), str(want[index]))
    else:
        want = want[()] if isinstance(want, np.ndarray) else want
        got = got if not hasattr(got, "shape") else got[()] if got.shape == () else got
        assert got == want, (str(got), str(want))


shapes = st.lists(st.integers(1, 3), min_size=1, max_size=3).map(tuple)


@st.composite
def slices(draw, shape):
    out = []
    for n in shape:
        start = draw(st.none() | st.integers(-n, n))
        stop = draw(st.none() | st.integers(-n, n))
        step = draw(st.none() | st.sampled_from([1, 2, -1, -2]))
        out.append(slice(start, stop, step))
    # Keep at least one element along every axis.
    return tuple(s if len(range(*s.indices(n))) else slice(None) for s, n in zip(out, shape))


def factorisations(size):
    """Shapes of up to three axes with the given number of elements."""
    out = [(size,), (size, 1), (1, size)]
    for a in range(2, size + 1):
        if size % a == 0:
            out.append((a, size // a))
            for b in range(1, size // a + 1):
                if (size // a) % b == 0:
                    out.append((a, b, size // a // b))
    return out


def other_operand(draw, cls, shape):
    """A polynomial array broadcastable against `shape`, with some axes of one."""
    bshape = tuple(draw(st.sampled_from([1, n])) for n in shape)
    bshape = bshape[draw(st.integers(0, len(bshape) - 1)):] if len(bshape) > 1 else bshape
    start = draw(st.integers(1, 6))
    lib = corvane.gen_symbols(cls, start, bshape) * draw(st.integers(-2, 2)) + draw(st.integers(-2, 2))
    return lib, as_numpy(lib)


@CLASS
@given(data=st.data())
def test_array_programs_agree_with_numpy(cls, data):
    shape = data.draw(shapes)
    lib = corvane.gen_symbols(cls, *shape)
    ref = as_numpy(lib)
    for _ in range(data.draw(st.integers(1, 4))):
        op = data.draw(st.sampled_from(["reshape", "slice", "transpose", "add", "mul", "scale", "sum", "neg"]))
        if op == "reshape":
            new = data.draw(st.sampled_from(factorisations(ref.size)))
            lib, ref = lib.reshape(*new), ref.reshape(new)
        elif op == "slice":
            key = data.draw(slices(ref.shape))
            try:
                lib, ref = lib[key], ref[key]
            except RuntimeError as e:
                # Views nest three deep; the deepest refuses a sub-view.
                assert str(e) == "Nested array view too deep" and type(lib).__name__.endswith("View3"), e
        elif op == "transpose":
            lib, ref = lib.transpose(), ref.transpose()
        elif op in ("add", "mul"):
            other_lib, other_ref = other_operand(data.draw, cls, ref.shape)
            if op == "add":
                lib, ref = lib + other_lib, ref + other_ref
            else:
                lib, ref = lib * other_lib, ref * other_ref
        elif op == "scale":
            c = data.draw(st.integers(-3, 3) if cls in INTEGER_CLASSES else st.integers(-6, 6).map(lambda k: k / 2))
            lib, ref = lib * c, ref * c
        elif op == "neg":
            lib, ref = -lib, -ref
        else:
            axis = data.draw(st.integers(-ref.ndim, ref.ndim - 1))
            lib, ref = lib.sum(axis=axis), ref.sum(axis=axis)
            if not isinstance(ref, np.ndarray):
                break
        assert_same(cls, lib, ref)
    assert_same(cls, lib, ref)
    # Totals agree whatever the program left.
    if isinstance(ref, np.ndarray):
        assert lib.sum() == ref.sum()


EINSUM = [
    ("ij,jk->ik", [(0, 1), (1, 2)]),
    ("ij->ji", [(0, 1)]),
    ("ij->j", [(0, 1)]),
    ("ij,ij->i", [(0, 1), (0, 1)]),
    ("i,i", [(0,), (0,)]),
    ("i,j->ij", [(0,), (1,)]),
    ("ijk,k->ij", [(0, 1, 2), (2,)]),
]


@CLASS
@given(data=st.data())
def test_einsum_agrees_with_numpy(cls, data):
    subscripts, axes = data.draw(st.sampled_from(EINSUM))
    sizes = data.draw(st.lists(st.integers(1, 3), min_size=3, max_size=3))
    operands, refs = [], []
    start = 1
    for operand_axes in axes:
        shape = tuple(sizes[a] for a in operand_axes)
        lib = corvane.gen_symbols(cls, start, shape) + data.draw(st.integers(-2, 2))
        start += int(np.prod(shape))
        operands.append(lib)
        refs.append(as_numpy(lib))
    got = corvane.einsum(subscripts, *operands)
    want = np.einsum(subscripts, *refs)
    assert_same(cls, got, want)
