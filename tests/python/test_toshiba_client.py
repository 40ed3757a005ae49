"""ToshibaClient against a loopback SBM server of our own: settings, the
Matrix Market text of every input kind, the query of every parameter, the
probe, the answer and its result, faults, the problem-data posts, the Solver
and Ctrl-C."""
import gc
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
from corvane.client import (ClientSolution, ToshibaClient, ToshibaClientParameters, ToshibaClientQapData,
                            ToshibaClientResult, ToshibaClientResultTiming, ToshibaClientShiftData,
                            ToshibaClientStatisticalInformation, ToshibaClientTspData)
from corvane.constraint import one_hot

from fakes.toshiba import Reply, SbmFake, json_reply

HEADER = "%%MatrixMarket matrix coordinate real symmetric\n"
PARAMETERS = ("steps", "loops", "timeout", "maxwait", "target", "prefer", "stats", "C", "dt", "maxout", "algo",
              "deeper")


@pytest.fixture
def sbm():
    fake = SbmFake().start()
    yield fake
    fake.stop()


def client_of(fake, **settings):
    c = ToshibaClient(url=fake.url)
    for name, value in settings.items():
        setattr(c.parameters, name, value)
    return c


def var(cls, *indices, coefficient=1):
    return cls((indices, coefficient))


def problem(body):
    """The size line and the set of entry lines of a problem text."""
    text = body.decode()
    assert text.startswith(HEADER) and not text.endswith("\n")
    lines = text[len(HEADER):].split("\n")
    return lines[0], set(lines[1:]), lines[1:]


# ---- settings ---------------------------------------------------------------------------


def test_a_new_client_and_its_fixed_members():
    c = ToshibaClient()
    assert (c.solver, c.url, c.proxy, c.write_request_data, c.write_response_data) == ("ising", "", None, None, None)
    assert all(getattr(c.parameters, p) is None for p in PARAMETERS)
    assert type(c.parameters) is ToshibaClientParameters
    assert c.version == "1_40" and c.num_bits == 100000
    for name in ("version", "num_bits", "parameters"):
        with pytest.raises(AttributeError):
            setattr(c, name, getattr(c, name))
    for cls in (ToshibaClientParameters, ToshibaClientResult, ToshibaClientResultTiming,
                ToshibaClientStatisticalInformation, ClientSolution):
        with pytest.raises(TypeError):
            cls()


def test_client_settings_and_their_checks():
    c = ToshibaClient(url="http://127.0.0.1:5000")
    assert c.url == "http://127.0.0.1:5000/"
    c.url = "http://h/base/"
    assert c.url == "http://h/base/"
    with pytest.raises(ValueError, match="^url is empty$"):
        c.url = ""
    assert c.url == "http://h/base/"
    for name in ("tsp", "qap", "shift", "autoising", "ising"):
        c.solver = name
        assert c.solver == name
    c.solver = "qap"
    for wrong in ("TSP", "ising ", ""):
        with pytest.raises(ValueError, match="^solver is not appropriately chosen$"):
            c.solver = wrong
    assert c.solver == "qap"
    c.proxy = ""
    assert c.proxy == ""
    c.write_request_data = ""
    assert c.write_request_data == ""
    with pytest.raises(TypeError):
        c.proxy = None

    assert ToshibaClient(url="").url == ""
    assert ToshibaClient(solver="").solver == "ising"
    assert ToshibaClient("tsp").solver == "tsp"
    with pytest.raises(ValueError, match="^solver is not appropriately chosen$"):
        ToshibaClient(solver="QAP")


