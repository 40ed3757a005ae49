"""The first-generation Digital Annealer clients against a loopback service of
our own: settings, the request body of every input kind, the exchange (health
check, headers, dumps, request limits, error answers), the answer and its
result classes, the Solver, HTTPS and Ctrl-C."""
import json
import signal
import time

import pytest

import corvane
import corvane.client as client
from corvane import (BinaryIntMatrix, BinaryIntPoly, BinaryMatrix, BinaryPoly, IsingIntMatrix, IsingIntPoly,
                     IsingMatrix, IsingPoly, Solver)
from corvane.client import (ClientSolution, FujitsuDAPTSolverClient, FujitsuDAPTSolverClientResult,
                            FujitsuDASolverClient, FujitsuDASolverExpertClient)

from fakes.fujitsu import (HEALTH, SOLVE, DigitalAnnealerFake, Reply, job_result, json_reply, qubo_response,
                           request_limit, short_waits, sigint_after, solution)  # noqa: F401 (fixture)

FIRST = ["FujitsuDASolverClient", "FujitsuDAMixedModeSolverClient", "FujitsuDASolverExpertClient",
         "FujitsuDAPTSolverClient"]
DEFAULT_URL = "https://api.aispf.global.fujitsu.com/da"


@pytest.fixture
def service():
    fake = DigitalAnnealerFake().start()
    yield fake
    fake.stop()


def answer_with(*solutions, **fields):
    return json_reply(qubo_response(solutions, **fields))


def var(cls, *indices, coefficient=1):
    return cls((indices, coefficient))


# ---- settings -------------------------------------------------------------------------


@pytest.mark.parametrize("name", FIRST)
def test_a_new_client(name):
    c = getattr(client, name)()
    assert (c.url, c.token, c.proxy, c.write_request_data, c.write_response_data) == (DEFAULT_URL, "", None,
                                                                                       None, None)
    assert (c.version, c.num_bits) == ("200301", 1024)
    assert isinstance(c.parameters, getattr(client, name + "Parameters"))
    for member in ("version", "num_bits", "parameters"):
        with pytest.raises(AttributeError):
            setattr(c, member, 1)
    c.token = "t"
    assert (c.version, c.num_bits) == ("200301", 1024)


def test_settings_and_their_checks():
    c = FujitsuDASolverClient("tok", "", "")
    assert (c.token, c.url, c.proxy) == ("tok", DEFAULT_URL, None)
    c = FujitsuDASolverClient(proxy="http://p:1", url="http://h/da")
    assert (c.token, c.url, c.proxy) == ("", "http://h/da", "http://p:1")
    with pytest.raises(ValueError, match=r"^token is not provided\.$"):
        c.token = ""
    with pytest.raises(ValueError, match=r"^url is empty\.$"):
        c.url = ""
    assert (c.token, c.url) == ("", "http://h/da")
    c.proxy = ""
    assert c.proxy == ""
    for name in ("proxy", "write_request_data", "write_response_data", "url", "token"):
        with pytest.raises(TypeError):
            setattr(c, name, None)
    c.write_request_data = "a"
    assert c.write_request_data == "a"


def test_the_solver_keeps_its_own_copy():
    c = FujitsuDAPTSolverClient(token="t")
    c.parameters.number_replicas = 20
    solver = Solver(c)
    mine = solver.client
    mine.token = "other"
    mine.parameters.number_replicas = 40
    mine.write_request_data = "x"
    assert (c.token, c.parameters.number_replicas, c.write_request_data) == ("t", 20, None)
    assert (solver.client.token, solver.client.parameters.number_replicas) == ("other", 40)
    solver.client = c
    assert solver.client.write_request_data is None


# ---- request body ---------------------------------------------------------------------


def test_polynomial_body(service):
    c = FujitsuDAPTSolverClient(url=service.url)
    service.on(*SOLVE, answer_with(solution({"0": True, "1": True, "2": False})))
    c.solve(1.5 + 2 * var(BinaryPoly, 1) - 0.25 * var(BinaryPoly, 2, 0))
    body = service.solves[0].body.decode()
    doc = json.loads(body)
    assert list(doc) == ["binary_polynomial", "fujitsuDAPT"] and doc["fujitsuDAPT"] == {}
    assert len(doc["binary_polynomial"]["terms"]) == 3
    for term in ('{"coefficient":1.5}', '{"coefficient":2.0,"polynomials":[1]}',
                 '{"coefficient":-0.25,"polynomials":[0,2]}'):
        assert term in body
    c.solve(var(BinaryIntPoly, 3, coefficient=1) + 0 * var(BinaryIntPoly, 0))
    assert service.solves[1].body.startswith(b'{"binary_polynomial":{"terms":[{"coefficient":1,"polynomials":[3]}]}')
    service.on(*SOLVE, answer_with())
    c.solve(BinaryPoly())
    assert service.solves[2].body == b'{"binary_polynomial":{"terms":[]},"fujitsuDAPT":{}}'


