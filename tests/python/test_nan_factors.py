"""A NaN factor is not zero. Real polynomials, arrays and matrices multiplied
by NaN keep every term (or cell) with a NaN value, as they do when divided by
NaN; a constraint never drops out of a model through a NaN multiplier: the
model refuses it with ValueError."""

import math
import re

import pytest

import corvane
import corvane.client
from corvane import (
    BinaryIntMatrix,
    BinaryIntPoly,
    BinaryIntPolyArray,
    BinaryIntQuadraticModel,
    BinaryMatrix,
    BinaryPoly,
    BinaryPolyArray,
    BinaryQuadraticModel,
    IsingIntMatrix,
    IsingIntPoly,
    IsingIntPolyArray,
    IsingIntQuadraticModel,
    IsingMatrix,
    IsingPoly,
    IsingPolyArray,
    IsingQuadraticModel,
)
from corvane.constraint import equal_to, one_hot

NAN = float("nan")

# poly class, array class, matrix class, model class, real poly class
FLAVOURS = [
    (BinaryPoly, BinaryPolyArray, BinaryMatrix, BinaryQuadraticModel, BinaryPoly),
    (IsingPoly, IsingPolyArray, IsingMatrix, IsingQuadraticModel, IsingPoly),
    (BinaryIntPoly, BinaryIntPolyArray, BinaryIntMatrix, BinaryIntQuadraticModel, BinaryPoly),
    (IsingIntPoly, IsingIntPolyArray, IsingIntMatrix, IsingIntQuadraticModel, IsingPoly),
]
REAL = [f for f in FLAVOURS if f[0] is f[4]]
INTEGER = [f for f in FLAVOURS if f[0] is not f[4]]


def ids(flavour):
    return flavour[0].__name__


def sample(P):
    """2 x0 - 3 x1 x2 + 5: linear, quadratic and constant terms."""
    return P(((0,), 2), ((1, 2), -3), ((), 5))


def all_nan(p, terms):
    d = p.asdict()
    return sorted(d) == sorted(terms) and all(math.isnan(c) for c in d.values())


@pytest.mark.parametrize("flavour", REAL, ids=ids)
def test_a_real_polynomial_times_nan_keeps_every_term(flavour):
    P = flavour[0]
    p = sample(P)
    terms = list(p.asdict())
    in_place = sample(P)
    in_place *= NAN
    for result in (NAN * p, p * NAN, in_place, p * {(): NAN}, p / NAN):
        assert type(result) is P
        assert all_nan(result, terms), str(result)
    # Multiplying and dividing by NaN agree, text form included.
    assert str(NAN * p) == str(p * NAN) == str(p / NAN)


@pytest.mark.parametrize("flavour", INTEGER, ids=ids)
def test_integer_polynomials_keep_their_rule_for_a_real_nan(flavour):
    P, R = flavour[0], flavour[4]
    p = sample(P)
    # The product with a real NaN is the empty real polynomial, the quotient
    # keeps every term.
    for result in (NAN * p, p * NAN):
        assert type(result) is R and result.asdict() == {}
    assert all_nan(p / NAN, list(p.asdict()))


@pytest.mark.parametrize("flavour", REAL, ids=ids)
def test_a_real_array_times_nan_keeps_every_term(flavour):
    P, A = flavour[0], flavour[1]
    a = A([sample(P), P(((3,), 1))])
    in_place = A([sample(P), P(((3,), 1))])
    in_place *= NAN
    for result in (a * NAN, NAN * a, in_place, a / NAN):
        elements = result.tolist()
        assert len(elements) == 2
        assert all_nan(elements[0], list(sample(P).asdict()))
        assert all_nan(elements[1], [(3,)])


@pytest.mark.parametrize("flavour", FLAVOURS, ids=ids)
def test_a_matrix_times_nan_is_nan_in_every_cell(flavour):
    M = flavour[2]
    m = M(2)
    m[0, 1] = 1
    for result in (m * NAN, NAN * m, m / NAN):
        assert all(math.isnan(result[i, j]) for i in range(2) for j in range(i, 2))


def constraint_of(P):
    x = [P(((i,), 1)) for i in range(3)]
    return one_hot(x[0] + x[1] + x[2])


@pytest.mark.parametrize("flavour", FLAVOURS, ids=ids)
def test_a_nan_multiplier_keeps_its_constraint_until_it_meets_a_model(flavour):
    P, R = flavour[0], flavour[4]
    c = constraint_of(P)
    for term in (NAN * c, c * NAN, c / NAN, (c * 2.0) * NAN):
        assert math.isnan(term[1]) and str(term).endswith(", nan)")
    # The reproducer: a NaN-weighted constraint used to leave no penalty.
    objective = R(((0,), 1))
    Model = getattr(corvane, R.__name__.replace("Poly", "QuadraticModel"))
    for make in (lambda: Model(objective, NAN * c),
                 lambda: Model(objective, c * 1.0 + NAN * constraint_of(P)),
                 lambda: Model(NAN * c),
                 lambda: objective + NAN * c,
                 lambda: NAN * c + objective):
        with pytest.raises(ValueError, match="^the multiplier of a constraint must not be NaN$"):
            make()


