"""Text form and decoding of the polynomial arrays and their views."""

import itertools

import numpy as np
import pytest

import corvane
from corvane import (BinaryIntPoly, BinaryIntPolyArray, BinaryPoly, BinaryPolyArray, IsingIntPoly,
                     IsingIntPolyArray, IsingPoly, IsingPolyArray, decode_solution)

ARRAY = {BinaryPoly: BinaryPolyArray, BinaryIntPoly: BinaryIntPolyArray,
         IsingPoly: IsingPolyArray, IsingIntPoly: IsingIntPolyArray}


def q(*indices, c=1.0):
    return BinaryPoly((indices, c))


def variables(*shape):
    """An array of the given shape whose element k (row-major) is q_k."""
    return BinaryPolyArray(np.array([q(k) for k in range(int(np.prod(shape)))], dtype=object).reshape(shape))


def receivers(a):
    """a and a view of each depth over all of it."""
    return [a, a.view(), a.view().view(), a.view().view().view()]


# ---- text form -------------------------------------------------------------------------


@pytest.mark.parametrize("make, text", [
    (lambda: BinaryPolyArray([q(0), q(1) + 1]), "[    q_0, q_1 + 1]"),
    (lambda: variables(2, 2), "[[q_0, q_1],\n [q_2, q_3]]"),
    (lambda: variables(1), "[q_0]"),
    (lambda: BinaryPolyArray(0), "[]"),
    (lambda: BinaryPolyArray(2, 0), "[]"),
    (lambda: BinaryPolyArray(), "0"),
    (lambda: variables(1001), "[   q_0,    q_1,    q_2, ...,  q_998,  q_999, q_1000]"),
    (lambda: IsingIntPolyArray([IsingIntPoly((0, 2)), 3]), "[2 s_0,     3]"),
])
def test_text_form(make, text):
    a = make()
    for r in receivers(a):
        assert repr(r) == str(r) == text


def test_text_of_views_keeps_symbols_and_summarises_only_above_the_threshold():
    t = variables(2, 3).T
    assert str(t) == str(t.view()) == "[[q_0, q_3],\n [q_1, q_4],\n [q_2, q_5]]"
    a = variables(2, 500)
    x = q(0, c=2.5)
    x.symbol = "x"
    a[0, 0] = x
    text = str(a[:, :].view())
    assert text.startswith("[[2.5 x_0,     q_1,") and "..." not in text
    a = variables(7, 143)
    lines = str(a.view()).split("\n")
    assert len(lines) == 7 and lines[3] == " ..., "
    assert lines[0] == "[[   q_0,    q_1,    q_2, ...,  q_140,  q_141,  q_142],"


# ---- decode ---------------------------------------------------------------------------------


def test_decode_evaluates_every_element():
    a = BinaryPolyArray([[q(0, 2) + 3, q(1, 2) + 3], [q(2), BinaryPoly()]])
    for r in receivers(a):
        for args, kwargs, expected in [
            (({},), {}, [[4, 4], [1, 0]]),
            (({}, 0), {}, [[3, 3], [0, 0]]),
            (({0: 1, 1: 0},), {}, [[4, 3], [1, 0]]),
            (([1, 0],), {}, [[4, 3], [1, 0]]),
            (([1, 0], 0), {}, [[3, 3], [0, 0]]),
            (((1, 1, 0),), {}, [[3, 3], [0, 0]]),
            (({0: 2},), dict(default=3), [[9, 12], [3, 0]]),
            ((), dict(solution=[-1], default=-2), [[5, 7], [-2, 0]]),
        ]:
            values = r.decode(*args, **kwargs)
            assert isinstance(values, np.ndarray) and values.dtype == np.float64
            assert values.shape == (2, 2) and values.flags.c_contiguous and values.flags.writeable
            assert values.tolist() == expected
            assert decode_solution(r, *args, **kwargs).tolist() == expected


def test_decode_follows_the_views_own_order():
    a = variables(2, 3)
    solution = {k: k + 1 for k in range(6)}
    assert a.T.decode(solution).tolist() == [[1, 4], [2, 5], [3, 6]]
    assert a[:, ::-2].view().decode(solution).tolist() == [[3, 1], [6, 4]]
    assert decode_solution(array=a.T, solution=[0, 0, 1]).tolist() == [[0, 1], [0, 1], [1, 1]]


