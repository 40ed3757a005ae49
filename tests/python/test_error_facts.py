"""Error texts carry the facts a user needs to act: their fixed words come
first, then the value that was refused and what was expected (the shapes
that do not fit, the range a value misses)."""

import math
from fractions import Fraction

import numpy as np
import pytest

import corvane
import corvane.client.ocean
from corvane import (BinaryConstraint, BinaryIntConstraint, BinaryIntConstraints, BinaryIntMatrix, BinaryIntPoly,
                     BinaryIntQuadraticModel, BinaryMatrix, BinaryPoly, BinaryQuadraticModel, BinarySymbolGenerator,
                     IsingConstraint, IsingIntConstraint, IsingIntMatrix, IsingIntPoly, IsingIntQuadraticModel,
                     IsingPoly, IsingQuadraticModel, QuadratizationMethod, Solver, einsum, gen_symbols)
from corvane.constraint import clamp, equal_to, one_hot, penalty

CAST = "Unable to cast Python instance to C++ type (compile in debug mode for details): "
INDEX = "is not an int in 0..4294967295"
VALUE = "is not an int in -2147483648..2147483647"


def message(call, kind):
    with pytest.raises(kind) as info:
        call()
    return str(info.value)


def poly():
    return BinaryPoly(((0,), 1.0), ((1,), 2.0))


@pytest.mark.parametrize("call, text", [
    (lambda: BinaryPoly(((-1,), 1)), f"variable index -1 {INDEX}"),
    (lambda: BinaryPoly({(2**32,): 1}), f"variable index 4294967296 {INDEX}"),
    (lambda: poly() + ((0, "a"), 1), f"variable index 'a' {INDEX}"),
    (lambda: poly().decode(lambda i: 2**40), f"value 1099511627776 {VALUE}"),
    (lambda: poly().change_variables(lambda i: -1), f"variable index -1 {INDEX}"),
    (lambda: BinaryQuadraticModel(poly(), one_hot(gen_symbols(BinaryPoly, 2).sum())).check_constraints(lambda i: None),
     f"value None {VALUE}"),
    (lambda: gen_symbols(BinaryPoly, 20.0), "shape entry 20.0 is not an int of at least 0"),
    (lambda: gen_symbols(BinaryPoly, (4, 5)), "shape entry (4, 5) is not an int of at least 0"),
    # A long value is cut.
    (lambda: poly().decode(lambda i: list(range(100))), "value " + repr(list(range(100)))[:77] + f"... {VALUE}"),
    # ... between characters.
    (lambda: poly().decode(lambda i: "x" + "\u00e9" * 100), "value 'x" + "\u00e9" * 37 + f"... {VALUE}"),
], ids=["term", "dict key", "operand", "decode", "change_variables", "check_constraints", "float shape",
        "tuple shape", "long value", "long text"])
def test_a_refused_index_or_value_is_named(call, text):
    assert message(call, RuntimeError) == CAST + text


def test_a_value_whose_repr_fails_is_named_by_its_type():
    class Opaque:
        def __repr__(self):
            raise ValueError("no text")

    assert message(lambda: poly().decode(lambda i: Opaque()), RuntimeError).startswith(CAST + "value <")


CLASSES = [BinaryPoly, BinaryIntPoly, IsingPoly, IsingIntPoly]


