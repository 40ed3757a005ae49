"""Quadratic models read: the input and logical forms, the logical model with
the weighted penalties as polynomial and matrix, the variable mapping, the
constraint references and check_constraints. Brute force is the oracle for
the logical model."""

import gc
import os
import sys

import numpy as np
import pytest

import corvane
from conftest import var
from corvane import (BinaryIntMatrix, BinaryIntPoly, BinaryIntQuadraticModel, BinaryMatrix, BinaryPoly,
                     BinaryQuadraticModel, IsingIntMatrix, IsingIntPoly, IsingIntQuadraticModel, IsingMatrix,
                     IsingPoly, IsingQuadraticModel, QuadratizationMethod)
from corvane.constraint import equal_to, less_equal, one_hot, penalty

MODELS = {"Binary": BinaryQuadraticModel, "BinaryInt": BinaryIntQuadraticModel, "Ising": IsingQuadraticModel,
          "IsingInt": IsingIntQuadraticModel}
POLY = {"Binary": BinaryPoly, "BinaryInt": BinaryIntPoly, "Ising": IsingPoly, "IsingInt": IsingIntPoly}
MATRIX = {"Binary": BinaryMatrix, "BinaryInt": BinaryIntMatrix, "Ising": IsingMatrix, "IsingInt": IsingIntMatrix}
RECORD = os.path.join(os.path.dirname(os.path.dirname(__file__)), "commands", "record.py")
METHODS = [QuadratizationMethod.ISHIKAWA_KZFD, QuadratizationMethod.SUBSTITUTION,
           QuadratizationMethod.SUBSTITUTION_KZFD, QuadratizationMethod.ISHIKAWA, QuadratizationMethod(4)]


@pytest.fixture(params=list(MODELS))
def family(request):
    return request.param


def binary(family):
    return "Binary" in family


def x(family, *indices, c=1):
    return var(POLY[family], *indices, coefficient=c)


# ---- brute force -------------------------------------------------------------------------------


def values_over(poly, variables, is_binary):
    """The polynomial's value at every assignment of `variables` (bit k of the
    row number is variables[k])."""
    n = len(variables)
    bits = (np.arange(2 ** n)[:, None] >> np.arange(n)) & 1
    spins = bits if is_binary else 2 * bits - 1
    column = {v: spins[:, k] for k, v in enumerate(variables)}
    total = np.zeros(2 ** n)
    for term, c in poly.asdict().items():
        product = np.ones(2 ** n)
        for i in term:
            product = product * column[i]
        total += c * product
    return total


def assert_same_problem(model, objective, penalties, is_binary):
    """For every assignment of the input variables, the minimum of the logical
    model over the other logical variables is the objective plus every
    multiplier times its penalty (given over the input variables)."""
    mapping = model.logical_mapping
    inputs = sorted(mapping)
    n = model.num_logical_vars
    assert n <= 16
    logical = values_over(model.logical_model_poly, list(range(n)), is_binary)
    rows = np.arange(2 ** n)
    key = np.zeros(2 ** n, dtype=np.int64)
    for k, i in enumerate(inputs):
        key |= ((rows >> mapping[i]) & 1) << k
    best = np.full(2 ** len(inputs), np.inf)
    np.minimum.at(best, key, logical)
    expected = values_over(objective, inputs, is_binary)
    for poly, weight in penalties:
        expected = expected + weight * values_over(poly, inputs, is_binary)
    np.testing.assert_allclose(best, expected, atol=1e-6)
    # So the minimum read back through the mapping is the problem's minimum.
    assert logical.min() == pytest.approx(expected.min())


@pytest.mark.parametrize("method", METHODS, ids=lambda m: str(int(m)))
def test_the_logical_model_is_the_stated_problem(family, method):
    b = binary(family)
    objective = x(family, 0, 1, 2, c=3) + x(family, 1, 2, 3, 5, c=-2) + x(family, 0, 5) + x(family, 2, c=-1) + 2
    fixed = equal_to(x(family, 0) + x(family, 3), 1 if b else 0)
    choice = one_hot(x(family, 1) + x(family, 4) + x(family, 5)) if b else equal_to(
        x(family, 1) + x(family, 4) + x(family, 5), 1)
    cubic = x(family, 2, 3, 4, c=2) - x(family, 0, 4)
    model = MODELS[family](objective, fixed * 2 + choice * 3 + penalty(cubic) * 1, method)
    penalties = [(fixed.penalty, 2), (choice.penalty, 3), (cubic, 1)]
    assert_same_problem(model, objective, penalties, b)
    # A multiplier changed through a reference counts at the next read.
    model.input_constraints[1][1] = 5
    penalties[1] = (choice.penalty, 5)
    assert_same_problem(model, objective, penalties, b)


