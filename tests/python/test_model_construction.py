"""Quadratic models: QuadratizationMethod, the constructors of the four model
classes, which overload a call takes, and how variables are numbered."""

import pickle
import re

import numpy as np
import pytest

import corvane
from conftest import var
from corvane import (BinaryConstraints, BinaryIntConstraints, BinaryIntMatrix, BinaryIntPoly, BinaryIntQuadraticModel,
                     BinaryMatrix, BinaryPoly, BinaryQuadraticModel, IsingIntMatrix, IsingIntPoly,
                     IsingIntQuadraticModel, IsingMatrix, IsingPoly, IsingQuadraticModel, QuadratizationMethod)
from corvane.constraint import equal_to, less_equal, penalty

Method = QuadratizationMethod
MODELS = {
    "Binary": BinaryQuadraticModel,
    "BinaryInt": BinaryIntQuadraticModel,
    "Ising": IsingQuadraticModel,
    "IsingInt": IsingIntQuadraticModel,
}
POLY = {"Binary": BinaryPoly, "BinaryInt": BinaryIntPoly, "Ising": IsingPoly, "IsingInt": IsingIntPoly}
MATRIX = {"Binary": BinaryMatrix, "BinaryInt": BinaryIntMatrix, "Ising": IsingMatrix, "IsingInt": IsingIntMatrix}
TWIN = {"Binary": "BinaryInt", "BinaryInt": "Binary", "Ising": "IsingInt", "IsingInt": "Ising"}


@pytest.fixture(params=list(MODELS))
def family(request):
    return request.param


def fixing(family, *indices):
    """sum of the variables == 1 (binary) or == 0 (spin), a constraint of the family."""
    p = POLY[family]()
    for i in indices:
        p += var(POLY[family], i)
    return equal_to(p, 1 if "Binary" in family else 0)


def is_int(family):
    return "Int" in family


# ---- QuadratizationMethod ----------------------------------------------------------------------


def test_quadratization_method_members():
    assert str(Method.DEFAULT) == "QuadratizationMethod.ISHIKAWA_KZFD"
    assert Method.DEFAULT.name == "ISHIKAWA_KZFD" and Method.DEFAULT == Method.ISHIKAWA_KZFD
    assert repr(Method.ISHIKAWA) == "<QuadratizationMethod.ISHIKAWA: 3>"
    assert [int(m) for m in (Method.ISHIKAWA, Method.ISHIKAWA_KZFD, Method.SUBSTITUTION, Method.SUBSTITUTION_KZFD)] == [
        3, 0, 1, 2]
    assert not (Method.ISHIKAWA == 3) and Method.ISHIKAWA != 3
    assert list(Method.__members__) == ["ISHIKAWA", "ISHIKAWA_KZFD", "SUBSTITUTION", "SUBSTITUTION_KZFD", "DEFAULT"]
    assert Method.__doc__ == ("Members:\n\n  ISHIKAWA\n\n  ISHIKAWA_KZFD\n\n  SUBSTITUTION\n\n  SUBSTITUTION_KZFD"
                              "\n\n  DEFAULT")
    assert Method(7).name == "???" and Method(7).value == 7
    assert not hasattr(corvane, "ISHIKAWA")
    assert pickle.loads(pickle.dumps(Method.SUBSTITUTION)) == Method.SUBSTITUTION
    with pytest.raises(TypeError):
        Method.ISHIKAWA < Method.SUBSTITUTION


# ---- the named constructors ---------------------------------------------------------------------


def test_default_models_are_empty(family):
    m = MODELS[family]()
    assert m.input_poly == 0 and m.logical_poly == 0
    assert m.input_poly.symbol == ("q" if "Binary" in family else "s")
    assert m.input_constraints == [] and m.num_logical_vars == 0 and m.num_input_vars == 0
    assert m.logical_mapping == {}


