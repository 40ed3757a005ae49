"""FujitsuDA3SolverClient against a loopback fake of the third-generation job
API: settings and parameters, request bodies byte for byte, the job
exchange (headers, polling, dumps, request limits, errors, Ctrl-C), the
result classes, and solves through corvane.Solver."""
import json
import math
import os
import signal
import threading
import time

import numpy as np
import pytest

import corvane
from corvane import (BinaryIntPoly, BinaryMatrix, BinaryPoly, BinaryQuadraticModel, BinarySymbolGenerator,
                     IsingIntPoly, IsingMatrix, IsingPoly, IsingQuadraticModel, IsingSymbolGenerator, Solver)
from corvane.client import (FujitsuDA3SolverClient, FujitsuDA3SolverClientParameters, FujitsuDA3SolverClientResult,
                            FujitsuDA3SolverClientResultProgress, FujitsuDA3SolverClientResultTiming)
from corvane import constraint
from corvane.constraint import equal_to, less_equal
from conftest import var
from fakes.fujitsu_da3 import (HEALTH, JOB_ID, JOBS, POST, DA3Fake, Reply, answer, job_list, json_reply,
                               request_limit, result_route, running, solution)

PARAMETERS = ["time_limit_sec", "target_energy", "num_run", "num_group", "num_output_solution", "gs_level",
              "gs_cutoff", "penalty_auto_mode", "penalty_coef", "penalty_inc_rate", "max_penalty_coef",
              "guidance_config", "fixed_config"]


@pytest.fixture(autouse=True)
def short_waits():
    corvane.client._set_fujitsu_wait_unit(1000)
    yield
    corvane.client._set_fujitsu_wait_unit(1000000)


@pytest.fixture
def da():
    fake = DA3Fake().start()
    yield fake
    fake.stop()


def client_of(fake, **settings):
    c = FujitsuDA3SolverClient(token="key-3", url=fake.url)
    for name, value in settings.items():
        setattr(c, name, value)
    return c


def members(body):
    """The members of a posted body in order, each value as parsed JSON."""
    return json.loads(body, object_pairs_hook=list)


def terms_of(body, member="binary_polynomial"):
    """{indices: coefficient} of a member of a posted body."""
    return {tuple(t.get("polynomials", ())): t["coefficient"] for t in json.loads(body)[member]["terms"]}


# ---- settings and parameters ----------------------------------------------------------


def test_a_new_client_and_its_settings():
    c = FujitsuDA3SolverClient()
    assert (c.token, c.url, c.proxy, c.write_request_data, c.write_response_data) == (
        "", "https://api.aispf.global.fujitsu.com/da", None, None, None)
    assert c.set_penalty_binary_polynomial is False and c.polling_timeout == 7200.0
    assert (c.version, c.num_bits) == ("210601", 100000)
    assert [getattr(c.parameters, n) for n in PARAMETERS] == [None] * 13

    assert FujitsuDA3SolverClient(url="").url == "https://api.aispf.global.fujitsu.com/da"
    with pytest.raises(ValueError, match="^url is empty$"):
        c.url = ""
    assert c.url.endswith("/da")
    c.token, c.proxy, c.write_request_data = "", "", ""
    assert (c.token, c.proxy, c.write_request_data) == ("", "", "")
    for value, stored in [(None, False), (1, True), (np.bool_(False), False)]:
        c.set_penalty_binary_polynomial = value
        assert c.set_penalty_binary_polynomial is stored
    with pytest.raises(TypeError):
        c.set_penalty_binary_polynomial = "yes"
    with pytest.raises(ValueError, match="^polling_timeout must be > 0$"):
        c.polling_timeout = 0
    for bad in [(lambda: setattr(c, "token", None)), (lambda: setattr(c, "parameters", c.parameters)),
                (lambda: setattr(c, "version", "x")), FujitsuDA3SolverClientParameters]:
        with pytest.raises((TypeError, AttributeError)):
            bad()