@pytest.mark.parametrize("cls", CLASSES)
def test_array_texts_name_axes_shapes_and_elements(cls):
    x = gen_symbols(cls, 4, 3)
    wide = "(shapes (4, 3) and (3, 4))"
    cases = [
        (lambda: x.sum(axis=-3), RuntimeError,
         "Axis 18446744073709551615 out of bounds for reduction. (axis -3 of an array of dimension 2)"),
        (lambda: x[:, :].sum(2), RuntimeError, "Axis 2 out of bounds for reduction. (axis 2 of an array of dimension 2)"),
        (lambda: x.sum(axis=(0, 5)), RuntimeError,
         "Axis 5 out of bounds for reduction. (axis 5 of an array of dimension 2)"),
        (lambda: x == x.T, RuntimeError, f"Incompatible dimension of arrays, compile in DEBUG for more info {wide}"),
        (lambda: x * [1, 2, 3, 4, 5], RuntimeError,
         "Incompatible dimension of arrays, compile in DEBUG for more info (shapes (4, 3) and (5,))"),
        (lambda: einsum("ij,jk->ik", x, x), ValueError,
         "operands could not be broadcast together with remapped shapes "
         "(label 'j': operand 0 of shape (4, 3) and operand 1 of shape (4, 3))"),
        (lambda: einsum("ij->k", x), ValueError,
         "einstein sum subscripts string included output subscript 'k' which never appeared in an input"),
        (lambda: einsum("ij->ijk", x), ValueError,
         "einstein sum subscripts string included output subscript 'k' which never appeared in an input"),
    ]
    for call, kind, text in cases:
        assert message(call, kind) == text
    y = x * 0
    y[1, 2] = x[0, 0] + 1
    symbol = "q" if cls in (BinaryPoly, BinaryIntPoly) else "s"
    assert message(lambda: y.numpy(), RuntimeError).endswith(
        f": the element at (1, 2) is {symbol}_0 + 1, not a constant")


def test_einsum_sums_over_labels_it_keeps():
    # An output label that an operand has is still accepted.
    x = gen_symbols(BinaryPoly, 2, 3)
    assert einsum("ij->j", x).shape == (3,)
    assert einsum("ij->ji", x).shape == (3, 2)


@pytest.mark.parametrize("cls, low", [(BinaryPoly, 0), (BinaryIntPoly, 0), (IsingPoly, -4), (IsingIntPoly, -4)])
def test_constraint_texts_name_the_value_and_the_range(cls, low):
    total = gen_symbols(cls, 4).sum()
    assert message(lambda: equal_to(total, 7), ValueError) == (
        f"second argument must be in expected range (value 7, range {low} to 4)")
    assert message(lambda: clamp(total, 3, 1), ValueError) == (
        "third argument must NOT be less than second one (lower 3, upper 1)")


TERM = "Unable to cast Python object to Poly term"
NO_PENALTY = ("bad_function_call: the constraint '0 == 0' has no penalty, as a default-constructed constraint has "
              "none; make constraints with the constraint functions, such as equal_to(poly, value), "
              "less_equal(poly, value), one_hot(poly) or penalty(poly)")
RANGE = "is not an int in -2147483648..2147483647"


def variables(cls):
    return gen_symbols(cls, 2)