@pytest.mark.parametrize("flavour", REAL, ids=ids)
def test_a_model_refuses_nan_added_or_written_into_it(flavour):
    P, Model = flavour[0], flavour[3]
    c = constraint_of(P)
    model = Model(P(((0,), 1)), 2.0 * c)
    before = model.logical_model_poly
    for add in (lambda m: m + NAN * c, lambda m: m.__iadd__(NAN * equal_to(P(((5,), 1)), 1))):
        with pytest.raises(ValueError, match="multiplier of a constraint must not be NaN"):
            add(model)
    assert len(model.input_constraints) == 1 and model.num_input_vars == 3
    ref = model.input_constraints[0]
    for write in (lambda r: r.__imul__(NAN), lambda r: r.__setitem__(1, NAN)):
        with pytest.raises(ValueError, match="multiplier of a constraint must not be NaN"):
            write(ref)
        assert ref[1] == 2.0
    ref[1] = 0.0
    with pytest.raises(ValueError):
        ref /= 0.0  # 0 / 0
    assert ref[1] == 0.0
    ref[1] = 2.0
    assert model.logical_model_poly == before
    # Other values still go through the reference.
    ref *= 1.5
    assert model.input_constraints[0][1] == 3.0


INF = float("inf")
HUGE = 1e308  # finite, but twice it is not: the one-hot penalties have coefficients 2 or 4


@pytest.mark.parametrize("flavour", FLAVOURS, ids=ids)
def test_a_model_refuses_an_infinite_multiplier_on_every_road(flavour):
    """An infinite multiplier gives the penalty coefficients of both signs,
    so the energy would be NaN everywhere while the constraint holds: every
    road by which a weight reaches a model refuses it, and a finite one whose
    products with the penalty overflow, with the NaN text's sibling."""
    P, R = flavour[0], flavour[4]
    Model = getattr(corvane, R.__name__.replace("Poly", "QuadraticModel"))
    c = constraint_of(P)
    objective = R(((0,), 1))
    ListClass = getattr(corvane, R.__name__.replace("Poly", "Constraints"))
    weighted = ListClass()
    weighted += c * 1.0
    weighted += equal_to(P(((5,), 1)), 1) * 1.0
    client = corvane.client.ExternalProcessClient("never-run")
    roads = {
        "w * c": lambda w: Model(objective, w * c),
        "c * w": lambda w: Model(objective, c * w),
        "term * w": lambda w: Model(objective, (c * 1.0) * w),
        "list * w": lambda w: Model(objective, weighted * w),
        "w * list": lambda w: Model(objective, w * weighted),
        "list of terms": lambda w: Model(objective, c * 1.0 + w * constraint_of(P)),
        "constraints alone": lambda w: Model(w * c),
        "objective + term": lambda w: objective + w * c,
        "term + objective": lambda w: w * c + objective,
    }
    if R is BinaryPoly:  # the Solver takes binary constraints alone
        roads["Solver.solve"] = lambda w: corvane.Solver(client).solve(w * c)
    for w in (INF, -INF, HUGE, -HUGE):
        for road, make in roads.items():
            with pytest.raises(ValueError, match="^the multiplier of a constraint must not be infinite") as error:
                make(w)
            if abs(w) == HUGE:
                assert re.search(": " + re.escape("%g" % w) + " times the penalty coefficient -?[24] overflows$", str(error.value)), road
    # Division by zero is an infinite weight too; a large finite weight whose
    # products stay finite is taken.
    with pytest.raises(ValueError, match="must not be infinite$"):
        Model(objective, c / 0.0)
    assert Model(objective, 1e300 * c).input_constraints[0][1] == 1e300


@pytest.mark.parametrize("flavour", REAL, ids=ids)
def test_a_model_refuses_an_infinite_multiplier_added_or_written_into_it(flavour):
    P, Model = flavour[0], flavour[3]
    c = constraint_of(P)
    model = Model(P(((0,), 1)), 2.0 * c)
    before = model.logical_model_poly
    for w in (INF, HUGE):
        for add in (lambda m: m + w * c, lambda m: m.__iadd__(w * one_hot(P(((5,), 1)) + P(((6,), 1))))):
            with pytest.raises(ValueError, match="^the multiplier of a constraint must not be infinite"):
                add(model)
        assert len(model.input_constraints) == 1 and model.num_input_vars == 3
    ref = model.input_constraints[0]
    for write in (lambda r: r.__imul__(INF), lambda r: r.__imul__(HUGE), lambda r: r.__setitem__(1, -INF),
                  lambda r: r.__setitem__(1, HUGE), lambda r: r.__itruediv__(0.0), lambda r: r.__itruediv__(1e-308)):
        with pytest.raises(ValueError, match="^the multiplier of a constraint must not be infinite"):
            write(ref)
        assert ref[1] == 2.0
    assert model.logical_model_poly == before
    # Energies stay numbers: the penalty keeps its finite weight.
    assert all(math.isfinite(v) for v in model.logical_model_poly.asdict().values())