def test_parameter_values_and_their_checks():
    p = ToshibaClient().parameters
    with pytest.raises(ValueError, match="^time_out must be >= 0$"):
        p.timeout = -0.5
    with pytest.raises(ValueError, match="^time_out must be >= 0$"):
        p.maxwait = -1
    assert p.timeout is None and p.maxwait is None
    p.timeout = 0
    p.maxwait = 1.5
    assert (p.timeout, p.maxwait) == (0.0, 1.5)
    p.timeout = float("nan")
    assert math.isnan(p.timeout)
    p.timeout = 2
    assert p.timeout == 2.0 and type(p.timeout) is float
    p.steps, p.maxout, p.deeper = -5, 5000, 0
    assert (p.steps, p.maxout, p.deeper) == (-5, 5000, 0)
    with pytest.raises(TypeError):
        p.steps = 1.5
    with pytest.raises(TypeError):
        p.steps = None
    assert p.steps == -5
    p.C, p.algo = 0.1, 1.5
    assert p.C == 0.10000000149011612 and p.algo == 1.5
    # prefer and stats read back as their texts.
    p.prefer = "SPEED"
    assert p.prefer == "speed"
    with pytest.raises(IndexError):
        p.prefer = "fast"
    assert p.prefer == "speed"
    p.stats = "Full"
    assert p.stats == "full"


def test_copies_are_independent_and_parameters_are_views():
    a = ToshibaClient(url="http://h:1", solver="tsp")
    a.parameters.steps = 3
    solver = Solver(a)
    b = solver.client
    a.parameters.steps = 9
    a.url = "http://other"
    assert (b.url, b.solver, b.parameters.steps) == ("http://h:1/", "tsp", 3)
    b.parameters.loops = 2
    assert a.parameters.loops is None
    p = a.parameters
    del a
    gc.collect()
    p.dt = 0.5
    assert p.dt == 0.5 and p.steps == 9


# ---- problem text and query ---------------------------------------------------------------


@pytest.mark.parametrize("cls, constant", [(BinaryPoly, 0.0), (BinaryIntPoly, 0)])
def test_binary_polynomials(sbm, cls, constant):
    f = 2 * var(cls, 0, 1) - var(cls, 1)
    sbm.answer = json_reply({"result": [1, 0], "value": -3})
    r = client_of(sbm).solve(f)
    size, entries, _ = problem(sbm.solves[0].body)
    assert size == "2 2 2" and entries == {"2 1 2.000000", "2 2 -1.000000"}
    assert [list(s.values) for s in r.solutions] == [[1, 0]] and r.solutions[0].energy == -3.0

    # The constant reaches the energies, not the server; indices past the
    # highest count as variables.
    g = 3 * var(cls, 4) + var(cls, 0, 2) * 2 + 7
    sbm.answer = json_reply({"result": [0, 0, 0, 0, 1], "value": 3})
    r = client_of(sbm).solve(g)
    size, entries, _ = problem(sbm.solves[1].body)
    assert size == "5 5 2" and entries == {"5 5 3.000000", "3 1 2.000000"}
    assert r.solutions[0].energy == 10.0
    sbm.answer = json_reply({"result": [], "value": 0})
    client_of(sbm).solve(cls(5))
    assert sbm.solves[2].body.decode() == HEADER + "0 0 0"


def test_number_forms(sbm):
    f = var(BinaryPoly, 0, coefficient=1e-7) + var(BinaryPoly, 1, coefficient=-1e-7) + var(BinaryPoly, 2,
                                                                                           coefficient=1000)
    f += var(BinaryPoly, 3, coefficient=-2.5) + var(BinaryPoly, 4, coefficient=1 / 3)
    client_of(sbm).solve(f)
    assert problem(sbm.solves[0].body)[1] == {"1 1 0.000000", "2 2 -0.000000", "3 3 1000.000000",
                                              "4 4 -2.500000", "5 5 0.333333"}


