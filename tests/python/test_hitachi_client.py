"""HitachiClient against a loopback CMOS annealing service of our own:
settings, the JSON job of every input kind, the exchange and its faults, the
answer, the Solver's king-graph embedding (fixed layout and annealed
placement) with chain couplings and decoding, and Ctrl-C."""
import itertools
import json
import math
import os
import re
import signal
import threading
import time

import pytest

import corvane
from corvane import (BinaryIntMatrix, BinaryIntPoly, BinaryMatrix, BinaryPoly, IsingIntMatrix, IsingIntPoly,
                     IsingMatrix, IsingPoly, Solver)
from corvane.client import (ClientSolution, HitachiClient, HitachiClientParameters,
                            HitachiClientParametersOutputs, HitachiClientResult, HitachiClientResultTiming)

from fakes.hitachi import CmosFake, Reply, check_job, json_reply


@pytest.fixture
def cmos():
    fake = CmosFake().start()
    yield fake
    fake.stop()


def var(cls, *indices, coefficient=1):
    return cls((indices, coefficient))


def client_of(fake, token=""):
    return HitachiClient(token=token, url=fake.url)


# ---- settings ---------------------------------------------------------------------------


def test_a_new_client_and_its_fixed_members():
    c = HitachiClient()
    assert (c.token, c.proxy, c.write_request_data, c.write_response_data) == ("", None, None, None)
    assert c.url.startswith("https://") and c.url.endswith("/api/v2")
    assert (c.version, c.num_bits) == ("v2", 262144)
    p = c.parameters
    assert [p.num_executions, p.temperature_num_steps, p.temperature_step_length, p.temperature_initial,
            p.temperature_target] == [None] * 5
    o = p.outputs
    assert [o.spins, o.energies, o.execution_time, o.num_outputs] == [None] * 4
    assert not hasattr(o, "averaged_spins")
    c.url = ""
    assert c.url.endswith("/api/v2")
    c.url = "http://x/base/"
    assert c.url == "http://x/base/"
    c.proxy = ""
    assert c.proxy == ""
    assert HitachiClient(token="t", proxy="").proxy is None
    for cls in (HitachiClientParameters, HitachiClientResult, HitachiClientParametersOutputs):
        with pytest.raises(TypeError):
            cls()
    with pytest.raises(AttributeError):
        c.parameters = p


@pytest.mark.parametrize("name, bad, good, message", [
    ("num_executions", 0, 1, "num_executions must be >= 1"),
    ("temperature_num_steps", -1, 1000000, "temperature_num_steps must be >= 1"),
    ("temperature_step_length", 0, 1, "temperature_step_length must be >= 1"),
    ("temperature_initial", math.nan, math.inf, "temperature_initial must be > 0.0"),
    ("temperature_target", 0.0, 5e-324, "temperature_target must be > 0.0"),
])
def test_parameter_checks(name, bad, good, message):
    c = HitachiClient()
    with pytest.raises(ValueError, match=f"^{message}$"):
        setattr(c.parameters, name, bad)
    assert getattr(c.parameters, name) is None
    setattr(c.parameters, name, good)
    with pytest.raises(ValueError):
        setattr(c.parameters, name, bad)
    assert getattr(c.parameters, name) == good
    outputs = c.parameters.outputs
    with pytest.raises(ValueError, match="^num_outputs must be >= 0$"):
        outputs.num_outputs = -1
    outputs.num_outputs = 0
    outputs.spins = None
    assert outputs.spins is False


def test_copies_are_independent():
    a = HitachiClient()
    s = Solver(a)
    a.parameters.num_executions = 3
    assert s.client.parameters.num_executions is None
    p = a.parameters
    del a
    p.num_executions = 4
    assert p.num_executions == 4


# ---- the job --------------------------------------------------------------------------------


