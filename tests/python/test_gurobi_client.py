"""GurobiClient against the stand-in library of the tests: every input kind
and constraint sense checked by brute force, settings, parameters, files,
results, failures freeing what they made, Ctrl-C during optimisation and
tuning."""

import itertools
import math
import os
import pathlib
import random
import re
import signal
import threading
import time

import pytest

from corvane import (
    BinaryIntMatrix,
    BinaryIntPoly,
    BinaryIntQuadraticModel,
    BinaryMatrix,
    BinaryPoly,
    BinaryQuadraticModel,
    IsingIntMatrix,
    IsingIntPoly,
    IsingMatrix,
    IsingPoly,
    IsingQuadraticModel,
    Solver,
    gen_symbols,
)
from corvane.client import (
    GurobiClient,
    GurobiClientParameters,
    GurobiClientResult,
    GurobiClientResultStatus,
    GurobiClientResultTiming,
)
from corvane.constraint import equal_to, greater_equal, less_equal, one_hot, penalty

from fakes.gurobi import standin, standin_path  # noqa: F401  (fixtures)

BINARY = {BinaryPoly, BinaryIntPoly}
INTEGER = {BinaryIntPoly, IsingIntPoly}


def random_poly(cls, n, rng, degree=2):
    """A random polynomial of up to `degree` over n variables."""
    q = gen_symbols(cls, n)
    f = cls(rng.randint(-3, 3))
    for i in range(n):
        f += rng.randint(-5, 5) * q[i]
        for j in range(i + 1, n):
            f += rng.randint(-4, 4) * q[i] * q[j]
    return f


def brute_force(poly, n, spin=False, feasible=lambda a: True):
    """The minimum of poly over all assignments of n variables that pass
    `feasible` (math.inf when none does)."""
    domain = (-1, 1) if spin else (0, 1)
    best = math.inf
    for a in itertools.product(domain, repeat=n):
        if feasible(list(a)):
            best = min(best, poly.decode(list(a)))
    return best


def client(**parameters):
    c = GurobiClient()
    for name, value in parameters.items():
        setattr(c.parameters, name, value)
    return c


# ---- settings ------------------------------------------------------------------------

def test_new_client_has_every_setting_unset_and_the_constants():
    c = GurobiClient()
    assert c.write_model is None and c.write_solution is None
    for name in ("time_limit", "tune_time_limit", "prmfile", "threads", "node_file_start", "node_file_dir",
                 "logfile", "mip_focus", "heuristics", "tune_file"):
        assert getattr(c.parameters, name) is None
    assert c.version == "v9.5.0" and c.num_bits == 2147483647
    for name in ("version", "num_bits", "parameters"):
        with pytest.raises(AttributeError):
            setattr(c, name, 1)
    with pytest.raises(TypeError):
        GurobiClientParameters()


@pytest.mark.parametrize("path, ok", [
    ("m.mps", True), ("m.rew", True), ("m.lp", True), ("m.rlp", True), ("m.dua", True), ("m.dlp", True),
    ("m.lp.gz", True), ("m.mps.bz2", True), ("m.rlp.zip", True), ("m.dlp.7z", True), ("", True), ("out/.lp", True),
    ("m.MPS", False), ("m.sol", False), ("m.gz", False), ("m", False), ("m.lp.tar", False), ("dir.lp/m", False),
])
def test_model_file_names(path, ok):
    c = GurobiClient()
    if ok:
        c.write_model = path
        assert c.write_model == path
    else:
        c.write_model = "kept.lp"
        with pytest.raises(ValueError) as e:
            c.write_model = path
        assert str(e.value) == (
            f"Invalid file exnteion for saving the model: {path}. Valid exnteions are .mps, .rew, .lp, or .rlp for "
            "writing the model itself, .dua or .dlp for writing the dualized model (only pure LP).")
        assert c.write_model == "kept.lp"


@pytest.mark.parametrize("path, ok", [("s.sol", True), ("s.json", True), ("s.json.gz", True), ("", True),
                                      ("s.txt", False), ("s.SOL", False)])
def test_solution_file_names(path, ok):
    c = GurobiClient()
    if ok:
        c.write_solution = path
        assert c.write_solution == path
    else:
        with pytest.raises(ValueError, match=re.escape(
                f"Invalid file exnteion for saving the solution: {path}. Valid exnteions are .sol or .json.")):
            c.write_solution = path
        assert c.write_solution is None


