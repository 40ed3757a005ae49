"""Solver: every input kind through the external-process client, the
post-processing switches, the settings and the client property."""
import itertools
import math
import os
import signal
import sys
import threading
import time

import pytest

import corvane
from corvane import (BinaryIntMatrix, BinaryIntPoly, BinaryIntQuadraticModel, BinaryMatrix, BinaryPoly,
                     BinaryQuadraticModel, IsingIntMatrix, IsingIntPoly, IsingIntQuadraticModel, IsingMatrix,
                     IsingPoly, IsingQuadraticModel, Solver, SolverResult, SolverResultInt)
from corvane.client import ExternalProcessClient
from corvane.constraint import equal_to, one_hot

COMMANDS = os.path.join(os.path.dirname(os.path.dirname(__file__)), "commands")


def command(name, *args):
    words = [sys.executable, os.path.join(COMMANDS, name), *args]
    return " ".join(f'"{w}"' for w in words)


def make_solver(name="brute_force.py", *args, timeout=20000):
    client = ExternalProcessClient(command(name, *args))
    client.parameters.timeout = timeout
    return Solver(client)


def var(cls, i):
    return cls(((i,), 1))


def spins(cls):
    return cls in (IsingPoly, IsingIntPoly)


def brute_minimum(poly, variables, domain, feasible=lambda a: True):
    best = math.inf
    for values in itertools.product(domain, repeat=len(variables)):
        a = dict(zip(variables, values))
        if feasible(a):
            best = min(best, poly.decode(a))
    return best


# ---- every input kind ---------------------------------------------------------

@pytest.mark.parametrize("cls, result_cls", [(BinaryPoly, SolverResult), (BinaryIntPoly, SolverResultInt),
                                             (IsingPoly, SolverResult), (IsingIntPoly, SolverResultInt)])
def test_polynomials_and_their_models_reach_the_brute_force_minimum(cls, result_cls):
    q = [var(cls, i) for i in range(4)]
    # Cubic, so the model has an auxiliary variable the user never sees.
    f = 3 * q[0] * q[1] * q[2] - 2 * q[1] * q[3] + q[2] - 2 * q[0] + 1
    domain = (-1, 1) if spins(cls) else (0, 1)
    best = brute_minimum(f, range(4), domain)
    model_cls = {BinaryPoly: BinaryQuadraticModel, BinaryIntPoly: BinaryIntQuadraticModel,
                 IsingPoly: IsingQuadraticModel, IsingIntPoly: IsingIntQuadraticModel}[cls]
    for argument in (f, model_cls(f)):
        solver = make_solver()
        result = solver.solve(argument)
        assert type(result) is result_cls
        assert len(result) == 1
        s = result[0]
        assert s.energy == best
        assert type(s.energy) is (int if result_cls is SolverResultInt else float)
        assert set(s.values) == {0, 1, 2, 3}
        assert set(s.values.values()) <= set(domain)
        assert f.decode(s.values) == best
        assert s.is_feasible and s.frequency == 1
        # The logical result covers the auxiliary variable too.
        assert len(solver.logical_result[0].values) == model_cls(f).num_logical_vars == 5
    assert str(f) == str(3 * q[0] * q[1] * q[2] - 2 * q[1] * q[3] + q[2] - 2 * q[0] + 1)  # input unchanged


@pytest.mark.parametrize("cls, constant, result_cls", [(BinaryIntMatrix, 3, SolverResultInt),
                                                      (BinaryMatrix, 0.5, SolverResult),
                                                      (IsingIntMatrix, -2, SolverResultInt),
                                                      (IsingMatrix, 1.5, SolverResult)])
def test_matrices_with_and_without_a_constant(cls, constant, result_cls):
    m = cls(3)
    m[0, 0], m[0, 1], m[1, 2], m[2, 2] = 1, -2, 3, -1
    domain = (-1, 1) if cls in (IsingMatrix, IsingIntMatrix) else (0, 1)
    energies = {x: m.evaluate(list(x)) for x in itertools.product(domain, repeat=3)}
    best = min(energies.values())
    for args, c in (((m,), 0), ((m, constant), constant)):
        result = make_solver().solve(*args)
        assert type(result) is result_cls
        assert result[0].energy == best + c
        assert energies[tuple(result[0].values[i] for i in range(3))] == best
    assert make_solver().solve(matrix=m, constant=constant)[0].energy == best + constant