def test_binary_polynomial_goes_out_in_spin_form(cmos):
    f = -2 * var(BinaryPoly, 0, 513) - var(BinaryPoly, 0) - var(BinaryPoly, 513) + 1
    r = client_of(cmos).solve(f)
    job = cmos.jobs[0].job
    assert job["parameters"] == {} and job["outputs"] == {} and "num_executions" not in job
    assert sorted(map(tuple, job["model"])) == [(0, 0, 0, 0, -1.0), (0, 0, 1, 1, -0.5), (1, 1, 1, 1, -1.0)]
    assert len(r) == 1
    s = r[0]
    assert (s.values[0], s.values[513], s.energy, s.frequency) == (1, 1, -3.0, 1)
    assert len(s.values) == 514 and set(s.values[1:513]) == {0}
    assert r.job_id == "job-1" and r.status == 0
    assert r.timing.execution_time == 1500000 and r.timing() == 1.5 and r.annealing_time_ms == 1


def test_settings_and_integer_coefficients_in_the_body(cmos):
    c = client_of(cmos)
    c.parameters.num_executions = 2
    c.parameters.temperature_initial = 10.0
    c.parameters.temperature_num_steps = 7
    c.parameters.outputs.spins = True
    c.parameters.outputs.num_outputs = 0
    c.solve(-1 * var(IsingIntPoly, 0, 513) + 2 * var(IsingIntPoly, 511) + 3)
    body = cmos.jobs[0].body.decode()
    assert body.startswith('{"type":4,"num_executions":2,"parameters":{"temperature_num_steps":7,'
                           '"temperature_initial":10.0},"outputs":{"spins":true,"num_outputs":0},"model":[')
    assert sorted(map(tuple, json.loads(body)["model"])) == [(0, 0, 1, 1, -1), (0, 511, 0, 511, 2)]
    assert " " not in body and "-1.0" not in body


@pytest.mark.parametrize("make, want, spins", [
    (lambda: var(BinaryPoly, 0, 1, coefficient=4.0), {(0, 0, 0, 1, 1.0), (0, 0, 0, 0, 1.0), (0, 1, 0, 1, 1.0)}, False),
    (lambda: var(BinaryIntPoly, 0, 1, coefficient=4), {(0, 0, 0, 1, 1.0), (0, 0, 0, 0, 1.0), (0, 1, 0, 1, 1.0)}, False),
    (lambda: var(IsingPoly, 0, 1, coefficient=4.0), {(0, 0, 0, 1, 4.0)}, True),
    (lambda: var(IsingIntPoly, 0, 1, coefficient=4), {(0, 0, 0, 1, 4)}, True),
])
def test_every_polynomial_kind(cmos, make, want, spins):
    f = make()
    r = client_of(cmos).solve(f)
    assert set(map(tuple, cmos.jobs[0].job["model"])) == want
    values = r[0].values[:2]
    assert set(values) <= ({-1, 1} if spins else {0, 1})
    assert r[0].energy == f.decode({0: values[0], 1: values[1]})


@pytest.mark.parametrize("cls, constant", [(BinaryMatrix, 5.0), (BinaryIntMatrix, 5), (IsingMatrix, 2.5),
                                           (IsingIntMatrix, 2)])
def test_every_matrix_kind(cmos, cls, constant):
    m = cls(2)
    m[0, 0], m[0, 1], m[1, 1] = 1, 2, 3
    r = client_of(cmos).solve(m, constant)
    model = [tuple(e) for e in cmos.jobs[0].job["model"]]
    if cls in (BinaryMatrix, BinaryIntMatrix):
        assert model == [(0, 0, 0, 0, 1.0), (0, 0, 0, 1, 0.5), (0, 1, 0, 1, 2.0)]
        best = min(itertools.product((0, 1), repeat=2), key=lambda v: m.evaluate(list(v)))
    else:
        assert [e[:4] for e in model] == [(0, 0, 0, 0), (0, 0, 0, 1), (0, 1, 0, 1)]
        best = min(itertools.product((-1, 1), repeat=2), key=lambda v: m.evaluate(list(v)))
    assert tuple(r[0].values) == best
    assert r[0].energy == pytest.approx(m.evaluate(list(best)) + constant)