@pytest.mark.parametrize("call, text", [
    # An int beyond 32 bits: a real class takes it written as a float.
    (lambda x, s, xi: x[0] + 2**31, f"2147483648 {RANGE}; write it as a float, such as 2147483648.0, for a real coefficient"),
    (lambda x, s, xi: -(2**31) - 1 - x[0], f"-2147483649 {RANGE}; write it as a float, such as -2147483649.0, for a "
     "real coefficient"),
    (lambda x, s, xi: x[0] * 2**60, f"1152921504606846976 {RANGE}; write it as a float, such as 1.152921504606847e+18, "
     "for a real coefficient"),
    (lambda x, s, xi: x[0] + {(0,): 2**31}, f"2147483648 {RANGE}; write it as a float, such as 2147483648.0, for a "
     "real coefficient"),
    (lambda x, s, xi: x[0] + 2**1100, f"{str(2**1100)[:77]}... {RANGE} and too large for a float"),
    (lambda x, s, xi: BinaryPoly(2**1100), f"{str(2**1100)[:77]}... {RANGE} and too large for a float"),
    # An integer class has only the range to give.
    (lambda x, s, xi: xi[0] + 2**31, f"2147483648 {RANGE}"),
    (lambda x, s, xi: BinaryIntPoly((0, 2**31)), f"2147483648 {RANGE}"),
    (lambda x, s, xi: IsingIntPoly({(0,): -(2**40)}), f"-1099511627776 {RANGE}"),
    # A polynomial of the other variable kind, in every operator and the constructor.
    (lambda x, s, xi: x[0] + s[0], "an IsingPoly cannot be combined with a BinaryPoly; convert it with to_Binary()"),
    (lambda x, s, xi: s[0] + x[0], "a BinaryPoly cannot be combined with an IsingPoly; convert it with to_Ising()"),
    (lambda x, s, xi: x[0] * s[0], "an IsingPoly cannot be combined with a BinaryPoly; convert it with to_Binary()"),
    (lambda x, s, xi: x[0] - s[0], "an IsingPoly cannot be combined with a BinaryPoly; convert it with to_Binary()"),
    (lambda x, s, xi: s[0] - xi[0], "a BinaryIntPoly cannot be combined with an IsingPoly; convert it with to_Ising()"),
    (lambda x, s, xi: xi[0] + s[0], "an IsingPoly cannot be combined with a BinaryIntPoly; convert it with "
     "to_Binary()"),
    (lambda x, s, xi: BinaryPoly(s[0]), "an IsingPoly cannot be combined with a BinaryPoly; convert it with "
     "to_Binary()"),
    # Of the same kind, a constructor reads a polynomial argument as one number.
    (lambda x, s, xi: BinaryIntPoly(x[0]), "a BinaryPoly with variables cannot be read as one term of a BinaryIntPoly"),
    (lambda x, s, xi: BinaryPoly(xi[0], 1), "a BinaryIntPoly with variables cannot be read as one term of a "
     "BinaryPoly; make it a BinaryPoly with p * 1.0"),
], ids=["int", "negative int", "large int", "dict value", "huge int", "huge int constructor", "int class",
        "int class constructor", "int class dict", "binary + spin", "spin + binary", "times", "minus",
        "integer classes", "integer binary", "constructor", "real into integer", "integer into real"])
def test_a_refused_coefficient_is_named_with_the_way_out(call, text):
    operands = (variables(BinaryPoly), variables(IsingPoly), variables(BinaryIntPoly))
    assert message(lambda: call(*operands), RuntimeError) == f"{TERM}: {text}"


@pytest.mark.parametrize("call, text", [
    (lambda x, xi: BinaryIntPoly((0, 2.5)), "2.5 (float) is not an int, as the coefficients of a BinaryIntPoly are"),
    (lambda x, xi: BinaryIntPoly(2) == np.float32(2.5),
     "np.float32(2.5) (numpy.float32) is not an int, as the coefficients of a BinaryIntPoly are"),
    (lambda x, xi: xi[0] + None, "None (NoneType) is not a number"),
    (lambda x, xi: x[0] + None, "None (NoneType) is not a real number"),
    (lambda x, xi: x[0] - "2", "'2' (str) is not a real number"),
    (lambda x, xi: BinaryIntPoly(BinaryPoly(2.5)),
     "2.5 (corvane.BinaryPoly) is not an int, as the coefficients of a BinaryIntPoly are"),
    (lambda x, xi: IsingIntPoly({(0,): Fraction(1, 2)}),
     "Fraction(1, 2) (Fraction) is not an int, as the coefficients of an IsingIntPoly are"),
], ids=["int class tuple", "int class comparison", "int class None", "None", "text", "constant poly", "fraction"])
def test_any_other_refused_coefficient_is_named_by_value_and_type(call, text):
    operands = (variables(BinaryPoly), variables(BinaryIntPoly))
    assert message(lambda: call(*operands), RuntimeError) == f"{TERM}: {text}"
    # The way out works.
    assert BinaryPoly((0, 2.5)).asdict() == {(0,): 2.5}


def test_the_penalty_of_a_default_constraint_says_what_a_model_of_it_says():
    for cls in (BinaryConstraint, BinaryIntConstraint, IsingConstraint, IsingIntConstraint):
        assert message(lambda: cls().penalty, RuntimeError) == NO_PENALTY
    assert message(lambda: BinaryQuadraticModel(BinaryPoly(), BinaryConstraint()), RuntimeError) == NO_PENALTY