@pytest.mark.parametrize("name, message", [("prmfile", 'prmfile must have extension ".prm"'),
                                           ("tune_file", 'tunefile must have extension ".prm"')])
def test_parameter_file_names(name, message):
    p = GurobiClient().parameters
    for good in ("p.prm", "p.prm.gz"):
        setattr(p, name, good)
        assert getattr(p, name) == good
    for bad in ("", "p.PRM", "p.txt"):
        with pytest.raises(ValueError) as e:
            setattr(p, name, bad)
        assert str(e.value) == message
    assert getattr(p, name) == "p.prm.gz"


@pytest.mark.parametrize("name, good, bad, message", [
    ("time_limit", [0, 10, 2.5], [-0.5], "time_out must be >= 0"),
    ("tune_time_limit", [0, 3], [-0.5], "time_out must be >= 0"),
    ("threads", [0, 8], [-1], "threads must be >=0"),
    ("node_file_start", [0, 0.5], [-1], "node_file_start must be >=0"),
    ("mip_focus", [0, 1, 2, 3], [-1, 4], "mip_focus must be an integer between 0 and 3"),
    ("heuristics", [0, 1, 0.05], [-0.01, 1.01], "heuristics must be between 0 and 1"),
])
def test_numeric_parameters(name, good, bad, message):
    p = GurobiClient().parameters
    for v in good:
        setattr(p, name, v)
        assert getattr(p, name) == v
        assert type(getattr(p, name)) is (int if name in ("threads", "mip_focus") else float)
    for v in bad:
        with pytest.raises(ValueError) as e:
            setattr(p, name, v)
        assert str(e.value) == message
        assert getattr(p, name) == good[-1]


def test_parameter_types_and_unchecked_values():
    p = GurobiClient().parameters
    for name in ("threads", "mip_focus"):
        for bad in (1.0, 2147483648, None, "1"):
            with pytest.raises(TypeError):
                setattr(p, name, bad)
    for name in ("time_limit", "tune_time_limit", "node_file_start", "heuristics"):
        setattr(p, name, float("nan"))
        assert math.isnan(getattr(p, name))
    p.node_file_dir = ""
    p.logfile = ""
    assert p.node_file_dir == "" and p.logfile == ""


def test_gurobi_path_is_one_value_for_every_client():
    a, b = GurobiClient(), GurobiClient()
    before = a.gurobi_path
    with pytest.raises(ValueError, match="gurobi_path is empty"):
        a.gurobi_path = ""
    assert b.gurobi_path == before


def test_parameters_view_keeps_its_client_and_copies_are_independent():
    c = GurobiClient()
    p = c.parameters
    del c
    p.threads = 4
    c = GurobiClient()
    c.parameters.threads = 2
    solver = Solver(c)
    c.parameters.threads = 3
    c.write_model = "x.lp"
    assert solver.client.parameters.threads == 2 and solver.client.write_model is None


def test_docstrings():
    assert GurobiClient.__doc__ == "A class for using Gurobi client."
    assert GurobiClient.solve.__doc__.count("Solves a given polynomial or matrix model.") == 1
    assert GurobiClient.solve.__doc__.rstrip().endswith("values = [1. 0. 1.]")
    assert GurobiClient.tune.__doc__.count("Tune parameters for a given model.") == 1
    assert GurobiClientParameters.node_file_start.__doc__ == (
        "The max amount of memory (GB) used to store nodes.\n                If exceed, a file to store nodes "
        "will be made.\n\n:type: :obj:`float`\n")
    assert GurobiClientParameters.mip_focus.__doc__.endswith("\n        ")
    assert GurobiClientResultStatus.status_code.__doc__ == "Description of the status.\n\n:type: :obj:`str`\n"


# ---- solving every input kind --------------------------------------------------------

def test_example_from_the_documentation(standin):
    q = gen_symbols(BinaryPoly, 3)
    r = client(time_limit=1).solve(2 * q[0] * q[1] - q[0] - q[2] + 1)
    assert isinstance(r, GurobiClientResult) and len(r) == 1
    assert r[0].values == [1, 0, 1] and r[0].energy == -1.0 and r[0].frequency == 1
    assert (r.status.optimal, r.status.time_limit, r.status.value, r.status.status_code) == (True, False, 2, "OPTIMAL")
    assert isinstance(r.timing, GurobiClientResultTiming) and r.timing.runtime >= 0
    assert r.timing() == r.timing.runtime * 1000.0
    assert standin.lines("setintparam") == ["setintparam LogToConsole 0"]