def test_matrix_bodies(service):
    c = FujitsuDASolverClient(url=service.url)
    service.on(*SOLVE, answer_with())
    m = BinaryMatrix(3)
    m[0, 0], m[0, 2], m[1, 2], m[2, 2] = 1, -0.5, 2, 3
    c.solve(m)
    assert service.solves[0].body == (b'{"qubo_matrix":{"qubo":[{"qubo_row":[1.0,0.0,-0.5]},{"qubo_row":[0.0,0.0,2.0]},'
                                      b'{"qubo_row":[0.0,0.0,3.0]}]},"fujitsuDA":{"expert_mode":false}}')
    mi = BinaryIntMatrix(2)
    mi[0, 1] = 1
    c.solve(mi, 7)
    assert service.solves[1].body == (b'{"qubo_matrix":{"qubo":[{"qubo_row":[0,1]},{"qubo_row":[0,0]}]},'
                                      b'"fujitsuDA":{"expert_mode":false}}')


def test_a_cubic_term_stops_before_any_request(service):
    c = FujitsuDASolverClient(url=service.url)
    with pytest.raises(IndexError, match="^Poly must be quadratic$"):
        c.solve(var(BinaryPoly, 0, 1, 2))
    m = BinaryMatrix(2)
    m[0, 1] = float("inf")
    with pytest.raises(ValueError, match="non-finite"):
        c.solve(m)
    assert service.requests == []


@pytest.mark.parametrize("name, key", [("FujitsuDASolverClient", "fujitsuDA"),
                                       ("FujitsuDAMixedModeSolverClient", "fujitsuDAMixedMode"),
                                       ("FujitsuDASolverExpertClient", "fujitsuDA"),
                                       ("FujitsuDAPTSolverClient", "fujitsuDAPT")])
def test_exchange_of_each_family(service, name, key):
    c = getattr(client, name)(token="secret", url=service.url)
    c.solve(var(BinaryPoly, 0))
    assert [(r.method, r.path) for r in service.requests] == [HEALTH, SOLVE]
    for request in service.requests:
        assert request.headers["X-API-Key"] == "secret" and request.headers["Accept"] == "application/json"
    assert service.solves[0].headers["Content-Type"] == "application/json"
    assert "gzip" not in service.solves[0].headers.get("Accept-Encoding", "")
    assert list(service.solves[0].json) == ["binary_polynomial", key]


def test_an_empty_token_is_sent(service):
    FujitsuDASolverClient(url=service.url).solve(var(BinaryPoly, 0))
    assert service.solves[0].headers["X-API-Key"] == ""


# ---- answer ---------------------------------------------------------------------------


def test_result_of_a_binary_solve(service):
    timing = {"cpu_time": "120", "queue_time": 5, "solve_time": 42, "total_elapsed_time": 1.5,
              "detailed": {"anneal_time": "7"}}
    service.on(*SOLVE, answer_with(solution({"0": True, "2": True}, energy=-10, frequency=3.9),
                                   solution({"3": False}, energy=2, frequency=1),
                                   solution({"1": 1, "0": False}, energy=0.5, frequency=2),
                                   timing=timing, parameters={"a": "x", "b": 5}))
    m = BinaryMatrix(4)
    r = FujitsuDASolverExpertClient(url=service.url).solve(m, 2.5)
    assert [(list(s.values), s.energy, s.frequency) for s in r.solutions] == [([1, 0, 1], -7.5, 3),
                                                                               ([0, 0, 0, 0], 4.5, 1), ([0], 3.0, 2)]
    t = r.timing
    assert (t.cpu_time, t.queue_time, t.solve_time, t.total_elapsed_time, t.detailed.anneal_time) == (120, 5, 42, 0, 7)
    assert t() == 42.0 and type(t()) is float and r.annealing_time_ms == 42
    assert r.status == "Done" and r.solver_input_parameters == {"a": "x"}
    d = r.solver_input_parameters
    d["a"] = "changed"
    assert r.solver_input_parameters == {"a": "x"}


