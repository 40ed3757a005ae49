"""A model without a variable: its objective and constraints are constants
(an objective that cancels, or one whose variables `replace` has fixed). Its
one answer is the empty assignment, whose energy is the objective's
constant, exact for integer models, and whose feasibility is that of the
constant constraints. Every client gives that answer through the Solver; a
service that answers such a problem with nothing is refused, or leaves an
empty result, saying that the model has no variable."""
import math
import re
import sys
from pathlib import Path
from typing import NamedTuple

import pytest

from corvane import (BinaryIntMatrix, BinaryIntPoly, BinaryIntQuadraticModel, BinaryMatrix, BinaryPoly,
                     BinaryQuadraticModel, IsingIntMatrix, IsingIntPoly, IsingIntQuadraticModel, IsingMatrix,
                     IsingPoly, IsingQuadraticModel, Solver, SolverResult, SolverResultInt)
from corvane import client
from corvane.client import ABSClient, ExternalProcessClient, GurobiClient, HitachiClient, ToshibaClient, VeltronaClient
from corvane.client import ocean
from corvane.constraint import equal_to, penalty
from fakes.abs import AbsFake
from fakes.dwave import dwave_environment, dwave_fakes  # noqa: F401  (fixtures)
from fakes.fujitsu import SOLVE, DigitalAnnealerFake, job_result, qubo_response, solution
from fakes.fujitsu import json_reply as da_reply
from fakes.fujitsu_da3 import DA3Fake, answer, result_route
from fakes.fujitsu_da3 import solution as da3_solution
from fakes.gurobi import standin, standin_path  # noqa: F401  (fixtures)
from fakes.hitachi import CmosFake
from fakes.toshiba import SbmFake
from fakes.veltrona import EngineFake, json_reply as engine_reply

COMMANDS = Path(__file__).resolve().parents[1] / "commands"
NO_ANSWER = ("The client returned neither solutions nor an error: the model has no variable, and the service "
             "answers a problem without variables with an empty result")
EMPTY = "the client returned no solution for a model without variables"


class Case(NamedTuple):
    name: str
    args: object  # () -> the arguments of Solver.solve
    energy: object  # the objective's constant
    feasible: bool = True
    binary_constraint: bool = False  # a constraint Gurobi is sent as its own (and so enforces)
    matrix: bool = False


def x(i=0):
    return BinaryPoly(((i,), 1.0))


def s(i=0):
    return IsingPoly(((i,), 1.0))


CASES = [
    Case("objective that cancels", lambda: (BinaryQuadraticModel(x(0) - x(0) + 5.5),), 5.5),
    Case("every variable replaced", lambda: (BinaryQuadraticModel((2 * x(0) * x(1) - x(1) + 3).replace({0: 1, 1: 1})),),
         4.0),
    Case("integer 2^31 - 1", lambda: (BinaryIntQuadraticModel(BinaryIntPoly(2**31 - 1)),), 2**31 - 1),
    Case("spin square", lambda: (IsingQuadraticModel(s(0) * s(0) - 3.25),), -2.25),
    Case("integer spin -2^31", lambda: (IsingIntQuadraticModel(IsingIntPoly(-2**31)),), -2**31),
    Case("polynomial", lambda: (BinaryPoly(0.5),), 0.5),
    Case("integer spin polynomial", lambda: (IsingIntPoly(2**31 - 2),), 2**31 - 2),
    # The penalties (2 * 3 and 3 * 2) reach the logical model, never the energy.
    Case("constant constraint that fails",
         lambda: (BinaryQuadraticModel(BinaryPoly(5.5), 2 * penalty(BinaryPoly(3.0))),), 5.5, feasible=False,
         binary_constraint=True),
    Case("integer spin constraint that fails",
         lambda: (IsingIntQuadraticModel(IsingIntPoly(2**31 - 10), 3 * penalty(IsingIntPoly(2))),), 2**31 - 10,
         feasible=False),
    Case("constant constraint that holds",
         lambda: (BinaryIntQuadraticModel(BinaryIntPoly(-7), 4 * equal_to(BinaryIntPoly(3), 3)),), -7,
         binary_constraint=True),
    Case("matrix", lambda: (BinaryMatrix(0), 5.5), 5.5, matrix=True),
    Case("integer spin matrix", lambda: (IsingIntMatrix(0), -2**31), -2**31, matrix=True),
    Case("integer matrix model", lambda: (BinaryIntQuadraticModel(BinaryIntMatrix(0), 2**31 - 1),), 2**31 - 1,
         matrix=True),
]