def test_parameters_are_stored_unchecked_and_maps_replaced_whole():
    c = FujitsuDA3SolverClient()
    p = c.parameters
    p.time_limit_sec, p.num_run, p.penalty_auto_mode, p.target_energy = 5000, 0, 7, 3
    p.penalty_coef = 9223372036854775807
    assert (p.time_limit_sec, p.num_run, p.penalty_auto_mode, p.penalty_coef) == (5000, 0, 7, 9223372036854775807)
    assert p.target_energy == 3.0 and type(p.target_energy) is float
    for name, bad in [("num_run", 2.0), ("time_limit_sec", None), ("penalty_coef", 9223372036854775808),
                      ("target_energy", "x"), ("guidance_config", {1: True})]:
        with pytest.raises(TypeError):
            setattr(p, name, bad)
    assert p.num_run == 0 and p.time_limit_sec == 5000

    p.guidance_config = {}
    assert p.guidance_config == {}
    p.guidance_config = {"0": True}
    p.guidance_config["1"] = False
    assert p.guidance_config == {"0": True}
    p.guidance_config = {"1": False, "x": True}
    assert p.guidance_config == {"1": False, "x": True}

    # A view outlives its client; a copy in a solver has its own values.
    del c
    p.gs_level = 3
    assert p.gs_level == 3
    source = FujitsuDA3SolverClient(token="a")
    source.parameters.num_group = 2
    solver = Solver(source)
    source.token, source.parameters.num_group = "b", 9
    assert solver.client.token == "a" and solver.client.parameters.num_group == 2


def test_docstrings():
    assert FujitsuDA3SolverClient.__doc__ == "A client class for using FujitsuDA3Solver.\n"
    assert FujitsuDA3SolverClient.solve.__doc__.count("Solves a given polynomial or matrix model.") == 1
    assert FujitsuDA3SolverClientParameters.time_limit_sec.__doc__.startswith(
        "The upper limit of the execution time in the unit of second.\n")
    assert "in seconds" in FujitsuDA3SolverClientResultProgress.time.__doc__
    assert FujitsuDA3SolverClientResultTiming.solve_time.__doc__.startswith("The execution time")


# ---- request bodies ---------------------------------------------------------------------


def test_request_bodies(da):
    q = BinarySymbolGenerator().array(3)
    c = client_of(da)
    c.parameters.time_limit_sec = 10
    c.solve(2.5 * q[0] * q[1] - q[2] + 3)
    assert members(da.posted()[-1])[0] == ("fujitsuDA3", [("time_limit_sec", 10)])
    assert terms_of(da.posted()[-1]) == {(0, 1): 2.5, (2,): -1.0, (): 3.0}
    assert '{"coefficient":3.0}' in da.posted()[-1]

    c = client_of(da)
    c.solve(BinaryPoly())
    assert da.posted()[-1] == '{"fujitsuDA3":{},"binary_polynomial":{"terms":[]}}'
    c.solve(BinaryIntPoly(3))
    assert da.posted()[-1] == '{"fujitsuDA3":{},"binary_polynomial":{"terms":[{"coefficient":3}]}}'
    # One spin s_0 is the binary 2 q_0 - 1.
    c.solve(IsingSymbolGenerator().array(1)[0])
    assert terms_of(da.posted()[-1]) == {(0,): 2.0, (): -1.0}

    m = BinaryMatrix([[1.0, 2.0], [0.0, 0.0]])
    for constant, constant_term in [(0.0, None), (1e-11, None), (-2.0, -2.0)]:
        c.solve(m, constant)
        expected = {(0,): 1.0, (0, 1): 2.0}
        if constant_term is not None:
            expected[()] = constant_term
        assert terms_of(da.posted()[-1]) == expected


@pytest.mark.parametrize("value, text", [(1.0, "1.0"), (-0.5, "-0.5"), (0.1, "0.1"), (1e-6, "0.000001"),
                                         (1e-7, "1e-7"), (1e20, "100000000000000000000.0"), (1e21, "1e21"),
                                         (1.5e300, "1.5e300"), (2.0 / 3.0, "0.6666666666666666")])