def test_decode_values_are_those_of_each_polynomial():
    a = BinaryPolyArray([q(0, 1) * 3 - q(2) + 0.5, q(1, 2, c=-1.5), q(0) * q(1) * q(2)])
    for bits in itertools.product((0, 1), repeat=3):
        s = dict(enumerate(bits))
        assert a.decode(s).tolist() == [p.decode(s) for p in a]
    s = IsingPolyArray([IsingPoly((0, 1, 2.0)), IsingPoly((1, -1.0))])
    assert s.decode({0: -1, 1: 1}).tolist() == [-2.0, -1.0]
    n = BinaryIntPolyArray([BinaryIntPoly((0, 7))]).decode({})
    assert n.dtype == np.int32 and n.tolist() == [7]


@pytest.mark.parametrize("cls, poly", [(BinaryIntPolyArray, BinaryIntPoly), (IsingIntPolyArray, IsingIntPoly)])
def test_integer_decoding_gives_int32_and_refuses_values_outside_32_bits(cls, poly):
    a = cls([poly((0, 2**31 - 1)), poly((0, 1, 3)) + 5])
    view = a[::-1]
    for values in ({0: 1, 1: -1}, [1, -1]):
        for result in (a.decode(values), decode_solution(a, values), view.decode(values),
                       decode_solution(view, values)):
            assert result.dtype == np.int32
        assert a.decode(values).tolist() == [2**31 - 1, 2]
        assert view.decode(values).tolist() == [2, 2**31 - 1]
    # 2 (2^31 - 1) would wrap to -2; a product of values may pass 64 bits.
    huge = cls([poly((0, 1, 2, 3, 1))])
    for call in (lambda: a.decode({0: 2}), lambda: a.decode([2]), lambda: decode_solution(view, {0: 2}),
                 lambda: a.decode({}, default=2), lambda: huge.decode([2**31 - 1] * 4)):
        with pytest.raises(OverflowError, match="^decoded value does not fit a 32-bit integer$"):
            call()
    assert cls([poly((0, -2**31))]).decode([1]).tolist() == [-2**31]
    for doc in (cls.decode.__doc__, decode_solution.__doc__):
        assert f"{cls.__name__}, solution: Dict[int, int], default: int = 1) -> numpy.ndarray[numpy.int32]" in doc


@pytest.mark.parametrize("shape", [(), (0,), (2, 0)])
def test_decode_keeps_shapes_without_elements(shape):
    a = BinaryPolyArray(*shape)
    assert a.decode({}).shape == shape and a.decode([]).shape == shape
    replaced = a.decode({}, None)
    assert type(replaced) is BinaryPolyArray and replaced.shape == shape


def test_decode_with_none_substitutes():
    x = q(0, 1, c=2.0) + 3
    x.symbol = "x"
    a = BinaryPolyArray([[x, q(1) + q(2)]])
    for r in receivers(a):
        for out in (r.decode({0: 1}, None), r.decode(solution={0: 1}, default=None),
                    decode_solution(r, {0: 1}, None), decode_solution(array=r, solution={0: 1}, default=None)):
            assert type(out) is BinaryPolyArray and out.shape == (1, 2)
            assert str(out) == "[[2 q_1 + 3, q_1 + q_2]]"
    out = a.decode({0: 0, 2: 5}, None)
    out[0, 0] = 1
    assert str(a[0, 0]) == "2 x_0 x_1 + 3"
    assert str(IsingIntPolyArray([IsingIntPoly((0, 1, 4))]).decode({1: -1}, None)) == "[- 4 s_0]"


@pytest.mark.parametrize("args", [
    ([1, 0], None),
    ({0: 1.0},),
    ({-1: 1},),
    ({0: 2 ** 31},),
    ({0: 1}, 1.0),
    ({0: 1}, 2 ** 31),
    ("01",),
    (np.array([1, 0]),),
    ({0: 1}, None, None),
])
def test_decode_arguments_that_match_nothing(args):
    a = variables(2)
    for r in (a, a.view().view().view()):
        with pytest.raises(TypeError):
            r.decode(*args)
        with pytest.raises(TypeError):
            decode_solution(r, *args)


def test_decode_result_owns_its_buffer():
    a = variables(3)
    values = a.decode({})
    base = values.base
    assert base is not None and not isinstance(base, np.ndarray)
    values[0] = 42.0
    del a
    assert values.tolist() == [42.0, 1.0, 1.0]


@pytest.mark.parametrize("cls", ARRAY)
def test_every_flavour_decodes(cls):
    a = ARRAY[cls]([cls((0, 1, 2)), cls((1, 1)) + 1])
    assert a.decode([1, 1]).tolist() == [2.0, 2.0]
    assert type(a.view().decode({0: 1}, None)) is ARRAY[cls]