@pytest.mark.parametrize("method", METHODS, ids=lambda m: str(int(m)))
def test_minimum_of_a_model_with_slack_variables_is_feasible(family, method):
    b = binary(family)
    objective = -x(family, 0, 1, 2) - 2 * x(family, 1) - x(family, 2, 3) + x(family, 0)
    budget = less_equal(x(family, 0) + x(family, 1) + x(family, 2) + x(family, 3), 2 if b else 0)
    model = MODELS[family](objective, budget * 20, method)
    n = model.num_logical_vars
    values = values_over(model.logical_model_poly, list(range(n)), b)
    best = int(values.argmin())
    bits = [(best >> model.logical_mapping[i]) & 1 for i in range(4)]
    solution = bits if b else [2 * v - 1 for v in bits]
    assert model.check_constraints(solution)[0][1]
    assignments = [[int(v) for v in a] for a in np.ndindex(*(2,) * 4)]
    if not b:
        assignments = [[2 * v - 1 for v in a] for a in assignments]
    feasible = [objective.decode(a) for a in assignments if budget.is_satisfied(a)]
    assert values.min() == pytest.approx(min(feasible))
    assert objective.decode(solution) == pytest.approx(min(feasible))


# ---- the forms ---------------------------------------------------------------------------------


def test_results_are_copies(family):
    m = MODELS[family](x(family, 0, 1, 2) + 1, equal_to(x(family, 4), 1))
    for name in ("input_poly", "logical_poly", "logical_model_poly"):
        first = getattr(m, name)
        first += x(family, 9)
        assert getattr(m, name) != first
    assert m.logical_poly.symbol == m.logical_model_poly.symbol == ("q" if binary(family) else "s")
    mapping = m.logical_mapping
    mapping[100] = 100
    assert 100 not in m.logical_mapping


def test_matrix_forms_of_a_polynomial_model(family):
    objective = x(family, 0, 1) + 2 * x(family, 0, 2) + 3 * x(family, 1, 2) + 4
    m = MODELS[family](objective, equal_to(x(family, 0), 1))
    logical, constant = m.logical_matrix
    assert str(logical) == "[[0, 1, 2],\n [0, 0, 3],\n [0, 0, 0]]" and constant == 4
    assert isinstance(constant, int if "Int" in family else float)
    assert str(m.input_matrix[0]) == str(logical) and m.input_matrix[1] == constant
    matrix, total = m.logical_model_matrix
    if binary(family):  # penalty 1 - q_0
        assert str(matrix) == "[[-1, 1, 2],\n [0, 0, 3],\n [0, 0, 0]]" and total == 5
    else:  # penalty 2 - 2 s_0
        assert str(matrix) == "[[-2, 1, 2],\n [0, 0, 3],\n [0, 0, 0]]" and total == 6
    assert matrix is not logical and str(m.logical_matrix[0]) == str(logical)


def test_a_matrix_read_out_of_a_model_is_the_readers_own(family, tmp_path, monkeypatch):
    """Writing cells of the matrix a model hands out, or resizing it, never
    reaches the model: its readers and what a solve sends stay the model's."""
    record = tmp_path / "sent.txt"
    monkeypatch.setenv("CORVANE_TEST_RECORD", str(record))
    client = corvane.client.ExternalProcessClient(f'"{sys.executable}" "{RECORD}"')
    client.parameters.timeout = 20000
    solver = corvane.Solver(client)

    def sent(model):
        solver.solve(model)
        return record.read_text()

    objective = x(family, 0, 1) + 2 * x(family, 1) + 3 * x(family, 2) + 4
    given, constant = objective.to_Matrix()
    for source, model in {"polynomial": MODELS[family](objective),
                          "matrix": MODELS[family](given, constant)}.items():
        readers = {name: (lambda name=name: str(getattr(model, name)))
                   for name in ("input_poly", "logical_poly", "logical_model_poly", "logical_matrix",
                                "input_matrix", "logical_model_matrix", "num_logical_vars")}
        readers["solve"] = lambda: sent(model)
        before = {name: read() for name, read in readers.items()}
        for name in ("logical_matrix", "input_matrix"):
            mat, c = getattr(model, name)
            assert c == 4
            mat[1, 1] = -7
            mat.resize(6)
            mat[5, 5] = -10
            assert mat[1, 1] == -7 and mat.size() == 6
        assert {name: read() for name, read in readers.items()} == before, source
        assert model.logical_mapping == {0: 0, 1: 1, 2: 2}
    # A matrix read out outlives its model.
    mat, _ = MODELS[family](objective).logical_matrix
    gc.collect()
    assert mat[0, 1] == 1


