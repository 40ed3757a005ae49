"""The cheap calls of a Python loop (`p += v`, `v * w`, `2.5 * v`, `x[i]`,
`p.decode(d)`) take a shortcut for exact instances, exact floats and exact
32-bit ints. Each case here is computed twice: once as written, and once with
every such operand replaced by an equal instance of a subclass (which the
shortcut refuses, so the general overload resolution answers). Results,
result types, identity of in-place results and errors must agree."""
import gc
import inspect
import math
import operator
import sys
import weakref

import numpy as np
import pytest

import corvane
from corvane import BinaryIntPoly, BinaryPoly, IsingIntPoly, IsingPoly

POLY_CLASSES = [BinaryPoly, BinaryIntPoly, IsingPoly, IsingIntPoly]
SUBCLASS = {cls: type("Sub" + cls.__name__, (cls,), {}) for cls in POLY_CLASSES}


class MyFloat(float):
    pass


class MyInt(int):
    pass


def sample(cls):
    """A three-term polynomial with a constant: 2 x0 x1 + x2 - 1."""
    x = corvane.gen_symbols(cls, 3)
    return 2 * x[0] * x[1] + x[2] - 1


def slow_twin(value):
    """An equal operand that the shortcut refuses."""
    if type(value) in SUBCLASS:
        return SUBCLASS[type(value)](value)
    if type(value) is float:
        return MyFloat(value)
    if type(value) is int:
        return MyInt(value)
    return value


def fresh(value):
    """A copy for operations that change their left operand."""
    return type(value)(value) if type(value) in SUBCLASS or type(value) in SUBCLASS.values() else value


def outcome(fn, left, right):
    try:
        result = fn(left, right)
    except Exception as e:  # noqa: BLE001 - the error itself is compared
        return ("error", type(e), str(e))
    if result is left:
        return ("left", repr(result), result.symbol)
    kind = type(result)
    if kind in SUBCLASS.values():
        kind = kind.__mro__[1]
    symbol = getattr(result, "symbol", None)
    text = repr(result)
    if isinstance(result, float) and math.isnan(result):
        text = "nan"
    return ("value", kind, text, symbol)


BINARY = [operator.add, operator.sub, operator.mul]
IN_PLACE = [operator.iadd, operator.isub, operator.imul]


def scalars():
    return [0.0, -0.0, 2.5, -1e300, float("nan"), float("inf"), 0, 3, -7, 2**31 - 1, -(2**31), 2**31, 2**40,
            -(10**30), True, False, np.float64(2.5), np.float32(1.5), np.int64(3), np.int32(-2),
            {(0, 1): 2, 2: -1.5}, (1, 2.0), None, "x"]


def operands(cls):
    """Right-hand operands for a polynomial of class cls."""
    x = corvane.gen_symbols(cls, 3)
    others = [sample(c) for c in POLY_CLASSES if c is not cls]
    return [sample(cls), x[1], cls(), cls(4), *others, corvane.gen_symbols(cls, 2), *scalars()]


@pytest.mark.parametrize("cls", POLY_CLASSES, ids=lambda c: c.__name__)
@pytest.mark.parametrize("op", BINARY + IN_PLACE, ids=lambda f: f.__name__)
def test_operators_agree_with_the_general_path(cls, op):
    for right in operands(cls):
        for left in [sample(cls), corvane.gen_symbols(cls, 1)[0], cls(-3)]:
            fast = outcome(op, fresh(left), right)
            slow = outcome(op, fresh(slow_twin(left)), slow_twin(right))
            assert fast == slow, (left, right)


@pytest.mark.parametrize("cls", POLY_CLASSES, ids=lambda c: c.__name__)
@pytest.mark.parametrize("op", BINARY, ids=lambda f: f.__name__)
def test_reflected_operators_agree_with_the_general_path(cls, op):
    for left in scalars():
        right = sample(cls)
        assert outcome(op, left, right) == outcome(op, slow_twin(left), slow_twin(right)), left


@pytest.mark.parametrize("cls", POLY_CLASSES, ids=lambda c: c.__name__)
def test_in_place_updates_the_receiver_only_for_its_own_kinds(cls):
    own = 2 if cls in (BinaryIntPoly, IsingIntPoly) else 2.5
    other = 2.5 if own == 2 else 2
    p = sample(cls)
    q = p
    q += own
    assert q is p
    q += other
    assert q is not p and type(q) in POLY_CLASSES
    q = p
    q *= sample(cls)
    assert q is p