def test_refused_inputs_send_nothing(cmos):
    c = client_of(cmos)
    with pytest.raises(ValueError, match="^Input polynomial must be quadratic$"):
        c.solve(var(IsingPoly, 0, 1, 2))
    with pytest.raises(ValueError):
        c.solve(var(IsingPoly, 0, 1, coefficient=math.nan))
    m = IsingMatrix(2)
    m[0, 1] = math.inf
    with pytest.raises(ValueError):
        c.solve(m)
    assert cmos.jobs == []


# ---- exchange and faults ----------------------------------------------------------------------


def test_headers_paths_and_token(cmos):
    client_of(cmos, token="secret").solve(var(IsingPoly, 0))
    probe, job = cmos.requests
    assert probe.path == job.path == "/api/v2/solve"
    assert "Authorization" not in probe.headers
    assert job.headers["Authorization"] == "Bearer secret"
    assert job.headers["Accept"] == "application/json"
    assert job.headers["Content-Type"] == "application/json"
    client_of(cmos).solve(var(IsingPoly, 0))
    assert "Authorization" not in cmos.requests[-1].headers


@pytest.mark.parametrize("probe, answer, message", [
    (Reply(503, b"down"), None, "^503 Service Unavailable\ndown$"),
    (Reply(407, b"who"), None, "^407 Proxy Authentication Required\nwho$"),
    (Reply(401), json_reply({"message": "invalid token"}, 401), "^invalid token$"),
    (Reply(400), json_reply({"message": 3}, 401), "^401$"),
    (Reply(404), Reply(401, b"<html>no</html>"), "^401 Unauthorized\n<html>no</html>$"),
    (Reply(405), Reply(200, b""), "^Response json parse failed: The document is empty.$"),
    (Reply(405), Reply(200, b"oops"), "^Response json parse failed: Invalid value.$"),
    (Reply(405), json_reply({"result": {"energies": [1.0, 2.0], "spins": [[[0, 0, 1]]]}}),
     "^The answer holds 2 energies but only 1 spin configurations$"),
])
def test_faults(cmos, probe, answer, message):
    cmos.probe = probe
    cmos.answer = answer
    with pytest.raises(RuntimeError, match=message):
        client_of(cmos).solve(var(IsingPoly, 0))
    assert len(cmos.jobs) == (0 if probe.status in (503, 407) else 1)


def test_root_that_is_not_an_object(cmos):
    cmos.answer = json_reply([1])
    with pytest.raises(ValueError, match=r"^response json is not in the object from\.$"):
        client_of(cmos).solve(var(IsingPoly, 0))


def test_answer_defaults(cmos):
    cmos.answer = json_reply({"status": 3000000000, "result": {"spins": [[], [[0, 5]], [[512, 56, 1], [-1, 0, 1]]]}})
    c = client_of(cmos)
    c.parameters.num_executions = 3
    # Every solution holds the cells the problem uses (0 to 5): entries on
    # other cells are dropped.
    r = c.solve(var(IsingPoly, 0, 5))
    assert r.job_id == "" and r.status == 255 and r.timing.execution_time == 0
    assert [list(s.values) for s in r] == [[0] * 6] * 3
    assert all(math.isnan(s.energy) for s in r)
    assert len(r[0:3:2]) == 2 and len(r[1:1]) == 0
    with pytest.raises(IndexError):
        r[3]


def test_dumps(cmos, tmp_path):
    c = client_of(cmos)
    c.write_request_data = str(tmp_path / "req.json")
    c.write_response_data = str(tmp_path / "res.json")
    c.solve(var(IsingPoly, 0))
    assert (tmp_path / "req.json").read_bytes() == cmos.jobs[0].body
    assert json.loads((tmp_path / "res.json").read_text())["job_id"] == "job-1"
    c.write_request_data = str(tmp_path / "missing" / "req.json")
    with pytest.raises(RuntimeError, match="^Failed to write file: "):
        c.solve(var(IsingPoly, 0))