def test_a_matrix_grows_with_the_variables_constraints_bring(family):
    given = MATRIX[family](3)
    given[0, 2] = 3
    m = MODELS[family](given, 4, equal_to(x(family, 1) + x(family, 7), 1 if binary(family) else 0))
    assert m.logical_mapping == {0: 0, 1: 1, 2: 2, 7: 3}
    assert m.input_poly == x(family, 0, 2, c=3) + 4
    matrix, constant = m.input_matrix
    assert str(matrix) == "[[0, 0, 3, 0],\n [0, 0, 0, 0],\n [0, 0, 0, 0],\n [0, 0, 0, 0]]" and constant == 4
    m += equal_to(x(family, 8) + x(family, 9), 1 if binary(family) else 0)
    assert str(m.logical_matrix[0]).count("\n") == 5  # six rows now
    assert m.logical_model_matrix[0][0, 2] == 3
    assert m.logical_poly == x(family, 0, 2, c=3) + 4


def test_without_constraints_the_logical_model_is_the_objective(family):
    m = MODELS[family](x(family, 0, 1, 2, 3) - x(family, 2))
    assert m.logical_model_poly == m.logical_poly
    assert str(m.logical_model_matrix[0]) == str(m.logical_matrix[0])
    assert m.logical_model_matrix[0] is not m.logical_matrix[0]
    assert m.input_constraints == [] and m.check_constraints([0] * 4) == []


def test_multipliers_scale_the_penalties(family):
    c = equal_to(x(family, 0) + x(family, 1), 1 if binary(family) else 0)
    m = MODELS[family](x(family, 0, 1), c * 2)
    # The objective's variables keep their numbers, so the user's penalty is
    # the model's.
    assert m.logical_model_poly == m.logical_poly + c.penalty * 2
    ref = m.input_constraints[0]
    ref[1] = 0
    assert m.logical_model_poly == m.logical_poly
    ref[1] = 1
    assert m.logical_model_matrix[1] == m.logical_matrix[1] + c.penalty.constant()


# ---- references, mapping, check_constraints --------------------------------------------------------


def test_references_follow_the_model(family):
    cls = MODELS[family]
    m = cls(x(family, 0), equal_to(x(family, 0) + x(family, 1), 1 if binary(family) else 0) * 2)
    refs = m.input_constraints
    checked = m.check_constraints({0: 1, 1: 1})
    for i in range(30):  # the terms move as the list grows
        m += equal_to(x(family, i % 3), 1)
    refs[0][1] = 4
    assert m.input_constraints[0][1] == 4 == checked[0][0][1]
    ref = checked[0][0]
    ref *= 2
    assert refs[0][1] == 8
    assert str(refs[0]) == str(m.input_constraints[0])
    assert type(refs[0][0]) is getattr(corvane, family + "Constraint")
    # A reference keeps its model alive.
    del m, checked
    gc.collect()
    assert refs[0][1] == 8 and str(refs[0]).endswith(", 8)")


def test_a_constraint_read_out_of_a_model_is_the_one_the_user_wrote(family):
    """What a reference hands out, from input_constraints or
    check_constraints, is the constraint as written: its penalty over the
    user's variables, not the one the model built over its logical
    variables, and a penalty that needs slack variables is refused as it is
    outside a model. A model converted to real coefficients hands out the
    same."""
    b = binary(family)
    equal = equal_to(x(family, 5) + x(family, 6), 1 if b else 0)
    slack = less_equal(x(family, 5) + x(family, 6) + x(family, 7), 2 if b else 1)
    model = MODELS[family](x(family, 10), equal + slack)
    models = {"model": model}
    if "Int" in family:
        models["converted"] = MODELS[family.replace("Int", "")](model)
    for name, m in models.items():
        checked = m.check_constraints({i: 1 for i in (5, 6, 7)})
        roads = {"input_constraints": m.input_constraints, "check_constraints": [r for r, _ in checked]}
        for road, read in roads.items():
            written, with_slack = read[0][0], read[1][0]
            assert str(written) == str(equal) and str(with_slack) == str(slack), (name, road)
            assert str(written.penalty) == str(equal.penalty), (name, road)
            assert {i for term in written.penalty.asdict() for i in term} == {5, 6}
            with pytest.raises(RuntimeError, match="^Publishing ancillary variables is prohibited.$"):
                with_slack.penalty