def test_real_texts_read_back_as_the_same_number(da, value, text):
    c = client_of(da)
    c.solve(BinaryPoly(((0,), value)))
    assert da.posted()[-1].endswith('{"coefficient":%s,"polynomials":[0]}]}}' % text)


def test_parameter_texts_and_escaping(da):
    c = client_of(da)
    p = c.parameters
    p.penalty_coef = 9223372036854775807
    p.target_energy = -0.0
    p.guidance_config = {'a"b\\': True, "5": False}
    p.fixed_config = {}
    c.solve(BinaryIntPoly(((0,), -2147483647)))
    assert da.posted()[-1] == (
        '{"fujitsuDA3":{"target_energy":0.0,"penalty_coef":9223372036854775807,'
        '"guidance_config":{"5":false,"a\\"b\\\\":true},"fixed_config":{}},'
        '"binary_polynomial":{"terms":[{"coefficient":-2147483647,"polynomials":[0]}]}}')


def test_nothing_is_sent_for_a_problem_that_cannot_be_written(da):
    q = BinarySymbolGenerator().array(3)
    c = client_of(da)
    with pytest.raises(IndexError, match="^Poly must be quadratic$"):
        c.solve(q[0] * q[1] * q[2] + q[0])
    c.parameters.target_energy = math.nan
    with pytest.raises(ValueError):
        c.solve(q[0])
    c = client_of(da)
    with pytest.raises(ValueError):
        c.solve(BinaryPoly(((0,), math.inf)))
    assert da.requests == []


# ---- the job exchange -------------------------------------------------------------------


def test_paths_headers_polls_and_dumps(da, tmp_path):
    c = client_of(da, write_request_data=str(tmp_path / "request.json"),
                  write_response_data=str(tmp_path / "response.json"))
    r = c.solve(BinaryPoly(((0, 1), -1.0)))
    assert [(x.method, x.path) for x in da.requests] == [HEALTH, POST, result_route(), result_route()]
    for x in da.requests:
        assert x.headers["X-Api-Key"] == "key-3" and x.headers["Accept"] == "application/json"
    assert da.requests[2].headers["Content-Type"] == "application/json"
    assert (tmp_path / "request.json").read_text() == da.posted()[0]
    assert json.loads((tmp_path / "response.json").read_text())["status"] == "Deleted"
    assert r.status == "Deleted" and len(r) == 1


def test_job_ids_are_checked_and_encoded(da):
    da.on(*POST, json_reply({"job_id": "a/b c"}))
    da.on(*result_route("a%2Fb%20c"), json_reply(answer()))
    client_of(da).solve(BinaryPoly())
    assert da.requests[-1].path == "/v3/async/jobs/result/a%2Fb%20c"
    for bad in [{}, {"job_id": 17}, {"job_id": ""}]:
        da.on(*POST, json_reply(bad))
        with pytest.raises(RuntimeError, match="no job id"):
            client_of(da).solve(BinaryPoly())


@pytest.mark.parametrize("where, reply, message", [
    (POST, Reply(503, b"down"), r"^Failed to post a job in PostAsyncQuboSolve\. Cause: 503: Service Unavailable$"),
    (POST, json_reply({"error": {"code": "E1", "title": "T", "message": "M"}}, 400),
     r"^Failed to post a job in PostAsyncQuboSolve\. Cause: E1 T: M$"),
    # The post reached the service, which dropped the connection: never sent twice.
    (POST, Reply(close=True), r"^Failed to post a job in PostAsyncQuboSolve\. Cause: "),
    (HEALTH, Reply(500, b"x"), r"^Health Check failed: 500: Internal Server Error$"),
    (result_route(), json_reply({"message": [{"message": "Invalid job ID."}]}, 404),
     r"^Invalid job ID was used in the request\.$"),
    (result_route(), json_reply({"qubo_solution": {}}), r"^Missing the waiting job\.$"),
    (result_route(), json_reply(dict(answer(), message="the job failed")), r"^the job failed$"),
    (result_route(), Reply(200, b"{"), r"^Response json parse failed: "),
])
def test_error_answers(da, where, reply, message):
    da.on(*where, reply)
    with pytest.raises(RuntimeError, match=message):
        client_of(da).solve(BinaryPoly())
    assert len(da.requests_to(*POST)) == (0 if where == HEALTH else 1)