def test_result_sequence_protocol_and_views(service):
    service.on(*SOLVE, answer_with(*[solution({"0": bool(i % 2)}, energy=i) for i in range(3)]))
    r = FujitsuDAPTSolverClient(url=service.url).solve(var(BinaryPoly, 0))
    assert len(r) == 3 and r[2].energy == 2.0
    with pytest.raises(IndexError, match="^$"):
        r[3]
    with pytest.raises(TypeError):
        r[-1]
    assert [s.energy for s in r[-1:]] == [2.0] and [s.energy for s in r[::-1]] == [2.0, 1.0, 0.0]
    assert r[1:1] == []
    with pytest.raises(ValueError):
        r[::0]
    assert r.solutions is not r.solutions and [s.energy for s in r] == [0.0, 1.0, 2.0]
    timing, first, it = r.timing, r.solutions[0], iter(r)
    detailed = timing.detailed
    del r, timing
    assert first.energy == 0.0 and detailed.anneal_time == 15 and next(it).energy == 0.0
    for cls in (FujitsuDAPTSolverClientResult, client.FujitsuDAPTSolverClientResultTiming,
                client.FujitsuDAPTSolverClientResultTimingDetailed):
        with pytest.raises(TypeError):
            cls()
    assert isinstance(first, ClientSolution)


def test_result_status_setter_ignores_case(service):
    r = FujitsuDASolverClient(url=service.url).solve(var(BinaryPoly, 0))
    assert r.status == "Done"
    r.status = "deleted"
    assert r.status == "Deleted"
    r.status = b"DONE"
    assert r.status == "Done"
    with pytest.raises(IndexError, match="^bimap<>: invalid key$"):
        r.status = "Running"
    assert r.status == "Done"


@pytest.mark.parametrize("cls, spin_matrix", [(IsingPoly, False), (IsingIntPoly, False), (IsingMatrix, True),
                                              (IsingIntMatrix, True)])
def test_spin_inputs_answer_in_spins(service, cls, spin_matrix):
    service.on(*SOLVE, answer_with(solution({"1": True}, energy=-4.0)))
    c = FujitsuDASolverClient(url=service.url)
    if spin_matrix:
        m = cls(2)
        m[0, 1] = 1  # s0 s1 = 4 x0 x1 - 2 x0 - 2 x1 + 1 in binary form
        r = c.solve(m, 1 if cls is IsingIntMatrix else 1.5)
        body = service.solves[0].json
        assert body["qubo_matrix"]["qubo"] == [{"qubo_row": [-2, 4]}, {"qubo_row": [0, -2]}]
        assert r.solutions[0].energy == -4.0 + (1 if cls is IsingIntMatrix else 1.5) + 1
    else:
        r = c.solve(var(cls, 0, 1) + var(cls, 0))
        terms = service.solves[0].json["binary_polynomial"]["terms"]
        # s0 s1 + s0 = 4 x0 x1 - 2 x1 in binary form
        assert sorted((t.get("polynomials", []), t["coefficient"]) for t in terms) == [([0, 1], 4), ([1], -2)]
        assert r.solutions[0].energy == -4.0
    assert list(r.solutions[0].values) == [-1, 1]


