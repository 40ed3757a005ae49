import functools
import itertools
import subprocess
import sys
import textwrap

import pytest

import corvane
from corvane import (BinaryIntPoly, BinaryPoly, IsingIntPoly, IsingPoly, intersection, pair_sum,
                     product, sum_poly, symmetric_difference, union)

FOLDS = [sum_poly, product, union, intersection, symmetric_difference]
ALL = FOLDS + [pair_sum]


def variables(cls, n, symbol=None):
    xs = corvane.gen_symbols(cls, n).tolist()
    if symbol is not None:
        for x in xs:
            x.symbol = symbol
    return xs


class Recorder:
    """A callable that logs its arguments and returns values[i] (or a pair's value)."""

    def __init__(self, value):
        self.value = value
        self.calls = []
        self.__name__ = "recorder"

    def __call__(self, *args):
        self.calls.append(args)
        return self.value(*args)


# ---- shortcuts: the callable's name stands for the variables ------------------------


def Binary_weights(i):
    raise AssertionError("a function named like a class is never called")


@pytest.mark.parametrize("call, cls, text", [
    (lambda: sum_poly(3, BinaryPoly), BinaryPoly, "q_0 + q_1 + q_2"),
    (lambda: sum_poly(1, 4, IsingIntPoly), IsingIntPoly, "s_1 + s_2 + s_3"),
    (lambda: sum_poly(0, BinaryPoly), BinaryPoly, "0"),
    (lambda: sum_poly([2, 2, 5], BinaryPoly), BinaryPoly, "2 q_2 + q_5"),
    (lambda: sum_poly(6, 0, -2, Binary_weights), BinaryPoly, "q_2 + q_4 + q_6"),
    (lambda: pair_sum(3, BinaryPoly), BinaryPoly, "q_0 q_1 + q_0 q_2 + q_1 q_2"),
    (lambda: pair_sum(1, BinaryPoly), BinaryPoly, "0"),
    (lambda: pair_sum([1, 1], BinaryPoly), BinaryPoly, "q_1"),
    (lambda: pair_sum([1, 1], IsingPoly), IsingPoly, "1"),
    (lambda: pair_sum([1, 1, 1], BinaryPoly), BinaryPoly, "3 q_1"),
    (lambda: pair_sum(2, Binary_weights), BinaryPoly, "q_0 q_1"),
    (lambda: product(3, BinaryPoly), BinaryPoly, "q_0 q_1 q_2"),
    (lambda: product(3, BinaryIntPoly), BinaryIntPoly, "q_0 q_1 q_2"),
    (lambda: product(2, IsingPoly), IsingPoly, "s_0 s_1"),
    (lambda: product(0, BinaryPoly), BinaryPoly, "1"),
    (lambda: product(3, 0, BinaryPoly), BinaryPoly, "1"),
    (lambda: product([1, 1], BinaryPoly), BinaryPoly, "q_1"),
    (lambda: product([1, 1], IsingPoly), IsingPoly, "1"),
    (lambda: intersection(2, BinaryIntPoly), BinaryIntPoly, "q_0 q_1"),
    (lambda: union(0, BinaryPoly), BinaryPoly, "0"),
    (lambda: union(2, BinaryPoly), BinaryPoly, "- q_0 q_1 + q_0 + q_1"),
    (lambda: union([1, 1], BinaryPoly), BinaryPoly, "q_1"),
    (lambda: symmetric_difference(0, BinaryPoly), BinaryPoly, "0"),
    (lambda: symmetric_difference(2, BinaryPoly), BinaryPoly, "- 2 q_0 q_1 + q_0 + q_1"),
    (lambda: symmetric_difference([1, 1], BinaryIntPoly), BinaryIntPoly, "0"),
    (lambda: sum_poly((i for i in (4, 0)), BinaryPoly), BinaryPoly, "q_0 + q_4"),
])
def test_name_shortcut(call, cls, text):
    result = call()
    assert type(result) is cls
    assert str(result) == text