@pytest.mark.parametrize("cls", [BinaryPoly, BinaryIntPoly, IsingPoly, IsingIntPoly])
def test_polynomials_reach_the_brute_force_minimum(standin, cls):
    rng = random.Random(7)
    spin = cls not in BINARY
    for n in (1, 3, 6):
        f = random_poly(cls, n, rng)
        r = GurobiClient().solve(f)
        best = brute_force(f, n, spin)
        assert r[0].energy == pytest.approx(best)
        assert f.decode(r[0].values) == pytest.approx(best)
        assert set(r[0].values) <= ({-1, 1} if spin else {0, 1})


@pytest.mark.parametrize("matrix_cls, poly_cls, constant", [
    (BinaryMatrix, BinaryPoly, 1.5), (BinaryIntMatrix, BinaryIntPoly, 3),
    (IsingMatrix, IsingPoly, -2.5), (IsingIntMatrix, IsingIntPoly, 4)])
def test_matrices_with_their_constant_reach_the_brute_force_minimum(standin, matrix_cls, poly_cls, constant):
    rng = random.Random(3)
    n = 5
    m = matrix_cls(n)
    for i in range(n):
        for j in range(i, n):
            m[i, j] = rng.randint(-5, 5)
    spin = matrix_cls in (IsingMatrix, IsingIntMatrix)
    domain = (-1, 1) if spin else (0, 1)
    best = min(m.evaluate(list(a)) for a in itertools.product(domain, repeat=n)) + constant
    r = GurobiClient().solve(m, constant)
    assert r[0].energy == pytest.approx(best)
    assert m.evaluate(r[0].values) + constant == pytest.approx(best)
    assert GurobiClient().solve(matrix=m)[0].energy == pytest.approx(best - constant)


def test_spin_matrix_example(standin):
    j = IsingMatrix(2)
    j[0, 0], j[1, 1], j[0, 1] = 1, 0, 2
    r = GurobiClient().solve(j)
    assert r[0].values == [-1, 1] and r[0].energy == -3.0
    assert GurobiClient().solve(j, 5)[0].energy == 2.0


def test_argument_forms():
    c = GurobiClient()
    q = gen_symbols(BinaryPoly, 1)
    with pytest.raises(TypeError):
        c.solve(poly=q[0])
    with pytest.raises(TypeError):
        c.solve(BinaryIntMatrix(2), 1.5)
    with pytest.raises(TypeError):
        c.solve(None)
    with pytest.raises(TypeError):
        c.tune(None)


def test_model_sizes(standin):
    q = gen_symbols(BinaryPoly, 8)
    c = GurobiClient()
    assert c.solve(BinaryPoly())[0].values == [0]
    r = c.solve(BinaryPoly(5))
    assert r[0].values == [0] and r[0].energy == 5.0
    assert c.solve(-q[7])[0].values == [0] * 7 + [1]
    r = c.solve(BinaryMatrix(0), 3.0)
    assert r[0].values == [] and r[0].energy == 3.0
    assert standin.lines("addvars") == ["addvars 1 B", "addvars 1 B", "addvars 8 B"]
    with pytest.raises(IndexError, match="Poly must be quadratic"):
        c.solve(q[0] * q[1] * q[2])
    with pytest.raises(IndexError, match="Poly must be quadratic"):
        c.solve(gen_symbols(IsingPoly, 3)[0] * gen_symbols(IsingPoly, 3)[1] * gen_symbols(IsingPoly, 3)[2])
    assert standin.live_models() == 0


# ---- the Solver and native constraints ----------------------------------------------------

def objective_and_variables(cls, n, rng):
    q = gen_symbols(cls, n)
    return q, random_poly(cls, n, rng)


SENSES = ["eq", "le", "ge", "lt", "gt"]
HOLDS = {"eq": lambda v, b: abs(v - b) <= 1e-10, "le": lambda v, b: v <= b + 1e-10,
         "ge": lambda v, b: v >= b - 1e-10, "lt": lambda v, b: v < b - 1e-10, "gt": lambda v, b: v > b + 1e-10}


