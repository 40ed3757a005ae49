"""Integer models whose derived forms leave 32 bits: the reduction to degree
two, the sum of a matrix objective and its penalties, and the binary form a
solver sends of a spin model are exact or refused with OverflowError naming
the term and the value, never wrapped into another problem."""
import itertools
import json
import os
import re
import sys

import pytest

import corvane
from corvane import (BinaryIntMatrix, BinaryIntPoly, BinaryIntQuadraticModel, IsingIntPoly, IsingIntQuadraticModel,
                     QuadratizationMethod, Solver)
from corvane import constraint
from corvane.client import ExternalProcessClient, FujitsuDA3SolverClient
from fakes.fujitsu_da3 import POST, DA3Fake, answer, json_reply, result_route, solution

COMMANDS = os.path.join(os.path.dirname(os.path.dirname(__file__)), "commands")
METHODS = [QuadratizationMethod.ISHIKAWA_KZFD, QuadratizationMethod.SUBSTITUTION,
           QuadratizationMethod.SUBSTITUTION_KZFD, QuadratizationMethod.ISHIKAWA]


def brute_force_solver():
    words = [sys.executable, os.path.join(COMMANDS, "brute_force.py")]
    client = ExternalProcessClient(" ".join(f'"{w}"' for w in words))
    client.parameters.timeout = 20000
    return Solver(client)


def term(cls, *indices, c=1):
    return cls((indices, c))


def refusal(text):
    return "^" + re.escape(text) + "$"


def keeps_the_minimum(model, poly, domain):
    """For every assignment of the user's variables, the least value of the
    logical model over its auxiliary variables is the polynomial's."""
    logical = model.logical_model_poly
    mapping = model.logical_mapping
    users = sorted(mapping)
    aux = [k for k in range(model.num_logical_vars) if k not in mapping.values()]
    for point in itertools.product(domain, repeat=len(users)):
        values = {mapping[u]: v for u, v in zip(users, point)}
        least = min(logical.decode({**values, **dict(zip(aux, a))})
                    for a in itertools.product(domain, repeat=len(aux)))
        assert least == poly.decode(dict(zip(users, point)))


# ---- the reduction to degree two -------------------------------------------------

@pytest.mark.parametrize("method", METHODS, ids=str)
@pytest.mark.parametrize("cls, model_cls, indices, c, fits", [
    (BinaryIntPoly, BinaryIntQuadraticModel, (0, 1, 2), -2**31, False),
    (BinaryIntPoly, BinaryIntQuadraticModel, (0, 1, 2), 2**31 - 1, None),
    (IsingIntPoly, IsingIntQuadraticModel, (0, 1, 2), 2147287040, False),
    (IsingIntPoly, IsingIntQuadraticModel, (0, 1, 2), 715827882, True),
    (IsingIntPoly, IsingIntQuadraticModel, (0, 1, 2, 3), -238609295, False),
], ids=["binary -2^31", "binary 2^31-1", "spin 2147287040", "spin 715827882", "spin quartic"])
def test_a_reduction_is_exact_or_refused_under_every_method(method, cls, model_cls, indices, c, fits):
    poly = term(cls, *indices, c=c) + term(cls, 0)
    domain = (0, 1) if cls is BinaryIntPoly else (-1, 1)
    try:
        model = model_cls(poly, method)
    except OverflowError as e:
        assert fits is not True
        assert str(e).startswith("quadratization coefficient does not fit a 32-bit integer (")
        return
    assert fits is not False
    keeps_the_minimum(model, poly, domain)


def test_the_refusal_names_the_term_and_the_value():
    s = [term(IsingIntPoly, i) for i in range(3)]
    with pytest.raises(OverflowError, match=refusal(
            "quadratization coefficient does not fit a 32-bit integer (coefficient -4294574080 of s_0 s_3)")):
        IsingIntQuadraticModel(2147287040 * s[0] * s[1] * s[2])
    q = [term(BinaryIntPoly, i) for i in range(3)]
    with pytest.raises(OverflowError, match=refusal(
            "quadratization coefficient does not fit a 32-bit integer (coefficient 4294967296 of q_3)")):
        BinaryIntQuadraticModel(-2**31 * q[0] * q[1] * q[2])
    # A constraint's penalty is reduced by the same rule.
    with pytest.raises(OverflowError, match="^quadratization coefficient does not fit"):
        BinaryIntQuadraticModel(q[0], constraint.penalty(-2**31 * q[0] * q[1] * q[2]))


# ---- what a solve sends ------------------------------------------------------------