def test_set_shortcuts_expand_over_every_subset():
    u = union(3, BinaryIntPoly)
    x = symmetric_difference(3, BinaryIntPoly)
    for bits in itertools.product((0, 1), repeat=3):
        s = dict(enumerate(bits))
        assert u.replace_all(s) == int(any(bits))
        assert x.replace_all(s) == sum(bits) % 2


def test_shortcut_with_negative_range_index_is_refused():
    with pytest.raises(ValueError):
        sum_poly(-2, 2, BinaryPoly)


# ---- folds of the callable's values --------------------------------------------------


def truth(fold, bits):
    if fold is sum_poly:
        return sum(bits)
    if fold in (product, intersection):
        return int(all(bits))
    if fold is union:
        return int(any(bits))
    return sum(bits) % 2


@pytest.mark.parametrize("fold", FOLDS)
@pytest.mark.parametrize("cls", [BinaryPoly, BinaryIntPoly])
def test_fold_of_values_matches_brute_force(fold, cls):
    x = variables(cls, 4)
    values = [x[0] * x[1], x[2], x[1] + x[3] - x[1] * x[3], x[0] * x[2] * x[3]]
    f = Recorder(lambda i: values[i] * cls(1))
    result = fold(4, f)
    assert type(result) is cls
    assert f.calls == [(0,), (1,), (2,), (3,)]
    for bits in itertools.product((0, 1), repeat=4):
        s = dict(enumerate(bits))
        assert result.replace_all(s) == truth(fold, [v.replace_all(s) for v in values])


@pytest.mark.parametrize("fold", [sum_poly, product])
@pytest.mark.parametrize("cls", [IsingPoly, IsingIntPoly])
def test_spin_folds_match_brute_force(fold, cls):
    s = variables(cls, 3)
    values = [s[0] * s[1], s[2] + s[0], s[1]]
    result = fold([2, 0, 1], lambda i: values[i] * cls(1))
    assert type(result) is cls
    for spins in itertools.product((-1, 1), repeat=3):
        a = dict(enumerate(spins))
        v = [p.replace_all(a) for p in values]
        assert result.replace_all(a) == (sum(v) if fold is sum_poly else v[0] * v[1] * v[2])


def test_ranges_call_in_order_with_signed_indices():
    x = variables(BinaryIntPoly, 6)
    f = Recorder(lambda i: x[abs(i)] * BinaryIntPoly(1))
    assert str(sum_poly(5, 0, -1, f)) == "q_1 + q_2 + q_3 + q_4 + q_5"
    assert f.calls == [(5,), (4,), (3,), (2,), (1,)]
    f.calls.clear()
    product(-2, 2, f)
    assert f.calls == [(-2,), (-1,), (0,), (1,)]
    f.calls.clear()
    sum_poly(range(3, 6), f)
    assert f.calls == [(3,), (4,), (5,)]


def test_results_carry_the_default_symbol_and_leave_kept_values_alone():
    kept = variables(BinaryPoly, 3, symbol="x")
    for fold in FOLDS:
        result = fold(3, lambda i: kept[i])
        assert result.symbol == "q"
    assert [str(k) for k in kept] == ["x_0", "x_1", "x_2"]
    assert pair_sum(3, lambda i: kept[i]).symbol == "q"


@pytest.mark.parametrize("fold", ALL)
def test_values_read_in_place_from_an_array_leave_it_alone(fold):
    """`data` and element iteration give objects that denote an array's own
    elements; a fold copies them as it copies any value it does not own."""
    a = corvane.gen_symbols(BinaryPoly, 3)
    in_place = [lambda: a.data, lambda: next(iter(a[1:]))]
    result = fold(4, lambda i: in_place[i % 2]() if i else a[2])
    expected = fold(4, lambda i: [a[0], a[1]][i % 2] if i else a[2])
    assert result == expected
    assert str(a) == "[q_0, q_1, q_2]"


@pytest.mark.parametrize("fold", FOLDS)
def test_a_single_value_is_returned_itself(fold):
    x = variables(BinaryPoly, 1, symbol="z")[0]
    assert fold(1, lambda i: x) is x
    assert fold([7], lambda i: x) is x
    assert fold(1, lambda i: 5) == 5