@pytest.mark.parametrize("cls", [BinaryPoly, BinaryIntPoly])
@pytest.mark.parametrize("sense", SENSES)
@pytest.mark.parametrize("quadratic", [False, True])
def test_every_sense_is_enforced_exactly(standin, cls, sense, quadratic):
    """Objective plus one condition sent as a Gurobi constraint; the best
    answer is the brute-force minimum over the assignments that satisfy
    the condition. Strict integer senses must not admit the bound."""
    rng = random.Random(hash((sense, quadratic, cls.__name__)) & 0xffff)
    n = 5
    q, f = objective_and_variables(cls, n, rng)
    g = q[0] + 2 * q[1] + q[2] + q[3] + (3 * q[0] * q[4] - q[2] * q[3] if quadratic else 0) + 1
    bound = 3
    constraint = penalty(g, **{sense: bound})
    holds = lambda a: HOLDS[sense](g.decode(a), bound)
    best = brute_force(f, n, feasible=holds)
    result = Solver(GurobiClient()).solve(f + constraint)
    assert result[0].energy == pytest.approx(best)
    values = [result[0].values[i] for i in range(n)]
    assert holds(values) and result[0].is_feasible
    kind = "quadratic" if quadratic else "linear"
    assert standin.lines(kind), standin.log()


@pytest.mark.parametrize("cls, sense, lines", [
    (BinaryPoly, "eq", ["linear = 1 : 0*1 1*1"]),
    (BinaryPoly, "le", ["linear < 1.0000000001 : 0*1 1*1"]),
    # Strict real bounds move inward by ten times the default tolerance.
    (BinaryPoly, "lt", ["linear < 0.99999000000000005 : 0*1 1*1"]),
    (BinaryPoly, "ge", ["linear > 0.99999999989999999 : 0*1 1*1"]),
    (BinaryPoly, "gt", ["linear > 1.0000100000000001 : 0*1 1*1"]),
    (BinaryIntPoly, "le", ["linear < 1 : 0*1 1*1"]),
    (BinaryIntPoly, "lt", ["linear < 0 : 0*1 1*1"]),
    (BinaryIntPoly, "gt", ["linear > 2 : 0*1 1*1"]),
])
def test_linear_senses_and_right_hand_sides(standin, cls, sense, lines):
    q = gen_symbols(cls, 2)
    Solver(GurobiClient()).solve(-q[0] + penalty(q[0] + q[1] + 2, **{sense: 3}))
    assert sorted(standin.lines("linear")) == lines
    assert standin.lines("addconstrs") == ["addconstrs 1 2"]


@pytest.mark.parametrize("tolerance", [None, 1e-3])
@pytest.mark.parametrize("sense, bound", [("lt", 1.5), ("gt", 0.5)])
def test_strict_real_bounds_clear_the_feasibility_tolerance_in_force(standin, tmp_path, tolerance, sense, bound):
    """The library admits a point up to its FeasibilityTol past a bound (the
    stand-in as the real one does); a strict real bound moved by less would
    let the point on the bound through, and the Solver would then drop it
    as infeasible and answer nothing. The tolerance comes from a parameter
    file when one sets it."""
    q = gen_symbols(BinaryPoly, 2)
    c = GurobiClient()
    if tolerance is not None:
        (tmp_path / "tol.prm").write_text(f"FeasibilityTol {tolerance}\n")
        c.parameters.prmfile = str(tmp_path / "tol.prm")
    g = q[0] + 0.5 * q[1]
    # Unconstrained, the objective's best point lies exactly on the bound.
    f = -q[0] - q[1] if sense == "lt" else 2 * q[0] + q[1]
    result = Solver(c).solve(f + penalty(g, **{sense: bound}))
    holds = HOLDS[sense]
    best = brute_force(f, 2, feasible=lambda a: holds(g.decode(a), bound))
    assert len(result) == 1 and result[0].is_feasible
    assert result[0].energy == pytest.approx(best)
    shift = 10 * (tolerance or 1e-6)
    rhs = bound - shift if sense == "lt" else bound + shift
    assert standin.lines("linear") == [f"linear {'<' if sense == 'lt' else '>'} {rhs:.17g} : 0*1 1*0.5"]