BINARY_FORM = "binary form coefficient does not fit a 32-bit integer"


def test_a_spin_model_whose_binary_form_does_not_fit_is_refused_not_solved_wrongly():
    s0, s1 = term(IsingIntPoly, 0), term(IsingIntPoly, 1)
    # Wrapped, 4e9 on q_0 q_1 became -294967296, and the command returned
    # {0: 1, 1: 1} (energy 999999999) for a least value of -1000000001.
    f = 1_000_000_000 * s0 * s1 - s0
    text = refusal(BINARY_FORM + " (coefficient 4000000000 of q_0 q_1)")
    for problem in (f, IsingIntQuadraticModel(f),
                    IsingIntQuadraticModel(f, constraint.equal_to(s1, -1)),
                    IsingIntQuadraticModel(f.to_Matrix()[0], f.to_Matrix()[1])):
        with pytest.raises(OverflowError, match=text):
            brute_force_solver().solve(problem)
    # Just inside: 2e9 on the pair, -1000000002 on q_0.
    g = 500_000_000 * s0 * s1 - s0
    best = min(g.decode({0: a, 1: b}) for a in (-1, 1) for b in (-1, 1))
    for problem in (g, IsingIntQuadraticModel(g.to_Matrix()[0], g.to_Matrix()[1])):
        result = brute_force_solver().solve(problem)
        assert result[0].energy == best == -500_000_001
        assert g.decode(result[0].values) == best


SUM = "model coefficient does not fit a 32-bit integer: the objective and the weighted penalties add up to "


def test_a_matrix_objective_and_its_penalties_add_up_exactly():
    m = BinaryIntMatrix(2)
    m[0, 0] = 2_000_000_000
    q0 = term(BinaryIntPoly, 0)
    model = BinaryIntQuadraticModel(m, 0, constraint.penalty(200_000_000 * q0))
    text = refusal(SUM + "2200000000 at q_0")
    for read in (lambda: model.logical_model_matrix, lambda: model.logical_model_poly,
                 lambda: brute_force_solver().solve(model)):
        with pytest.raises(OverflowError, match=text):
            read()
    # The constants add up the same way.
    with pytest.raises(OverflowError, match=refusal(SUM + "2147483648 at the constant")):
        BinaryIntQuadraticModel(BinaryIntMatrix(1), 2**31 - 1, constraint.penalty(q0 + 1)).logical_model_matrix
    fits = BinaryIntQuadraticModel(m, 0, constraint.penalty(147_483_647 * q0))
    assert fits.logical_model_matrix[0][0, 0] == 2**31 - 1
    assert brute_force_solver().solve(fits)[0].values == {0: 0, 1: 0}


@pytest.fixture
def da3():
    corvane.client._set_fujitsu_wait_unit(1000)
    fake = DA3Fake().start()
    fake.on(*result_route(), json_reply(answer([solution({"0": False}, energy=0.0)])))
    yield fake
    fake.stop()
    corvane.client._set_fujitsu_wait_unit(1000000)


@pytest.mark.parametrize("apart", [True, False], ids=["penalties apart", "penalties added in"])
def test_the_annealer_is_sent_objective_and_penalties_exactly(da3, apart):
    client = FujitsuDA3SolverClient(token="key", url=da3.url)
    client.set_penalty_binary_polynomial = apart
    q0 = term(BinaryIntPoly, 0)
    # Each fits; added in, 2.2e9 on q_0 does not.
    model = BinaryIntQuadraticModel(2_000_000_000 * q0, constraint.penalty(200_000_000 * q0))
    if apart:
        Solver(client).solve(model)
        body = json.loads(da3.posted()[-1])
        assert body["binary_polynomial"]["terms"] == [{"coefficient": 2_000_000_000, "polynomials": [0]}]
        assert body["penalty_binary_polynomial"]["terms"] == [{"coefficient": 200_000_000, "polynomials": [0]}]
    else:
        with pytest.raises(OverflowError):
            Solver(client).solve(model)
    # A spin model goes in binary form, objective and penalties alike.
    s0, s1 = term(IsingIntPoly, 0), term(IsingIntPoly, 1)
    for spin_model in (IsingIntQuadraticModel(1_000_000_000 * s0 * s1),
                       IsingIntQuadraticModel(s0, constraint.penalty(1_000_000_000 * s0 * s1))):
        with pytest.raises(OverflowError, match=refusal(BINARY_FORM + " (coefficient 4000000000 of q_0 q_1)")):
            Solver(client).solve(spin_model)
    assert len(da3.requests_to(*POST)) == (1 if apart else 0)