MODEL_REFUSAL = "__init__(): incompatible constructor arguments. The following argument types are supported:"
DATA = ("Argument 1 is {}; wrap it in the matrix class: {}, which {} takes (it keeps the upper triangle, diagonal "
        "included, and never reads below it).")


def model_refusal(call, refusal=MODEL_REFUSAL):
    """The refusal's own text (unchanged) and the lines after it."""
    text = message(call, TypeError)
    assert text.startswith(refusal)
    head, _, facts = text.partition("\nInvoked with: ")
    # The arguments given may take several lines (a matrix's text); each
    # fact is a line of its own.
    invoked, *lines = facts.split("\nArgument ")
    return head, ["Argument " + line for line in lines]


@pytest.mark.parametrize("call, facts", [
    # A weight that is not a 32-bit int makes the term of an integer
    # constraint real.
    (lambda q, s, c: BinaryIntQuadraticModel(q[1], 2.5 * c),
     ["Argument 2 is a BinaryConstraintTerm, made real by its weight 2.5 (a weight that is not an int in "
      "-2147483648..2147483647 makes a term real): BinaryQuadraticModel takes it."]),
    (lambda q, s, c: BinaryIntQuadraticModel(q[1], 3_000_000_000 * c),
     ["Argument 2 is a BinaryConstraintTerm, made real by its weight 3000000000.0 (a weight that is not an int in "
      "-2147483648..2147483647 makes a term real): BinaryQuadraticModel takes it."]),
    (lambda q, s, c: BinaryIntQuadraticModel(q[1], constraint=2.5 * c),
     ["Argument constraint= is a BinaryConstraintTerm, made real by its weight 2.5 (a weight that is not an int "
      "in -2147483648..2147483647 makes a term real): BinaryQuadraticModel takes it."]),
    (lambda q, s, c: BinaryIntQuadraticModel(q[1] * 1.0, c),
     ["Argument 1 is a BinaryPoly, of real coefficients: BinaryQuadraticModel takes it."]),
    (lambda q, s, c: BinaryIntQuadraticModel(s[0]),
     ["Argument 1 is an IsingIntPoly, over spin variables: IsingIntQuadraticModel takes it."]),
    (lambda q, s, c: IsingIntQuadraticModel(s[0], 0.5 * equal_to(s[1], 1)),
     ["Argument 2 is an IsingConstraintTerm, made real by its weight 0.5 (a weight that is not an int in "
      "-2147483648..2147483647 makes a term real): IsingQuadraticModel takes it."]),
    # A Python list of terms: how a constraint list is written.
    (lambda q, s, c: BinaryIntQuadraticModel(q[1], [3 * c]),
     ["Argument 2 is a Python list; a list of constraints is written BinaryIntConstraints() + c1 + c2 + ..., "
      "which BinaryIntQuadraticModel takes."]),
    (lambda q, s, c: BinaryIntQuadraticModel(q[1], [3 * c, 2.5 * c]),
     ["Argument 2 is a Python list; a list of constraints is written BinaryConstraints() + c1 + c2 + ..., "
      "which BinaryQuadraticModel takes."]),
    (lambda q, s, c: BinaryQuadraticModel(q[1], (c,)),
     ["Argument 2 is a Python tuple; a list of constraints is written BinaryIntConstraints() + c1 + c2 + ..., "
      "which BinaryQuadraticModel takes."]),
    # A weight that is not finite: every model refuses it, so no class is named.
    (lambda q, s, c: BinaryIntQuadraticModel(q[1], math.nan * c),
     ["Argument 2 is a BinaryConstraintTerm whose weight is nan: no model takes a weight that is not finite."]),
    (lambda q, s, c: BinaryIntQuadraticModel(q[1], -math.inf * penalty(s[0])),
     ["Argument 2 is an IsingConstraintTerm whose weight is -inf: no model takes a weight that is not finite."]),
    # Data in the matrix's place: the matrix class to wrap it in, real for real data.
    (lambda q, s, c: BinaryQuadraticModel(np.eye(2)), [DATA.format("a numpy array", "BinaryMatrix(array)",
                                                                   "BinaryQuadraticModel")]),
    (lambda q, s, c: IsingIntQuadraticModel(np.eye(2, dtype=np.int64), 3),
     [DATA.format("a numpy array", "IsingIntMatrix(array)", "IsingIntQuadraticModel")]),
    (lambda q, s, c: BinaryIntQuadraticModel(matrix=np.eye(2), constraint=c),
     [DATA.format("a numpy array", "BinaryMatrix(array)", "BinaryQuadraticModel").replace("1", "matrix=", 1)]),
    (lambda q, s, c: BinaryQuadraticModel([[1, 2], [0, 3]]),
     [DATA.format("a Python list of rows", "BinaryMatrix(rows)", "BinaryQuadraticModel")]),
    (lambda q, s, c: IsingIntQuadraticModel(((1, 2.5), (0, 3))),
     [DATA.format("a Python list of rows", "IsingMatrix(rows)", "IsingQuadraticModel")]),
    # Integers past 32 bits, which an integer matrix refuses, go into the real class too.
    (lambda q, s, c: BinaryIntQuadraticModel(np.array([[2**40, 0], [0, 1]]), 2),
     [DATA.format("a numpy array", "BinaryMatrix(array)", "BinaryQuadraticModel")]),
    (lambda q, s, c: IsingIntQuadraticModel([[1, 2**31], [0, 3]]),
     [DATA.format("a Python list of rows", "IsingMatrix(rows)", "IsingQuadraticModel")]),
    # A constant that no overload with the matrix takes, and the call that takes it.
    (lambda q, s, c: BinaryIntQuadraticModel(BinaryIntMatrix(2), 2.5),
     ["Argument 2, the constant, is 2.5 (float), not an int: the constant of a BinaryIntQuadraticModel is an int "
      "in -2147483648..2147483647; BinaryQuadraticModel(BinaryMatrix(matrix), 2.5) takes it."]),
    (lambda q, s, c: BinaryIntQuadraticModel(BinaryIntMatrix(2), 2**31, c),
     ["Argument 2, the constant, is 2147483648, which does not fit a 32-bit integer: the constant of a "
      "BinaryIntQuadraticModel is an int in -2147483648..2147483647; BinaryQuadraticModel(BinaryMatrix(matrix), "
      "2147483648) takes it."]),
    (lambda q, s, c: IsingIntQuadraticModel(IsingIntMatrix(2), constant=-2**31 - 1),
     ["Argument constant=, the constant, is -2147483649, which does not fit a 32-bit integer: the constant of an "
      "IsingIntQuadraticModel is an int in -2147483648..2147483647; IsingQuadraticModel(IsingMatrix(matrix), "
      "-2147483649) takes it."]),
    (lambda q, s, c: IsingQuadraticModel(IsingIntMatrix(2), 2.5),
     ["Argument 2, the constant, is 2.5 (float), not an int: the constant of an IsingQuadraticModel with an "
      "IsingIntMatrix is an int in -2147483648..2147483647; IsingQuadraticModel(IsingMatrix(matrix), 2.5) takes it."]),
    (lambda q, s, c: BinaryIntQuadraticModel(np.eye(2, dtype=np.int8), 2.5),
     [DATA.format("a numpy array", "BinaryIntMatrix(array)", "BinaryIntQuadraticModel"),
      "Argument 2, the constant, is 2.5 (float), not an int: the constant of a BinaryIntQuadraticModel is an int "
      "in -2147483648..2147483647; BinaryQuadraticModel(BinaryMatrix(array), 2.5) takes it."]),
    (lambda q, s, c: BinaryQuadraticModel(BinaryMatrix(2), "1"),
     ["Argument 2, the constant, is '1' (str), not a number: the constant of a BinaryQuadraticModel is a real "
      "number."]),
    (lambda q, s, c: BinaryIntQuadraticModel(BinaryIntMatrix(2), None),
     ["Argument 2, the constant, is None (NoneType), not a number: the constant of a BinaryIntQuadraticModel is "
      "an int in -2147483648..2147483647."]),
    (lambda q, s, c: BinaryIntQuadraticModel(BinaryIntMatrix(2), math.nan),
     ["Argument 2, the constant, is nan: no model takes a constant that is not finite."]),
    # `method` is a QuadratizationMethod, named or not.
    (lambda q, s, c: BinaryQuadraticModel(q[1] * 1.0, method="ISHIKAWA"),
     ["Argument method= is 'ISHIKAWA' (str); method is a QuadratizationMethod: QuadratizationMethod.ISHIKAWA."]),
    (lambda q, s, c: BinaryIntQuadraticModel(q[1], c, "substitution"),
     ["Argument 3 is 'substitution' (str); method is a QuadratizationMethod: QuadratizationMethod.SUBSTITUTION."]),
    (lambda q, s, c: BinaryIntQuadraticModel(BinaryIntMatrix(2), "Default"),
     ["Argument 2 is 'Default' (str); method is a QuadratizationMethod: QuadratizationMethod.DEFAULT."]),
    (lambda q, s, c: BinaryIntQuadraticModel(q[1], method=0),
     ["Argument method= is 0 (int); method is a QuadratizationMethod, one of " + ", ".join(
         "QuadratizationMethod." + name for name in QuadratizationMethod.__members__) + "."]),
    # Nothing to add: the refusal alone.
    (lambda q, s, c: BinaryIntQuadraticModel(q[1], "c"), []),
    (lambda q, s, c: BinaryIntQuadraticModel(BinaryIntMatrix(2), BinaryIntPoly(4)), []),
], ids=["weight 2.5", "weight past 32 bits", "by keyword", "real poly", "spin poly", "spin weight", "list",
        "mixed list", "tuple", "nan weight", "infinite weight", "array", "integer array", "array by keyword",
        "rows", "real rows", "array past 32 bits", "rows past 32 bits", "constant 2.5", "constant past 32 bits", "constant by keyword", "constant of a real model",
        "array and constant", "text constant", "None constant", "nan constant", "method text", "method positional",
        "method after a matrix", "method int", "text", "polynomial constant"])