def test_mapping_and_counts(family):
    b = binary(family)
    m = MODELS[family](x(family, 9, 2) + x(family, 5, 0, 7), equal_to(x(family, 4) + x(family, 2), 1 if b else 0))
    # The objective's variables, its auxiliary variable (5), then the
    # constraint's new variable.
    assert m.logical_mapping == {0: 0, 2: 1, 5: 2, 7: 3, 9: 4, 4: 6}
    assert m.num_input_vars == 6 and m.num_logical_vars == 7


def test_check_constraints_forms_and_failures(family):
    b = binary(family)
    one, zero = (1, 0) if b else (1, -1)
    c = equal_to(x(family, 1) + x(family, 3), 1 if b else 0)
    m = MODELS[family](x(family, 0), c + penalty(x(family, 2)))
    values = [zero, one, zero, zero]
    by_list = m.check_constraints(values)
    assert [ok for _, ok in by_list] == [True, b]  # a spin is never 0
    assert [ok for _, ok in m.check_constraints(dict(enumerate(values)))] == [ok for _, ok in by_list]
    calls = []

    def value(i):
        calls.append(i)
        return values[i]

    assert [ok for _, ok in m.check_constraints(value)] == [ok for _, ok in by_list]
    assert sorted(calls) == [1, 2, 3]
    with pytest.raises(IndexError, match="^list size is too small: variable 3 needs a list of at least 4 elements, "
                                         "this one has 2; the model's constraints need a list of at least 4 "
                                         r"elements \(one more than their largest variable index, 3\)$"):
        m.check_constraints([one, one])
    with pytest.raises(IndexError, match="^unordered_map::at: key not found: variable 3 has no value$"):
        m.check_constraints({1: one})
    with pytest.raises(IndexError, match="^unordered_map::at: key not found: variable [13] has no value$"):
        m.check_constraints({})
    for bad in ("0101", 3, [0.5] * 4, None):
        with pytest.raises(TypeError):
            m.check_constraints(bad)
    with pytest.raises(ZeroDivisionError):
        m.check_constraints(lambda i: 1 // 0)


SHORT = "list size is too small: variable {} needs a list of at least {} elements, this one has {}"
NEEDED = "; the model's constraints need a list of at least {} elements (one more than their largest variable index, {})"


@pytest.mark.parametrize("objective, constraints, length, text", [
    # The first constraint the list does not cover, and the length that covers them all.
    (0, [(2,), (1, 5)], 2, SHORT.format(2, 3, 2) + NEEDED.format(6, 5)),
    (0, [(2,), (1, 5)], 0, SHORT.format(2, 3, 0) + NEEDED.format(6, 5)),
    (0, [(2,), (1, 5)], 3, SHORT.format(5, 6, 3) + NEEDED.format(6, 5)),
    (0, [(1, 5), (2,), (7,)], 4, SHORT.format(5, 6, 4) + NEEDED.format(8, 7)),
    # The objective's variables are not read.
    (9, [(1,)], 1, SHORT.format(1, 2, 1) + NEEDED.format(2, 1)),
    (9, [(1,)], 2, None),
], ids=["first constraint", "empty list", "second constraint", "later constraint larger", "objective larger",
        "long enough"])
def test_a_short_value_list_names_the_length_the_model_needs(family, objective, constraints, length, text):
    listed = getattr(corvane, family + "Constraints")()
    for indices in constraints:
        listed += penalty(sum((x(family, i) for i in indices), POLY[family]()))
    m = MODELS[family](x(family, objective), listed)
    values = [1] * length
    if text is None:
        assert len(m.check_constraints(values)) == len(constraints)
        return
    with pytest.raises(IndexError) as info:
        m.check_constraints(values)
    assert str(info.value) == text
    # The length it names is enough.
    needed = int(text.rsplit(", ", 1)[1].rstrip(")")) + 1
    assert len(m.check_constraints([1] * needed)) == len(constraints)
    assert len(m.check_constraints(lambda i: 1)) == len(constraints)


def test_spin_values_are_evaluated_as_given():
    m = IsingQuadraticModel(IsingPoly(), equal_to(x("Ising", 0) + x("Ising", 1), 0))
    assert m.check_constraints([1, -1])[0][1]
    assert not m.check_constraints([1, 1])[0][1]
    assert m.check_constraints([0, 0])[0][1]
