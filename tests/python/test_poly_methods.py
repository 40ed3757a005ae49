"""Queries, renumbering, evaluation and substitution, number, dict and kind
conversions."""

import itertools
import math
import operator

import numpy as np
import pytest

import corvane
from conftest import BINARY_CLASSES, INTEGER_CLASSES, POLY_CLASSES, assignments, default_symbol, domain, var
from corvane import BinaryIntPoly, BinaryPoly, IsingIntPoly, IsingPoly

B, BI = BinaryPoly, BinaryIntPoly


# ---- queries --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "terms, count, is_number, is_linear, is_quadratic, degree, constant, max_index",
    [
        ((), 0, True, True, True, -1, 0, 0),
        ((3,), 1, True, True, True, 0, 3, 0),
        (((0, 1),), 1, False, True, True, 1, 0, 0),
        ((((0, 5), 1), 2), 2, False, False, True, 2, 2, 5),
        ((((0, 1, 2), 1),), 1, False, False, False, 3, 0, 2),
        (((7, 1), ((1, 3), 1), -4), 3, False, False, True, 2, -4, 7),
    ],
)
def test_queries(poly_class, terms, count, is_number, is_linear, is_quadratic, degree, constant, max_index):
    p = poly_class(*terms)
    assert p.count() == count
    assert p.is_number() is is_number
    assert p.is_linear() is is_linear
    assert p.is_quadratic() is is_quadratic
    assert p.degree() == degree
    assert p.constant() == constant
    assert type(p.constant()) is (int if poly_class in INTEGER_CLASSES else float)
    assert p.max_index() == max_index


# ---- change of variables ------------------------------------------------------------------


def x(i, cls=BinaryPoly, c=1):
    return var(cls, i, coefficient=c)


@pytest.mark.parametrize(
    "p, mapping, expected",
    [
        (x(0) + 2 * x(1), {0: 5}, x(5) + 2 * x(1)),
        (x(0) + x(1), {0: 1}, 2 * x(1)),
        (x(0) * x(1), {0: 1}, x(1)),
        (x(0) - x(1), {0: 1}, B()),
        (3 + x(0), {0: 1}, 3 + x(1)),
        (x(0) * x(1) + x(2), [2, 0, 1], x(0) * x(2) + x(1)),
        (x(0) * x(1) + x(2), (2, 0, 1), x(0) * x(2) + x(1)),
        (x(0) * x(1) + x(2), np.array([2, 0, 1]), x(0) * x(2) + x(1)),
        (x(0) * x(1), lambda i: i + 10, x(10) * x(11)),
        (x(0), {0: 4294967295}, x(4294967295)),
        (2 * x(0, BI) + 3 * x(1, BI), {1: 0}, 5 * x(0, BI)),
        (x(0, BI) - x(1, BI), {1: 0}, BI()),
    ],
)
def test_change_variables(p, mapping, expected):
    p.symbol = "x"
    r = p.change_variables(mapping)
    assert r == expected and type(r) is type(p) and r.symbol == "q"


def test_change_variables_calls_the_function_per_occurrence():
    calls = []

    def f(i):
        calls.append(i)
        return i

    (x(0) * x(1) + x(1)).change_variables(f)
    assert sorted(calls) == [0, 1, 1]
    calls.clear()
    B(5).change_variables(f)
    B().change_variables(f)
    assert calls == []


def test_change_variables_with_an_empty_mapping_copies_with_the_default_symbol(poly_class):
    p = var(poly_class, 0, 1) + 2
    p.symbol = "x"
    r = p.change_variables({})
    assert r == p and r is not p and r.symbol == default_symbol(poly_class)


@pytest.mark.parametrize(
    "mapping, error",
    [
        ({0: -1}, TypeError),
        ({0: 4294967296}, TypeError),
        ({0: 1.0}, TypeError),
        ({0.0: 1}, TypeError),
        ({0: BinaryPoly(1)}, TypeError),
        ("ab", TypeError),
        (5, TypeError),
        (None, TypeError),
        ([1], IndexError),  # no element for variable 1
        (lambda i: -1, RuntimeError),
        (lambda i: 2.0, RuntimeError),
        (lambda i: None, RuntimeError),
        (lambda i: 2**32, RuntimeError),
    ],
)
def test_change_variables_errors(mapping, error):
    p = x(0) * x(1)
    with pytest.raises(error):
        p.change_variables(mapping)
    assert p == x(0) * x(1)


