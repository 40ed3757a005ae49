"""Arithmetic operators, their reflected and in-place forms, and the identity
of in-place results."""

import math
import operator

import numpy as np
import pytest

from conftest import REAL, TWIN, assignments, default_symbol, var
from corvane import BinaryIntPoly, BinaryPoly, IsingIntPoly, IsingPoly

CAST_TERM = "Unable to cast Python object to Poly term"

B, BI = BinaryPoly, BinaryIntPoly


def x(i, cls=BinaryPoly):
    return var(cls, i)


# ---- values -------------------------------------------------------------------------


def test_arithmetic_agrees_with_evaluation(poly_class):
    # Every operator evaluated pointwise: the polynomial identities hold on
    # every assignment of the variables (binary or spin).
    a = var(poly_class, 0, 1, coefficient=3) + var(poly_class, 2) * -2 + 1
    b = var(poly_class, 1, coefficient=5) + var(poly_class, 0, 2) * 4 - 3
    for v in assignments(poly_class, 3):
        av, bv = a.decode(v), b.decode(v)
        assert (a + b).decode(v) == av + bv
        assert (a - b).decode(v) == av - bv
        assert (a * b).decode(v) == av * bv
        assert (-a).decode(v) == -av
        assert (a**3).decode(v) == av**3
        assert (a + 7).decode(v) == av + 7 and (7 - a).decode(v) == 7 - av
        assert (a * 2.5).decode(v) == pytest.approx(av * 2.5)
        assert (a / 4).decode(v) == pytest.approx(av / 4)


def test_binary_products():
    x0, x1 = x(0), x(1)
    assert x0 * x0 == x0
    assert x0 * x1 == var(B, 0, 1)
    assert (x0 + x1) * (x0 + x1) == x0 + x1 + 2 * x0 * x1
    assert x0**5 == x0
    assert ((x0 - x0 * x1) * x1).count() == 0  # the two products cancel
    assert ((x0 - x0 * x1) * x(1, BI)).count() == 0  # also through the mixed product


