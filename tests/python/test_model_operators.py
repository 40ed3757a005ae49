"""Quadratic models grown and made by operators: model + constraints,
polynomial + constraints, constraint, term or list + polynomial or matrix, and
the shared substituion_multiplier."""

import numpy as np
import pytest

import corvane
from conftest import var
from corvane import (BinaryConstraints, BinaryIntConstraints, BinaryIntMatrix, BinaryIntPoly, BinaryIntQuadraticModel,
                     BinaryMatrix, BinaryPoly, BinaryQuadraticModel, IsingIntMatrix, IsingIntPoly,
                     IsingIntQuadraticModel, IsingMatrix, IsingPoly, IsingQuadraticModel, QuadratizationMethod)
from corvane.constraint import equal_to, penalty

MODELS = {"Binary": BinaryQuadraticModel, "BinaryInt": BinaryIntQuadraticModel, "Ising": IsingQuadraticModel,
          "IsingInt": IsingIntQuadraticModel}
POLY = {"Binary": BinaryPoly, "BinaryInt": BinaryIntPoly, "Ising": IsingPoly, "IsingInt": IsingIntPoly}
MATRIX = {"Binary": BinaryMatrix, "BinaryInt": BinaryIntMatrix, "Ising": IsingMatrix, "IsingInt": IsingIntMatrix}
TWIN = {"Binary": "BinaryInt", "BinaryInt": "Binary", "Ising": "IsingInt", "IsingInt": "Ising"}
REAL = {"Binary": "Binary", "BinaryInt": "Binary", "Ising": "Ising", "IsingInt": "Ising"}


@pytest.fixture(params=list(MODELS))
def family(request):
    return request.param


def x(family, *indices, c=1):
    return var(POLY[family], *indices, coefficient=c)


def fixing(family, *indices):
    p = POLY[family]()
    for i in indices:
        p += x(family, i)
    return equal_to(p, 1 if "Binary" in family else 0)


def operands(family):
    """A constraint, a term and a list of the family, over new variables."""
    return [fixing(family, 7, 3), fixing(family, 7, 3) * 2, fixing(family, 7, 3) * 2 + fixing(family, 8)]


def summary(model):
    return [str(r) for r in model.input_constraints]


@pytest.fixture(autouse=True)
def restore_multiplier():
    yield
    BinaryQuadraticModel.substituion_multiplier = 1.01


# ---- model and constraints --------------------------------------------------------------------


@pytest.mark.parametrize("kind", [0, 1, 2], ids=["constraint", "term", "list"])
def test_in_place_addition_appends_to_the_same_model(family, kind):
    m = MODELS[family](x(family, 0, 1), fixing(family, 0))
    same = m
    operand = operands(family)[kind]
    m += operand
    assert m is same and type(m) is MODELS[family]
    assert summary(m)[1:] == [str(t) for t in (operand if kind == 2 else [operand * 1])]
    # New variables 3 then 7, after everything numbered before.
    assert m.logical_mapping[3] == 2 and m.logical_mapping[7] == 3
    multipliers = [r[1] for r in m.input_constraints]
    assert multipliers == [[1, 1], [1, 2], [1, 2, 1]][kind]
    assert all(isinstance(w, int if "Int" in family else float) for w in multipliers)


@pytest.mark.parametrize("kind", [0, 1, 2], ids=["constraint", "term", "list"])
def test_addition_makes_a_new_model_either_way(family, kind):
    m = MODELS[family](x(family, 0, 1))
    operand = operands(family)[kind]
    left, right = m + operand, operand + m
    assert type(left) is type(right) is MODELS[family]
    assert summary(left) == summary(right) and left.logical_mapping == right.logical_mapping
    assert m.input_constraints == [] and m.num_logical_vars == 2


@pytest.mark.parametrize("kind", [0, 1, 2], ids=["constraint", "term", "list"])
def test_integer_operands_enter_real_models_converted(kind):
    for real in ("Binary", "Ising"):
        m = MODELS[real](x(real, 0))
        operand = operands(TWIN[real])[kind]
        for result in (m + operand, operand + m):
            assert type(result) is MODELS[real]
            assert all(isinstance(r[1], float) for r in result.input_constraints)
        m += operand
        assert [r[1] for r in m.input_constraints] == ([1.0] if kind == 0 else [2.0] if kind == 1 else [2.0, 1.0])
        assert type(m.input_constraints[0][0]) is getattr(corvane, real + "Constraint")


