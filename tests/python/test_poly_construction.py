"""Construction, the symbol, equality, text form and the class frame."""

import math

import numpy as np
import pytest

import corvane
from conftest import BINARY_CLASSES, INTEGER_CLASSES, POLY_CLASSES, TWIN, default_symbol, var
from corvane import BinaryIntPoly, BinaryPoly, IsingIntPoly, IsingPoly

CAST_TERM = "Unable to cast Python object to Poly term"
TERM_KEY = "a term key must be a tuple of variable indices or a Python int index"


# ---- construction -----------------------------------------------------------------


def test_empty_constructions_have_the_default_symbol(poly_class):
    for p in (poly_class(), poly_class(0), poly_class({})):
        assert p.count() == 0 and str(p) == "0"
        assert p.symbol == default_symbol(poly_class)


@pytest.mark.parametrize(
    "args, terms",
    [
        ((3,), {(): 3}),
        ((True,), {(): 1}),
        (((7,),), {(): 7}),
        (([4],), {(): 4}),
        ((((), 4),), {(): 4}),
        (((0, 1),), {(0,): 1}),  # the last element is always the coefficient
        (((0, 1, 2),), {(0, 1): 2}),
        ((((1, 0, 1), 2),), {(0, 1): 2}),  # binary rule: repeats kept once
        ((range(3),), {(0, 1): 2}),
        (((2, 0, 2, 5),), {(0, 2): 5}),
        (({(0, 1): 1, (1, 0): 2},), {(0, 1): 3}),
        (({(): 4, 2: 5},), {(): 4, (2,): 5}),
        ((3, (0, 2), {1: 4}), {(): 3, (0,): 2, (1,): 4}),
        (((0, 1), (0, -1)), {}),
        (({(np.int64(2),): 1},), {(2,): 1}),
        (((np.uint8(3), np.int32(4), 5),), {(3, 4): 5}),
    ],
)
def test_term_inputs(args, terms):
    for cls in (BinaryPoly, BinaryIntPoly):
        p = cls(*args)
        assert p.asdict() == terms
        assert all(type(c) is (int if cls is BinaryIntPoly else float) for c in p.asdict().values())


def test_real_zero_rule_in_construction():
    assert BinaryPoly(1e-11).count() == 0
    assert BinaryPoly((0, 1.0), (0, -1.0 + 5e-11)).count() == 0  # sum within 1e-10 removes the term
    assert BinaryPoly((0, 5e-11), (0, 1.0)).asdict() == {(0,): 1.0}  # a negligible term adds nothing
    nan = BinaryPoly((0, math.nan))
    assert nan.count() == 1 and math.isnan(nan.asdict()[(0,)])


def test_copy_constructor_is_independent_and_keeps_the_symbol(poly_class):
    p = var(poly_class, 0, 1, coefficient=3) + 2
    p.symbol = "x"
    c = poly_class(p)
    assert c == p and c is not p and c.symbol == "x"
    c += c
    assert c != p


def test_a_polynomial_among_several_arguments_is_read_as_a_number():
    p = var(BinaryPoly, 0)
    with pytest.raises(RuntimeError, match=CAST_TERM):
        BinaryPoly(p, 0)
    assert BinaryPoly(BinaryPoly(2.5), 1) == 3.5


def test_other_class_argument_is_read_by_its_value():
    assert BinaryPoly(BinaryIntPoly(3)) == 3.0
    assert IsingPoly(BinaryPoly(2.5)) == 2.5
    with pytest.raises(RuntimeError, match=CAST_TERM):
        BinaryPoly(var(BinaryIntPoly, 0))
    # An integer class never truncates a real value.
    with pytest.raises(RuntimeError, match=CAST_TERM):
        BinaryIntPoly(BinaryPoly(2.5))
    assert BinaryIntPoly(BinaryPoly(2.0)) == 2