@pytest.mark.parametrize("fold, cls, text", [
    (sum_poly, BinaryIntPoly, "0"),
    (product, BinaryIntPoly, "1"),
    (product, IsingPoly, "1"),
    (union, BinaryPoly, "0"),
    (intersection, BinaryPoly, "1"),
    (symmetric_difference, BinaryIntPoly, "0"),
])
def test_empty_range_gives_the_identity_of_the_first_values_class(fold, cls, text):
    x = variables(cls, 1, symbol="z")[0]
    f = Recorder(lambda i: x)
    result = fold(3, 3, f)
    assert f.calls == [(3,)]
    assert result is not x
    assert type(result) is cls
    assert str(result) == text
    with pytest.raises(ValueError, match="^Invalid argument$"):
        fold(0, lambda i: 5)


@pytest.mark.parametrize("fold", ALL)
def test_zero_step_is_refused(fold):
    with pytest.raises(ValueError):
        fold(0, 3, 0, BinaryPoly)
    with pytest.raises(ValueError):
        fold(0, 3, 0, lambda i: BinaryPoly())


def test_first_value_selects_the_class():
    s = variables(IsingPoly, 3)
    assert type(sum_poly(3, lambda i: s[i])) is IsingPoly
    for fold in (union, intersection, symmetric_difference):
        with pytest.raises(ValueError, match="^Invalid argument$"):
            fold(2, lambda i: s[i])
    with pytest.raises(ValueError, match="^Invalid argument$"):
        sum_poly(2, lambda i: 5)


@pytest.mark.parametrize("call", [
    # A later value of another class is not converted, numbers included.
    lambda: sum_poly(3, lambda i: variables(BinaryPoly, 1)[0] if i == 0 else variables(BinaryIntPoly, 1)[0]),
    lambda: product(2, lambda i: variables(BinaryPoly, 1)[0] if i == 0 else 2),
    lambda: sum_poly([-1], BinaryPoly),
    lambda: sum_poly([1.0], lambda i: BinaryPoly()),
    lambda: sum_poly([2 ** 32], BinaryPoly),
    lambda: pair_sum(["a", 1], BinaryPoly),
])
def test_cast_errors(call):
    with pytest.raises(RuntimeError):
        call()


def test_callable_errors_pass_through():
    def failing(i):
        if i == 2:
            raise KeyError("from the callable")
        return BinaryPoly()
    with pytest.raises(KeyError, match="from the callable"):
        sum_poly(4, failing)
    nameless = functools.partial(lambda i: BinaryPoly())
    with pytest.raises(AttributeError):
        product(3, nameless)
    # An empty iterable is refused before the name is read.
    with pytest.raises(ValueError, match="^Invalid argument$"):
        product([], nameless)


@pytest.mark.parametrize("call", [
    lambda: sum_poly(corvane.product(0, BinaryPoly), BinaryPoly),
    lambda: sum_poly(3.0, BinaryPoly),
    lambda: sum_poly(3, None),
    lambda: union(3),
])
def test_arguments_that_match_no_overload(call):
    with pytest.raises(TypeError):
        call()


def test_range_bound_outside_32_bits_is_refused():
    # No overload takes an int outside 32 bits.
    with pytest.raises(TypeError):
        sum_poly(2 ** 31, BinaryPoly)


# ---- pair_sum with a callable ---------------------------------------------------------


def test_pair_sum_with_one_parameter():
    x = variables(BinaryPoly, 3)
    f = Recorder(lambda i: x[i] * 2.0)
    result = pair_sum(3, f)
    assert f.calls == [(0,), (0,), (1,), (0,), (2,), (1,), (2,)]
    assert str(result) == "4 q_0 q_1 + 4 q_0 q_2 + 4 q_1 q_2"