@pytest.mark.parametrize("cls", POLY_CLASSES, ids=lambda c: c.__name__)
def test_decode_agrees_with_the_general_path(cls):
    p = sample(cls)
    for values in [{0: 1, 1: 1, 2: 0}, {0: 1}, {}, {0: 1, 1: -1, 2: 1, 7: 5}, {0: 2**31}, {0: True, 1: 1},
                   {-1: 1}, {2**32: 1}, {0: 1.0}, {0: np.int64(1)}, {"a": 1}]:
        fast = outcome(lambda a, d: a.decode(d), p, values)
        slow = outcome(lambda a, d: a.decode(d), slow_twin(p), {slow_twin(k): slow_twin(v) for k, v in values.items()})
        assert fast == slow, values
    assert p.decode({0: 1, 1: 1}, default=0) == p.decode({0: 1, 1: 1, 2: 0})


def arrays(cls):
    one = corvane.gen_symbols(cls, 4)
    two = corvane.gen_symbols(cls, 2, 3)
    return [one, one[1:], two, two[1], two[0:2], corvane.gen_symbols(cls, 0)]


@pytest.mark.parametrize("cls", POLY_CLASSES, ids=lambda c: c.__name__)
def test_indexing_agrees_with_the_general_path(cls):
    for a in arrays(cls):
        keys = [0, 1, -1, 3, 4, -5, 2**31, -(2**31) - 1, True, np.int64(1), 1.0, None,
                (), (0,), (0, 1), (-1, -3), (1, 2), (2, 0), (0, 3), (0, -4), (0, 1, 0), (True, 0), (0, np.int64(1)),
                (0, slice(None)), (0, 2**31)]
        for i in keys:
            slow_key = tuple(slow_twin(k) for k in i) if isinstance(i, tuple) else slow_twin(i)
            fast = outcome(operator.getitem, a, i)
            slow = outcome(operator.getitem, a, slow_key)
            assert fast == slow, (a, i)


@pytest.mark.parametrize("key", [1, (1, 2)], ids=["x[i]", "x[i, j]"])
def test_an_element_keeps_its_array_alive(key):
    x = corvane.gen_symbols(BinaryPoly, 3, 3)[1:] if isinstance(key, tuple) else corvane.gen_symbols(BinaryPoly, 3)
    before = sys.getrefcount(x)
    e = x[key]
    assert sys.getrefcount(x) == before + 1
    del e
    assert sys.getrefcount(x) == before


def test_an_element_outlives_its_array_name_and_then_frees_it():
    x = corvane.gen_symbols(BinaryPoly, 3)
    alive = weakref.ref(x)
    e = x[-1]
    del x
    gc.collect()
    assert alive() is not None and repr(e) == "q_2"
    del e
    gc.collect()
    assert alive() is None


@pytest.mark.parametrize("cls", POLY_CLASSES, ids=lambda c: c.__name__)
def test_new_results_are_ordinary_instances(cls):
    """Results made by the shortcut are found again by the general path (the
    receiver of an in-place operator, `+p`) and take weak references."""
    x = corvane.gen_symbols(cls, 3)
    own = np.int32(2) if cls in (BinaryIntPoly, IsingIntPoly) else np.float64(2.5)
    made = [x[0] * x[1], x[2], 2 * x[0], x[0] + x[1]]
    while made:
        p = made.pop()
        assert +p is p
        ref = weakref.ref(p)
        assert ref() is p
        q = p
        q += own  # not an exact int or float: the general path answers
        assert q is p
        del p, q
        gc.collect()
        assert ref() is None