def test_connection_refused():
    fake = CmosFake().start()
    url = fake.url
    fake.stop()
    with pytest.raises(RuntimeError, match=r"^Connection failed: " + re.escape(url) + r"/\S* \(Connection refused\)$"):
        HitachiClient(url=url).solve(var(IsingPoly, 0))


def test_https_with_the_test_ca(server_ssl_context, trusted_ca):
    fake = CmosFake().start(ssl_context=server_ssl_context)
    try:
        assert HitachiClient(url=fake.url).solve(var(IsingPoly, 0))[0].values == [-1]
    finally:
        fake.stop()


# ---- the Solver -------------------------------------------------------------------------------


def brute_minimum(f, n, spins):
    domain = (-1, 1) if spins else (0, 1)
    return min(f.decode(dict(enumerate(v))) for v in itertools.product(domain, repeat=n))


@pytest.mark.parametrize("cls", [BinaryPoly, BinaryIntPoly, IsingPoly, IsingIntPoly])
def test_solver_embeds_solves_and_decodes(cmos, cls):
    spins = cls in (IsingPoly, IsingIntPoly)
    f = 3 * var(cls, 0, 1) - 2 * var(cls, 1, 2) + var(cls, 0, 2) - var(cls, 0) + 2 * var(cls, 2) - 1
    solver = Solver(client_of(cmos))
    solver.chain_strength = 3.0  # chains firm enough that the optimum keeps them whole
    result = solver.solve(f)
    model = check_job(cmos.jobs[0].job)
    # Three chains of three cells in rows 0..2, two chain couplings each.
    assert {v for pair in model for v in pair} == {0, 1, 2, 512, 513, 514, 1024, 1025, 1026}
    assert len([p for p in model if p[0] != p[1]]) == 3 + 6
    best = result[0]
    assert set(best.values.values()) <= ({-1, 1} if spins else {0, 1})
    assert best.energy == brute_minimum(f, 3, spins)
    assert solver.execution_time == 1
    assert type(solver.client_result) is HitachiClientResult
    assert len(solver.client_result[0].values) >= 1027


def test_solver_with_a_matrix_and_constraints(cmos):
    x = corvane.gen_symbols(BinaryPoly, 3)
    solver = Solver(client_of(cmos))
    result = solver.solve(-1 * x[0] - 2 * x[2] + 5 * corvane.constraint.one_hot(x))
    assert len(result) >= 1 and dict(result[0].values) == {0: 0, 1: 0, 2: 1}
    m = BinaryMatrix(2)
    m[0, 0], m[0, 1], m[1, 1] = -1, 3, -1
    r = solver.solve(m, 0.5)
    assert r[0].energy == -0.5


def test_solver_chain_strength(cmos):
    solver = Solver(client_of(cmos))
    solver.chain_strength = 2.0
    solver.solve(var(BinaryPoly, 0, coefficient=2.5))
    model = check_job(cmos.jobs[0].job)
    # The binary chain {0, 512} with strength 2: 1.0 on each cell, -2 on the
    # pair, in spin form.
    assert model[(0, 512)] == -0.5


@pytest.mark.parametrize("strength, shown", [(-0.5, "-0.5"), (-1e-300, "-1e-300"), (-math.inf, "-inf"),
                                             (math.nan, "nan"), (-math.nan, "nan")])
def test_solver_chain_strength_refused_names_the_setting(cmos, strength, shown):
    solver = Solver(client_of(cmos))
    solver.solve(var(BinaryPoly, 0))
    kept = solver.client_result
    solver.chain_strength = strength
    for f in (var(BinaryPoly, 0), var(IsingIntPoly, 0, 1)):
        with pytest.raises(IndexError, match="^" + re.escape(
                f"chain_strength_ratio must be >= 0 (solver.chain_strength is {shown})") + "$"):
            solver.solve(f)
    assert len(cmos.jobs) == 1 and solver.client_result is kept