def test_request_limits_are_retried_then_raised(da):
    da.on(*POST, request_limit(), request_limit(), json_reply({"job_id": JOB_ID}))
    da.on(*HEALTH, request_limit(), json_reply({}))
    assert len(client_of(da).solve(BinaryPoly())) == 1
    assert len(da.requests_to(*POST)) == 3
    assert da.requests_to(*JOBS) == []  # no job of its own to make room with

    da.on(*POST, request_limit())
    started = time.monotonic()
    with pytest.raises(RuntimeError, match=r"^Exceed limit of number of request\.$"):
        client_of(da).solve(BinaryPoly())
    assert len(da.requests_to(*POST)) == 3 + 6
    assert time.monotonic() - started < 2


def test_room_is_made_only_with_results_of_its_own_jobs(da):
    # A wait that runs out leaves the job at the service, remembered.
    da.on(*result_route(), running())
    c = client_of(da, polling_timeout=0.05)
    c.polling_timeout = 1e300  # no bound in effect, but accepted
    c.polling_timeout = 0.05
    with pytest.raises(RuntimeError, match="^Gave up waiting for the result of job job-0001 after 0.05 s; "):
        c.solve(BinaryPoly())

    da.requests.clear()
    da.on(*POST, request_limit(), json_reply({"job_id": "job-0002"}))
    da.on(*JOBS, job_list(("other", "Done", "2000"), ("job-0001", "Done", "2024")))
    da.on(*result_route(), json_reply(answer()))
    da.on(*result_route("job-0002"), json_reply(answer()))
    c.solve(BinaryPoly())
    deleted = [x.path for x in da.requests if x.method == "DELETE"]
    assert deleted == ["/v3/async/jobs/result/job-0001", "/v3/async/jobs/result/job-0002"]


@pytest.mark.parametrize("healthy_checks, limited_posts", [
    (0, 0),  # the health check before the post
    (1, 1),  # the one before listing the jobs to make room
    (2, 1),  # the one before deleting its own finished job's result
])
def test_health_check_waits_end_with_polling_timeout(da, healthy_checks, limited_posts):
    # A job left at the service by a wait that ran out is this client's to
    # delete when the service meets its request limit.
    c = client_of(da, polling_timeout=0.3)
    da.on(*result_route(), running())
    with pytest.raises(RuntimeError, match="^Gave up waiting for the result of job job-0001 "):
        c.solve(BinaryPoly())

    da.requests.clear()
    da.on(*HEALTH, *[json_reply({})] * healthy_checks, request_limit())
    da.on(*POST, *[request_limit()] * limited_posts, json_reply({"job_id": "job-0002"}))
    da.on(*JOBS, job_list(("job-0001", "Done", "2024")))
    started = time.monotonic()
    with pytest.raises(RuntimeError, match=r"^Gave up waiting for the service after 0\.3 s; no job was posted\.$"):
        c.solve(BinaryPoly())
    assert 0.2 < time.monotonic() - started < 1.5
    assert len(da.requests_to(*POST)) == limited_posts
    assert [x.method for x in da.requests].count("DELETE") == 0


def test_https_with_the_trusted_test_ca(server_ssl_context, trusted_ca):
    fake = DA3Fake().start(ssl_context=server_ssl_context)
    try:
        assert client_of(fake).solve(BinaryPoly())[0].energy == -1.0
    finally:
        fake.stop()


