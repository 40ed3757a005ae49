import numpy as np
import pytest

import corvane
from corvane import (BinaryIntPoly, BinaryPoly, IsingIntPoly, IsingPoly, SymbolGenerator,
                     decode_solution, gen_symbols)


def flat(array):
    """The elements of an array of variables in row-major order."""
    items = array.tolist()
    out = []

    def walk(x):
        if isinstance(x, list):
            for y in x:
                walk(y)
        else:
            out.append(x)

    walk(items)
    return out


def constant_one():
    # A polynomial without variables: it has an integer index of 1.
    return corvane.product(0, BinaryPoly)


# ---- gen_symbols -----------------------------------------------------------------


@pytest.mark.parametrize("args, kwargs, cls, shape, first", [
    ((BinaryPoly, 3), {}, BinaryPoly, (3,), 0),
    # 3 is no tuple: both numbers are the shape.
    ((BinaryPoly, 2, 3), {}, BinaryPoly, (2, 3), 0),
    ((BinaryPoly, 2, (3,)), {}, BinaryPoly, (3,), 2),
    ((), dict(PolyType=BinaryPoly, start=1, shape=(2,)), BinaryPoly, (2,), 1),
    (("IsingIntPoly", 2, 2), {}, IsingIntPoly, (2, 2), 0),
    ((b"BinaryInt", 1, 0), {}, BinaryIntPoly, (1, 0), 0),
    ((IsingPoly, 5, (2, 3)), {}, IsingPoly, (2, 3), 5),
    ((BinaryPoly, np.int64(2)), {}, BinaryPoly, (2,), 0),
])
def test_gen_symbols_makes_consecutive_variables(args, kwargs, cls, shape, first):
    array = gen_symbols(*args, **kwargs)
    assert type(array) is getattr(corvane, cls.__name__ + "Array")
    assert array.shape == shape
    letter = "q" if cls in (BinaryPoly, BinaryIntPoly) else "s"
    elements = flat(array)
    assert all(type(v) is cls for v in elements)
    assert [str(v) for v in elements] == [f"{letter}_{first + k}" for k in range(len(elements))]


@pytest.mark.parametrize("args, error, message", [
    ((BinaryPoly, 1, ()), ValueError, "no shape is given"),
    ((BinaryPoly, 0, (3,)), ValueError, "start index must be positive"),
    ((BinaryPoly, -4, ()), ValueError, "no shape is given"),
    # The start is tested before the name.
    (("Poly", 0, (3,)), ValueError, "start index must be positive"),
    (("Poly", 1, (3,)), ValueError, "Invalid PolyType name: Poly"),
    (("binaryPoly", 3), ValueError, "Invalid PolyType name: binaryPoly"),
    ((BinaryPoly,), ValueError, "no argument"),
    # The tuple is one shape entry of the second form.
    ((BinaryPoly, (2, 3)), RuntimeError, None),
    ((BinaryPoly, 2.0), RuntimeError, None),
    ((BinaryPoly, -1), RuntimeError, None),
    ((BinaryPoly, 1, (2, "a")), RuntimeError, None),
    ((None, 3), TypeError, None),
    ((BinaryPoly(), 3), AttributeError, None),
])
def test_gen_symbols_errors(args, error, message):
    with pytest.raises(error) as info:
        gen_symbols(*args)
    if message is not None:
        assert str(info.value) == message


def test_a_constant_polynomial_is_no_shape_entry_or_start():
    with pytest.raises(RuntimeError):
        gen_symbols(BinaryPoly, constant_one())
    # Not an int, so the first form does not apply and the tuple is a bad entry.
    with pytest.raises(RuntimeError):
        gen_symbols(BinaryPoly, constant_one(), (2,))


def test_name_that_is_not_text_is_a_cast_error():
    class Named:
        __name__ = 5
    with pytest.raises(RuntimeError):
        gen_symbols(Named(), 2)


# ---- symbol generators -----------------------------------------------------------


@pytest.mark.parametrize("poly_type, generator, first", [
    (BinaryPoly, corvane.BinarySymbolGenerator, "q_0"),
    ("BinaryIntPoly", corvane.BinaryIntSymbolGenerator, "q_0"),
    (b"Ising", corvane.IsingSymbolGenerator, "s_0"),
    (IsingIntPoly, corvane.IsingIntSymbolGenerator, "s_0"),
    (corvane.BinaryIntSymbolGenerator, corvane.BinaryIntSymbolGenerator, "q_0"),
])
def test_symbol_generator_resolves_the_kind(poly_type, generator, first):
    g = SymbolGenerator(poly_type)
    assert type(g) is generator
    v = g.scalar()
    assert str(v) == first