def test_constraints_alone_build_models_of_their_own_kind():
    x = corvane.gen_symbols(BinaryPoly, 3)
    xi = corvane.gen_symbols(BinaryIntPoly, 3)
    c = one_hot(x.sum())
    ci = equal_to(xi[0] + 2 * xi[1] + xi[2], 2)
    cases = [(c, c, SolverResult), (2.0 * c, c, SolverResult), (c + c, c, SolverResult),
             (ci, ci, SolverResult), (2 * ci, ci, SolverResultInt), (ci + ci, ci, SolverResultInt)]
    for argument, constraint, result_cls in cases:
        result = make_solver().solve(argument)
        assert type(result) is result_cls, argument
        s = result[0]
        assert s.is_feasible and s.energy == 0
        assert constraint.is_satisfied(s.values)
    assert make_solver().solve(constraint=c)[0].is_feasible


def test_spin_constraints_and_none_match_no_overload():
    s = corvane.gen_symbols(IsingPoly, 2)
    solver = make_solver()
    with pytest.raises(TypeError):
        solver.solve(equal_to(s[0] + s[1], 0))
    with pytest.raises(TypeError):
        solver.solve(None)
    with pytest.raises(TypeError):
        solver.solve(BinaryIntMatrix(2), 1.5)


# ---- post-processing switches ---------------------------------------------------

def test_infeasible_answers_are_filtered_unless_asked_not_to():
    x = corvane.gen_symbols(BinaryPoly, 2)
    model = BinaryQuadraticModel(x[0] - x[1], one_hot(x.sum()))
    # A command that always answers all zeros: violates the one-hot constraint.
    solver = make_solver("echo_answer.py", "0 0")
    result = solver.solve(model)
    assert len(result) == 0
    # Indexing the empty result says where its solution went.
    with pytest.raises(IndexError) as info:
        result[0]
    assert str(info.value) == ("result index 0 out of range (length 0): its one solution was filtered out as "
                               "infeasible; a solver with filter_solution = False keeps them")
    assert len(solver.logical_result) == 1  # never filtered
    with pytest.raises(IndexError, match=r"^result index 1 out of range \(length 1\)$"):
        solver.logical_result[1]
    solver.filter_solution = False
    kept = solver.solve(model)
    assert len(kept) == 1 and not kept[0].is_feasible and kept[0].energy == 0.0


def test_size_limit_is_checked_before_the_command_runs(tmp_path):
    marker = tmp_path / "ran"
    solver = make_solver("echo_answer.py", "0")
    p = corvane.sum_poly([var(BinaryPoly, i) for i in range(65537)])
    with pytest.raises(IndexError, match="^The problem size is 65537 and exceeds the maximum number of bits "
                                         "of 65536$"):
        solver.solve(p)
    assert solver.client_result is None and not marker.exists()


# ---- settings and the client ------------------------------------------------------

def test_a_fresh_solver_and_its_settings():
    solver = Solver()
    assert isinstance(solver.client, corvane.client.VeltronaClient)
    assert (solver.embedding_time_limit, solver.chain_strength) == (1000, 1.0)
    assert solver.filter_solution and solver.sort_solution and solver.deduplicate
    assert solver.client_result is None and solver.logical_result is None and solver.execution_time is None

    solver.embedding_time_limit = True
    assert solver.embedding_time_limit == 1
    solver.embedding_time_limit = -5
    assert solver.embedding_time_limit == -5
    for bad in (5.0, 2 ** 63, "1"):
        with pytest.raises(TypeError):
            solver.embedding_time_limit = bad
    solver.chain_strength = 2
    assert solver.chain_strength == 2.0 and type(solver.chain_strength) is float
    solver.chain_strength = float("nan")
    assert math.isnan(solver.chain_strength)
    with pytest.raises(TypeError):
        solver.chain_strength = "1"
    import numpy
    for value, expected in ((None, False), (numpy.bool_(True), True), (0, False), (3, True)):
        solver.deduplicate = value
        assert solver.deduplicate is expected
    for bad in ("yes", []):
        with pytest.raises(TypeError):
            solver.deduplicate = bad
    assert solver.deduplicate is True
    for name in ("client_result", "logical_result", "execution_time"):
        with pytest.raises(AttributeError):
            setattr(solver, name, None)