def test_named_constructors_of_every_form(family):
    P, Mat, cls = POLY[family], MATRIX[family], MODELS[family]
    poly = var(P, 9, 2) + 2 * var(P, 5)
    c = fixing(family, 4, 9)
    term = c * 3
    lst = c + fixing(family, 11)
    matrix = Mat(3)
    matrix[0, 1] = 2
    constant = 4 if is_int(family) else 4.5
    built = {
        "poly+constraint": cls(poly, c),
        "poly+term": cls(poly, term),
        "poly+list": cls(poly, lst, Method.SUBSTITUTION),
        "matrix+term": cls(matrix, term),
        "matrix+constant+list": cls(matrix, constant, lst),
        "poly": cls(poly=poly, method=Method.ISHIKAWA),
        "matrix": cls(matrix),
        "matrix+constant": cls(matrix, constant),
        "constraint": cls(constraint=c),
        "term": cls(term),
        "list": cls(lst),
        "copy": cls(cls(poly, c)),
    }
    # Objective variables in ascending input order, then the constraints' new ones.
    assert built["poly+constraint"].logical_mapping == {2: 0, 5: 1, 9: 2, 4: 3}
    assert built["poly+list"].logical_mapping == {2: 0, 5: 1, 9: 2, 4: 3, 11: 4}
    assert built["copy"].logical_mapping == built["poly+constraint"].logical_mapping
    # Matrix rows keep their numbers; constraint variables beyond follow them.
    assert built["matrix+term"].logical_mapping == {0: 0, 1: 1, 2: 2, 4: 3, 9: 4}
    assert built["matrix+constant"].input_matrix[1] == constant
    assert built["matrix"].input_matrix[1] == 0 and built["matrix"].num_logical_vars == 3
    # Constraints alone are numbered from 0.
    assert built["constraint"].logical_mapping == {4: 0, 9: 1} and built["constraint"].input_poly == 0
    assert [r[1] for r in built["term"].input_constraints] == [3]
    assert [r[1] for r in built["list"].input_constraints] == [1, 1]
    assert built["poly"].input_poly == poly and built["poly"].input_constraints == []


def test_models_copy_their_inputs(family):
    P, cls = POLY[family], MODELS[family]
    poly = var(P, 0, 1, 2)
    poly.symbol = "x"
    lst = fixing(family, 0, 1) * 2 + fixing(family, 3)
    m = cls(poly, lst)
    poly += var(P, 7)
    lst.append(fixing(family, 8) * 1)
    lst[0][1] = 9
    assert m.input_poly == var(P, 0, 1, 2)
    assert m.input_poly.symbol == "x"  # the user's symbol
    assert m.logical_poly.symbol in "qs"  # the default one
    assert [r[1] for r in m.input_constraints] == [2, 1]
    # Three inputs and one auxiliary variable, whatever the variable kind.
    assert m.num_input_vars == 4 and m.num_logical_vars == 5


@pytest.mark.parametrize("change", ["+=", "-=", "*=", "*= number", "/=", "**=", "symbol"])
def test_a_model_and_the_caller_share_no_changes(family, change):
    # A quadratic objective over 0, 1, 2, ... is the model's logical
    # objective as it stands, so the model reads the very terms it was given
    # (a large table is shared, not copied): later changes on either side
    # must not reach the other.
    P, cls = POLY[family], MODELS[family]
    poly = var(P, 0, 1) * 3 + var(P, 1, 2) + var(P, 0) * 2 + 1
    for i in range(3, 3000):
        poly += var(P, i)

    def apply(p):
        if change == "+=":
            p += var(P, 0, 2)
        elif change == "-=":
            p -= var(P, 0, 1) * 3
        elif change == "*=":
            p *= var(P, 2)
        elif change == "*= number":
            p *= 4
        elif change == "/=":
            if is_int(family):
                p //= 2
            else:
                p /= 2
        elif change == "**=":
            p **= 0
        else:
            p.symbol = "z"
        return p

    m = cls(poly, fixing(family, 0, 1))
    before = (m.input_poly, m.logical_poly, m.logical_model_poly, m.input_poly.symbol)
    poly = apply(poly)
    readback = apply(m.input_poly)
    assert readback != before[0] or change == "symbol"
    assert (m.input_poly, m.logical_poly, m.logical_model_poly, m.input_poly.symbol) == before


@pytest.mark.parametrize("coefficient, degree, expected", [(1, 3, 4), (-1, 3, 4), (1, 4, 5), (-1, 4, 6), (1, 6, 8),
                                                          (-1, 6, 9)])