@pytest.mark.parametrize("where", ["health check", "post", "polling"])
def test_ctrl_c_is_never_turned_into_another_error(da, where):
    # A slow health check or post, or a job that keeps running.
    if where == "polling":
        da.on(*result_route(), running())
    else:
        da.on(*(HEALTH if where == "health check" else POST), Reply(200, b"{}", delay=30))
    c = client_of(da)
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    started = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            c.solve(BinaryPoly())
    finally:
        timer.cancel()
    assert time.monotonic() - started < 1.5
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    da.on(*HEALTH, json_reply({}))
    da.on(*POST, json_reply({"job_id": JOB_ID}))
    da.on(*result_route(), json_reply(answer()))
    assert c.solve(BinaryPoly()).status == "Deleted"


# ---- results ---------------------------------------------------------------------------


def test_result_members(da):
    progress = [{"energy": -3, "time": 0.25}, {"energy": -4.5, "penalty_energy": 1.0, "time": 2}]
    da.on(*result_route(), json_reply(answer(
        [solution({"2": True, "0": True}, energy=5, frequency=3.9, penalty_energy=0.0),
         solution({"1": False}, energy=-3.25, frequency=7)],
        timing={"solve_time": 1234, "total_elapsed_time": "99"}, progress=progress)))
    r = client_of(da).solve(BinaryPoly(((0, 2), 1.0), ((1,), 1.0)))
    assert type(r) is FujitsuDA3SolverClientResult
    assert [(s.values, s.energy, s.frequency) for s in r] == [([1, 0, 1], 5.0, 3), ([0, 0], -3.25, 7)]
    assert r.penalty_energy == [0.0, None]
    assert [(p.energy, p.penalty_energy, p.time) for p in r.progress] == [(-3.0, None, 0.25), (-4.5, 1.0, 2.0)]
    assert (r.timing.solve_time, r.timing.total_elapsed_time, r.timing(), r.annealing_time_ms) == (1234, 99, 1234.0,
                                                                                                  1234)
    assert r.status == "Deleted"
    with pytest.raises(AttributeError):
        r.status = "Done"
    assert r[1].values == [0, 0] and [s.energy for s in r[-1:]] == [-3.25]
    with pytest.raises(IndexError):
        r[2]
    with pytest.raises(TypeError):
        r[-1]
    solutions = r.solutions
    del r
    assert solutions[0].values == [1, 0, 1]


def test_an_answer_without_solutions(da):
    da.on(*result_route(), json_reply(answer(result_status=False, progress=[{"energy": 1, "time": 1}])))
    r = client_of(da).solve(BinaryPoly())
    assert (len(r), r[:], r.solutions, r.penalty_energy, r.progress, r.timing.solve_time) == (0, [], [], [], [], 120)
    assert list(iter(r)) == []


@pytest.mark.parametrize("final, message", [
    ({"status": "Deleted"}, r'^QuboResponse does not have "qubo_solution" key\.$'),
    ({"qubo_solution": {"result_status": True}, "status": "Deleted"}, r'does not have "solutions" key'),
    (answer([{"frequency": 1, "configuration": {}}]), r'^QuboResponse\["energy"\] is missing$'),
    (answer([{"energy": 1, "frequency": 1}]), r'^QuboResponse\["configuration"\] is missing$'),
    (answer([solution({"-1": True})]), r'has a member that is not a variable index: "-1"'),
    (answer([solution({"2": True})]), r'names variable 2 of a problem with 2 variables'),
    (answer([solution({"0": True}, frequency=2 ** 31)]), r'^QuboResponse\["frequency"\] is out of range$'),
    (answer([3]), r'^QuboResponse\["energy"\] is missing$'),
    (answer(progress=[{"energy": 1}]), r'^"time" is missing from an element in the progress array\.$'),
])
def test_malformed_answers(da, final, message):
    da.on(*result_route(), json_reply(final))
    with pytest.raises(ValueError, match=message):
        client_of(da).solve(BinaryPoly(((0, 1), 1.0)))