@pytest.mark.parametrize("cls", [BinaryMatrix, BinaryIntMatrix])
def test_binary_matrices(sbm, cls):
    m = cls(3)
    m[0, 0], m[0, 2], m[2, 2] = 1, -2, 4
    sbm.answer = json_reply({"result": [1, 0, 1], "value": 3})
    r = client_of(sbm).solve(m)
    assert sbm.solves[0].body.decode() == HEADER + "3 3 3\n1 1 1.000000\n3 1 -2.000000\n3 3 4.000000"
    assert r.solutions[0].energy == 3.0
    r = client_of(sbm).solve(matrix=m, constant=3)
    assert r.solutions[0].energy == 6.0 and type(r.solutions[0].energy) is float
    z = cls(4)
    z[0, 0] = 7
    client_of(sbm).solve(z)
    assert sbm.solves[2].body.decode() == HEADER + "4 4 1\n1 1 7.000000"
    with pytest.raises(ValueError, match=r"^matrix MUST contain non-zero elements\.$"):
        client_of(sbm).solve(cls(3))
    with pytest.raises(ValueError, match=r"^matrix MUST contain non-zero elements\.$"):
        client_of(sbm).solve(cls(0))
    assert len(sbm.requests) == 6


@pytest.mark.parametrize("cls", [IsingPoly, IsingIntPoly])
def test_spin_polynomials_go_out_in_binary_form(sbm, cls):
    # s0 s1 = 4 x0 x1 - 2 x0 - 2 x1 + 1
    sbm.answer = json_reply({"result": [1, 0], "value": -2,
                             "others": [{"result": [0, 1], "value": -2}, {"result": [1, 1], "value": 0}]})
    r = client_of(sbm).solve(var(cls, 0, 1))
    size, entries, _ = problem(sbm.solves[0].body)
    assert size == "2 2 3" and entries == {"2 1 4.000000", "1 1 -2.000000", "2 2 -2.000000"}
    assert list(r.solutions[0].values) == [1, -1] and r.solutions[0].energy == -1.0
    # The other answers are spins too.
    assert sorted(list(s.values) for s in r.others) == [[-1, 1], [1, 1]]
    assert all(set(s.values) <= {-1, 1} for s in r.solutions)


@pytest.mark.parametrize("cls, constant", [(IsingMatrix, 0.5), (IsingIntMatrix, 3)])
def test_spin_matrices_go_out_in_binary_form(sbm, cls, constant):
    m = cls(1)
    m[0, 0] = 1
    sbm.answer = json_reply({"result": [0], "value": 0})
    r = client_of(sbm).solve(m, constant)
    assert sbm.solves[0].body.decode() == HEADER + "1 1 1\n1 1 2.000000"
    assert list(r.solutions[0].values) == [-1] and r.solutions[0].energy == constant - 1


def test_integer_spin_constant_does_not_wrap(sbm):
    # -s0 = -2 q0 + 1: the offset 1 added to the largest int constant.
    m = IsingIntMatrix(1)
    m[0, 0] = -1
    sbm.answer = json_reply({"result": [1], "value": -2})
    r = client_of(sbm).solve(m, 2 ** 31 - 1)
    assert list(r.solutions[0].values) == [1] and r.solutions[0].energy == 2.0 ** 31 - 2


def test_refused_problems_send_nothing(sbm):
    c = client_of(sbm)
    with pytest.raises(ValueError, match="^argument poly must be quadratic equation$"):
        c.solve(var(BinaryPoly, 0, 1, 2) + var(BinaryPoly, 0))
    with pytest.raises(ValueError, match="^argument poly must be quadratic equation$"):
        c.solve(var(IsingPoly, 0, 1, 2))
    for bad in (math.nan, math.inf):
        with pytest.raises(ValueError, match="non-finite"):
            c.solve(var(BinaryPoly, 0, coefficient=bad))
        m = BinaryMatrix(2)
        m[0, 1] = bad
        with pytest.raises(ValueError, match="non-finite"):
            c.solve(m)
        with pytest.raises(ValueError, match="non-finite"):
            c.solve(BinaryMatrix([[1.0]]), bad)
    assert sbm.requests == []
    with pytest.raises(ValueError, match="^Invalid URL: $"):
        ToshibaClient().solve(var(BinaryPoly, 0))