@pytest.mark.parametrize(
    "cls, args, error, message",
    [
        (BinaryPoly, ([],), ValueError, "^$"),
        (BinaryPoly, ((),), ValueError, "^$"),
        (BinaryPoly, ({"a": 1},), ValueError, f"^{TERM_KEY}, not str$"),
        (BinaryPoly, ({frozenset([1]): 1},), ValueError, f"^{TERM_KEY}, not frozenset$"),
        (BinaryPoly, ({np.int64(2): 1.0},), ValueError, f"^{TERM_KEY}, not numpy.int64$"),  # only ints name one
        (BinaryPoly, ((0.5, 2.0),), RuntimeError, "Unable to cast Python instance"),
        (BinaryPoly, ((-1, 2.0),), RuntimeError, "Unable to cast Python instance"),
        (BinaryPoly, (((-1,), 1.0),), RuntimeError, "Unable to cast Python instance"),
        (BinaryPoly, ({-1: 1.0},), RuntimeError, "Unable to cast Python instance"),
        (BinaryPoly, ({2**32: 1.0},), RuntimeError, "Unable to cast Python instance"),
        (BinaryPoly, ({(2**32,): 1.0},), RuntimeError, "Unable to cast Python instance"),
        (BinaryPoly, ("ab",), RuntimeError, "Unable to cast Python instance"),
        (BinaryPoly, ((b"\x00\x01", 1.0),), RuntimeError, "Unable to cast Python instance"),
        (BinaryPoly, (((BinaryPoly(1),), 1.0),), RuntimeError, "Unable to cast Python instance"),
        (BinaryPoly, ((0, "x"),), RuntimeError, CAST_TERM),
        (BinaryPoly, (None,), RuntimeError, CAST_TERM),
        (BinaryPoly, ({(0,): None},), RuntimeError, CAST_TERM),
        (BinaryPoly, (2**2000,), RuntimeError, CAST_TERM),
        (BinaryIntPoly, (2.5,), RuntimeError, CAST_TERM),
        (BinaryIntPoly, ((0, 2.0),), RuntimeError, CAST_TERM),
        (BinaryIntPoly, (np.float64(3.0),), RuntimeError, CAST_TERM),
        (BinaryIntPoly, (math.nan,), RuntimeError, CAST_TERM),
        (BinaryIntPoly, ({(0,): 2.5},), RuntimeError, CAST_TERM),
        # Non-float numbers are read exactly or not at all: no truncation.
        (BinaryIntPoly, (np.float32(2.5),), RuntimeError, CAST_TERM),
        (BinaryIntPoly, (np.float32("nan"),), RuntimeError, CAST_TERM),
        (BinaryIntPoly, (np.float32("inf"),), RuntimeError, CAST_TERM),
        # No silent wrap of integers outside 32 bits.
        (BinaryIntPoly, (2**31,), RuntimeError, CAST_TERM),
        (BinaryIntPoly, ((0, -(2**31) - 1),), RuntimeError, CAST_TERM),
        (BinaryIntPoly, (np.int64(2**40),), RuntimeError, CAST_TERM),
        (IsingIntPoly, ({0: 2**31},), RuntimeError, CAST_TERM),
        (IsingIntPoly, ((0, 1, 2**40),), RuntimeError, CAST_TERM),
    ],
)
def test_construction_errors(cls, args, error, message):
    with pytest.raises(error, match=message):
        cls(*args)


def test_keyword_arguments_match_no_constructor():
    with pytest.raises(TypeError):
        BinaryPoly(x=1)


def test_integer_coefficients_accept_exact_integers_only():
    assert BinaryIntPoly(np.int64(3)) == 3
    assert BinaryIntPoly(np.float32(3.0)) == 3
    assert BinaryIntPoly(-(2**31)).asdict() == {(): -(2**31)}
    assert BinaryIntPoly((0, 0)).count() == 0


# ---- symbol ---------------------------------------------------------------------------


def test_symbol_names_the_variables_in_the_text():
    p = var(BinaryPoly, 0, 1) + var(BinaryPoly, 2)
    p.symbol = "x"
    assert p.symbol == "x" and str(p) == "x_0 x_1 + x_2"


def test_latin1_symbol_round_trips_and_prints_as_utf8(poly_class):
    p = var(poly_class, 3)
    p.symbol = "é"
    assert p.symbol == "é" and len(p.symbol) == 1
    assert str(p) == "é_3"
    p.symbol = b"z"
    assert p.symbol == "z"


@pytest.mark.parametrize(
    "value, error, message",
    [
        ("ab", ValueError, "Expected a character, but multi-character string found"),
        ("", ValueError, "Cannot convert empty string to a character"),
        (None, ValueError, "Cannot convert None to a character"),
        ("ψ", ValueError, r"Character code point not in range\(0x100\)"),
        (5, TypeError, None),
    ],
)
def test_symbol_setter_errors_keep_the_symbol(value, error, message):
    p = BinaryPoly()
    p.symbol = "x"
    with pytest.raises(error, match=message):
        p.symbol = value
    assert p.symbol == "x"


