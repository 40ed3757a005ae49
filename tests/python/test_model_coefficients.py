"""No quadratic model holds, hands out or solves a coefficient that is
infinite or NaN. Polynomials and matrices take any float; a model refuses one
where it enters (the objective, a matrix, a constraint's polynomial, a
penalty, a sum of weighted penalties) with ValueError naming it, and a
refused write leaves the model as it was."""

import math
import re

import pytest

import corvane
import corvane.client
from corvane import BinaryMatrix, BinaryPoly, BinaryQuadraticModel, IsingMatrix, IsingPoly, IsingQuadraticModel
from corvane.constraint import equal_to, one_hot, penalty

NAN, INF = float("nan"), float("inf")
BIG = 1e308
FINITE = "a coefficient of a quadratic model must be finite: "

# poly class, matrix class, model class, variable symbol, list class
FAMILIES = {
    "binary": (BinaryPoly, BinaryMatrix, BinaryQuadraticModel, "q", corvane.BinaryConstraints),
    "ising": (IsingPoly, IsingMatrix, IsingQuadraticModel, "s", corvane.IsingConstraints),
}


@pytest.fixture(params=sorted(FAMILIES))
def family(request):
    return FAMILIES[request.param]


def variables(P, n=4):
    return [P(((i,), 1)) for i in range(n)]


def text(v):
    return "nan" if math.isnan(v) else "%g" % v


def finite(model):
    poly = model.logical_model_poly
    matrix, constant = model.logical_model_matrix
    n = model.num_logical_vars
    return (all(math.isfinite(c) for c in poly.asdict().values()) and math.isfinite(constant)
            and all(math.isfinite(matrix[i, j]) for i in range(n) for j in range(i, n)))


@pytest.mark.parametrize("v", [NAN, INF, -INF], ids=["nan", "inf", "-inf"])
def test_a_coefficient_that_is_not_finite_is_refused_where_it_enters(family, v):
    P, Mat, Model, s, _ = family
    x = variables(P)
    hot = one_hot(x[1] + x[2])
    matrix = Mat(2)
    matrix[0, 1] = v
    bad = penalty(v * x[1] + x[2])
    cases = [
        # The reported one: it solved to an energy of nan.
        (lambda: Model(v * x[0] - x[1], hot), f"{text(v)} at {s}_0 of the objective"),
        (lambda: Model(x[0] * x[1] * x[2] * v), f"{text(v)} at {s}_0 {s}_1 {s}_2 of the objective"),
        (lambda: Model(P(v) + x[0], hot), f"{text(v)} at the constant of the objective"),
        (lambda: x[0] * v + hot, f"{text(v)} at {s}_0 of the objective"),
        (lambda: Model(matrix), f"{text(v)} at (0, 1) of the matrix"),
        (lambda: Model(Mat(2), v, hot), f"{text(v)} as the constant"),
        (lambda: Model(x[0], bad), f"{text(v)} at {s}_1 in the constraint '{bad}'"),
        (lambda: Model(bad * 2.0), f"{text(v)} at {s}_1 in the constraint '{bad}'"),
    ]
    for make, facts in cases:
        with pytest.raises(ValueError) as error:
            make()
        assert str(error.value) == FINITE + facts
    # The polynomials themselves keep their values.
    assert (v * x[0]).asdict()[(0,)] == v or math.isnan(v)


def test_a_penalty_whose_coefficients_overflow_is_refused(family):
    P, _, Model, s, _ = family
    x = variables(P)
    c = equal_to(1e200 * x[0] + 1e200 * x[1], 1e200 if P is BinaryPoly else 0.0)  # squared: 1e400
    with pytest.raises(ValueError, match="^" + re.escape(FINITE) + r"-?inf at .* of the penalty \(over logical "
                       r"indices\) of the constraint '" + re.escape(str(c)) + "'$"):
        Model(x[2], c)