@pytest.mark.parametrize("answer, error, message", [
    ([1, 2], RuntimeError, "^response json is not in the object form\\.$"),
    ({"status": "Done"}, ValueError, '^QuboResponse does not have "qubo_solution" key\\.$'),
    ({"qubo_solution": 1, "status": "Done"}, ValueError,
     '^QuboResponse\\["qubo_solution"\\] is not in the object form\\.$'),
    ({"qubo_solution": {"result_status": True}, "status": "Done"}, ValueError,
     '^QuboResponse\\["qubo_solution"\\] does not have "solutions" key\\.$'),
    ({"qubo_solution": {"result_status": True, "solutions": {}}, "status": "Done"}, ValueError,
     'is not in the array form\\.$'),
    (qubo_response([{"frequency": 1, "configuration": {}}]), ValueError, '^QuboResponse\\["energy"\\] is missing$'),
    (qubo_response([{"energy": 1, "configuration": {}}]), ValueError, '^QuboResponse\\["frequency"\\] is missing$'),
    (qubo_response([{"energy": 1, "frequency": 1, "configuration": []}]), ValueError,
     '^QuboResponse\\["configuration"\\] is missing$'),
    (qubo_response([1]), ValueError, '^QuboResponse\\["energy"\\] is missing$'),
    (dict(qubo_response(), status="done"), ValueError,
     '^QuboResponse\\["status"\\] has neither Done nor Delete; done$'),
    (dict(qubo_response(), status=1), ValueError, '^QuboResponse\\["status"\\] has neither Done nor Delete; $'),
    # The whole text is read: an embedded NUL does not end it.
    (dict(qubo_response(), status="Done\0x"), ValueError,
     '^QuboResponse\\["status"\\] has neither Done nor Delete; Done(\x00x)?$'),
    ({"qubo_solution": {}}, ValueError, '^QuboResponse does not have "status" key\\.$'),
    # Answers outside the problem sent (two variables) are refused, not stored.
    (qubo_response([solution({"2": True})]), ValueError, "names variable 2 of a problem with 2 variables"),
    (qubo_response([solution({"-1": True})]), ValueError, "not a variable index"),
    (qubo_response([solution({"x1": True})]), ValueError, "not a variable index"),
    (qubo_response([solution({"0": True}, frequency=2 ** 40)]), ValueError, '^QuboResponse\\["frequency"\\] is out of range$'),
    (qubo_response([solution({"0": True}, frequency=-1)]), ValueError, '^QuboResponse\\["frequency"\\] is out of range$'),
])
def test_unreadable_answers(service, answer, error, message):
    service.on(*SOLVE, json_reply(answer))
    with pytest.raises(error, match=message):
        FujitsuDASolverClient(url=service.url).solve(var(BinaryPoly, 0, 1))


@pytest.mark.parametrize("answer, count", [
    (qubo_response(result_status=False), 0),
    (qubo_response([]), 0),
    ({"qubo_solution": {"result_status": True, "solutions": [], "timing": "x"}, "status": "Deleted"}, 0),
    (qubo_response([solution({"1": True, "1 ": False, "0": 1})]), 1),
])
def test_readable_edge_answers(service, answer, count):
    service.on(*SOLVE, json_reply(answer))
    r = FujitsuDASolverClient(url=service.url).solve(var(BinaryPoly, 0, 1))
    assert len(r) == count


def test_duplicate_configuration_names_keep_the_first(service):
    service.on(*SOLVE, Reply(body=b'{"qubo_solution":{"result_status":true,"solutions":[{"energy":0,"frequency":1,'
                                  b'"configuration":{"1":true,"1":false}}]},"status":"Done"}'))
    r = FujitsuDASolverClient(url=service.url).solve(var(BinaryPoly, 0, 1))
    assert list(r[0].values) == [0, 1]


# ---- exchange failures ----------------------------------------------------------------


@pytest.mark.parametrize("reply, message, solves", [
    (json_reply({"message": "down for maintenance"}, status=500), "^Health Check failed: down for maintenance$", 0),
    (Reply(status=502, body=b"<html>bad</html>"), "^Health Check failed: 502: Bad Gateway$", 0),
])
def test_health_check_failures(service, reply, message, solves):
    service.on(*HEALTH, reply)
    with pytest.raises(RuntimeError, match=message):
        FujitsuDASolverClient(url=service.url).solve(var(BinaryPoly, 0))
    assert len(service.solves) == solves


def test_an_unreachable_service():
    with pytest.raises(RuntimeError, match="^Health Check failed: Connection failed"):
        FujitsuDASolverClient(url="http://127.0.0.1:9/da").solve(var(BinaryPoly, 0))


@pytest.mark.parametrize("reply, message", [
    (json_reply({"error": {"code": "E1", "title": "Bad", "message": "no way"}}, 400), "^E1 Bad: no way$"),
    (json_reply({"error": {}}, 400), "^ : $"),
    (json_reply({"message": [{"message": "m1", "method": "x", "detail": "d", "time": "t"}, {"message": "m2"}]}, 400),
     "^message: m1, method: x, detail: d, time: t\nmessage: m2, method: , detail: , time: \n$"),
    (json_reply({}, 404), "^no error message$"),
    (Reply(status=502, body=b"<html/>"), "^502: Bad Gateway$"),
    (Reply(status=200, body=b"not json"), "^Response json parse failed: "),
    (Reply(status=200, body=b""), "^Response json parse failed: The document is empty\\.$"),
    (json_reply({"message": [{"message": "Invalid job ID. x"}]}, 400), "^Invalid job ID was used in the request\\.$"),
])
def test_error_answers(service, reply, message):
    service.on(*SOLVE, reply)
    with pytest.raises(RuntimeError, match=message):
        FujitsuDASolverClient(url=service.url).solve(var(BinaryPoly, 0))
    assert len(service.solves) == 1