@pytest.mark.parametrize("settings, query", [
    ({}, ""),
    ({"steps": 100, "C": 0.5, "prefer": "speed"}, "C=0.5&prefer=speed&steps=100"),
    ({"timeout": 10, "maxwait": 1.5, "dt": 1.0, "algo": 2.0}, "algo=2&dt=1&maxwait=1.5&timeout=10"),
    ({"C": 1e-7, "dt": -1e-7, "target": -100}, "C=0&dt=-0&target=-100"),
    ({"stats": "full", "prefer": "auto", "loops": 0, "maxout": 5, "deeper": 7},
     "deeper=7&loops=0&maxout=5&prefer=auto&stats=full"),
    ({"algo": 1234.5678, "stats": "SUMMARY"}, "algo=1234.567749&stats=summary"),
])
def test_query_of_every_parameter(sbm, settings, query):
    client_of(sbm, **settings).solve(var(BinaryPoly, 0))
    probe, solve = sbm.requests
    assert (probe.path, probe.body, probe.content_type) == ("/solver/ising", b"", "application/octet-stream")
    assert solve.path == "/solver/ising?" + query
    assert solve.content_type == "application/octet-stream"


def test_url_path_prefix_and_solver_name():
    fake = SbmFake().start(prefix="/base")
    try:
        c = ToshibaClient(url=fake.url, solver="autoising")
        c.solve(var(BinaryPoly, 0))
        assert [r.path for r in fake.requests] == ["/base/solver/ising", "/base/solver/autoising?"]
    finally:
        fake.stop()


def test_https_with_the_test_ca(server_ssl_context, trusted_ca):
    fake = SbmFake().start(ssl_context=server_ssl_context)
    try:
        fake.answer = json_reply({"result": [1], "value": -1})
        r = ToshibaClient(url=fake.url).solve(var(BinaryPoly, 0, coefficient=-1))
        assert r.solutions[0].energy == -1.0
    finally:
        fake.stop()


def test_https_without_trust_fails(server_ssl_context):
    fake = SbmFake().start(ssl_context=server_ssl_context)
    try:
        with pytest.raises(RuntimeError, match="^SSL"):
            ToshibaClient(url=fake.url).solve(var(BinaryPoly, 0))
        assert fake.solves == []
    finally:
        fake.stop()


# ---- answers and results ---------------------------------------------------------------


def test_a_full_answer(sbm):
    answer = {"id": "job-7", "runs": 4, "message": "reached", "value": 2, "result": [1, 0],
              "time": 0.0123, "wait": 0.5, "NAME": "demo", "dt": 0.1, "deeper": 3, "algo": 1, "steps": 40,
              "C": 0.12345,
              "others": [{"result": [0, 1], "value": 5}, {"result": [1, 1], "value": 3}],
              "stats": {"avg": 1.5, "stddev": 0.25, "histogram_width": 2, "hits": 9,
                        "histogram": [[-5, 3], [1.5, 2], [2], [4, 1, 0], [7, 1]]}}
    sbm.answer = json_reply(answer)
    r = client_of(sbm).solve(2 * var(BinaryPoly, 0, 1) + var(BinaryPoly, 0) + 10)
    assert [(list(s.values), s.energy, s.frequency) for s in r.solutions] == [
        ([1, 0], 12.0, 1), ([1, 1], 13.0, 1), ([0, 1], 15.0, 1)]
    assert [s.energy for s in r.others] == [13.0, 15.0]
    assert (r.id, r.runs, r.message, r.value, r.NAME) == ("job-7", 4, "reached", 2.0, "demo")
    assert (r.dt, r.deeper, r.algo, r.steps, r.C) == (0.1, 3, 1, 40, 0.12345)
    assert (r.timing.wait, r.timing.time) == (0.5, 0.0123)
    assert r.annealing_time_ms == 12 and r.timing() == pytest.approx(12.3)
    s = r.stats
    assert type(s) is ToshibaClientStatisticalInformation
    assert (s.avg, s.stddev, s.histogram_width, s.histogram) == (1.5, 0.25, 2, [(-5, 3), (7, 1)])
    assert json.loads(r.response_json) == answer and " " not in r.response_json
    # Views keep the result alive; indexing and slicing give copies.
    others, timing = r.others, r.timing
    assert len(r) == 3 and [x.energy for x in r[::-1]] == [15.0, 13.0, 12.0] and r[2].energy == 15.0
    with pytest.raises(IndexError):
        r[3]
    with pytest.raises(TypeError):
        r[-1]
    del r
    gc.collect()
    assert others[1].energy == 15.0 and timing.time == 0.0123 and s.avg == 1.5