@pytest.mark.parametrize("cls, lines", [
    (BinaryPoly, ["quadratic > 0.99999999989999999 : 0.1*1", "quadratic < 1.0000000001 : 0.1*1"]),
    (BinaryIntPoly, ["quadratic > 0.99999999989999999 : 0.1*1", "quadratic < 1 : 0.1*1"]),
])
def test_quadratic_equality_is_two_constraints(standin, cls, lines):
    q = gen_symbols(cls, 2)
    r = Solver(GurobiClient()).solve(q[0] + q[1] + penalty(q[0] * q[1], eq=1))
    assert standin.lines("quadratic") == lines
    assert r[0].energy == 2


def test_plain_penalty_becomes_penalty_equal_to_zero(standin):
    q = gen_symbols(BinaryPoly, 2)
    p = 2 * q[0] * q[1] - q[0] - q[1] + 1
    Solver(GurobiClient()).solve(q[0] + penalty(p))
    lines = standin.lines("quadratic")
    assert [line.split(" :")[0] for line in lines] == ["quadratic > -1.0000000001", "quadratic < -0.99999999989999999"]


def test_builders_with_auxiliary_variables_and_multipliers(standin):
    """less_equal with slack variables and a cubic condition: the penalties
    go in as penalty == 0 with their auxiliary variables; multipliers change
    nothing in the Gurobi model."""
    n = 5
    q = gen_symbols(BinaryPoly, n)
    rng = random.Random(11)
    f = random_poly(BinaryPoly, n, rng)
    c1 = less_equal(q[0] + q[1] + q[2] + q[3], 2)
    c2 = equal_to(q[0] * q[1] * q[4], 0)
    c3 = one_hot(q[1] + q[2] + q[3])
    best = brute_force(f, n, feasible=lambda a: sum(a[:4]) <= 2 and a[0] * a[1] * a[4] == 0
                       and a[1] + a[2] + a[3] == 1)
    for weights in ((1, 1, 1), (5, 2, 0.5)):
        standin.reset()
        model = f + weights[0] * c1 + weights[1] * c2 + weights[2] * c3
        r = Solver(GurobiClient()).solve(model)
        assert r[0].energy == pytest.approx(best) and r[0].is_feasible
        assert int(standin.lines("optimize")[0].split()[1][2:]) > n
        log = [line for line in standin.log() if line.startswith(("linear", "quadratic", "addvars"))]
        if weights == (1, 1, 1):
            first = log
    assert log == first


def test_matrix_and_mixed_models_through_the_solver(standin):
    n = 4
    rng = random.Random(5)
    m = BinaryMatrix(n)
    for i in range(n):
        for j in range(i, n):
            m[i, j] = rng.randint(-5, 5)
    q = gen_symbols(BinaryPoly, n)
    model = BinaryQuadraticModel(m, 2.5, less_equal(q[0] + q[1] + q[2], 1))
    best = min(m.evaluate(list(a)) for a in itertools.product((0, 1), repeat=n) if sum(a[:3]) <= 1) + 2.5
    r = Solver(GurobiClient()).solve(model)
    assert r[0].energy == pytest.approx(best) and r[0].is_feasible
    # A real objective with an integer constraint (the mixed model).
    qi = gen_symbols(BinaryIntPoly, n)
    constraint = less_equal(qi[0] + qi[1] + qi[2], 1)
    f = random_poly(BinaryPoly, n, rng) * 0.5
    r = Solver(GurobiClient()).solve(f + constraint)
    assert r[0].energy == pytest.approx(brute_force(f, n, feasible=lambda a: sum(a[:3]) <= 1))


@pytest.mark.parametrize("cls", [IsingPoly, IsingIntPoly])
def test_spin_models_use_penalties_and_return_spins(standin, cls):
    n = 4
    rng = random.Random(2)
    s = gen_symbols(cls, n)
    f = random_poly(cls, n, rng)
    c = equal_to(s[0] + s[1], 0)
    best = brute_force(f, n, spin=True, feasible=lambda a: a[0] + a[1] == 0)
    solver = Solver(GurobiClient())
    r = solver.solve(f + 20 * c)
    assert r[0].energy == pytest.approx(best)
    assert set(r[0].values.values()) <= {-1, 1}
    assert standin.lines("addconstrs") == ["addconstrs 0 0"]
    assert solver.client_result.status.optimal
    assert solver.execution_time == int(solver.client_result.timing.runtime * 1000)