def test_spin_inputs_answer_spins(da):
    s = IsingSymbolGenerator().array(3)
    da.on(*result_route(), json_reply(answer([solution({"0": True, "2": True}, energy=-1.0)])))
    c = client_of(da)
    for problem in [s[0] * s[2] + s[1], IsingIntPoly(((0, 2), 1), ((1,), 1))]:
        assert c.solve(problem)[0].values == [1, -1, 1]
    r = c.solve(IsingMatrix([[1.0, 1.0, 0.0], [0.0, 0.0, 0.0], [0.0, 0.0, 1.0]]), 2.5)
    assert r[0].values == [1, -1, 1] and r[0].energy == -1.0  # no offset is added


# ---- constraints and the Solver ---------------------------------------------------------


def test_constraints_sent_apart_or_added_in(da):
    q = BinarySymbolGenerator().array(3)
    c = client_of(da)
    objective = q[0] * q[1]
    constraints = 2 * equal_to(q[0] + q[1], 1) + less_equal(q[1] + q[2], 1)
    c.solve(objective, constraints)
    merged = terms_of(da.posted()[-1])
    assert "penalty_binary_polynomial" not in json.loads(da.posted()[-1])

    c.set_penalty_binary_polynomial = True
    c.solve(objective, constraints)
    body = json.loads(da.posted()[-1])
    assert list(body) == ["fujitsuDA3", "binary_polynomial", "penalty_binary_polynomial"]
    assert terms_of(da.posted()[-1]) == {(0, 1): 1.0}
    penalty = terms_of(da.posted()[-1], "penalty_binary_polynomial")
    summed = dict(penalty)
    summed[(0, 1)] = summed.get((0, 1), 0.0) + 1.0
    assert {k: v for k, v in summed.items() if v} == merged
    assert penalty[()] == 2.0  # 2 * (q0 + q1 - 1)^2 has the constant 2

    s = IsingSymbolGenerator().array(2)
    c.solve(s[0], corvane.IsingConstraints())
    assert terms_of(da.posted()[-1]) == {(0,): 2.0, (): -1.0}
    assert json.loads(da.posted()[-1])["penalty_binary_polynomial"] == {"terms": []}


def penalties(kind, *polys):
    terms = corvane.IsingConstraints() if kind is IsingPoly else corvane.BinaryConstraints()
    for p in polys:
        terms += constraint.penalty(p)
    return terms


# Objective and penalties whose sum, made as the model makes it (the
# objective first, then the penalties in order), is sent in binary form:
# parts that cancel are never converted apart, and the real additions come
# in the model's order.
SUMS_SENT = [
    # Apart, -3e308 and 3e308 on q_1 would add up to NaN.
    ("cancelling past the double range", IsingPoly, [1.0, -1.5e308, 1.0], [[0.0, 1.5e308]],
     {(): -2.0, (0,): 2.0, (2,): 2.0}),
    # (1 + 1e16) - 1e16 is 0; 1 + (1e16 - 1e16) would be 1.
    ("the model's order, spins", IsingPoly, [1.0, 1.0], [[1e16, 0.0], [-1e16, 0.0]], {(): -1.0, (1,): 2.0}),
    ("the model's order, binary", BinaryPoly, [1.0, 1.0], [[1e16, 0.0], [-1e16, 0.0]], {(1,): 1.0}),
]


@pytest.mark.parametrize("name, kind, objective, weights, sent", SUMS_SENT, ids=[c[0] for c in SUMS_SENT])
def test_the_model_s_own_sum_is_converted_once(da, name, kind, objective, weights, sent):
    def poly(coefficients):
        return corvane.sum_poly([var(kind, i, coefficient=c) for i, c in enumerate(coefficients)])

    f = poly(objective)
    terms = penalties(kind, *(poly(w) for w in weights))
    model = (IsingQuadraticModel if kind is IsingPoly else BinaryQuadraticModel)(f, terms)
    # What every reader of the model shows, in binary form.
    own = model.logical_model_poly
    assert (own.to_Binary() if kind is IsingPoly else own).asdict() == sent
    c = client_of(da)
    solver = Solver(c)
    solver.filter_solution = False
    for road in (lambda: c.solve(f, terms), lambda: solver.solve(model)):
        road()
        assert terms_of(da.posted()[-1]) == sent, name