def test_spin_reduction_adds_auxiliary_spins(coefficient, degree, expected):
    p = IsingPoly((tuple(range(degree)), coefficient))
    assert IsingQuadraticModel(p).num_logical_vars == expected
    # The method has no effect on spins.
    for method in (Method.SUBSTITUTION, Method.ISHIKAWA):
        assert IsingQuadraticModel(p, method).logical_poly == IsingQuadraticModel(p).logical_poly


def test_a_constant_objective_has_no_variables():
    m = BinaryQuadraticModel(BinaryPoly(3.5))
    assert m.logical_poly == 3.5 and m.num_logical_vars == 0
    assert m.logical_matrix[1] == 3.5 and str(m.logical_matrix[0]) == "[]"


NO_PENALTY = ("bad_function_call: the constraint '0 == 0' has no penalty, as a default-constructed constraint has "
              "none; make constraints with the constraint functions, such as equal_to(poly, value), "
              "less_equal(poly, value), one_hot(poly) or penalty(poly)")


def test_a_model_of_a_constraint_without_penalty_generator_fails(family):
    empty = getattr(corvane, family + "Constraint")()
    Model, Terms = MODELS[family], getattr(corvane, family + "Constraints")
    one = 1 if "Binary" in family else 0
    model = Model(var(POLY[family], 0), fixing(family, 0, 1))
    before = model.logical_model_poly
    roads = [lambda: Model(empty), lambda: Model(var(POLY[family], 0), empty * one), lambda: model + empty,
             lambda: model.__iadd__(Terms([fixing(family, 4) * one, empty * one])), lambda: empty + model]
    for road in roads:
        with pytest.raises(RuntimeError) as error:
            road()
        assert str(error.value) == NO_PENALTY
    assert len(model.input_constraints) == 1 and model.num_input_vars == 2 and model.logical_model_poly == before


# ---- choice among overloads -------------------------------------------------------------------


def test_constant_arguments():
    m = BinaryQuadraticModel(BinaryMatrix(2), 4)
    assert m.input_matrix[1] == 4.0 and isinstance(m.input_matrix[1], float)
    assert BinaryQuadraticModel(BinaryMatrix(2), 4.0).input_matrix[1] == 4.0
    assert BinaryQuadraticModel(BinaryMatrix(2), Method.SUBSTITUTION).input_matrix[1] == 0.0
    assert BinaryIntQuadraticModel(BinaryIntMatrix(2), 5).input_matrix[1] == 5
    for bad in (4.0, 2 ** 31, BinaryIntPoly(4)):
        with pytest.raises(TypeError):
            BinaryIntQuadraticModel(BinaryIntMatrix(2), bad)
    with pytest.raises(TypeError):
        BinaryQuadraticModel(BinaryIntMatrix(2), 4.0)
    with pytest.raises(TypeError):
        IsingQuadraticModel(IsingIntMatrix(2), 2 ** 31)


@pytest.mark.parametrize("call", [
    lambda q: BinaryQuadraticModel(q, fixing("BinaryInt", 0), Method.DEFAULT),  # mixed kinds take no method
    lambda q: BinaryQuadraticModel(q, method=0),
    lambda q: BinaryQuadraticModel(q, constraints=fixing("Binary", 0)),
    lambda q: BinaryQuadraticModel(q, [fixing("Binary", 0) * 1]),
    lambda q: BinaryQuadraticModel(None),
    lambda q: BinaryQuadraticModel(q, None),
    lambda q: BinaryQuadraticModel(IsingPoly()),
    lambda q: BinaryIntQuadraticModel(BinaryPoly()),
    lambda q: BinaryIntQuadraticModel(BinaryPoly(), fixing("BinaryInt", 0)),
    lambda q: IsingIntQuadraticModel(BinaryIntMatrix(2)),
    lambda q: BinaryIntQuadraticModel(BinaryQuadraticModel()),
])
def test_calls_no_overload_accepts(call):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        call(var(BinaryPoly, 0))


# The call a refused constructor's text names: the matrix class to wrap data
# in, or the call that takes the constant.
NAMED = re.compile(r"wrap it in the matrix class: (\w+\(\w+\)), which (\w+) takes|; (\w+\(.*\)) takes it\.$")