def test_change_variables_propagates_the_callables_exception():
    def f(i):
        raise KeyError("boom")

    with pytest.raises(KeyError, match="boom"):
        x(0).change_variables(f)


# ---- evaluation and substitution ----------------------------------------------------------

P = 2 * x(0) * x(1) + 3 * x(2) - 1


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda p: p.decode([1, 1]), 4.0),
        (lambda p: p.decode([1, 1], 0), 1.0),
        (lambda p: p.decode([1, 1], default=0), 1.0),
        (lambda p: p.decode([]), 4.0),
        (lambda p: p.decode([0, 5, 7]), 20.0),
        (lambda p: p.decode(list=(1, 1, 1)), 4.0),
        (lambda p: p.decode(np.array([1, 1, 0])), 1.0),
        (lambda p: p.decode({0: 1, 2: 0}), 1.0),
        (lambda p: p.decode({0: 1, 2: 0}, -1), -3.0),
        (lambda p: p.decode(lambda i: i), 5.0),
        (lambda p: p.decode({0: 0, 2: 1}, None), 2.0),
        (lambda p: p.decode({0: 1, 1: 1, 2: 1}, None), 4.0),
        (lambda p: p.replace_all([1, 1]), 4.0),
        (lambda p: p.replace_all({0: 1}, 0), -1.0),
        (lambda p: p.replace_all(lambda i: 1), 4.0),
        (lambda p: corvane.replace_all(p, [1, 1, 1]), 4.0),
        (lambda p: corvane.replace_all(p, {0: 1, 1: 1, 2: 0}), 1.0),
        (lambda p: corvane.replace_all(p, lambda i: 1), 4.0),
    ],
)
def test_evaluation(call, expected):
    r = call(P)
    assert r == expected and type(r) is float


def test_partial_substitution():
    for r in (P.decode({0: 1}, None), P.decode(dict={0: 1}, default=None)):
        assert r == 2 * x(1) + 3 * x(2) - 1 and type(r) is B and r.symbol == "q"
    whole = P.replace({0: 1, 1: 1, 2: 1})
    assert type(whole) is B and whole == 4
    p = P + 0
    p.symbol = "x"
    assert p.replace({}) == P and p.replace({}).symbol == "q"
    q = 2 * x(0, BI) + 1
    assert q.decode([3]) == 7 and type(q.decode([3])) is int
    assert q.decode({}, None) == q and type(q.decode({}, None)) is BI
    assert q.decode({0: 0}, None) == 1 and type(q.decode({0: 0}, None)) is int
    assert BI().decode({}, None) == 0 and type(BI().decode({}, None)) is int


def test_function_values_are_requested_per_occurrence_in_ascending_order():
    calls = []

    def f(i):
        calls.append(i)
        return 1

    (x(0) * x(1) + x(1) * x(2) + 5).decode(f)
    # One call per occurrence, term after term, ascending within a term.
    assert sorted([calls[0:2], calls[2:4]]) == [[0, 1], [1, 2]]
    calls.clear()
    B(5).decode(f)
    assert calls == []


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda p: p.decode([1.0, 1.0]), TypeError, None),
        (lambda p: p.decode([1, 0], None), TypeError, None),
        (lambda p: p.decode([BinaryPoly(1)]), TypeError, None),
        (lambda p: p.decode({-1: 1}), TypeError, None),
        (lambda p: p.decode("01"), TypeError, None),
        (lambda p: p.decode(lambda i: 0.5), RuntimeError, "Unable to cast Python instance"),
        (lambda p: p.decode(lambda i: None), RuntimeError, "Unable to cast Python instance"),
        (lambda p: p.decode(lambda i: 2**40), RuntimeError, "Unable to cast Python instance"),
        (lambda p: p.decode([2**40]), TypeError, None),
        (lambda p: p.decode({0: 1}, 2**40), TypeError, None),
        (lambda p: corvane.replace_all(p, [1, 1]), IndexError,
         "^list size is too small: variable 2 needs a list of at least 3 elements, this one has 2$"),
        (lambda p: corvane.replace_all(p, {0: 1, 1: 1}), IndexError,
         "^unordered_map::at: key not found: variable 2 has no value$"),
        (lambda p: p.change_variables([4]), IndexError,
         "^list size is too small: variable 2 needs a list of at least 3 elements, this one has 1$"),
        (lambda p: corvane.replace_all(p, [1, 1, 1], 0), TypeError, None),
    ],
)
def test_evaluation_errors(call, error, message):
    with pytest.raises(error, match=message):
        call(P)