def test_a_model_constructor_refusal_names_what_to_change(call, facts):
    q, s = gen_symbols(BinaryIntPoly, 2), gen_symbols(IsingIntPoly, 2)
    head, lines = model_refusal(lambda: call(q, s, penalty(q[0])))
    assert lines == facts
    # The way out works.
    assert BinaryQuadraticModel(q[1], 2.5 * penalty(q[0])).logical_model_poly.asdict() == {(0,): 1.0, (1,): 2.5}
    assert len(BinaryIntQuadraticModel(q[1], BinaryIntConstraints() + 3 * penalty(q[0])).input_constraints) == 1


def test_the_refusal_keeps_its_overload_list():
    q = gen_symbols(BinaryIntPoly, 2)
    head, lines = model_refusal(lambda: BinaryIntQuadraticModel(q[1], 2.5 * penalty(q[0])))
    assert head.count("corvane.BinaryIntQuadraticModel(") == 17 and len(lines) == 1
    head, lines = model_refusal(lambda: IsingQuadraticModel(q[1], [penalty(q[0])]))
    assert head.count("corvane.IsingQuadraticModel(") == 51
    assert lines == ["Argument 1 is a BinaryIntPoly, over binary variables: BinaryIntQuadraticModel takes it.",
                     "Argument 2 is a Python list; a list of constraints is written BinaryIntConstraints() + c1 + "
                     "c2 + ..., which BinaryIntQuadraticModel takes."]