def test_writing_the_client_starts_afresh_on_a_copy():
    solver = make_solver()
    solver.solve(var(BinaryPoly, 0) - 1)
    assert solver.execution_time is not None and solver.client_result is not None
    solver.chain_strength, solver.embedding_time_limit, solver.deduplicate = 2.0, 5000, False

    other = ExternalProcessClient(command("brute_force.py"))
    other.parameters.timeout = 777
    solver.client = other
    assert (solver.chain_strength, solver.embedding_time_limit, solver.deduplicate) == (1.0, 1000, True)
    assert solver.client_result is None and solver.logical_result is None and solver.execution_time is None
    assert solver.client.parameters.timeout == 777
    other.parameters.timeout = 1
    assert solver.client.parameters.timeout == 777  # a copy
    view = solver.client
    assert solver.client is view
    view.parameters.timeout = 20000  # the solver's own client
    assert solver.client.parameters.timeout == 20000

    for bad in (None, "client", other.parameters):
        with pytest.raises(ValueError, match="^Invalid type of client$"):
            solver.client = bad
    assert solver.client.parameters.timeout == 20000

    class Sub(ExternalProcessClient):
        pass

    sub = Sub(command("brute_force.py"))
    solver.client = sub
    assert type(solver.client) is ExternalProcessClient


def test_views_outlive_the_solver_and_a_replaced_state():
    solver = make_solver()
    solver.solve(var(BinaryPoly, 0) + var(BinaryPoly, 1))
    client, client_result, logical = solver.client, solver.client_result, solver.logical_result
    del solver
    assert client.parameters.timeout == 20000
    assert len(client_result) == 1 and len(logical) == 1

    solver = make_solver()
    solver.solve(var(BinaryPoly, 0))
    old = solver.client_result
    solutions = solver.logical_result.solutions
    solver.client = ExternalProcessClient("x")  # the old views still read what they showed
    assert old[0].values == [0] and solutions[0].values == [0]


def test_copies_share_nothing():
    a = make_solver()
    a.solve(var(BinaryPoly, 0))
    a.chain_strength = 3.0
    b = Solver(a)
    assert b.chain_strength == 3.0
    assert b.client is not a.client and b.client_result is not a.client_result
    assert b.logical_result[0].values == a.logical_result[0].values
    b.client.parameters.timeout = 5
    assert a.client.parameters.timeout == 20000
    with pytest.raises(TypeError):
        Solver(None)


# ---- result classes -----------------------------------------------------------------

def test_result_sequences():
    result = make_solver().solve(var(BinaryPoly, 0) - 2 * var(BinaryPoly, 1))
    assert len(result) == 1 and bool(result)
    first = result[0]
    assert first is not result[0]  # copies
    with pytest.raises(IndexError, match=r"^result index 1 out of range \(length 1\)$"):
        result[1]
    for bad in (-1, 1.0, slice(0, 2)):
        with pytest.raises(TypeError):
            result[bad]
    values = first.values
    values[0] = 7
    assert result[0].values == {0: 0, 1: 1}
    items = list(iter(result))
    solutions = result.solutions
    del result
    assert items[0].energy == -2.0 and solutions[0].values == {0: 0, 1: 1}
    it = iter(make_solver().solve(var(BinaryPoly, 0)))
    next(it)
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(it)
    with pytest.raises(AttributeError):
        first.energy = 0
    with pytest.raises(TypeError):
        SolverResult()


def test_docstrings():
    assert Solver.__doc__.startswith("A class that provides an interface for solving input and logical models")
    assert Solver.__init__.__doc__.startswith("__init__(client=None)\nConstructor")
    assert Solver.solve.__doc__.startswith("solve(*args, **kwargs)\nSolve a given input or logical model.")
    assert "->" not in Solver.solve.__doc__
    assert Solver.embedding_time_limit.__doc__ == ""
    assert Solver.client.__doc__.startswith("A client class of Corvane SDK.")
    for name in ("LogicalResultInt", "SolverResultInt", "LogicalSolutionInt", "SolverSolutionInt",
                 "LogicalResult", "SolverResult", "LogicalSolution", "SolverSolution"):
        assert hasattr(corvane, name)


# ---- Ctrl-C ---------------------------------------------------------------------------

def test_ctrl_c_ends_a_solve_waiting_for_the_command():
    solver = make_solver("never_answers.py", timeout=60000)
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        solver.solve(var(BinaryPoly, 0))
    assert time.monotonic() - started < 5
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    assert solver.client_result is None