def test_module_replace_all_selects_by_class(poly_class):
    p = var(poly_class, 0, coefficient=2) + 1
    r = corvane.replace_all(p, [1])
    assert r == 3 and type(r) is (int if poly_class in INTEGER_CLASSES else float)
    assert corvane.replace_all(poly_class(5), []) == 5


def test_integer_evaluation_is_exact_past_32_bits():
    q = BI((0, 2**30))
    assert q.decode([4]) == 2**32
    assert q.decode([-2]) == -(2**31)
    assert q.decode([-8]) == -(2**33)


# ---- numbers and dicts -------------------------------------------------------------------------


@pytest.mark.parametrize(
    "p, as_int, as_float",
    [
        (B(), 0, 0.0),
        (B(2.7), 2, 2.7),
        (B(-2.7), -2, -2.7),
        (BI(7), 7, 7.0),
        (IsingIntPoly(-(2**31)), -(2**31), -(2.0**31)),
    ],
)
def test_number_value_of_constants(p, as_int, as_float):
    assert int(p) == as_int and operator.index(p) == as_int and float(p) == as_float
    assert type(int(p)) is int and type(float(p)) is float


def test_constant_polynomials_serve_as_python_integers():
    assert [10, 20, 30][B(1)] == 20
    assert len(range(B(3))) == 3


@pytest.mark.parametrize(
    "p, error",
    [
        (x(0), RuntimeError),
        (x(0, c=5) + 1, RuntimeError),
        (B(math.nan), ValueError),
        (B(math.inf), OverflowError),
        (B(3e9), OverflowError),
    ],
)
def test_number_value_errors(p, error):
    with pytest.raises(error):
        int(p)
    if error is RuntimeError:
        for convert in (float, operator.index, lambda q: [1, 2][q]):
            with pytest.raises(RuntimeError):
                convert(p)


# Terms of up to four variables are stored compactly, and a term of four
# whose largest index is 2**31 or more is stored apart: such terms, and
# terms that shrink or grow across those bounds, must behave like any other.
def test_terms_over_the_largest_indices_behave_like_any_other(poly_class):
    indices = [5, 2**31 - 1, 2**31, 2**31 + 7, 2**32 - 2, 2**32 - 1]
    terms = [
        ((2**32 - 1, 5, 2**31, 2**31 - 1), 3),
        ((2**31 - 1, 2**31, 2**31 + 7, 2**32 - 2), -2),
        ((5, 2**31 - 1, 2**31), 4),
        ((5, 2**31 - 1, 2**31, 2**31 + 7, 2**32 - 1), 5),
        ((2**32 - 2,), 1),
        ((), 7),
    ]
    p = poly_class(*terms)
    high = domain(poly_class)[1]

    def expected(values):
        total = 0
        for term, c in terms:
            total += c * math.prod(values[indices.index(i)] for i in term)
        return total

    square = p * p
    for a in assignments(poly_class, len(indices)):
        values = dict(zip(indices, a))
        assert p.decode(values) == expected(a)
        assert square.decode(values) == expected(a) ** 2
    assert p == poly_class(*[(tuple(reversed(t)), c) for t, c in terms])
    assert (p - p).count() == 0
    assert poly_class(p.asdict()) == p
    # Fixing the large indices shrinks every term back to the small ones.
    fixed = p.decode({i: high for i in indices[3:]}, None)
    assert fixed == poly_class(*[(tuple(i for i in t if i not in indices[3:]), c) for t, c in terms])
    small = p.change_variables({i: k for k, i in enumerate(indices)})
    renumbered = [(tuple(indices.index(i) for i in t), c) for t, c in terms]
    assert small == poly_class(*renumbered)
    assert small.change_variables(dict(enumerate(indices))) == p