SOLVE_REFUSAL = "solve(): incompatible function arguments. The following argument types are supported:"
WRAP = ("Argument {} is {}; wrap it in the matrix class: {} over binary variables or {} over spin variables, which "
        "{}.solve takes (it keeps the upper triangle, diagonal included, and never reads below it).")


def wrap(matrices, where="1", data="a numpy array", held="array", solve="Solver"):
    binary, spin = (f"{kind}{matrices}Matrix({held})" for kind in ("Binary", "Ising"))
    return WRAP.format(where, data, binary, spin, solve)


def all_clients():
    classes = {getattr(module, name) for module in (corvane.client, corvane.client.ocean) for name in dir(module)
               if name.endswith("Client")}
    return sorted(classes, key=lambda cls: cls.__name__)


def make_client(cls, command='/usr/bin/printf "0 1"'):
    if cls is corvane.client.ExternalProcessClient:
        client = cls(command)
        client.parameters.timeout = 10000  # milliseconds
        return client
    return cls()


@pytest.mark.parametrize("call, facts", [
    # Real data, or an integer matrix's data with a constant that is no 32-bit int: the real matrices.
    (lambda: Solver().solve(np.eye(2)), [wrap("")]),
    (lambda: Solver().solve(np.eye(2), 1.5), [wrap("")]),
    (lambda: Solver().solve(np.eye(2, dtype=np.int64), 2.5), [wrap("")]),
    (lambda: Solver().solve(np.eye(2, dtype=np.int64), 2**40), [wrap("")]),
    (lambda: Solver().solve(np.array([[2**40, 0], [0, 1]])), [wrap("")]),
    (lambda: Solver().solve([[1, 2.5], [0, 3]]), [wrap("", data="a Python list of rows", held="rows")]),
    # Integer data that fits 32 bits: the integer matrices.
    (lambda: Solver().solve(np.eye(2, dtype=np.int8)), [wrap("Int")]),
    (lambda: Solver().solve(np.eye(2, dtype=bool), 3), [wrap("Int")]),
    (lambda: Solver().solve(matrix=np.eye(2, dtype=np.int64), constant=3), [wrap("Int", where="matrix=")]),
    (lambda: Solver().solve(((1, 2), (0, 3))), [wrap("Int", data="a Python list of rows", held="rows")]),
    # A client's solve takes the same four matrix classes.
    (lambda: make_client(corvane.client.VeltronaClient).solve(np.eye(2), 1.0), [wrap("", solve="VeltronaClient")]),
    (lambda: make_client(corvane.client.GurobiClient).solve(np.eye(2, dtype=int)), [wrap("Int", solve="GurobiClient")]),
    # Nothing to add: the refusal alone.
    (lambda: Solver().solve(np.zeros(3)), []),
    (lambda: Solver().solve("x"), []),
    (lambda: Solver().solve(BinaryMatrix(2), "x"), []),
], ids=["array", "array and constant", "integer array and real constant", "integer array and constant past 32 bits",
        "array past 32 bits", "real rows", "integer array", "bool array", "by keyword", "rows", "client",
        "client integer array", "one axis", "text", "matrix and text"])
