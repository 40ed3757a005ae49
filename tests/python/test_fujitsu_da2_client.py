"""The second-generation Digital Annealer clients against a loopback service of
our own: the job they post, the collection of its result, job errors, the
polling bound, the Solver and Ctrl-C while polling."""
import signal
import time

import pytest

import corvane
import corvane.client as client
from corvane import BinaryMatrix, BinaryPoly, IsingIntMatrix, IsingPoly, Solver
from corvane.client import FujitsuDA2PTSolverClient, FujitsuDA2SolverClient

from fakes.fujitsu import (HEALTH, JOB_ID, JOB_POST, DigitalAnnealerFake, json_reply, job_result, qubo_response,
                           request_limit, short_waits, sigint_after, solution)  # noqa: F401 (fixture)

SECOND = {"FujitsuDA2SolverClient": "fujitsuDA2", "FujitsuDA2MixedModeSolverClient": "fujitsuDA2MixedMode",
          "FujitsuDA2SolverExpertClient": "fujitsuDA2", "FujitsuDA2PTSolverClient": "fujitsuDA2PT"}
RUNNING = json_reply({"status": "Running"})


@pytest.fixture
def service():
    fake = DigitalAnnealerFake().start()
    yield fake
    fake.stop()


def finished(*solutions, **fields):
    return json_reply(qubo_response(solutions, status="Deleted", **fields))


def var(cls, *indices, coefficient=1):
    return cls((indices, coefficient))


@pytest.mark.parametrize("name", list(SECOND))
def test_the_job_of_each_family(service, name):
    service.on(*job_result(), RUNNING, RUNNING, finished(solution({"0": True, "1": False}, energy=-3.0, frequency=2),
                                                         parameters={"number_runs": "16"}))
    c = getattr(client, name)(token="secret", url=service.url)
    assert (c.version, c.num_bits, c.polling_timeout) == ("200301", 8192, 7200.0)
    r = c.solve(var(BinaryPoly, 0, 1))
    posts = service.requests_to(*JOB_POST)
    assert len(posts) == 1 and list(posts[0].json) == ["binary_polynomial", SECOND[name]]
    assert len(service.requests_to(*job_result())) == 3
    for request in service.requests:
        assert request.headers["X-Api-Key"] == "secret" and "X-API-Key" not in request.headers
    assert (service.requests[0].method, service.requests[0].path) == HEALTH
    assert [(list(s.values), s.energy, s.frequency) for s in r] == [([1, 0], -3.0, 2)]
    assert r.status == "Deleted" and r.solver_input_parameters == {"number_runs": "16"}
    assert r.timing.solve_time == 13 and r.annealing_time_ms == 13
    assert type(r) is getattr(client, name + "Result")


def test_dumps_of_a_job(service, tmp_path):
    service.on(*job_result(), RUNNING, finished(solution({"0": True})))
    c = FujitsuDA2SolverClient(url=service.url)
    c.write_request_data = str(tmp_path / "request.json")
    c.write_response_data = str(tmp_path / "response.json")
    c.solve(var(BinaryPoly, 0))
    assert (tmp_path / "request.json").read_bytes() == service.requests_to(*JOB_POST)[0].body
    assert b'"Deleted"' in (tmp_path / "response.json").read_bytes()


def test_a_job_error_is_raised(service):
    service.on(*job_result(), json_reply({"status": "Deleted", "error": "boom", "message": "the job failed",
                                          "code": 7}))
    with pytest.raises(RuntimeError, match="the job failed"):
        FujitsuDA2PTSolverClient(url=service.url).solve(var(BinaryPoly, 0))


def test_polling_is_bounded(service):
    service.on(*job_result(), RUNNING)
    c = FujitsuDA2SolverClient(url=service.url)
    with pytest.raises(ValueError, match="^polling_timeout must be >= 0$"):
        c.polling_timeout = -1
    with pytest.raises(ValueError):
        c.polling_timeout = float("nan")
    c.polling_timeout = 0.2
    started = time.monotonic()
    with pytest.raises(RuntimeError, match=f"Gave up waiting for the result of job {JOB_ID}"):
        c.solve(var(BinaryPoly, 0))
    assert time.monotonic() - started < 2
    assert Solver(c).client.polling_timeout == 0.2