def test_asdict(poly_class):
    p = var(poly_class, 1, 0, coefficient=2) + 3
    p.symbol = "x"
    d = p.asdict()
    assert d == {(0, 1): 2, (): 3}
    number = int if poly_class in INTEGER_CLASSES else float
    assert all(type(v) is number for v in d.values())
    back = poly_class(d)
    assert back == p and back.symbol == default_symbol(poly_class)
    assert poly_class().asdict() == {}


# ---- kind conversions -----------------------------------------------------------------------------


def spin_of(value, ascending):
    return 2 * value - 1 if ascending else 1 - 2 * value


@pytest.mark.parametrize("cls", [BinaryPoly, BinaryIntPoly])
@pytest.mark.parametrize("ascending", [True, False])
def test_to_ising_keeps_every_value(cls, ascending):
    p = var(cls, 0, 1, 2, coefficient=3) - var(cls, 1, 2, coefficient=2) + var(cls, 0, coefficient=5) - 7
    s = p.to_Ising(ascending)
    assert type(s) is IsingPoly and s.symbol == "s"
    for v in assignments(cls, 3):
        assert s.decode([spin_of(b, ascending) for b in v]) == pytest.approx(p.decode(v))


@pytest.mark.parametrize("cls", [IsingPoly, IsingIntPoly])
@pytest.mark.parametrize("ascending", [True, False])
def test_to_binary_keeps_every_value(cls, ascending):
    p = var(cls, 0, 1, 2, coefficient=3) - var(cls, 1, 2, coefficient=2) + var(cls, 0, coefficient=5) - 7
    b = p.to_Binary(ascending=ascending)
    assert type(b) is (BinaryIntPoly if cls is IsingIntPoly else BinaryPoly) and b.symbol == "q"
    for v in itertools.product((0, 1), repeat=3):
        assert b.decode(list(v)) == p.decode([spin_of(x, ascending) for x in v])


def test_a_conversion_that_cannot_be_stored_is_refused_at_once():
    # A monomial of n variables expands into 2^n terms; 2^100 would never end.
    # The child process bounds the wait should the refusal ever go missing.
    code = """
import corvane
for cls, method in [(corvane.BinaryPoly, "to_Ising"), (corvane.BinaryIntPoly, "to_Ising"),
                    (corvane.IsingPoly, "to_Binary"), (corvane.IsingIntPoly, "to_Binary")]:
    big = cls((tuple(range(100)), 1)) + cls(((0,), 1))
    try:
        getattr(big, method)()
    except OverflowError as e:
        print(type(e).__name__, e)
"""
    import os
    import subprocess
    import sys
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120,
                         check=True).stdout
    assert out.splitlines() == ["OverflowError the conversion would need more terms than can be stored"] * 4
    # Large but storable expansions still convert.
    assert var(BinaryPoly, *range(12)).to_Ising().count() == 2**12
    assert var(IsingIntPoly, *range(12)).to_Binary().count() == 2**12


def test_kind_conversion_examples():
    assert x(0).to_Ising() == 0.5 + 0.5 * var(IsingPoly, 0)
    assert x(0).to_Ising(False) == 0.5 - 0.5 * var(IsingPoly, 0)
    assert x(0).to_Ising(None) == x(0).to_Ising(False)
    assert x(0).to_Ising(1) == x(0).to_Ising(True)
    assert (2 * x(0, BI)).to_Ising() == 1.0 + var(IsingPoly, 0)
    s0 = var(IsingPoly, 0)
    assert s0.to_Binary() == 2 * x(0) - 1 and s0.to_Binary(False) == 1 - 2 * x(0)
    assert (s0 * var(IsingPoly, 1)).to_Binary() == 4 * x(0) * x(1) - 2 * x(0) - 2 * x(1) + 1
    with pytest.raises(TypeError):
        x(0).to_Ising("yes")


@pytest.mark.parametrize("cls", POLY_CLASSES)
def test_conversion_to_own_kind_copies(cls):
    p = var(cls, 0, 1, coefficient=3) + 1
    p.symbol = "x"
    same_kind = p.to_Binary(False) if cls in BINARY_CLASSES else p.to_Ising(False)
    assert same_kind == p and same_kind is not p
    if cls is IsingIntPoly:
        assert type(same_kind) is IsingPoly and same_kind.symbol == "s"
    else:
        assert type(same_kind) is cls and same_kind.symbol == "x"