def test_a_request_limit_is_waited_out(service, tmp_path, short_waits):
    service.on(*SOLVE, request_limit(), request_limit(), request_limit(), answer_with(solution({"0": True})))
    c = FujitsuDASolverClient(url=service.url)
    c.write_request_data = str(tmp_path / "request.json")
    assert len(c.solve(var(BinaryPoly, 0))) == 1
    assert [(r.method, r.path) for r in service.requests] == [HEALTH] + [SOLVE] * 4
    assert len({r.body for r in service.solves}) == 1
    assert (tmp_path / "request.json").read_bytes() == service.solves[0].body


def test_a_request_limit_that_does_not_end(service, short_waits):
    service.on(*SOLVE, request_limit())
    started = time.monotonic()
    with pytest.raises(RuntimeError, match=r"^Exceed limit of number of request\.$"):
        FujitsuDASolverClient(url=service.url).solve(var(BinaryPoly, 0))
    assert len(service.solves) == 6 and time.monotonic() - started < 4.5


def test_dump_files(service, tmp_path):
    c = FujitsuDAPTSolverClient(url=service.url)
    c.write_request_data = ""
    c.write_response_data = str(tmp_path / "response.json")
    c.solve(var(BinaryPoly, 0))
    assert list(tmp_path.iterdir()) == [tmp_path / "response.json"]
    assert json.loads((tmp_path / "response.json").read_text())["status"] == "Done"
    c.write_request_data = str(tmp_path / "missing" / "request.json")
    with pytest.raises(RuntimeError, match="^Failed to write file: .*missing/request.json$"):
        c.solve(var(BinaryPoly, 0))
    assert len(service.solves) == 1
    service.on(*HEALTH, json_reply({"message": "no"}, 503))
    c.write_request_data = str(tmp_path / "request.json")
    with pytest.raises(RuntimeError, match="^Health Check failed"):
        c.solve(var(BinaryPoly, 0))
    assert not (tmp_path / "request.json").exists()


def test_https_with_a_trusted_certificate(server_ssl_context, trusted_ca):
    fake = DigitalAnnealerFake().start(server_ssl_context, prefix="/api/da")
    try:
        assert fake.url.startswith("https://")
        r = FujitsuDASolverClient(url=fake.url).solve(var(BinaryPoly, 0))
        assert len(r) == 1 and [(q.method, q.path) for q in fake.requests] == [HEALTH, SOLVE]
    finally:
        fake.stop()


# ---- Ctrl-C --------------------------------------------------------------------------------


@pytest.mark.parametrize("route", [SOLVE, HEALTH])
def test_ctrl_c_during_a_slow_answer(service, route):
    service.on(*route, Reply(body=b"{}", delay=30))
    c = FujitsuDASolverClient(url=service.url)
    started = time.monotonic()
    with sigint_after(0.3), pytest.raises(KeyboardInterrupt):
        c.solve(var(BinaryPoly, 0))
    assert time.monotonic() - started < 1.5
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    service.on(*route, json_reply({}) if route == HEALTH else answer_with(solution({"0": True})))
    assert len(c.solve(var(BinaryPoly, 0))) == 1


def test_ctrl_c_during_a_request_limit_pause(service):
    service.on(*SOLVE, request_limit())
    with sigint_after(0.15), pytest.raises(KeyboardInterrupt):
        FujitsuDASolverClient(url=service.url).solve(var(BinaryPoly, 0))
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


# ---- through the Solver -------------------------------------------------------------------