def test_constraints_read_out_of_a_model_are_sent_over_their_own_variables(da):
    """A constraint handed out of a model is the one the user wrote: sent
    with the user's objective, its penalty is on the user's variables (5 and
    6), not on the model's logical ones (1 and 2)."""
    q = BinarySymbolGenerator().array(11)
    hot = equal_to(q[5] + q[6], 1)
    model = BinaryQuadraticModel(q[10], hot + less_equal(q[5] + q[6] + q[7], 2))
    c = client_of(da, set_penalty_binary_polynomial=True)
    for road, ref in {"input_constraints": model.input_constraints[0],
                      "check_constraints": model.check_constraints([0] * 11)[0][0]}.items():
        c.solve(q[10], corvane.BinaryConstraints() + ref[0] * 2.0)
        assert terms_of(da.posted()[-1]) == {(10,): 1.0}, road
        assert terms_of(da.posted()[-1], "penalty_binary_polynomial") == {
            (5, 6): 4.0, (5,): -2.0, (6,): -2.0, (): 2.0}, road
    # One that needs slack variables is refused as outside a model.
    posts = len(da.posted())
    with pytest.raises(RuntimeError, match="^Publishing ancillary variables is prohibited.$"):
        c.solve(q[10], corvane.BinaryConstraints() + model.input_constraints[1][0])
    assert len(da.posted()) == posts


def test_solver_binary_model_with_constraints(da):
    q = BinarySymbolGenerator().array(3)
    # Logical variables: q0 and q2 of the objective first (0, 1), then q1 (2).
    da.on(*result_route(), json_reply(answer([solution({"0": True, "1": True, "2": False}, energy=7.0)],
                                             timing={"solve_time": 42})))
    c = client_of(da, set_penalty_binary_polynomial=True)
    solver = Solver(c)
    model = BinaryQuadraticModel(q[0] * q[2], 2 * equal_to(q[0] + q[1], 1))
    r = solver.solve(model)
    assert [(s.values, s.energy, s.is_feasible) for s in r] == [({0: 1, 1: 0, 2: 1}, 1.0, True)]
    assert solver.execution_time == 42
    assert type(solver.client_result) is FujitsuDA3SolverClientResult
    body = json.loads(da.posted()[-1])
    assert list(body) == ["fujitsuDA3", "binary_polynomial", "penalty_binary_polynomial"]
    assert terms_of(da.posted()[-1]) == {(0, 1): 1.0}


def test_solver_spin_and_integer_models(da):
    s = IsingSymbolGenerator().array(2)
    da.on(*result_route(), json_reply(answer([solution({"0": True, "1": False}, energy=-1.0)])))
    solver = Solver(client_of(da))
    r = solver.solve(s[0] * s[1])
    assert r[0].values == {0: 1, 1: -1} and solver.client_result[0].values == [1, -1]
    r = solver.solve(IsingQuadraticModel(IsingIntPoly(((0, 1), 1))))
    assert r[0].values == {0: 1, 1: -1} and r[0].energy == -1
    assert terms_of(da.posted()[-1]) == {(0, 1): 4, (0,): -2, (1,): -2, (): 1}

    q = BinarySymbolGenerator().array(2)
    r = solver.solve(BinaryIntPoly(((0, 1), 3), ((0,), -1)))
    assert r[0].energy == -1 and terms_of(da.posted()[-1]) == {(0, 1): 3, (0,): -1}
    r = solver.solve(BinaryMatrix([[1.0, 2.0], [0.0, -1.0]]), 0.5)
    assert terms_of(da.posted()[-1]) == {(0,): 1.0, (0, 1): 2.0, (1,): -1.0, (): 0.5}
    assert r[0].energy == 1.5
    del q