@pytest.mark.parametrize("answer, expect", [
    ({"result": [1, 0, 1], "value": -3}, dict(values=[[1, 0, 1]], others=None, stats=None, message="finished",
                                              runs=0, id="", value=-3.0)),
    ({"result": [1, 0.0, 1], "value": -3}, dict(values=[])),
    ({"result": [], "value": -3}, dict(values=[])),
    ({"result": [1, 0, 1]}, dict(values=[], value=0.0)),
    ({"others": {}}, dict(values=[], others=[])),
    # A solution with an element that is not an integer is dropped whole.
    ({"others": [{"result": [1, "x", 0], "value": 1}, {"result": [0, 1, 1], "value": 2}, 5, {"value": 1}]},
     dict(values=[[0, 1, 1]])),
    ({"message": "Timeout"}, dict(message="finished")),
    ({"message": 3}, dict(message="finished")),
    ({"message": "timeout"}, dict(message="timeout")),
    ({"C": "x", "dt": 0.1, "algo": 1.5, "NAME": 5}, dict(C=0.0, dt=0.1, algo=0, steps=None, NAME="")),
    ({"stats": "none"}, dict(stats=None)),
    ({"stats": {}}, dict(stats=(0.0, 0.0, 1, []))),
])
def test_tolerated_answers(sbm, answer, expect):
    sbm.answer = json_reply(answer)
    r = client_of(sbm).solve(var(BinaryPoly, 0, 2))
    for key, want in expect.items():
        if key == "values":
            assert [list(s.values) for s in r.solutions] == want
        elif key == "others" and want is not None:
            assert [list(s.values) for s in r.others] == want
        elif key == "stats" and want is not None:
            s = r.stats
            assert (s.avg, s.stddev, s.histogram_width, s.histogram) == want
        else:
            assert getattr(r, key) == want, key


def test_answers_longer_than_the_problem_are_refused(sbm):
    sbm.answer = json_reply({"result": [1, 0, 1], "value": 0})
    with pytest.raises(RuntimeError, match="^The answer holds a solution of 3 values for a problem of 2 variables$"):
        client_of(sbm).solve(var(BinaryPoly, 0, 1))
    sbm.answer = json_reply({"result": [1, 0], "value": 0, "others": [{"result": [1, 1, 1], "value": 1}]})
    with pytest.raises(RuntimeError, match="problem of 2 variables"):
        client_of(sbm).solve(var(BinaryPoly, 0, 1))


# ---- faults -------------------------------------------------------------------------------


@pytest.mark.parametrize("probe, answer, message, solves", [
    (Reply(404, b"nope"), Reply(200, b'{"result":[1],"value":1}'), None, 1),
    (Reply(503, b"busy"), None, "^health check: 503 Service Unavailable\nbusy$", 0),
    (Reply(407, b""), None, "^health check: 407 Proxy Authentication Required\n$", 0),
    (Reply(), Reply(400, b"bad problem"), "^400 Bad Request\nbad problem$", 1),
    (Reply(), Reply(500, b""), "^500 Internal Server Error\n$", 1),
    (Reply(), Reply(200, b""), "^Response json parse failed: The document is empty\\.$", 1),
    (Reply(), Reply(200, b"oops"), "^Response json parse failed: Invalid value\\.$", 1),
    (Reply(), Reply(200, b"[1, 2]"), "^timing json data is not in the object form\\.$", 1),
    # A request that reached the service is never sent again.
    (Reply(), Reply(close=True), "^Response error$", 1),
])
def test_service_faults(sbm, probe, answer, message, solves):
    sbm.probe = probe
    if answer is not None:
        sbm.answer = answer
    c = client_of(sbm)
    if message is None:
        assert c.solve(var(BinaryPoly, 0)).solutions[0].energy == 1.0
    else:
        with pytest.raises(RuntimeError, match=message):
            c.solve(var(BinaryPoly, 0))
    assert len(sbm.probes) == 1 and len(sbm.solves) == solves