@pytest.mark.parametrize("refused, names, cells, constant", [
    (lambda names: BinaryIntQuadraticModel(names["array"]), {"array": np.array([[1.5, 2.0], [7.0, 3.0]])},
     [[1.5, 2.0], [0.0, 3.0]], 0.0),
    (lambda names: IsingIntQuadraticModel(names["array"]), {"array": np.array([[1, 2], [7, 3]])},
     [[1, 2], [0, 3]], 0),
    (lambda names: BinaryQuadraticModel(names["rows"]), {"rows": [[1, 2], [0, 3]]}, [[1.0, 2.0], [0.0, 3.0]], 0.0),
    (lambda names: BinaryIntQuadraticModel(names["matrix"], 2.5), {"matrix": BinaryIntMatrix([[1, 2], [0, 3]])},
     [[1.0, 2.0], [0.0, 3.0]], 2.5),
    (lambda names: IsingQuadraticModel(names["matrix"], 2.5), {"matrix": IsingIntMatrix([[1, 2], [0, 3]])},
     [[1.0, 2.0], [0.0, 3.0]], 2.5),
    (lambda names: IsingIntQuadraticModel(names["matrix"], -2**31 - 1), {"matrix": IsingIntMatrix([[1, 2], [0, 3]])},
     [[1.0, 2.0], [0.0, 3.0]], -2.0**31 - 1),
], ids=["real array", "integer array", "rows", "real constant", "real constant, integer matrix", "wide constant"])
def test_the_call_a_refusal_names_builds_the_model(refused, names, cells, constant):
    with pytest.raises(TypeError) as info:
        refused(names)
    found = NAMED.search(str(info.value).split("\n")[-1])
    assert found, str(info.value)
    wrapped, model_class, call = found.groups()
    code = call or f"{model_class}({wrapped})"
    model = eval(code, vars(corvane), dict(names))
    matrix, model_constant = model.input_matrix
    assert matrix == cells and model_constant == constant, code


def test_incompatible_arguments_list_the_signatures():
    with pytest.raises(TypeError) as e:
        BinaryIntQuadraticModel(1.5)
    text = str(e.value)
    assert "method: corvane.QuadratizationMethod = <QuadratizationMethod.ISHIKAWA_KZFD: 0>" in text
    assert text.count("corvane.BinaryIntQuadraticModel(") == 17


# ---- real models of integer and mixed inputs ---------------------------------------------------


@pytest.fixture(params=["Binary", "Ising"])
def kind(request):
    return request.param


def mixed_cases(kind):
    """(arguments, expected mapping, expected constant, expected multipliers) for the unnamed overloads."""
    R, I = kind, kind + "Int"
    rp, ip = var(POLY[R], 3, 7), var(POLY[I], 3, 7, coefficient=2)
    rc, ic = fixing(R, 7, 9), fixing(I, 7, 9)
    rt, it = rc * 2.5, ic * 2
    rl, il = rc + fixing(R, 1), ic + fixing(I, 1)
    rm, im = MATRIX[R](3), MATRIX[I](3)
    rm[0, 0] = 0.5
    im[0, 1] = 3
    poly_map, matrix_map = {3: 0, 7: 1, 9: 2}, {0: 0, 1: 1, 2: 2, 7: 3, 9: 4}
    cases = [((rp, ic), poly_map, 0.0, [1.0]), ((rp, it), poly_map, 0.0, [2.0]),
             ((rp, il), {3: 0, 7: 1, 9: 2, 1: 3}, 0.0, [1.0, 1.0])]
    for x, w in ((rc, [1.0]), (ic, [1.0]), (rt, [2.5]), (it, [2.0]), (rl, [1.0, 1.0]), (il, [1.0, 1.0])):
        cases.append(((ip, x), poly_map | ({1: 3} if len(w) == 2 else {}), 0.0, w))
    for x, w in ((ic, [1.0]), (it, [2.0]), (il, [1.0, 1.0])):
        cases.append(((rm, x), matrix_map, 0.0, w))
        cases.append(((rm, 3, x), matrix_map, 3.0, w))
    for x, w in ((rc, [1.0]), (ic, [1.0]), (rt, [2.5]), (it, [2.0]), (rl, [1.0, 1.0]), (il, [1.0, 1.0])):
        cases.append(((im, x), matrix_map, 0.0, w))
        cases.append(((im, -4, x), matrix_map, -4.0, w))
    cases += [((ip,), {3: 0, 7: 1}, 0.0, []), ((im,), {0: 0, 1: 1, 2: 2}, 0.0, []),
              ((im, 6), {0: 0, 1: 1, 2: 2}, 6.0, []), ((ic,), {7: 0, 9: 1}, 0.0, [1.0]),
              ((it,), {7: 0, 9: 1}, 0.0, [2.0]), ((il,), {7: 0, 9: 1, 1: 2}, 0.0, [1.0, 1.0])]
    return cases