def test_pair_sum_with_two_parameters():
    x = variables(BinaryIntPoly, 3)
    calls = []

    def g(i, j):
        calls.append((i, j))
        return x[i] * x[j] * BinaryIntPoly(i + j)

    assert str(pair_sum(3, g)) == "q_0 q_1 + 2 q_0 q_2 + 3 q_1 q_2"
    assert calls == [(0, 1), (0, 1), (0, 2), (1, 2)]
    calls.clear()
    result = pair_sum(1, g)
    assert calls == [(0, 1)]
    assert type(result) is BinaryIntPoly and str(result) == "0"
    # A default value still counts as a parameter.
    assert str(pair_sum([0, 2], lambda i, j=0: x[i] * x[j])) == "q_0 q_2"


def test_pair_sum_errors():
    called = []
    with pytest.raises(ValueError, match="^Invalid argument$"):
        pair_sum(3, lambda i, j, k: called.append(1))
    assert called == []
    with pytest.raises(ValueError, match="^Invalid argument$"):
        pair_sum(0, lambda i: 5)
    with pytest.raises(ValueError, match="^Invalid argument$"):
        pair_sum([1], BinaryPoly)
    # The first value only picks the class, also for a range of one index.
    assert str(pair_sum(1, lambda i: IsingIntPoly())) == "0"


# ---- lists of polynomials --------------------------------------------------------------


@pytest.mark.parametrize("fold, empty", [
    (sum_poly, "0"), (pair_sum, "0"), (product, "1"),
    (union, "0"), (intersection, "1"), (symmetric_difference, "0"),
])
def test_list_folds(fold, empty):
    x = variables(BinaryPoly, 3, symbol="x")
    before = [str(v) for v in x]
    result = fold(x)
    assert type(result) is BinaryPoly and result.symbol == "q"
    assert fold(tuple(x)) == result
    assert [str(v) for v in x] == before
    assert str(fold([])) == empty and type(fold([])) is BinaryPoly
    for bits in itertools.product((0, 1), repeat=3):
        s = dict(enumerate(bits))
        expected = sum(a * b for a, b in itertools.combinations(bits, 2)) if fold is pair_sum else truth(fold, bits)
        assert result.replace_all(s) == expected


def test_list_forms_by_class():
    s = variables(IsingIntPoly, 2)
    assert type(sum_poly(s)) is IsingIntPoly
    assert str(product(s + s)) == "1"
    assert str(pair_sum([s[0], s[0]])) == "1"
    q = variables(BinaryPoly, 1)[0]
    assert str(sum_poly([q, q * -1.0])) == "0"
    for bad in ([q, 1], [q, variables(BinaryIntPoly, 1)[0]]):
        with pytest.raises(TypeError):
            sum_poly(bad)
    # A lone string is read as einsum subscripts with no operands.
    with pytest.raises(RuntimeError):
        sum_poly("ab")
    with pytest.raises(TypeError):
        union(s)



def test_a_subclass_value_is_whole_when_its_finalizer_reads_it():
    """A fold takes over the polynomial of a value that nothing else refers
    to only when the value is an exact instance of the class: a subclass's
    finalizer runs once the fold lets go of the object and must still read
    what it held. Run in a child interpreter, as finalizers are."""
    code = textwrap.dedent("""
        import corvane
        from corvane import BinaryPoly, IsingIntPoly

        n = 8
        def check(fold, cls, arity=1):
            whole = []
            class Kept(cls):
                def __del__(self):
                    whole.append(str(self) == self.text)
            x = corvane.gen_symbols(cls, n)
            def value(*i):
                k = Kept(sum(2 * x[j] for j in i) + 3)
                k.text = str(k)
                return k
            one = lambda i: value(i)
            fold(n, one if arity == 1 else lambda i, j: value(i, j))
            calls = n if arity == 1 else n * (n - 1) // 2
            assert len(whole) >= calls - 1 and all(whole), (fold.__name__, cls.__name__, arity, whole)

        for fold in (corvane.sum_poly, corvane.product, corvane.pair_sum):
            check(fold, BinaryPoly)
            check(fold, IsingIntPoly)
        for fold in (corvane.union, corvane.intersection, corvane.symmetric_difference):
            check(fold, BinaryPoly)
        check(corvane.pair_sum, BinaryPoly, arity=2)
        print("ok")
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0 and done.stdout.strip() == "ok", done.stdout + done.stderr