def test_no_server():
    fake = SbmFake().start()
    url = fake.url
    fake.stop()
    # The address and the reason follow the words.
    with pytest.raises(RuntimeError, match=r"^Connection failed: " + re.escape(url) + r"/solver/ising \(Connection refused\)$"):
        ToshibaClient(url=url).solve(var(BinaryPoly, 0))


def test_dump_files(sbm, tmp_path):
    c = client_of(sbm)
    c.write_request_data = str(tmp_path / "request")
    c.write_response_data = str(tmp_path / "response")
    sbm.answer = Reply(200, b"oops")
    with pytest.raises(RuntimeError, match="^Response json parse failed"):
        c.solve(var(BinaryPoly, 0))
    assert (tmp_path / "request").read_bytes() == sbm.solves[0].body
    assert (tmp_path / "response").read_bytes() == b"oops"

    c.write_request_data = ""  # names no file
    c.write_response_data = ""
    sbm.answer = json_reply({"result": [1], "value": 1})
    c.solve(var(BinaryPoly, 0))

    missing = str(tmp_path / "missing" / "request")
    c.write_request_data = missing
    with pytest.raises(RuntimeError, match="^Failed to write file: " + missing + "$"):
        c.solve(var(BinaryPoly, 0))
    assert len(sbm.probes) == 3 and len(sbm.solves) == 2


# ---- problem data --------------------------------------------------------------------------


@pytest.mark.parametrize("data_cls, solver, content_type", [
    (ToshibaClientTspData, "tsp", "application/octet-stream"),
    (ToshibaClientQapData, "qap", "application/octet-stream"),
    (ToshibaClientShiftData, "shift", "application/json"),
])
def test_problem_data_posts(sbm, data_cls, solver, content_type):
    text = "3\n0 1 2\n1 0 3\n2 3 0 ü" if solver != "shift" else '{"days": 7}'
    sbm.answer = json_reply({"result": [2, 0, 1], "value": 120, "id": "t"})
    c = client_of(sbm, steps=3)
    r = c.solve(data_cls(text))
    assert c.solver == "ising"
    solve = sbm.solves[0]
    assert (solve.path, solve.content_type, solve.body) == (f"/solver/{solver}?steps=3", content_type,
                                                            text.encode())
    assert sbm.probes[0].path == "/solver/ising"
    assert list(r.solutions[0].values) == [2, 0, 1] and r.solutions[0].energy == 120.0
    c.solve(data_cls(""))
    assert sbm.solves[1].body == b""
    with pytest.raises(TypeError):
        data_cls(text=text)
    with pytest.raises(TypeError):
        data_cls()
    with pytest.raises(TypeError):
        data_cls("a", "b")


def test_keyword_forms_of_solve(sbm):
    c = client_of(sbm)
    with pytest.raises(TypeError):
        c.solve(poly=var(BinaryPoly, 0))
    m = BinaryIntMatrix(1)
    m[0, 0] = 1
    sbm.answer = json_reply({"result": [0], "value": 0})
    assert c.solve(matrix=m, constant=2).solutions[0].energy == 2.0


# ---- through the Solver ------------------------------------------------------------------