def test_solver_client_can_be_replaced_by_a_gurobi_client(standin):
    from corvane.client import ExternalProcessClient
    solver = Solver(ExternalProcessClient("true"))
    c = GurobiClient()
    c.parameters.threads = 1
    solver.client = c
    assert isinstance(solver.client, GurobiClient) and solver.client.parameters.threads == 1
    q = gen_symbols(BinaryPoly, 2)
    assert solver.solve(q[0] * q[1] - q[1])[0].energy == -1
    assert "threads=1" in standin.lines("optimize")[0]


def test_execution_time_is_the_run_time_in_whole_milliseconds(standin):
    standin.set_delay_ms(30)
    solver = Solver(GurobiClient())
    solver.solve(gen_symbols(BinaryPoly, 1)[0])
    assert solver.execution_time == int(solver.client_result.timing.runtime * 1000) >= 30
    assert solver.client_result.annealing_time_ms == solver.execution_time


# ---- results ----------------------------------------------------------------------------------

def test_infeasible_and_time_limit_without_solution(standin, tmp_path):
    q = gen_symbols(BinaryIntPoly, 2)
    c = GurobiClient()
    c.write_solution = str(tmp_path / "s.sol")
    solver = Solver(c)
    solver.filter_solution = False
    r = solver.solve(q[0] + penalty(q[0] + q[1], ge=3))
    assert len(r) == 0
    raw = solver.client_result
    assert (raw.status.value, raw.status.status_code, raw.status.optimal) == (3, "INFEASIBLE", False)
    assert len(raw) == 0 and raw.solutions == [] and list(raw) == []
    with pytest.raises(IndexError):
        raw[0]
    assert not (tmp_path / "s.sol").exists()
    r = client(time_limit=0).solve(q[0])
    assert len(r) == 0 and r.status.time_limit and r.status.status_code == "TIME_LIMIT"


def test_time_limit_with_a_solution(standin, tmp_path):
    standin.set_delay_ms(2000)
    c = client(time_limit=0.05)
    c.write_solution = str(tmp_path / "s.sol")
    started = time.monotonic()
    r = c.solve(-gen_symbols(BinaryPoly, 1)[0])
    assert time.monotonic() - started < 1
    assert r[0].values == [1] and r.status.time_limit and not r.status.optimal and r.status.value == 9
    assert (tmp_path / "s.sol").exists()


@pytest.mark.parametrize("offset, values", [(1e-7, [1, 0]), (-1e-7, [1, 0]), (0.5, None)])
def test_values_are_rounded_or_refused(standin, offset, values):
    standin.set_x_offset(offset)
    q = gen_symbols(BinaryPoly, 2)
    if values is None:
        with pytest.raises(RuntimeError, match="^gurobi returned non-binary number$"):
            GurobiClient().solve(-q[0] + q[1])
        # Exactly one half is a tie, which goes to the even value 0.
        assert GurobiClient().solve(q[0] + q[1])[0].values == [0, 0]
    else:
        assert GurobiClient().solve(-q[0] + q[1])[0].values == values
    assert standin.live_models() == 0


def test_result_views_and_copies(standin):
    r = GurobiClient().solve(-gen_symbols(BinaryPoly, 2)[1])
    solution = r.solutions[0]
    timing, status = r.timing, r.status
    assert r[-1:][0].values == [0, 1] and r[::-1][0].values == [0, 1]
    with pytest.raises(TypeError):
        r[-1]
    del r
    assert solution.values == [0, 1] and timing.runtime >= 0 and status.status_code == "OPTIMAL"
    with pytest.raises(AttributeError):
        status.value = 3


# ---- parameters and files -------------------------------------------------------------------