def test_generator_counts_and_wraps():
    g = corvane.IsingSymbolGenerator(10)
    a, b = g.scalar(), g.scalar()
    assert type(a) is IsingPoly
    assert (str(a), str(b)) == ("s_10", "s_11")
    w = SymbolGenerator(BinaryIntPoly, -1)
    assert type(w) is corvane.BinaryIntSymbolGenerator
    assert [str(w.scalar()) for _ in range(2)] == ["q_4294967295", "q_0"]
    assert str(SymbolGenerator(BinaryPoly, 7).scalar()) == "q_7"
    assert str(corvane.BinarySymbolGenerator(4294967295).scalar()) == "q_4294967295"


@pytest.mark.parametrize("call", [
    lambda: corvane.BinarySymbolGenerator(-1),
    lambda: corvane.BinarySymbolGenerator(2 ** 32),
    lambda: corvane.BinarySymbolGenerator(1.0),
    lambda: corvane.BinarySymbolGenerator(constant_one()),
    lambda: SymbolGenerator(BinaryPoly, constant_one()),
    lambda: SymbolGenerator(PolyType=BinaryPoly),
])
def test_generator_arguments_that_match_no_overload(call):
    with pytest.raises(TypeError):
        call()


def test_symbol_generator_errors():
    with pytest.raises(TypeError):
        SymbolGenerator(BinaryPoly, 2 ** 31)
    with pytest.raises(RuntimeError, match="^invalid polynomial type$"):
        SymbolGenerator("Poly")
    with pytest.raises(TypeError):
        SymbolGenerator(None)
    with pytest.raises(AttributeError):
        SymbolGenerator(3)


# ---- decode_solution -------------------------------------------------------------


@pytest.mark.parametrize("args, kwargs, expected", [
    (({},), {}, np.zeros(0, dtype=np.int32)),
    (({3: 0},), {}, [1, 1, 1, 0]),
    (({3: 0},), dict(default=5), [5, 5, 5, 0]),
    (({1: -7, 0: 2},), {}, [2, -7]),
    (({}, (2, 3)), {}, np.ones((2, 3))),
    (({}, (2, 3), 0), {}, np.zeros((2, 3))),
    # Index 5 lies beyond the four elements and is dropped.
    (({0: 7, 5: 8}, (2, 2)), {}, [[7, 1], [1, 1]]),
    (({0: 7, 4294967295: 8}, (2,)), {}, [7, 1]),
    (({1: 0}, ()), {}, np.array(1)),
    (({0: 1}, (0, 3)), {}, np.zeros((0, 3))),
    (({1: 3, 4: 2}, (np.int64(2), 3)), {}, [[1, 3, 1], [1, 2, 1]]),
    ((), dict(solution={2: 0}, shape=(3,), default=9), [9, 9, 0]),
])
def test_decode_solution_to_arrays(args, kwargs, expected):
    out = decode_solution(*args, **kwargs)
    expected = np.asarray(expected)
    assert isinstance(out, np.ndarray)
    assert out.dtype == np.int32
    assert out.shape == expected.shape
    assert (out == expected).all()
    assert out.flags.writeable and out.flags.c_contiguous


@pytest.mark.parametrize("args, error", [
    (({0: 1}, [2]), TypeError),
    (({0: 1.0},), TypeError),
    (({-1: 1},), TypeError),
    (({0: 2 ** 31},), TypeError),
    (({0: constant_one()},), TypeError),
    (({0: 1}, (2,), None), TypeError),
    (({0: 1}, (2, "a")), RuntimeError),
    (({0: 1}, (2, -1)), ValueError),
    (({0: 1}, (2 ** 31,)), RuntimeError),
])
def test_decode_solution_argument_errors(args, error):
    with pytest.raises(error):
        decode_solution(*args)


def test_decode_solution_walks_nested_lists():
    x = gen_symbols(BinaryIntPoly, 3).tolist()
    p = x[0] * x[1]
    q = x[0] + x[2]
    tree = [p, [q, 3], (p, q), "text", None, []]
    values = decode_solution(tree, {0: 1, 1: 0})
    assert values[0] == 0 and type(values[0]) is int
    assert values[1] == [2, 3]
    assert values[2] is tree[2]
    assert values[3:] == ["text", None, []]
    assert decode_solution(tree, {0: 1, 1: 1}, 0)[1] == [1, 3]

    replaced = decode_solution([p, [q]], {0: 1}, None)
    assert str(replaced[0]) == "q_1"
    assert str(replaced[1][0]) == "q_2 + 1"
    # The input is left as it was.
    assert str(tree[0]) == "q_0 q_1"
    assert decode_solution([], {}) == []


def test_decode_solution_refuses_a_list_that_contains_itself():
    loop = []
    loop.append(loop)
    with pytest.raises(RecursionError):
        decode_solution(loop, {})


def test_decode_solution_passes_on_errors_of_the_items():
    class Bad:
        def replace_all(self, solution, default):
            raise KeyError("bad item")
    with pytest.raises(KeyError, match="bad item"):
        decode_solution([Bad()], {})


def test_decode_solution_survives_items_that_empty_the_list():
    items = []

    class Emptying:
        def replace_all(self, solution, default):
            items.clear()
            return 0

    items.extend([Emptying(), Emptying()])
    assert decode_solution(items, {}) == [0]