def test_a_solve_refusal_names_the_matrix_classes(call, facts):
    head, lines = model_refusal(call, SOLVE_REFUSAL)
    assert lines == facts


@pytest.mark.parametrize("cls", all_clients(), ids=lambda cls: cls.__name__)
def test_every_client_solve_names_the_matrix_classes(cls):
    client = make_client(cls)
    for data, matrices in ((np.eye(2), ""), (np.eye(2, dtype=np.int32), "Int")):
        head, lines = model_refusal(lambda: client.solve(data, 1), SOLVE_REFUSAL)
        assert lines == [wrap(matrices, solve=cls.__name__)]
        head, lines = model_refusal(lambda: Solver(client).solve(data), SOLVE_REFUSAL)
        assert lines == [wrap(matrices)]


def test_the_matrix_a_solve_refusal_names_solves():
    client = make_client(corvane.client.ExternalProcessClient)
    for matrix in (BinaryMatrix(np.eye(2)), BinaryIntMatrix(np.eye(2, dtype=np.int64))):
        assert [s.values for s in client.solve(matrix, 1)] == [[0, 1]]
        assert Solver(client).solve(matrix, 1)[0].energy == 2
    spins = Solver(client).solve(IsingIntMatrix(np.eye(2, dtype=np.int64)), 1)
    assert spins[0].values == {0: -1, 1: 1}