class Road(NamedTuple):
    make: object  # () -> a fresh client
    chains: bool = False  # decodes chains: the logical energy is the logical model's own
    refuses: bool = False  # the service answers an empty problem with nothing, and the client refuses that
    finds_nothing: bool = False  # the sampler gives no sample for an empty problem


DA_FAMILY = ["FujitsuDASolverClient", "FujitsuDAMixedModeSolverClient", "FujitsuDASolverExpertClient",
             "FujitsuDAPTSolverClient"]
DA_FAMILY += [name.replace("DA", "DA2", 1) for name in DA_FAMILY]


@pytest.fixture
def roads(dwave_fakes, standin):
    """Every client of the Solver against its fake, each service answering an
    empty problem as it does: the engine, the CMOS annealer, ABS, the D-Wave
    samplers, Gurobi and the command solve it (the ABS and command problems
    have variables of their own in no term); the Digital Annealer answers one
    solution without values; the SBM an empty result."""
    client._set_fujitsu_wait_unit(1000)
    client._set_abs_wait_unit(1000)
    da, da3, sbm, engine, cmos, abs_fake = (DigitalAnnealerFake().start(), DA3Fake().start(), SbmFake().start(),
                                            EngineFake().start(), CmosFake().start(), AbsFake())
    da.on(*SOLVE, da_reply(qubo_response([solution({}, energy=1.5, frequency=2)])))
    da.on(*job_result(), da_reply(qubo_response([solution({}, energy=1.5, frequency=2)], status="Deleted")))
    da3.on(*result_route(), da_reply(answer([da3_solution({}, energy=1.5, frequency=2)])))

    def command():
        c = ExternalProcessClient(f'"{sys.executable}" "{COMMANDS / "brute_force.py"}"')
        c.parameters.timeout = 20000
        return c

    yield {
        "annealing engine": Road(lambda: VeltronaClient("", engine.url)),
        "external command": Road(command),
        "Toshiba": Road(lambda: ToshibaClient(url=sbm.url), refuses=True),
        **{name: Road(lambda cls=getattr(client, name): cls(token="key", url=da.url)) for name in DA_FAMILY},
        "DA3": Road(lambda: client.FujitsuDA3SolverClient(token="key", url=da3.url)),
        "D-Wave QPU": Road(lambda: ocean.DWaveSamplerClient(token="t", solver="DW_2000Q_6"), chains=True),
        "Leap hybrid": Road(lambda: ocean.LeapHybridSamplerClient(token="t"), finds_nothing=True),
        "ABS": Road(lambda: ABSClient(abs_fake.url)),
        "Gurobi": Road(GurobiClient),
        "Hitachi": Road(lambda: HitachiClient(url=cmos.url), chains=True),
    }
    for fake in (da, da3, sbm, engine, cmos):
        fake.stop()
    abs_fake.close()
    client._set_fujitsu_wait_unit(1000000)
    client._set_abs_wait_unit(1000000)


MODEL_OF = {BinaryPoly: BinaryQuadraticModel, BinaryIntPoly: BinaryIntQuadraticModel, IsingPoly: IsingQuadraticModel,
            IsingIntPoly: IsingIntQuadraticModel, BinaryMatrix: BinaryQuadraticModel,
            BinaryIntMatrix: BinaryIntQuadraticModel, IsingMatrix: IsingQuadraticModel,
            IsingIntMatrix: IsingIntQuadraticModel}


def model_of(args):
    """The model the Solver makes of its arguments."""
    make = MODEL_OF.get(type(args[0]))
    return make(*args) if make else args[0]


ROADS = ["annealing engine", "external command", "Toshiba", *DA_FAMILY, "DA3", "D-Wave QPU", "Leap hybrid", "ABS",
         "Gurobi", "Hitachi"]


def test_the_table_covers_every_client_of_the_solver(roads):
    assert sorted(roads) == sorted(ROADS) and len(ROADS) == 17
    assert {type(Solver(road.make()).client).__name__ for road in roads.values()} == {
        "VeltronaClient", "ExternalProcessClient", "ToshibaClient", *DA_FAMILY, "FujitsuDA3SolverClient",
        "DWaveSamplerClient", "LeapHybridSamplerClient", "ABSClient", "GurobiClient", "HitachiClient"}