def test_a_model_refuses_what_would_enter_it_and_stays_as_it_was(family):
    P, _, Model, s, Terms = family
    x = variables(P)
    model = Model(x[0], one_hot(x[0] + x[1]) * 2.0)
    before = (model.logical_model_poly, model.num_logical_vars, len(model.input_constraints))
    for add in (lambda m: m.__iadd__(penalty(NAN * x[2] + x[3])),
                lambda m: m.__iadd__(Terms([one_hot(x[2] + x[3]) * 1.0, penalty(INF * x[3]) * 1.0])),
                lambda m: m + penalty(NAN * x[2])):
        with pytest.raises(ValueError, match="^" + re.escape(FINITE)):
            add(model)
        assert (model.logical_model_poly, model.num_logical_vars, len(model.input_constraints)) == before


# penalty(x) is x itself: weighted BIG it is BIG at x, and twice that is inf.


def test_sums_of_weighted_penalties_that_overflow_are_refused_where_they_enter(family):
    """Each weighted penalty is finite; their sum, or the objective's with
    them, is not: the model used to hold inf and solve to nan energies while
    check_constraints said every constraint held."""
    P, _, Model, s, Terms = family
    x = variables(P)
    weighted = BIG * penalty(x[1])
    roads = {
        "two terms": lambda: Model(x[1], weighted + weighted),
        "a list": lambda: Model(x[1], Terms([weighted, weighted])),
        "objective and term": lambda: Model(BIG * x[1], weighted),
        "objective + term": lambda: BIG * x[1] + weighted,
        "model += term": lambda: Model(x[1], weighted).__iadd__(weighted),
        "model + term": lambda: Model(x[1], weighted) + weighted,
    }
    for road, make in roads.items():
        with pytest.raises(ValueError) as error:
            make()
        assert str(error.value) == (FINITE + f"the objective and the weighted penalties add up to inf at {s}_0 "
                                    "(logical indices)"), road
    model = Model(x[1], weighted)
    before = model.logical_model_poly
    with pytest.raises(ValueError):
        model += weighted
    assert len(model.input_constraints) == 1 and model.logical_model_poly == before


def test_sums_near_the_largest_float_that_stay_finite_are_taken(family):
    P, _, Model, s, _ = family
    x = variables(P)
    on_x1 = penalty(x[1])
    for model in (Model(BIG * x[1]),
                  Model(BIG * x[1], BIG * penalty(x[2])),  # nothing adds up
                  Model(-BIG * x[1], BIG * on_x1),  # cancels
                  Model(BIG * x[1], -BIG * on_x1 + BIG * on_x1)):  # 0 + BIG, or BIG - BIG + BIG
        assert finite(model)
    model = Model(0.3 * BIG * x[1], 0.4 * BIG * on_x1 + 0.4 * BIG * on_x1)
    assert finite(model) and model.logical_model_poly.asdict() == {(0,): 0.3 * BIG + 0.4 * BIG + 0.4 * BIG}


def test_weights_written_through_references_are_read_again(family):
    """A reference writes a weight that the model cannot see; its sums are
    checked again before they are read, and before the model grows."""
    P, _, Model, s, Terms = family
    x = variables(P)
    c = penalty(x[1])
    model = Model(x[1], c * 1.0 + c * 1.0)
    model.input_constraints[0][1] = BIG  # alone it fits
    assert finite(model)
    model.input_constraints[1] *= BIG
    for read in (lambda: model.logical_model_poly, lambda: model.logical_model_matrix,
                 lambda: corvane.Solver(corvane.client.ExternalProcessClient("never-run")).solve(model),
                 lambda: model.__iadd__(c * 0.0)):
        with pytest.raises(ValueError, match="^" + re.escape(FINITE + "the objective and the weighted penalties")):
            read()
    assert len(model.input_constraints) == 2
    model.input_constraints[1][1] = 1.0
    assert finite(model)


def test_cells_written_into_a_handed_out_matrix_stay_out_of_the_model(family):
    P, Mat, Model, s, _ = family
    model = Model(Mat(2), 1.0)
    for name in ("logical_matrix", "input_matrix"):
        mat, _ = getattr(model, name)
        mat[0, 1] = NAN
        assert math.isnan(mat[0, 1])
    assert finite(model)
    # The model's cell is still 0, so BIG more stays finite.
    model += BIG * penalty(P(((0, 1), 1)))
    assert model.logical_model_matrix[0][0, 1] == BIG