def test_parameters_reach_the_model_in_order(standin, tmp_path):
    prm = tmp_path / "p.prm"
    prm.write_text("TimeLimit 99\nLogToConsole 1\n")
    c = client(prmfile=str(prm), time_limit=10, tune_time_limit=20, threads=0, node_file_start=0.5,
               node_file_dir=str(tmp_path), logfile=str(tmp_path / "g.log"), mip_focus=2, heuristics=0.25)
    c.solve(gen_symbols(BinaryPoly, 1)[0])
    assert [line for line in standin.log() if line.startswith(("setintparam", "setdblparam", "setstrparam", "readparam"))] == [
        "setintparam LogToConsole 0",
        "readparam TimeLimit 99",
        "readparam LogToConsole 1",
        "setdblparam TimeLimit 10",
        "setdblparam TuneTimeLimit 20",
        "setintparam Threads 0",
        "setdblparam NodefileStart 0.5",
        f"setstrparam NodefileDir {tmp_path}",
        f"setstrparam LogFile {tmp_path / 'g.log'}",
        "setintparam MIPFocus 2",
        "setdblparam Heuristics 0.25",
    ]
    standin.reset()
    GurobiClient().solve(gen_symbols(BinaryPoly, 1)[0])
    assert "threads=default" in standin.lines("optimize")[0]


def test_files_are_written_where_the_settings_say(standin, tmp_path):
    s = gen_symbols(IsingPoly, 2)
    c = GurobiClient()
    for model_name, solution_name in (("m.lp", "s.sol"), ("m.mps", "s.json")):
        c.write_model = str(tmp_path / model_name)
        c.write_solution = str(tmp_path / solution_name)
        r = c.solve(s[0] - s[1])
        assert r[0].values == [-1, 1]
        assert (tmp_path / model_name).exists() and (tmp_path / solution_name).exists()
    assert (tmp_path / "s.sol").read_text().splitlines()[1:] == ["C0 0", "C1 1"]
    assert '"X": [0, 1]' in (tmp_path / "s.json").read_text()
    standin.reset()
    c.write_model = ""
    c.write_solution = ""
    c.solve(s[0])
    assert standin.lines("write") == []


def test_unwritable_files_raise_and_free_the_model(standin, tmp_path):
    c = GurobiClient()
    c.write_model = str(tmp_path / "missing" / "m.lp")
    with pytest.raises(RuntimeError, match=r"^10013: Unable to write file"):
        c.solve(gen_symbols(BinaryPoly, 1)[0])
    assert standin.lines("optimize") == []
    c.write_model = str(tmp_path / "m.lp")
    c.write_solution = str(tmp_path / "missing" / "s.sol")
    with pytest.raises(RuntimeError, match=r"^10013: "):
        c.solve(gen_symbols(BinaryPoly, 1)[0])
    assert standin.live_models() == 0


@pytest.mark.parametrize("entry", ["GRBnewmodel", "GRBsetintparam", "GRBaddvars", "GRBsetdblattrarray",
                                   "GRBaddqpterms", "GRBsetdblattr", "GRBaddconstrs", "GRBaddqconstr",
                                   "GRBoptimize", "GRBgetintattr", "GRBgetdblattr", "GRBgetdblattrarray"])
def test_a_failing_library_call_raises_its_code_and_text_and_frees_the_model(standin, entry):
    q = gen_symbols(BinaryPoly, 2)
    standin.fail_next(entry, 10005)
    with pytest.raises(RuntimeError) as e:
        Solver(GurobiClient()).solve(q[0] * q[1] - q[0] + penalty(q[0] * q[1], le=0) + less_equal(q[0] + q[1], 1))
    assert str(e.value) == f"10005: Injected failure in {entry}"
    assert standin.live_models() == 0
    assert GurobiClient().solve(-q[0] + q[1])[0].values == [1, 0]


def test_unreadable_parameter_file(standin, tmp_path):
    with pytest.raises(RuntimeError, match=r"^10012: Unable to read file"):
        client(prmfile=str(tmp_path / "none.prm")).solve(gen_symbols(BinaryPoly, 1)[0])
    assert standin.live_models() == 0


# ---- tuning ---------------------------------------------------------------------------------

def test_tune_writes_the_parameter_file(standin, tmp_path):
    q = gen_symbols(BinaryPoly, 3)
    f = 2 * q[0] * q[1] - q[0] - q[2] + 1
    c = client(tune_file=str(tmp_path / "best.prm"), tune_time_limit=5)
    assert c.tune(f) == str(tmp_path / "best.prm")
    assert "MIPFocus 1" in (tmp_path / "best.prm").read_text()
    assert standin.lines("tune") == ["tune n=3 TuneTimeLimit=5"]
    c = GurobiClient()
    paths = [c.tune(f), c.tune(f)]
    try:
        assert paths[0] != paths[1]
        for p in paths:
            assert re.fullmatch(r"[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}\.prm", pathlib.Path(p).name)
            assert pathlib.Path(p).parent == pathlib.Path(os.environ.get("TMPDIR", "/tmp"))
            assert os.stat(p).st_mode & 0o077 == 0
    finally:
        for p in paths:
            os.remove(p)
    c.parameters.prmfile = str(tmp_path / "best.prm")
    assert c.solve(f)[0].energy == -1.0
    assert standin.live_models() == 0