@pytest.mark.parametrize("cls", CLASSES)
def test_a_reshape_that_does_not_fit_names_both_element_counts(cls):
    x = gen_symbols(cls, 2, 3)
    mismatch = "Negative axis size cannot be inferred. Shape mismatch."
    wrong = "Cannot reshape with incorrect number of elements. Do you mean to resize?"
    cases = [
        (lambda: x.reshape(4), f"{mismatch} (6 elements into shape (4,), which holds 4)"),
        (lambda: x.reshape(12), f"{mismatch} (6 elements into shape (12,), which holds 12)"),
        (lambda: x.reshape(4, -1), f"{mismatch} (6 elements into shape (4, -1), whose other extents hold 4)"),
        (lambda: x.reshape(0, -1), f"{mismatch} (6 elements into shape (0, -1), whose other extents hold 0)"),
        (lambda: x.reshape([3]), f"{wrong} (6 elements into shape (3,), which holds 3)"),
        (lambda: x.reshape(3, 0), f"{wrong} (6 elements into shape (3, 0), which holds 0)"),
        (lambda: x[:, :].reshape(2**31 - 1, 2**31 - 1, 2**31 - 1),
         f"{mismatch} (6 elements into shape (2147483647, 2147483647, 2147483647), which holds more than "
         "18446744073709551615)"),
    ]
    for call, text in cases:
        assert message(call, RuntimeError) == text
    with pytest.raises(RuntimeError) as info:
        x.shape = [4]
    assert str(info.value) == f"{mismatch} (6 elements into shape (4,), which holds 4)"
    assert x.shape == (2, 3)


def test_a_gen_symbols_shape_too_large_says_so():
    large = "is too large: an array of variables holds at most 4294967296"
    cases = [
        (lambda: gen_symbols(BinaryPoly, 2**64), RuntimeError, f"{CAST}shape entry 18446744073709551616 {large}"),
        (lambda: gen_symbols(BinaryPoly, 1, (3, 2**70)), RuntimeError, f"{CAST}shape entry {2**70} {large}"),
        (lambda: gen_symbols(BinaryPoly, -(2**64)), RuntimeError,
         f"{CAST}shape entry -18446744073709551616 is not an int of at least 0"),
        (lambda: gen_symbols(BinaryPoly, 2**32 + 2), OverflowError,
         "array is too big: 4294967298 variables, more than the 4294967296 indices of a generator"),
        (lambda: gen_symbols(BinaryPoly, 2**16 + 1, 2**16), OverflowError,
         "array is too big: 4295032832 variables, more than the 4294967296 indices of a generator"),
        (lambda: gen_symbols(BinaryPoly, 2**40, 2**40), OverflowError,
         "array is too big; the element count does not fit 64 bits"),
    ]
    for call, kind, text in cases:
        assert message(call, kind) == text
    # A generator refuses the same, and its counter stays where it was.
    g = BinarySymbolGenerator(5)
    assert message(lambda: g.array(2**64), RuntimeError) == f"{CAST}shape entry 18446744073709551616 {large}"
    assert message(lambda: g.array(2**32, 2), OverflowError).startswith("array is too big: 8589934592 variables")
    assert g.scalar() == BinaryPoly(((5,), 1.0))
    # An extent of 0 leaves no variable to make, however large the others.
    assert gen_symbols(BinaryPoly, 2**40, 0).shape == (2**40, 0)