@pytest.mark.parametrize("kind", [0, 1, 2], ids=["constraint", "term", "list"])
def test_real_operands_make_integer_models_real(kind):
    for integer in ("BinaryInt", "IsingInt"):
        m = MODELS[integer](x(integer, 0, 1, 2, c=4), fixing(integer, 0))
        operand = operands(REAL[integer])[kind]
        kept = m
        for result in (m + operand, operand + m):
            assert type(result) is MODELS[REAL[integer]]
            assert [r[1] for r in result.input_constraints] == [[1.0, 1.0], [1.0, 2.0], [1.0, 2.0, 1.0]][kind]
            # The objective's auxiliary variable (3) comes before the new ones.
            assert result.logical_mapping == {0: 0, 1: 1, 2: 2, 3: 4, 7: 5} | ({8: 6} if kind == 2 else {})
        m += operand
        assert type(m) is MODELS[REAL[integer]] and m is not kept
        assert len(kept.input_constraints) == 1 and type(kept) is MODELS[integer]
        # The integer model's penalties keep their logical numbering.
        assert m.logical_mapping == (kept + operand).logical_mapping
        m.logical_model_poly


def test_an_empty_list_changes_nothing(family):
    m = MODELS[family](x(family, 0, 1, 2))
    count, mapping = m.num_logical_vars, m.logical_mapping
    m += getattr(corvane, family + "Constraints")()
    assert m.num_logical_vars == count and m.logical_mapping == mapping and m.input_constraints == []


@pytest.mark.parametrize("operand", [3, 2.5, "q", None, [1], np.array([1.0])])
def test_other_operands_are_refused(family, operand):
    m = MODELS[family](x(family, 0))
    with pytest.raises(TypeError):
        m + operand
    with pytest.raises(TypeError):
        operand + m
    with pytest.raises(TypeError):
        m += operand
    with pytest.raises(TypeError):
        m + MODELS[family]()


def test_a_failed_addition_leaves_the_model_as_it_was():
    m = BinaryQuadraticModel(x("Binary", 0, 1, 2), QuadratizationMethod.SUBSTITUTION)
    count, mapping = m.num_logical_vars, m.logical_mapping
    broken = corvane.BinaryConstraint()  # it has no penalty generator
    with pytest.raises(RuntimeError):
        m += penalty(x("Binary", 0, 1, 2, 9)) * 1 + broken * 1
    assert m.num_logical_vars == count and m.logical_mapping == mapping and m.input_constraints == []


# ---- substituion_multiplier -------------------------------------------------------------------------


def test_the_multiplier_is_one_shared_setting():
    assert BinaryQuadraticModel.substituion_multiplier == 1.01
    IsingQuadraticModel.substituion_multiplier = 2.0
    assert BinaryQuadraticModel.substituion_multiplier == 2.0
    BinaryIntQuadraticModel().substituion_multiplier = 3
    assert IsingIntQuadraticModel.substituion_multiplier == 3.0
    assert isinstance(BinaryQuadraticModel.substituion_multiplier, float)


@pytest.mark.parametrize("value, error", [(0.5, ValueError), (0, ValueError), (-2.0, ValueError),
                                          (float("nan"), ValueError), (float("inf"), ValueError), ("2", TypeError),
                                          (None, TypeError)])
def test_the_multiplier_refuses_values_that_would_lose_the_minimum(value, error):
    with pytest.raises(error):
        BinaryQuadraticModel.substituion_multiplier = value
    assert BinaryQuadraticModel.substituion_multiplier == 1.01


def test_the_multiplier_weighs_substitution_penalties_when_they_are_built():
    p = x("Binary", 0, 1, 2) - 2 * x("Binary", 0, 1, 3)
    before = BinaryQuadraticModel(p, QuadratizationMethod.SUBSTITUTION)
    kept = before.logical_poly
    BinaryQuadraticModel.substituion_multiplier = 3.0
    assert before.logical_poly == kept
    after = BinaryQuadraticModel(p, QuadratizationMethod.SUBSTITUTION)
    assert after.logical_poly != kept
    # The other methods and the spin models never read it.
    for cls, poly, method in ((BinaryQuadraticModel, p, QuadratizationMethod.ISHIKAWA),
                              (IsingQuadraticModel, x("Ising", 0, 1, 2), QuadratizationMethod.SUBSTITUTION)):
        heavy = cls(poly, method).logical_poly
        BinaryQuadraticModel.substituion_multiplier = 1.01
        assert cls(poly, method).logical_poly == heavy
        BinaryQuadraticModel.substituion_multiplier = 3.0


# ---- polynomials and constraints ---------------------------------------------------------------