def test_tune_without_result_returns_none(standin, tmp_path):
    standin.set_tune_results(0)
    assert client(tune_file=str(tmp_path / "t.prm")).tune(gen_symbols(BinaryPoly, 1)[0]) is None
    assert not (tmp_path / "t.prm").exists()
    assert standin.lines("write") == []


def test_tune_builds_the_model_a_solve_would(standin, tmp_path, monkeypatch):
    # Without a tune_file every tuning writes a parameter file of its own in
    # the temporary folder: here one the test removes.
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    c = GurobiClient()
    m = BinaryMatrix(2)
    m[0, 1] = 1.0
    for constant in (5.0, 0.0):
        c.tune(m, constant)
    c.tune(matrix=m)
    assert standin.lines("objcon") == ["objcon 0"] * 3
    q = gen_symbols(BinaryPoly, 3)
    standin.reset()
    c.tune(q[0] - q[1] + 3 * less_equal(q[0] + q[1], 1))
    assert standin.lines("linear")
    standin.reset()
    s = gen_symbols(IsingPoly, 2)
    assert c.tune(IsingQuadraticModel(s[0] * s[1], equal_to(s[0] + s[1], 0))) is not None
    assert standin.lines("addconstrs") == ["addconstrs 0 0"]
    standin.reset()
    c.tune(model=BinaryIntQuadraticModel(gen_symbols(BinaryIntPoly, 1)[0]))
    c.tune(s[0] * s[1])
    assert len(standin.lines("tune")) == 2


def test_a_temporary_parameter_file_that_was_not_written_is_removed(standin, tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    standin.fail_next("GRBwrite", 10013)
    with pytest.raises(RuntimeError, match="^10013: Injected failure in GRBwrite$"):
        GurobiClient().tune(gen_symbols(BinaryPoly, 1)[0])
    assert list(tmp_path.iterdir()) == []
    path = GurobiClient().tune(gen_symbols(BinaryPoly, 1)[0])
    assert pathlib.Path(path).parent == tmp_path and pathlib.Path(path).exists()


def test_unwritable_tune_file(standin, tmp_path):
    with pytest.raises(RuntimeError, match=r"^10013: "):
        client(tune_file=str(tmp_path / "missing" / "t.prm")).tune(gen_symbols(BinaryPoly, 1)[0])
    assert standin.live_models() == 0


# ---- Ctrl-C -----------------------------------------------------------------------------------

def interrupt_after(seconds, sent):
    def run():
        time.sleep(seconds)
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    thread = threading.Thread(target=run)
    thread.start()
    return thread


@pytest.mark.parametrize("operation", ["solve", "tune", "solver"])
def test_ctrl_c_stops_the_run_and_the_next_one_works(standin, tmp_path, operation):
    q = gen_symbols(BinaryPoly, 2)
    f = -q[0] + q[1]
    c = GurobiClient()
    c.write_model = str(tmp_path / "m.lp")
    c.write_solution = str(tmp_path / "s.sol")
    c.parameters.tune_file = str(tmp_path / "t.prm")
    run = {"solve": lambda: c.solve(f), "tune": lambda: c.tune(f), "solver": lambda: Solver(c).solve(f)}[operation]
    standin.set_delay_ms(10000)
    sent = []
    thread = interrupt_after(0.2, sent)
    try:
        with pytest.raises(RuntimeError, match="^KeyboardInterrupt$"):
            run()
        ended = time.monotonic()
    finally:
        thread.join()
    assert ended - sent[0] < 0.5
    assert "terminate" in standin.log()
    assert standin.live_models() == 0
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    assert (tmp_path / "m.lp").exists() or operation == "tune"
    assert not (tmp_path / "s.sol").exists() and not (tmp_path / "t.prm").exists()
    standin.set_delay_ms(0)
    assert c.solve(f)[0].values == [1, 0]