def test_solver_size_limit(cmos):
    f = corvane.sum_poly([var(IsingPoly, i) for i in range(262145)])
    with pytest.raises(IndexError, match="^The problem size is 262145 and exceeds the maximum number of bits "
                                         "of 262144$"):
        Solver(client_of(cmos)).solve(f)
    assert cmos.requests == []


def sparse(cls, n, edges, seed):
    import random
    rng = random.Random(seed)
    pairs = set()
    while len(pairs) < edges:
        a, b = rng.randrange(n), rng.randrange(n)
        if a != b:
            pairs.add((min(a, b), max(a, b)))
    return corvane.sum_poly([var(cls, a, b) for a, b in sorted(pairs)])


def test_solver_annealed_placement(cmos):
    n = 600
    # Linear terms only: the initial placement is final and the search ends
    # at once (the search itself is tested natively).
    f = corvane.sum_poly([var(IsingPoly, i, coefficient=i + 1) for i in range(n)])
    # Every cell named, cell 0 alone up.
    spins = [[x, y, 1 if x == y == 0 else -1] for x in range(512) for y in range(512)]
    cmos.answer = json_reply({"result": {"energies": [0.0], "spins": [spins]}})
    solver = Solver(client_of(cmos))
    solver.embedding_time_limit = 5000
    started = time.monotonic()
    result = solver.solve(f)
    assert time.monotonic() - started < 3
    model = cmos.jobs[0].job["model"]
    couplings = [e for e in model if e[:2] != e[2:4]]
    assert len(couplings) == 262144 - n  # the chains tile the lattice
    assert sorted(e[4] for e in model if e[:2] == e[2:4]) == [float(i + 1) for i in range(n)]
    assert len(result) == 1
    logical = solver.logical_result[0].values
    assert len(logical) == n == len(result[0].values)
    assert set(logical) == {-1}  # only cell 0 read +1, one cell of a long chain


def test_an_unplaceable_problem_is_an_error(cmos):
    f = sparse(BinaryPoly, 600, 60000, 2)
    solver = Solver(client_of(cmos))
    solver.embedding_time_limit = 0
    with pytest.raises(RuntimeError, match="^The embedding places no coupler between the chains of variables"):
        solver.solve(f)
    assert cmos.requests == []


# ---- Ctrl-C ---------------------------------------------------------------------------------


def interrupted(call, within=1.5):
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    started = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        timer.cancel()
    assert time.monotonic() - started < within
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_ctrl_c_during_a_slow_answer(cmos):
    cmos.answer = Reply(200, b'{"result":{}}', delay=30)
    c = client_of(cmos)
    interrupted(lambda: c.solve(var(IsingPoly, 0)))
    cmos.answer = None
    assert c.solve(var(IsingPoly, 0))[0].values == [-1]


def test_ctrl_c_during_the_embedding_search(cmos):
    f = sparse(BinaryPoly, 3000, 60000, 3)
    solver = Solver(client_of(cmos))
    solver.embedding_time_limit = 60000
    # The placement's first start, which Ctrl-C does not cut short, takes
    # half a second; AddressSanitizer makes it several times slower. Either
    # bound lies far below the search's minute.
    interrupted(lambda: solver.solve(f), within=6 if "libasan" in os.environ.get("LD_PRELOAD", "") else 1.5)
    assert cmos.requests == []


def test_docstrings():
    assert HitachiClient.__doc__ == "A class for using Hitachi CMOS client."
    assert HitachiClientParametersOutputs.spins.__doc__.startswith("A Boolean parameter that determines whther")
    assert "HitachiClientResult" in HitachiClient.solve.__doc__