def test_real_models_of_integer_and_mixed_inputs(kind):
    cls = MODELS[kind]
    cases = mixed_cases(kind)
    assert len(cases) == 33
    for args, mapping, constant, multipliers in cases:
        m = cls(*args)
        assert type(m) is cls
        assert m.logical_mapping == mapping, args
        assert m.input_matrix[1] == constant and isinstance(m.input_matrix[1], float)
        refs = m.input_constraints
        assert [r[1] for r in refs] == multipliers
        assert all(isinstance(r[1], float) for r in refs)
        assert all(isinstance(r, getattr(corvane, kind + "ConstraintTermRef")) for r in refs)
        m.logical_model_poly  # every penalty is over logical indices


def test_a_real_matrix_keeps_its_cells_with_an_integer_constant(kind):
    matrix = MATRIX[kind](3)
    matrix[0, 0] = 0.9
    matrix[1, 2] = -2.5
    for x in (fixing(kind + "Int", 1, 5), fixing(kind + "Int", 1, 5) * 2, fixing(kind + "Int", 1, 5) + fixing(
            kind + "Int", 0)):
        m = MODELS[kind](matrix, 3, x)
        assert m.input_matrix[0][0, 0] == 0.9 and m.input_matrix[0][1, 2] == -2.5
        assert m.input_matrix[1] == 3.0
        assert m.logical_mapping[5] == 3
    with pytest.raises(TypeError):
        MODELS[kind](matrix, 3.0, fixing(kind + "Int", 1))


def test_a_real_model_of_an_integer_model(kind):
    family, I = kind, kind + "Int"
    p = var(POLY[I], 0, 1, 2, coefficient=3)
    p.symbol = "z"
    c = less_equal(var(POLY[I], 1) + var(POLY[I], 4) + var(POLY[I], 5), 1)  # with slack variables
    source = MODELS[I](p, c * 2)
    before = str(source.logical_model_poly)
    real = MODELS[family](source)
    assert real.logical_mapping == source.logical_mapping
    assert real.num_logical_vars == source.num_logical_vars
    assert real.input_poly.symbol == ("q" if "Binary" in family else "s")
    assert real.input_poly == source.input_poly
    assert [r[1] for r in real.input_constraints] == [2.0]
    # The penalty keeps its slack variables: the logical model is the same.
    assert real.logical_model_poly == source.logical_model_poly
    assert str(source.logical_model_poly) == before


def test_integer_objective_with_real_constraint_is_reduced_in_integers():
    m = BinaryQuadraticModel(var(BinaryIntPoly, 4, 2, coefficient=2), fixing("Binary", 9))
    assert m.logical_mapping == {2: 0, 4: 1, 9: 2}
    assert m.input_poly == var(BinaryPoly, 2, 4, coefficient=2.0)
    assert str(m.input_constraints[0][0]) == "q_9 == 1"
    assert type(m.input_constraints[0][0]) is corvane.BinaryConstraint


def test_a_bare_integer_constraint_makes_a_real_model(kind):
    m = MODELS[kind](fixing(kind + "Int", 2, 0))
    assert m.input_poly == 0
    assert [r[1] for r in m.input_constraints] == [1.0]
    assert type(m.input_constraints[0][0]) is getattr(corvane, kind + "Constraint")
    assert m.logical_mapping == {0: 0, 2: 1}
    assert MODELS[kind](getattr(corvane, kind + "IntConstraints")()).input_constraints == []


def test_penalties_are_built_with_the_model_numbering():
    c = penalty(var(BinaryPoly, 5, 6, 7))
    m = BinaryQuadraticModel(var(BinaryPoly, 7, 9), c, Method.SUBSTITUTION)
    assert m.logical_mapping == {7: 0, 9: 1, 5: 2, 6: 3}
    assert m.num_logical_vars == 5
    # The user's constraint keeps its own (unrenumbered) penalty.
    with pytest.raises(RuntimeError, match="Publishing ancillary variables is prohibited."):
        c.penalty