def drop_history(cls, x, n):
    """Makes and drops a polynomial whose table held n terms and lost all but
    one: its object is kept for reuse, and being dropped last, reused first."""
    p = cls()
    for i in range(n):
        p += x[i % 40] * x[(i // 40 + i + 1) % 40] + i
    for i in range(n - 1):
        p -= x[i % 40] * x[(i // 40 + i + 1) % 40]


def layout(p):
    """The terms in the table's own order, then again after it grew: what
    numbering of variables and conversions to dicts follow. Changes p."""
    first = list(p.asdict().items())
    x = corvane.gen_symbols(type(p), 80)
    for i in range(79):
        p += x[i] * x[i + 1]
    return first, list(p.asdict().items())


@pytest.mark.parametrize("cls", POLY_CLASSES, ids=lambda c: c.__name__)
def test_reused_objects_lay_out_results_as_fresh_ones(cls):
    """Objects freed by a loop are kept and their values written over by later
    results. Whatever a kept object held before, a result made in it must
    hold its terms in the order a fresh value would, and grow the same way."""
    x = corvane.gen_symbols(cls, 40)
    two = corvane.gen_symbols(cls, 4, 10)
    wide = sum(x[i] * x[i + 1] for i in range(30))
    cases = [
        (operator.getitem, x, 3), (operator.getitem, two, (2, 5)), (operator.getitem, type(x)([wide, x[1]]), 0),
        (operator.mul, x[3], x[5]), (operator.mul, x[3], x[3]), (operator.mul, wide, x[7]), (operator.mul, wide, wide),
        (operator.mul, x[3], 2.5), (operator.mul, wide, -1.5), (operator.mul, x[3], 0.0), (operator.mul, x[3], 3),
        (operator.mul, wide, 0), (operator.add, x[3], x[5]), (operator.add, wide, 2.5), (operator.sub, x[3], 2),
        (operator.mul, 2.5, x[4]), (operator.mul, 7, wide),
    ]
    for op, left, right in cases:
        def slow():
            if op is operator.getitem:
                return left[tuple(map(np.int64, right)) if isinstance(right, tuple) else np.int64(right)]
            return op(slow_twin(left), slow_twin(right))

        for n in (1, 2, 20, 26, 300):
            drop_history(cls, x, n)
            fast = op(left, right)
            expected = slow()
            assert type(fast) is type(expected) and fast.symbol == expected.symbol
            assert layout(fast) == layout(expected), (op, left, right)


@pytest.mark.parametrize("cls", POLY_CLASSES, ids=lambda c: c.__name__)
def test_subclasses_keep_their_own_methods(cls):
    calls = []

    class Poly(cls):
        def __iadd__(self, other):
            calls.append("iadd")
            return cls.__iadd__(self, other)

    array = type(corvane.gen_symbols(cls, 2))

    class Array(array):
        def __getitem__(self, key):
            calls.append("getitem")
            return array.__getitem__(self, key)

    p = Poly(corvane.gen_symbols(cls, 1)[0])
    p += 1
    a = Array(corvane.gen_symbols(cls, 2))
    assert repr(a[1]) == repr(corvane.gen_symbols(cls, 2)[1])
    assert calls == ["iadd", "getitem"]


@pytest.mark.parametrize("cls", POLY_CLASSES, ids=lambda c: c.__name__)
def test_operator_methods_read_as_bound_functions(cls):
    """The class's operator and decode entries read as the binding library's
    own: the function through the class, a method of it through an instance,
    with its name and docstring; a subclass's own method still wins."""
    kinds = {a.name: a.kind for a in inspect.classify_class_attrs(cls)}
    p = sample(cls)
    for name in ["__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__", "decode"]:
        function = getattr(cls, name)
        assert type(function).__name__ == "builtin_function_or_method"
        assert vars(cls)[name].__func__ is function
        assert vars(cls)[name].__doc__ == function.__doc__ and function.__doc__.startswith(name)
        assert getattr(p, name).__func__ is function and getattr(p, name).__self__ is p
        assert kinds[name] == "method"
    assert vars(cls)["__mul__"]("not a polynomial", p) is cls.__mul__("not a polynomial", p)

    class Own(cls):
        def __mul__(self, other):
            return "own"

        def __radd__(self, other):
            return "own radd"

    q = Own(p)
    assert q * p == "own" and 2.5 + q == "own radd"
    assert repr(p * q) == repr(p * p)


@pytest.mark.parametrize("cls", POLY_CLASSES, ids=lambda c: c.__name__)
def test_unconstructed_instances_are_refused(cls):
    blank = cls.__new__(cls)
    text = f"{cls.__module__}.{cls.__name__}.__init__() was not called"
    p = sample(cls)
    for fn in [lambda: blank * p, lambda: p * blank, lambda: blank + 1, lambda: 2.5 * blank, lambda: p + blank,
               lambda: blank.decode({0: 1}), lambda: operator.iadd(blank, p), lambda: operator.iadd(p, blank)]:
        with pytest.raises(RuntimeError, match=text.replace(".", r"\.").replace("(", r"\(").replace(")", r"\)")):
            fn()
    array = type(corvane.gen_symbols(cls, 2))
    with pytest.raises(RuntimeError, match="__init__"):
        array.__new__(array)[0]


def test_no_reference_is_gained_or_lost():
    """The shortcut borrows its operands and returns new references."""
    v, w = corvane.gen_symbols(IsingIntPoly, 2)
    p = IsingIntPoly()
    x = corvane.gen_symbols(IsingIntPoly, 3)
    d = {0: 1, 1: -1}
    counts = [sys.getrefcount(o) for o in (v, w, p, x, d)]
    for _ in range(1000):
        v * w
        v + 2
        2.5 * v
        p += v
        p -= 3
        x[1]
        v.decode(d)
    assert [sys.getrefcount(o) for o in (v, w, p, x, d)] == counts