def test_printing_does_not_change_the_default_symbols():
    s = var(IsingPoly, 0)
    s.symbol = "z"
    assert str(s) == "z_0"
    assert IsingPoly().symbol == "s" and IsingIntPoly().symbol == "s"
    assert str(var(IsingPoly, 1) * var(IsingPoly, 2)) == "s_1 s_2"
    x = var(BinaryPoly, 0)
    x.symbol = "b"
    assert str(x) == "b_0" and str(var(BinaryIntPoly, 0)) == "q_0"


# ---- equality -----------------------------------------------------------------------------

x0 = var(BinaryPoly, 0)
x01 = var(BinaryPoly, 0, 1, coefficient=2.0)


@pytest.mark.parametrize(
    "left, right, equal",
    [
        (x0, var(BinaryPoly, 0, coefficient=1 + 5e-11), True),
        (x0, var(BinaryPoly, 0, coefficient=1 + 2e-10), False),
        (var(BinaryIntPoly, 0), var(BinaryIntPoly, 0, coefficient=2), False),
        (BinaryPoly(), 0, True),
        (BinaryPoly(), 0.0, True),
        (BinaryPoly(), 5e-11, True),
        (BinaryPoly(), False, True),
        (BinaryPoly(), 1e-9, False),
        (BinaryPoly(3), 3, True),
        (BinaryPoly(3), 3.00000000005, True),
        (BinaryPoly(2.5), 2, False),
        (BinaryPoly(2.5), 2.5, True),
        (BinaryPoly(3), np.int64(3), True),
        (BinaryPoly(3), np.float64(3.0), True),
        (x0 + 3, 3, False),
        (BinaryIntPoly(3), 3.00000000005, True),
        (BinaryIntPoly(3), 3, True),
        # One term compared with a term input: the coefficient must be exact.
        (x01, ((0, 1), 2.0), True),
        (x01, (0, 1, 2.0), True),
        (x01, [0, 1, 2.0], True),
        (x01, (0, 1, 2.00000000001), False),
        (x01, {(0, 1): 2.00000000001}, True),  # a dict compares with tolerance
        (BinaryPoly(), (0, 1, 0.0), True),
        (x01 + 1, (0, 1, 2.0), False),
        (BinaryPoly(3e9), 3000000000, True),  # beyond 32 bits: read as a term
        # Mixed coefficient types compare values, never a truncated constant.
        (BinaryPoly(2), BinaryIntPoly(2), True),
        (BinaryIntPoly(2), BinaryPoly(2.00000000001), True),
        (BinaryIntPoly(2), BinaryPoly(2.5), False),
        (BinaryPoly(2.5), BinaryIntPoly(2), False),
        (var(IsingIntPoly, 0, coefficient=3), var(IsingPoly, 0, coefficient=3.0), True),
    ],
)
def test_equality(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is (not equal)


def test_equality_ignores_symbols_and_nan_is_unequal():
    a, b = var(BinaryPoly, 0), var(BinaryPoly, 0)
    a.symbol = "x"
    assert a == b
    nan = BinaryPoly((0, math.nan))
    assert nan != nan and not (nan == nan)


def test_none_compares_unequal(poly_class):
    p = var(poly_class, 0)
    assert (p == None) is False  # noqa: E711
    assert (p != None) is True  # noqa: E711


@pytest.mark.parametrize(
    "left, right, error",
    [
        (BinaryIntPoly(3), (3.00000000005,), RuntimeError),  # a float does not read as an integer
        (var(IsingIntPoly, 0, 1, coefficient=3), {(0, 1): 3.0}, RuntimeError),
        (BinaryPoly(1), "abc", RuntimeError),
        (BinaryPoly(1), [], ValueError),
        (BinaryIntPoly(1), 2**40, RuntimeError),
        (IsingIntPoly(1), {(0,): 2**31}, RuntimeError),
    ],
)
def test_unreadable_comparison_operands_raise(left, right, error):
    with pytest.raises(error):
        left == right  # noqa: B015
    with pytest.raises(error):
        left != right  # noqa: B015


def test_numpy_array_is_not_compared_as_a_term():
    p = var(BinaryPoly, 0, 1, coefficient=2.0)
    arr = np.array([0, 1, 2.0])
    assert p.__eq__(arr) is NotImplemented
    assert p.__ne__(arr) is NotImplemented


# ---- text --------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "args, text",
    [
        ((), "0"),
        ((-3,), "-3"),
        ((2.5,), "2.5"),
        ((1,), "1"),
        (((0, -1),), "- q_0"),
        (((0, 2),), "2 q_0"),
        (((0, -2),), "- 2 q_0"),
        (((0, 1, 1), (0, -2), 3), "q_0 q_1 - 2 q_0 + 3"),
        (((1, 3), (0, -1)), "- q_0 + 3 q_1"),
        (((0, 1), -1), "q_0 - 1"),
        (((0, 1), 1), "q_0 + 1"),
        (((0, 0.5), ((1, 2), -1), 1), "- q_1 q_2 + 0.5 q_0 + 1"),
        (((0, 1e-07), (1, 1234567)), "1e-07 q_0 + 1.23457e+06 q_1"),
        (((0, 1.0000001),), "1 q_0"),
        (((0, 1.00000000005),), "q_0"),
        ((((0, 1, 2), 1), ((0, 5), 1), ((3, 4), 1), (2, 1), (10, 1), 7), "q_0 q_1 q_2 + q_0 q_5 + q_3 q_4 + q_2 + q_10 + 7"),
        (((0, math.inf), (1, -math.inf)), "inf q_0 - inf q_1"),
        (((0, math.nan), (1, 1)), "- nan q_0 + q_1"),
        (((4294967295, 1),), "q_4294967295"),
    ],
)
def test_text_form(args, text):
    p = BinaryPoly(*args)
    assert str(p) == text and repr(p) == text