def test_solver_fills_the_variables_the_service_never_saw(da):
    # The service answers for the variables it was sent; the rest are filled
    # with 0 (spin -1), as for the earlier generations.
    da.on(*result_route(), json_reply(answer([solution({"0": True}, energy=-1.0)])))
    solver = Solver(client_of(da))
    m = BinaryMatrix(3)
    m[0, 0], m[0, 1] = -1.0, 0.0  # rows 1 and 2 empty
    r = solver.solve(m)
    assert r[0].values == {0: 1, 1: 0, 2: 0} and r[0].energy == -1.0
    j = IsingMatrix(3)
    j[0, 0] = 1.0
    da.on(*result_route(), json_reply(answer([solution({"0": False}, energy=-1.0)])))
    r = solver.solve(j)
    assert r[0].values == {0: -1, 1: -1, 2: -1} and r[0].energy == -1.0
    q = BinarySymbolGenerator().array(3)
    solver.filter_solution = False
    r = solver.solve(BinaryQuadraticModel(-q[0], 0 * equal_to(q[1] + q[2], 1)))
    assert [(s.values, s.energy, s.is_feasible) for s in r] == [({0: 0, 1: 0, 2: 0}, 0.0, False)]


def test_solver_size_limit(da):
    f = corvane.sum_poly([BinaryPoly(((i,), 1.0)) for i in range(100001)])
    solver = Solver(client_of(da))
    with pytest.raises(IndexError, match="^The problem size is 100001 and exceeds the maximum number of bits of "
                                         "100000$"):
        solver.solve(f)
    assert da.requests == []


def test_solver_mixed_integer_and_spin_matrix_models(da):
    q = [BinaryIntPoly(((i,), 1)) for i in range(2)]
    da.on(*result_route(), json_reply(answer([solution({"0": True, "1": False}, energy=0.0)])))
    c = client_of(da, set_penalty_binary_polynomial=True)
    solver = Solver(c)
    # One integer constraint alone: an empty objective, the penalty apart
    # with real coefficients.
    r = solver.solve(equal_to(q[0] + q[1], 1))
    assert r[0].is_feasible
    assert terms_of(da.posted()[-1]) == {}
    assert terms_of(da.posted()[-1], "penalty_binary_polynomial") == {(0,): -1.0, (1,): -1.0, (0, 1): 2.0, (): 1.0}

    # An integer model with the penalty added in: integer coefficients.
    c.set_penalty_binary_polynomial = False
    solver = Solver(c)
    model = corvane.BinaryIntQuadraticModel(3 * q[0] * q[1], 2 * equal_to(q[0] + q[1], 1))
    r = solver.solve(model)
    assert r[0].energy == 0 and type(r[0].energy) is int
    assert da.posted()[-1].count("penalty_binary_polynomial") == 0
    assert terms_of(da.posted()[-1]) == {(0,): -2, (1,): -2, (0, 1): 7, (): 2}

    # A spin model given as a matrix goes as a matrix, never with a penalty
    # member, and answers spins.
    c.set_penalty_binary_polynomial = True
    r = Solver(c).solve(IsingMatrix([[1.0, 0.0], [0.0, -1.0]]), 0.0)
    assert "penalty_binary_polynomial" not in json.loads(da.posted()[-1])
    assert r[0].values == {0: 1, 1: -1}


def test_solver_integer_spin_model_with_constraints(da):
    s = [IsingIntPoly(((i,), 1)) for i in range(2)]
    da.on(*result_route(), json_reply(answer([solution({"0": True, "1": False}, energy=0.0)])))
    c = client_of(da, set_penalty_binary_polynomial=True)
    r = Solver(c).solve(corvane.IsingIntQuadraticModel(s[0] * s[1], equal_to(s[0] + s[1], 0)))
    assert (r[0].values, r[0].energy, r[0].is_feasible) == ({0: 1, 1: -1}, -1, True)
    # (s0 + s1)^2 = 2 + 2 s0 s1 in binary variables, with integer coefficients.
    assert terms_of(da.posted()[-1], "penalty_binary_polynomial") == {(): 4, (0, 1): 8, (0,): -4, (1,): -4}
    assert terms_of(da.posted()[-1]) == {(0, 1): 4, (0,): -2, (1,): -2, (): 1}