@pytest.mark.parametrize(
    "compute, cls, value",
    [
        (lambda: BI() + 1, BI, 1),
        (lambda: BI() + 1.5, B, 1.5),
        (lambda: B() + 1, B, 1),
        (lambda: 1 + BI(), BI, 1),
        (lambda: 1.5 + BI(), B, 1.5),
        (lambda: IsingIntPoly() * 0.5, IsingPoly, 0),
        (lambda: BI(3) * 0.5, B, 1.5),
        (lambda: 0.5 * BI(3), B, 1.5),
        (lambda: BI(3) * 3, BI, 9),
        (lambda: 3 * BI(3), BI, 9),
        (lambda: BI(7) / 2, B, 3.5),
        (lambda: BI(7) // 2, BI, 3),
        (lambda: 1 - BI(3), BI, -2),
        (lambda: 1.0 - BI(3), B, -2),
        (lambda: BI(3) - 1.0, B, 2),
        (lambda: BI(3) + np.int64(2), BI, 5),
        (lambda: BI(3) + np.float64(2), B, 5),
        (lambda: BI(3) + True, BI, 4),
        # Mixed polynomials: the real class, never a truncated integer.
        (lambda: BI(2) + B(2.5), B, 4.5),
        (lambda: B(2.5) + BI(2), B, 4.5),
        (lambda: BI(5) - B(2.7), B, 2.3),
        (lambda: B(2.7) - BI(5), B, -2.3),
        (lambda: BI(3) * B(2.5), B, 7.5),
        (lambda: B(2.5) * BI(3), B, 7.5),
        (lambda: IsingIntPoly(2) + IsingPoly(2.5), IsingPoly, 4.5),
        # Dict and term operands are integer only when every value is an int.
        (lambda: BI(1) + {(): 2}, BI, 3),
        (lambda: BI(1) + {(): 2, (0,): 0.5}, B, None),
        (lambda: BI(1) + {(): True}, BI, 2),
        (lambda: BI(1) + {}, BI, 1),
        (lambda: B(1) + {}, B, 1),
        (lambda: BI(1) + (2,), BI, 3),
        (lambda: BI(1) + (2.5,), B, 3.5),
        (lambda: BI(1) + (np.int64(2),), B, 3),  # a numpy integer is no Python int
        (lambda: BI(1) - {(): 1}, BI, 0),
        (lambda: BI(1) - {(): 1.0}, B, 0),
        (lambda: {} - BI(1), BI, -1),
        (lambda: BI(2) * {(): 2}, BI, 4),
        (lambda: BI(2) * {(): 2.0}, B, 4),
        (lambda: {(): 2} * BI(2), BI, 4),
        (lambda: B(2) * {}, B, 0),
        (lambda: {} * B(2), B, 0),
    ],
)
def test_result_classes(compute, cls, value):
    r = compute()
    assert type(r) is cls
    if value is not None:
        assert r == value


def test_scalar_and_term_operands():
    x0, x1 = x(0), x(1)
    assert x0 + 1e-11 == x0  # a negligible constant adds nothing
    assert ((x0 + 0.5) - (0.5 + 5e-11)).asdict() == {(0,): 1.0}  # a near-zero sum removes the term
    assert (x0 + 1 - 1).asdict() == {(0,): 1.0}
    assert 3.5 + x0 == x0 + 3.5
    assert {(0,): 2} - x0 == x0
    assert (0, 1, 2.0) - x0 == 2 * x0 * x1 - x0
    assert (x0 + {(0, 1): 1, (1, 0): -1}) == x0
    assert (x0 + {(1, 1): 3}) == x0 + 3 * x1  # (1, 1) is x1 x1 = x1
    assert (x0 + {5: 2.0}) == x0 + 2 * x(5)
    assert x0 + (b"\x00\x01", 2) == x0 + 2 * x0 * x1  # operators read bytes as indices
    assert math.isnan((x0 + math.nan).asdict()[()])

    class Half:
        def __float__(self):
            return 0.5

    assert x0 + Half() == x0 + 0.5


def test_subtracting_int_min_is_exact_for_real_results():
    assert (B() - (-(2**31))) == 2**31
    assert (0.0 - BI((0, -(2**31)))).asdict() == {(0,): 2.0**31}


def test_integer_arithmetic_wraps_at_32_bits():
    assert BI(2**31 - 1) + 1 == -(2**31)
    assert (BI(2**30) * 4).count() == 0  # wraps to zero, which is not stored
    assert -BI(-(2**31)) == -(2**31)


@pytest.mark.parametrize(
    "compute, error, message",
    [
        (lambda: x(0) + None, RuntimeError, CAST_TERM),
        (lambda: x(0) - "2", RuntimeError, CAST_TERM),
        (lambda: x(0) - "ab", RuntimeError, "Unable to cast Python instance"),
        (lambda: x(0) * [], ValueError, "^$"),
        (lambda: x(0) + {"a": 1}, ValueError,
         r"^a term key must be a tuple of variable indices or a Python int index, not str$"),
        (lambda: x(0) + {(1.5,): 1}, RuntimeError, "Unable to cast Python instance"),
        (lambda: x(0) + {(0,): "x"}, RuntimeError, CAST_TERM),
        (lambda: x(0) + var(IsingPoly, 0), RuntimeError, CAST_TERM),
        # Integers beyond 32 bits are refused, never wrapped nor taken as reals.
        (lambda: x(0) + 2**40, RuntimeError, CAST_TERM),
        (lambda: x(0) * 2**40, RuntimeError, CAST_TERM),
        (lambda: 2**40 * x(0), RuntimeError, CAST_TERM),
        (lambda: 2**40 - x(0), RuntimeError, CAST_TERM),
        (lambda: x(0) - 2**31, RuntimeError, CAST_TERM),
        (lambda: BI(1) + 2**31, RuntimeError, CAST_TERM),
        (lambda: BI(1) - (-(2**31) - 1), RuntimeError, CAST_TERM),
        (lambda: x(0) + ((0, 1), 2**40), RuntimeError, CAST_TERM),
        (lambda: x(0) + {(0,): 2**40}, RuntimeError, CAST_TERM),
    ],
)
def test_operand_errors(compute, error, message):
    with pytest.raises(error, match=message):
        compute()


def test_integers_beyond_32_bits_are_refused_as_terms_in_every_flavour(poly_class):
    p = var(poly_class, 0) + 1
    uses = [lambda: p + 2**31, lambda: 2**31 + p, lambda: p - 2**31, lambda: (-(2**31) - 1) - p,
            lambda: p * 2**40, lambda: 2**40 * p, lambda: p + ((0, 1), 2**40), lambda: p - {(0,): 2**40}]
    for op in (operator.iadd, operator.isub, operator.imul):
        uses.append(lambda op=op: op(p, 2**40))
    for use in uses:
        with pytest.raises(RuntimeError, match=f"^{CAST_TERM}: .* is not an int in "):
            use()
    assert p == var(poly_class, 0) + 1
    # A division takes them as reals, and so do the real classes' own readers.
    assert p / 2**31 == p * 2.0**-31
    if poly_class is REAL[poly_class]:
        assert poly_class((0, 2**40)).asdict() == {(0,): 2.0**40}
        assert poly_class(3e9) == 3000000000
    else:
        for args in [(2**31,), ((0, 2**40),), ({(0,): -(2**31) - 1},)]:
            with pytest.raises(RuntimeError, match=f"^{CAST_TERM}: .* is not an int in "):
                poly_class(*args)
        with pytest.raises(RuntimeError, match=f"^{CAST_TERM}: .* is not an int in "):
            p == 2**40  # noqa: B015


def test_large_values_as_reals():
    assert x(0) + 2147483647 == x(0) + 2147483647.0
    assert (x(0) + ((0, 1), 2.0**40)).asdict()[(0, 1)] == 2.0**40
    assert x(0) / 2**31 == x(0) * 2.0**-31


def test_other_kind_constant_is_used_by_value_not_truncated():
    assert type(BI(1) + IsingPoly(2.5)) is B and BI(1) + IsingPoly(2.5) == 3.5
    assert IsingPoly(1) + BI(2) == 3


def test_numpy_array_operands_are_declined():
    p = x(0)
    arr = np.array([1.0, 2.0])
    for name in ("__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__", "__iadd__", "__isub__", "__imul__"):
        assert getattr(p, name)(arr) is NotImplemented, name
    # numpy then applies the operator element by element.
    r = p + arr
    assert isinstance(r, np.ndarray) and list(r) == [p + 1.0, p + 2.0]


# ---- symbols --------------------------------------------------------------------------------


def test_result_symbols(poly_class):
    d = default_symbol(poly_class)
    a, b = var(poly_class, 0), var(poly_class, 1)
    a.symbol, b.symbol = "x", "y"
    expected = {
        "a - b": "y",
        "a + b": d,
        "a * b": d,
        "a + 1": "x",
        "a - 2": "x",
        "2 - a": "x",
        "-a": "x",
        "a * 2": d,
        "a ** 2": "x",
        "a ** 0": d,
        "a / 2": d,
        "a - {(0,): 1}": d,
        "a - (0, 1.0)": d,
        "{(0,): 1} - a": "x",
    }
    for expr, symbol in expected.items():
        assert eval(expr).symbol == symbol, expr
    real = 2.0 - a
    assert real.symbol == ("x" if poly_class is REAL[poly_class] else d)


def test_real_and_integer_operands_change_the_symbol_of_integer_results():
    q = BI((0, 3), 1)
    q.symbol = "z"
    assert (q - 1).symbol == "z" and type(q - 1) is BI
    assert (1 - q).symbol == "z"
    assert (q - 1.0).symbol == "q" and (1.0 - q).symbol == "q"
    assert (q / 2).symbol == "q" and q / 2 == 1.5 * x(0) + 0.5
    r = B((0, 2.0))
    r.symbol = "r"
    assert (q - r).symbol == "r" and (r - q).symbol == "q"


# ---- division and powers -------------------------------------------------------------------


def test_true_division():
    p = B((0, 1.5), (1, -1.5))
    assert (p / 0).asdict() == {(0,): math.inf, (1,): -math.inf}
    assert (p / -0.0).asdict() == {(0,): -math.inf, (1,): math.inf}
    assert (p / math.inf).count() == 0
    assert all(math.isnan(c) for c in (p / math.nan).asdict().values())
    assert (x(0) / 1e11).count() == 0
    assert p / B(4) == p / 4.0
    assert (B() / 0).count() == 0
    for bad in (x(1), None, "2"):
        with pytest.raises(TypeError):
            p / bad
    with pytest.raises(TypeError):
        2 / p


@pytest.mark.parametrize("cls", [BinaryIntPoly, IsingIntPoly])
def test_integer_division(cls):
    assert var(cls, 0, coefficient=7) // 2 == var(cls, 0, coefficient=3)
    assert var(cls, 0, coefficient=-7) // 2 == var(cls, 0, coefficient=-3)  # toward zero, not floor
    p = cls((0, -3), (1, 5), 1)
    assert p // 2 == cls((0, -1), (1, 2))  # the constant's quotient 0 is dropped
    assert (cls() // 3).count() == 0
    with pytest.raises(TypeError):
        p // 2.0


@pytest.mark.parametrize("cls", [BinaryIntPoly, IsingIntPoly])
@pytest.mark.parametrize("statement", ["p // 0", "p / 0", "p / 0.0", "cls() // 0", "cls() / 0"])
def test_integer_division_by_zero(cls, statement):
    p = var(cls, 0, coefficient=3)
    with pytest.raises(ZeroDivisionError):
        eval(statement)


@pytest.mark.parametrize("cls", [BinaryIntPoly, IsingIntPoly])
def test_in_place_integer_division_refusals_leave_the_polynomial(cls):
    p = cls((0, -(2**31)), (1, 4))
    for statement, error in [("p //= 0", ZeroDivisionError), ("p //= -1", OverflowError), ("p /= 0", ZeroDivisionError)]:
        with pytest.raises(error):
            exec(statement)
        assert p == cls((0, -(2**31)), (1, 4))
    with pytest.raises(OverflowError):
        p // -1


@pytest.mark.parametrize("cls", [BinaryPoly, IsingPoly])
def test_real_classes_have_no_floor_division(cls):
    p = var(cls, 0, coefficient=7.0)
    for statement in ("p // 2", "p // True", "p //= 2"):
        with pytest.raises(RuntimeError, match="not implemented"):
            exec(statement)
    assert p == var(cls, 0, coefficient=7.0)
    with pytest.raises(TypeError):
        p // 2.0


def test_powers(poly_class):
    p = var(poly_class, 0, 1) + 1
    p.symbol = "x"
    zero = p**0
    assert zero == 1 and zero.symbol == default_symbol(poly_class)
    assert poly_class() ** 0 == 1
    one = p**1
    assert one == p and one is not p and one.symbol == "x"
    for statement, error, message in [
        ("p ** -1", ValueError, "exponent value must be greater than or equal to 0"),
        ("p ** 2.0", TypeError, None),
        ("pow(p, 2, 3)", TypeError, None),
        ("2 ** p", TypeError, None),
        ("p ** 2**31", TypeError, "unsupported operand"),
        ("p ** BinaryPoly(2)", TypeError, None),
    ]:
        with pytest.raises(error, match=message):
            eval(statement)


# ---- in-place forms ------------------------------------------------------------------------

# (operator, operand, same object returned, the old object changed, result class)
IN_PLACE = {
    BinaryPoly: [
        ("+", "r", True, True, B),
        ("+", "2.5", True, True, B),
        ("+", "1", False, False, B),
        ("+", "BI(2)", False, False, B),
        ("+", "{(0,): 1}", False, False, B),
        ("+", "(0, 1.0)", False, False, B),
        ("-", "r", True, True, B),
        ("-", "2.5", True, True, B),
        ("-", "1", False, False, B),
        ("*", "r", True, True, B),
        ("*", "2.5", True, True, B),
        ("*", "2", False, False, B),
        ("*", "BI(2)", False, False, B),
        ("/", "2.0", False, True, B),
        ("/", "2", False, True, B),
        ("**", "2", False, True, B),
    ],
    BinaryIntPoly: [
        ("+", "r", True, True, BI),
        ("+", "1", True, True, BI),
        ("+", "0", True, False, BI),
        ("+", "1.5", False, False, B),
        ("+", "B(2.5)", False, False, B),
        ("+", "{(0,): 1}", False, False, BI),
        ("+", "{(0,): 1.0}", False, False, B),
        ("-", "1", True, True, BI),
        ("-", "1.0", False, False, B),
        ("*", "3", True, True, BI),
        ("*", "1", True, False, BI),
        ("*", "0.5", False, False, B),
        ("*", "(0, 2)", False, False, BI),
        ("/", "2.0", False, False, B),
        ("//", "2", False, True, BI),
        ("**", "2", False, True, BI),
    ],
}


@pytest.mark.parametrize(
    "cls, op, operand, same, changed, result_class",
    [(cls, *row) for cls, rows in IN_PLACE.items() for row in rows],
)
def test_in_place_identity(cls, op, operand, same, changed, result_class):
    scope = {"B": B, "BI": BI, "p": cls((0, 2), 1), "r": cls((1, 3))}
    q = scope["p"]
    before = cls(q)
    expected = eval(f"before {op} {operand}", {**scope, "before": before})
    exec(f"p {op}= {operand}", scope)
    result = scope["p"]
    assert (result is q) is same
    assert (q != before) is changed
    assert type(result) is result_class
    assert result == expected
    if changed and not same:
        assert q == result  # update and copy: both see the new value


def test_in_place_with_itself(poly_class):
    p = var(poly_class, 0, coefficient=2) + 1
    q = p
    p += p
    assert q is p and p == var(poly_class, 0, coefficient=4) + 2
    p -= p
    assert q is p and p.count() == 0
    p = var(poly_class, 0, coefficient=2)
    p *= p
    assert p == (var(poly_class, 0, coefficient=4) if poly_class in (B, BI) else 4)


def test_in_place_real_product_obeys_the_zero_rule():
    p = B((0, 1e-6), (1, 1.0))
    q = p
    p *= 1e-6
    assert q is p and p.asdict() == {(1,): 1e-6}
    p *= 1e-11
    assert p.count() == 0
    p = B((0, 1.0), (1, 100.0))
    p /= 1e11
    assert p.asdict() == {(1,): 1e-9}


def test_in_place_symbol_rules():
    p = var(B, 0)
    p.symbol = "x"
    p **= 0
    assert p.symbol == "q" and p == 1
    p = var(B, 0)
    p.symbol = "x"
    p *= 0.0
    assert p.symbol == "x" and p.count() == 0
    p = BI((0, 2))
    p.symbol = "x"
    p += 1.5
    assert type(p) is B and p.symbol == "q"


def test_in_place_negative_power_leaves_the_polynomial(poly_class):
    p = var(poly_class, 0) + 1
    with pytest.raises(ValueError, match="exponent value must be greater than or equal to 0"):
        p **= -1
    assert p == var(poly_class, 0) + 1
    with pytest.raises(TypeError):
        p **= 2.0


def test_in_place_term_errors_leave_the_polynomial(poly_class):
    p = var(poly_class, 0) + 1
    q = p
    for statement, error in [("p += None", RuntimeError), ("p += []", ValueError), ("p *= 2**40", RuntimeError),
                             ("p += 2**40", RuntimeError)]:
        with pytest.raises(error):
            exec(statement)
        assert p is q and p == var(poly_class, 0) + 1


# ---- sign ----------------------------------------------------------------------------------------


def test_sign(poly_class):
    p = var(poly_class, 0, coefficient=2) - 1
    p.symbol = "x"
    assert +p is p
    n = -p
    assert n is not p and n == var(poly_class, 0, coefficient=-2) + 1 and n.symbol == "x"
    assert -(-p) == p
    assert (-poly_class()).count() == 0
    for fresh in (p + 0, p * 1):
        assert fresh is not p and fresh == p


def test_twin_operand_never_goes_to_the_integer_overload(poly_class):
    twin = TWIN[poly_class]
    p = var(poly_class, 0)
    const = twin(2)
    # A constant of the twin class takes the twin overload: a real result.
    for r in (p + const, p - const, p * const):
        assert type(r) is REAL[poly_class]
    assert type(p.__iadd__(const)) is REAL[poly_class]