@pytest.mark.parametrize(
    "cls, args, text",
    [
        (BinaryIntPoly, ((0, -(2**31)),), "- 2147483648 q_0"),
        (BinaryIntPoly, (-(2**31),), "-2147483648"),
        (BinaryIntPoly, ((0, 3), 2), "3 q_0 + 2"),
        (IsingPoly, ((2, 0.5), ((0, 1), -1)), "- s_0 s_1 + 0.5 s_2"),
        (IsingIntPoly, ((2, 1), ((0, 1), -1), 5), "- s_0 s_1 + s_2 + 5"),
    ],
)
def test_text_form_of_other_classes(cls, args, text):
    assert str(cls(*args)) == text


def test_text_does_not_depend_on_insertion_order():
    terms = [((0, 1), 2.0), (3, -1.5), (1, 1.0), ((), 4.0)]
    assert str(BinaryPoly(*terms)) == str(BinaryPoly(*reversed(terms)))


# ---- class frame -----------------------------------------------------------------------------


def test_class_attributes(poly_class):
    assert poly_class.__doc__ == "no docstring"
    assert poly_class.__array_priority__ == 10 and type(poly_class.__array_priority__) is int
    with pytest.raises(TypeError):
        hash(poly_class())
    assert bool(poly_class()) is True
    with pytest.raises(AttributeError):
        poly_class().anything = 1


def test_every_member_documents_its_first_overload_once(poly_class):
    # pybind11's own conduit method and to_Matrix (added by the matrix
    # registration) are not members of this registration.
    names = [
        n
        for n, v in vars(poly_class).items()
        if (callable(v) or isinstance(v, property)) and n not in ("_pybind11_conduit_v1_", "to_Matrix")
    ]
    assert len(names) == (50 if poly_class in BINARY_CLASSES else 40)
    for name in names:
        doc = getattr(poly_class, name).__doc__
        assert doc.count("no docstring") == 1, name
    decode = poly_class.decode.__doc__
    assert decode.count("decode(self") == 4
    assert decode.index("no docstring") < decode.index("2. decode(")


def test_module_replace_all_collects_one_group_per_class():
    doc = corvane.replace_all.__doc__
    assert doc.count("no docstring") == 4
    assert doc.count("replace_all(arg0") == 12


def test_classes_and_their_members():
    assert [c.__name__ for c in POLY_CLASSES] == ["BinaryPoly", "BinaryIntPoly", "IsingPoly", "IsingIntPoly"]
    logical = {"__and__", "__rand__", "__or__", "__ror__", "__xor__", "__rxor__", "__iand__", "__ior__", "__ixor__", "__invert__"}
    for cls in POLY_CLASSES:
        assert logical <= set(vars(cls)) if cls in BINARY_CLASSES else not logical & set(vars(cls))
        assert TWIN[TWIN[cls]] is cls
    assert {c for c in POLY_CLASSES if c().constant() == 0 and type(c().constant()) is int} == INTEGER_CLASSES