@pytest.mark.parametrize("cls", [BinaryPoly, BinaryIntPoly, IsingPoly, IsingIntPoly])
def test_solver_with_polynomials(sbm, cls):
    spins = cls in (IsingPoly, IsingIntPoly)
    f = var(cls, 0, 1) - 2 * var(cls, 2)
    sbm.answer = json_reply({"result": [1, 0, 1], "value": -4, "time": 0.0125})
    solver = Solver(ToshibaClient(url=sbm.url))
    result = solver.solve(f)
    assert len(result) == 1
    want = {0: 1, 1: -1 if spins else 0, 2: 1}
    assert dict(result[0].values) == want and result[0].energy == f.decode(want)
    assert solver.execution_time == 12
    assert type(solver.client_result) is ToshibaClientResult


def test_solver_pads_variables_the_polynomial_does_not_reach(sbm):
    x = corvane.gen_symbols(BinaryPoly, 3)
    # The objective's variable comes first among the logical variables; the
    # constraint's others carry no term once weighted by 0.
    sbm.answer = json_reply({"result": [1], "value": -1})
    solver = Solver(ToshibaClient(url=sbm.url))
    solver.filter_solution = False
    result = solver.solve(-1 * x[1] + 0 * one_hot(x))
    assert problem(sbm.solves[0].body)[0] == "1 1 1"
    assert dict(result[0].values) == {0: 0, 1: 1, 2: 0}
    assert len(solver.logical_result[0].values) == 3


@pytest.mark.parametrize("cls, constant", [(BinaryMatrix, 0.5), (BinaryIntMatrix, 2), (IsingMatrix, 0.5),
                                           (IsingIntMatrix, 2)])
def test_solver_with_matrices(sbm, cls, constant):
    m = cls(2)
    m[0, 0], m[0, 1] = -1, 2
    sbm.answer = json_reply({"result": [1, 0], "value": -99})
    result = Solver(ToshibaClient(url=sbm.url)).solve(m, constant)
    spins = cls in (IsingMatrix, IsingIntMatrix)
    values = [1, -1] if spins else [1, 0]
    assert [result[0].values[i] for i in range(2)] == values
    assert result[0].energy == m.evaluate(values) + constant


def test_solver_size_limit(sbm):
    f = corvane.sum_poly([var(BinaryPoly, i) for i in range(100001)])
    with pytest.raises(IndexError, match="^The problem size is 100001 and exceeds the maximum number of bits "
                                         "of 100000$"):
        Solver(ToshibaClient(url=sbm.url)).solve(f)
    assert sbm.requests == []


# ---- Ctrl-C ---------------------------------------------------------------------------------


def test_ctrl_c_during_a_slow_answer(sbm):
    sbm.answer = Reply(200, b'{"result":[1],"value":1}', delay=30)
    c = client_of(sbm)
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    started = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            c.solve(var(BinaryPoly, 0))
    finally:
        timer.cancel()
    assert time.monotonic() - started < 1.5
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    sbm.answer = json_reply({"result": [1], "value": 1})
    assert c.solve(var(BinaryPoly, 0)).solutions[0].energy == 1.0


# ---- docstrings -----------------------------------------------------------------------------


def test_docstrings():
    assert ToshibaClient.__doc__ == "A class for using the Toshiba client in Veltrona Corvane SDK."
    assert ToshibaClientParameters.__doc__.endswith(" .\n")
    assert ToshibaClientResult.__doc__.endswith(" .\n")
    assert ToshibaClientResultTiming.__doc__.endswith("Toshiba SBM client.")
    assert ToshibaClientParameters.timeout.__doc__ == (
        "Specifies the maximum calculation time in seconds.\n\n:type: :obj:`float`\n")
    assert ToshibaClientResult.response_json.__doc__ == "no docstring"
    assert ToshibaClient.url.__doc__ == "URL address of the SBM instance.\n\n:type: :obj:`str`\n"
    assert "Solves a given polynomial or matrix model." in ToshibaClient.solve.__doc__
    assert ToshibaClientStatisticalInformation.avg.__doc__.startswith("The average of the energy values.")