def test_health_checks_while_polling_end_with_the_polling_bound(service, short_waits):
    # After the post every health check meets the request limit; its waits
    # (10 ms here, 180 of them at most) stop when polling_timeout runs out.
    service.on(*HEALTH, json_reply({}), request_limit())
    service.on(*job_result(), RUNNING)
    c = FujitsuDA2SolverClient(url=service.url)
    c.polling_timeout = 0.5
    started = time.monotonic()
    with pytest.raises(RuntimeError, match=rf"^Gave up waiting for the result of job {JOB_ID} after 0\.5 s; "
                                           r"the job stays at the service\.$"):
        c.solve(var(BinaryPoly, 0))
    assert time.monotonic() - started < 1.5
    assert len(service.requests_to(*HEALTH)) > 2 and service.requests_to(*job_result()) == []


def test_ctrl_c_while_polling(service):
    service.on(*job_result(), RUNNING)
    c = FujitsuDA2SolverClient(url=service.url)
    started = time.monotonic()
    with sigint_after(0.3), pytest.raises(KeyboardInterrupt):
        c.solve(var(BinaryPoly, 0))
    assert time.monotonic() - started < 1.5
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_solver_with_a_spin_polynomial(service):
    f = var(IsingPoly, 0, 1) - 2 * var(IsingPoly, 2)
    service.on(*job_result(), finished(solution({"0": True, "1": False, "2": True}), timing={"solve_time": "21"}))
    solver = Solver(FujitsuDA2PTSolverClient(url=service.url))
    result = solver.solve(f)
    assert dict(result[0].values) == {0: 1, 1: -1, 2: 1} and result[0].energy == f.decode({0: 1, 1: -1, 2: 1})
    assert solver.execution_time == 21


@pytest.mark.parametrize("cls, constant", [(BinaryMatrix, 0.5), (IsingIntMatrix, 2)])
def test_solver_with_matrices(service, cls, constant):
    m = cls(2)
    m[0, 0], m[0, 1] = -1, 2
    service.on(*job_result(), finished(solution({"0": True, "1": False})))
    result = Solver(FujitsuDA2SolverClient(url=service.url)).solve(m, constant)
    values = [1, 0] if cls is BinaryMatrix else [1, -1]
    assert [result[0].values[i] for i in range(2)] == values
    assert result[0].energy == m.evaluate(values) + constant


def test_solver_size_limit(service):
    f = corvane.sum_poly([var(BinaryPoly, i) for i in range(8193)])
    with pytest.raises(IndexError, match="^The problem size is 8193 and exceeds the maximum number of bits of 8192$"):
        Solver(FujitsuDA2SolverClient(url=service.url)).solve(f)
    assert service.requests == []


def test_docstrings_and_members_match_the_first_generation():
    for name in SECOND:
        first = name.replace("DA2", "DA")
        for suffix in ("", "Result", "ResultTiming", "ResultTimingDetailed"):
            mine = [k for k in vars(getattr(client, name + suffix)) if not k.startswith("_") or k in
                    ("__getitem__", "__len__", "__iter__", "__call__", "__init__")]
            theirs = [k for k in vars(getattr(client, first + suffix)) if not k.startswith("_") or k in
                      ("__getitem__", "__len__", "__iter__", "__call__", "__init__")]
            assert [k for k in mine if k != "polling_timeout"] == theirs
    assert FujitsuDA2SolverClient.__doc__ == "A class for using FujitsuDA2Solver."
    assert FujitsuDA2SolverClient.num_bits.__doc__ == ("The number of available bits in "
                                                       ":obj:`~corvane.client.FujitsuDA2SolverClient`.\n\n"
                                                       ":type: :obj:`int`\n")