def test_polynomial_plus_constraints(family):
    p = x(family, 0, 1)
    p.symbol = "z"
    own = operands(family)
    other = operands(TWIN[family])
    real = MODELS[REAL[family]]
    for i in range(3):
        m = p + own[i]
        assert type(m) is MODELS[family] and m.input_poly.symbol == "z"
        assert summary(m) == [str(t) for t in (own[i] if i == 2 else [own[i] * 1])]
        mixed = p + other[i]
        assert type(mixed) is real
        # A converted polynomial takes the default symbol; a real one is copied.
        assert mixed.input_poly.symbol == ("z" if family == REAL[family] else "qs"["Ising" in family])
        assert mixed.logical_mapping == {0: 0, 1: 1, 3: 2, 7: 3} | ({8: 4} if i == 2 else {})
    assert summary(own[2] + p) == summary(p + own[2]) and type(other[2] + p) is real
    assert p == x(family, 0, 1) and p.symbol == "z"


def test_in_place_polynomial_plus_constraints_binds_the_model(family):
    p = x(family, 0)
    q = p
    q += fixing(family, 1)
    assert type(q) is MODELS[family] and p == x(family, 0)
    r = p
    r += operands(family)[2]
    assert type(r) is MODELS[family] and type(p) is POLY[family]


def test_polynomials_still_decline_arrays():
    assert BinaryPoly().__add__(np.array([1.0])) is NotImplemented


# ---- constraints, terms and lists with objectives ---------------------------------------------------


def test_constraint_terms_and_lists_with_objectives(family):
    own, other = POLY[family], POLY[TWIN[family]]
    matrix, other_matrix = MATRIX[family](2), MATRIX[TWIN[family]](2)
    matrix[0, 1] = 3
    other_matrix[0, 1] = 3
    real = MODELS[REAL[family]]
    c, t, lst = operands(family)
    cases = [
        (c + var(own, 0), MODELS[family]), (c + var(other, 0), real),
        (c + matrix, MODELS[family]), (matrix + c, MODELS[family]),
        (c + other_matrix, real), (other_matrix + c, real),
        (t + var(own, 0), MODELS[family]), (t + var(other, 0), real),
        (t + matrix, MODELS[family]), (matrix + t, MODELS[family]),
        (t + other_matrix, real), (other_matrix + t, real),
        (lst + matrix, MODELS[family]), (matrix + lst, MODELS[family]),
        (lst + other_matrix, real), (other_matrix + lst, real),
    ]
    for model, cls in cases:
        assert type(model) is cls
    # Matrix rows keep their numbers; the constraint's variables follow them.
    for model, _ in cases[2:6] + cases[8:12] + cases[12:]:
        assert {3: 2, 7: 3}.items() <= model.logical_mapping.items() and model.input_matrix[0][0, 1] == 3
        assert model.input_matrix[1] == 0
    assert [r[1] for r in cases[8][0].input_constraints] == [2]
    assert summary(cases[12][0]) == summary(cases[13][0])


def test_objectives_of_another_kind_or_none_are_refused():
    c = fixing("Binary", 0)
    for operand in (IsingMatrix(2), IsingIntMatrix(2), 3, None):
        with pytest.raises(TypeError):
            c + operand
        with pytest.raises(TypeError):
            c * 2 + operand
    with pytest.raises(TypeError):
        None + c
    with pytest.raises(TypeError):
        BinaryConstraints() + IsingMatrix(2)
    # Adding constraints up still gives lists.
    assert type(sum([fixing("Binary", 0), fixing("Binary", 1)])) is BinaryConstraints
    assert type(fixing("BinaryInt", 0) + fixing("BinaryInt", 1)) is BinaryIntConstraints


def test_polynomials_decline_other_classes_of_the_module():
    import corvane
    from corvane.constraint import equal_to, one_hot
    x = corvane.gen_symbols(corvane.BinaryPoly, 3)
    s = corvane.gen_symbols(corvane.IsingPoly, 2)
    spin_constraint = equal_to(s[0] + s[1], 0)
    # A constraint of the other variable kind is not a term: plain TypeError.
    with pytest.raises(TypeError, match="unsupported operand"):
        x[0] + spin_constraint
    with pytest.raises(TypeError, match="unsupported operand"):
        spin_constraint + x[0]
    assert (x[0] == spin_constraint) is False
    # += with a weighted constraint falls back to + and binds a new model.
    p = x[0] * 1.0
    p += 2 * one_hot(x.sum())
    assert type(p).__name__ == "BinaryQuadraticModel"