@pytest.mark.parametrize("road_name", ROADS)
def test_every_client_answers_a_model_without_variables_with_its_constant(roads, road_name):
    road = roads[road_name]
    for case in CASES:
        where = f"{road_name}, {case.name}"
        args = case.args()
        model = model_of(args)
        assert model.num_logical_vars == 0, where
        solver = Solver(road.make())
        solver.filter_solution = False
        if road.refuses:
            # Its matrix road refuses the all-zero matrix before sending.
            error, text = ((ValueError, "matrix MUST contain non-zero elements.") if case.matrix else
                           (RuntimeError, NO_ANSWER))
            with pytest.raises(error, match="^" + re.escape(text) + "$"):
                solver.solve(*args)
            continue
        result = solver.solve(*args)
        integer = isinstance(case.energy, int)
        assert type(result) is (SolverResultInt if integer else SolverResult), where
        if road.finds_nothing or (road_name == "Gurobi" and case.binary_constraint and not case.feasible):
            # No sample, or Gurobi's proof that the constraint never holds.
            assert len(result) == 0, where
            with pytest.raises(IndexError, match=re.escape(EMPTY) + "$"):
                result[0]
            continue
        assert len(result) == 1, where
        answer = result[0]
        values = dict(answer.values)
        assert values == {}, where
        assert answer.energy == case.energy and type(answer.energy) is type(case.energy), where
        assert answer.is_feasible is case.feasible, where
        assert model.input_poly.decode(values) == case.energy, where
        assert all(ok for _, ok in model.check_constraints(values)) is case.feasible, where
        # The logical result: one solution, its energy the client's, or, where
        # the client decodes chains, the logical model's at the empty
        # assignment (its constant, the penalties included).
        logical = solver.logical_result
        assert len(logical) == 1, where
        expected = (model.logical_model_poly.decode(list(logical[0].values)) if road.chains else
                    solver.client_result[0].energy)
        assert logical[0].energy == expected and math.isfinite(expected), where
        if road.chains:
            assert list(logical[0].values) == [], where


def test_an_infeasible_answer_is_filtered_out_by_default(roads):
    solver = Solver(roads["annealing engine"].make())
    result = solver.solve(BinaryQuadraticModel(BinaryPoly(5.5), 2 * penalty(BinaryPoly(3.0))))
    assert len(result) == 0
    with pytest.raises(IndexError, match=re.escape("its one solution was filtered out as infeasible") + "; "):
        result[0]


def test_an_answer_without_values_to_a_model_with_variables_stays_without_energy(roads):
    # The Digital Annealer's one solution without values, to models of one
    # variable: no answer, with the energy of none.
    real = Solver(roads["DA3"].make()).solve(BinaryQuadraticModel(x(0) + 5.5))
    assert len(real) == 1 and dict(real[0].values) == {} and math.isnan(real[0].energy)
    integer = Solver(roads["DA3"].make()).solve(BinaryIntQuadraticModel(BinaryIntPoly(((0,), 1)) + 5))
    assert len(integer) == 1 and dict(integer[0].values) == {} and integer[0].energy == 2**63 - 1


def test_an_energy_the_engine_leaves_out_is_the_constant(roads):
    engine = EngineFake().start()
    try:
        engine.answer = engine_reply({"spins": [[]], "execution_time": {}})
        solver = Solver(VeltronaClient("", engine.url))
        result = solver.solve(BinaryQuadraticModel(BinaryPoly(5.5)))
        assert math.isnan(solver.client_result[0].energy)
        assert solver.logical_result[0].energy == 5.5
        assert result[0].energy == 5.5
    finally:
        engine.stop()


def test_each_clients_own_solve_of_a_constant(roads):
    """The clients' own roads, which the Solver's do not pass through:
    the services that solve give the constant, with no values or the values
    of the variables the request has of its own."""
    for road_name in ("annealing engine", "external command", "D-Wave QPU", "ABS", "Gurobi", "Hitachi"):
        c = roads[road_name].make()
        for args, energy in (((BinaryPoly(5.5),), 5.5), ((IsingIntPoly(-7),), -7.0),
                             ((BinaryIntMatrix(1), 2**31 - 1), 2**31 - 1)):
            result = c.solve(*args)
            assert [r.energy for r in result] == [energy], (road_name, args)
    # A matrix without variables: the command cannot answer it (its answer
    # of no values reads as one empty value).
    with pytest.raises(RuntimeError, match=re.escape("(a problem without variables has no valid answer)") + "$"):
        roads["external command"].make().solve(BinaryMatrix(0), 5.5)