@pytest.mark.parametrize("cls", [BinaryPoly, BinaryIntPoly, IsingPoly, IsingIntPoly])
def test_solver_with_polynomials(service, cls):
    spins = cls in (IsingPoly, IsingIntPoly)
    f = var(cls, 0, 1) - 2 * var(cls, 2)
    service.on(*SOLVE, answer_with(solution({"0": True, "1": False, "2": True}, energy=-99),
                                   timing={"solve_time": 12}))
    solver = Solver(FujitsuDAPTSolverClient(url=service.url))
    result = solver.solve(f)
    want = {0: 1, 1: -1 if spins else 0, 2: 1}
    assert dict(result[0].values) == want and result[0].energy == f.decode(want)
    assert solver.execution_time == 12
    assert type(solver.client_result) is FujitsuDAPTSolverClientResult
    assert solver.client_result[0].energy == -99.0
    assert "binary_polynomial" in service.solves[0].json


@pytest.mark.parametrize("cls, constant", [(BinaryMatrix, 0.5), (BinaryIntMatrix, 2), (IsingMatrix, 0.5),
                                           (IsingIntMatrix, 2)])
def test_solver_with_matrices(service, cls, constant):
    m = cls(2)
    m[0, 0], m[0, 1] = -1, 2
    service.on(*SOLVE, answer_with(solution({"0": True, "1": False})))
    result = Solver(FujitsuDASolverClient(url=service.url)).solve(m, constant)
    values = [1, -1] if cls in (IsingMatrix, IsingIntMatrix) else [1, 0]
    assert [result[0].values[i] for i in range(2)] == values
    assert result[0].energy == m.evaluate(values) + constant


def test_solver_fills_variables_the_service_does_not_name(service):
    x = corvane.gen_symbols(BinaryPoly, 3)
    service.on(*SOLVE, answer_with(solution({"0": True})))
    solver = Solver(FujitsuDASolverClient(url=service.url))
    solver.filter_solution = False
    result = solver.solve(-1 * x[0] + 0 * corvane.constraint.one_hot(x))
    assert dict(result[0].values) == {0: 1, 1: 0, 2: 0}


def test_solver_size_limit(service):
    f = corvane.sum_poly([var(BinaryPoly, i) for i in range(1025)])
    with pytest.raises(IndexError, match="^The problem size is 1025 and exceeds the maximum number of bits of 1024$"):
        Solver(FujitsuDASolverClient(url=service.url)).solve(f)
    assert service.requests == []


# ---- docstrings -------------------------------------------------------------------------------


def test_docstrings():
    c = FujitsuDASolverExpertClient
    assert c.__doc__ == "A class for using FujitsuDASolver expert mode."
    assert FujitsuDAPTSolverClient.__doc__ == "A class for using FujitsuDAPTSolver."
    assert c.parameters.__doc__ == ("The parameters of :obj:`~corvane.client.FujitsuDASolverExpertClient`.\n\n"
                                    ":type: :obj:`~corvane.client.FujitsuDASolverExpertClientParameters`")
    assert c.url.__doc__ == f"The end point url for FujitsuDASolver expert mode.\n\n    * {DEFAULT_URL}\n\n:type: :obj:`str`\n"
    assert c.version.__doc__ == "The version of :obj:`~corvane.client.FujitsuDASolverExpertClient`."
    timing = client.FujitsuDASolverExpertClientResultTiming
    assert timing.detailed.__doc__.endswith(":type: :obj:`~corvane.client.FujitsuDASolverExpertClientResultTimingDetailed`")
    assert timing.solve_time.__doc__ == ("The execution time of the FujitsuDASolver expert mode in milliseconds.\n\n"
                                         ":type: :obj:`int`\n")
    assert client.FujitsuDASolverExpertClientResult.status.__doc__.startswith(
        "The Status of the job in FujitsuDASolver expert mode.\n")
    assert "no docstring" not in (c.solve.__doc__ or "")
    assert c.solve.__doc__.count("solve(self") == 8


@pytest.mark.parametrize("name", FIRST + [n.replace("DA", "DA2", 1) for n in FIRST])
def test_every_family_through_the_solver(service, name):
    service.on(*SOLVE, answer_with(solution({"0": True, "1": False}, energy=-1.0)))
    service.on(*job_result(), json_reply(qubo_response([solution({"0": True, "1": False}, energy=-1.0)],
                                                       status="Deleted")))
    cls = getattr(client, name)
    solver = Solver(cls(url=service.url))
    assert type(solver.client) is cls
    x = corvane.gen_symbols(BinaryPoly, 2)
    result = solver.solve(x[0] * x[1] - x[0])
    assert dict(result[0].values) == {0: 1, 1: 0} and result[0].energy == -1.0
    assert type(solver.client_result) is getattr(client, name + "Result")
