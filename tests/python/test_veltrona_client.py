"""VeltronaClient against a loopback engine of our own (tests/python/fakes/
veltrona.py): settings, the request text of every input kind, results
directly and through Solver, the errors of every fault, and Ctrl-C."""

import gzip
import json
import math
import os
import signal
import threading
import time

import pytest

import corvane
from corvane import (
    BinaryIntMatrix,
    BinaryIntPoly,
    BinaryMatrix,
    BinaryPoly,
    IsingIntMatrix,
    IsingIntPoly,
    IsingMatrix,
    IsingPoly,
    Solver,
)
from corvane.client import (
    ClientSolution,
    VeltronaClient,
    VeltronaClientParameters,
    VeltronaClientParametersOutputs,
    VeltronaClientResult,
    VeltronaClientResultExecutionParameters,
    VeltronaClientResultTiming,
)
from corvane.constraint import equal_to, greater_equal, less_equal, one_hot, penalty
from fakes.veltrona import EngineFake, Reply, json_reply, parse_request

TOKEN = "secret-token"


def var(cls, *indices, coefficient=1):
    return cls((indices, coefficient))


@pytest.fixture
def engine():
    fake = EngineFake(token=TOKEN).start()
    yield fake
    fake.stop()


def client_for(fake, **settings):
    c = VeltronaClient(TOKEN, fake.url)
    for name, value in settings.items():
        setattr(c, name, value)
    return c


def sent(fake):
    """The text of the latest solve request."""
    return fake.solves[-1].text


def sent_members(fake):
    return [k for k, _ in parse_request(sent(fake))["pairs"]]


def term_set(array):
    return sorted(json.dumps(t) for t in array)


# ---- classes and settings ---------------------------------------------------------------

def test_a_new_client_and_its_settings():
    c = VeltronaClient()
    assert (c.version, c.num_bits) == ("v0.6.0", 65536)
    assert c.token == "" and c.url.startswith("https://") and c.proxy is None and c.compression is True
    assert c.write_request_data is None and c.write_response_data is None
    p = c.parameters
    assert type(p) is VeltronaClientParameters and type(p.outputs) is VeltronaClientParametersOutputs
    for name in ("num_unit_steps", "timeout", "num_gpus", "penalty_calibration"):
        assert getattr(p, name) is None
    for name in ("spins", "energies", "sort", "duplicate", "feasibilities", "num_outputs"):
        assert getattr(p.outputs, name) is None

    # Arguments apply in the order token, url, proxy; an empty one keeps the default.
    assert VeltronaClient("t").token == "t" and VeltronaClient("t").url == c.url
    d = VeltronaClient(url="http://h:1/x", proxy="http://p:2")
    assert (d.token, d.url, d.proxy) == ("", "http://h:1/x", "http://p:2")
    assert VeltronaClient(url="").url == c.url

    for cls in (VeltronaClientParameters, VeltronaClientParametersOutputs, VeltronaClientResult,
                VeltronaClientResultTiming, VeltronaClientResultExecutionParameters, ClientSolution):
        with pytest.raises(TypeError):
            cls()
    for name in ("parameters", "version", "num_bits"):
        with pytest.raises(AttributeError):
            setattr(c, name, None)
    with pytest.raises(AttributeError):
        c.timeout = 5  # a parameter, not a client attribute


@pytest.mark.parametrize("owner, name, good, bad, message", [
    ("client", "url", ["x"], [""], "url is empty"),
    ("parameters", "num_unit_steps", [1, 1000], [0, -1], "num_unit_steps must be >= 1"),
    ("parameters", "timeout", [0, 600001, 2 ** 40], [-1], "time_out must be >= 0"),
    ("parameters", "num_gpus", [0, 8], [-1], "num_gpus must be >= 0"),
    ("outputs", "num_outputs", [0, 5], [-1], "num_outputs must be >= 0"),
])
def test_setters_check_lower_bounds(owner, name, good, bad, message):
    c = VeltronaClient()
    target = {"client": c, "parameters": c.parameters, "outputs": c.parameters.outputs}[owner]
    for value in good:
        setattr(target, name, value)
        assert getattr(target, name) == value
    for value in bad:
        with pytest.raises(ValueError, match=f"^{message}$"):
            setattr(target, name, value)
        assert getattr(target, name) == good[-1]


def test_setting_types_and_views():
    c = VeltronaClient()
    out = c.parameters.outputs
    out.spins = None  # None reads as False, never as unset
    assert out.spins is False
    c.parameters.outputs.spins = True
    assert c.parameters.outputs.spins is True  # the objects are views, not copies
    for wrong in (2 ** 31, 1.5, "1"):
        with pytest.raises(TypeError):
            out.num_outputs = wrong
    with pytest.raises(TypeError):
        c.compression = "yes"
    c.compression = 0
    assert c.compression is False
    c.proxy = ""
    assert c.proxy == ""
    del c
    out.sort = False  # the view keeps its client alive
    assert out.sort is False


def test_solver_copies_the_client():
    c = VeltronaClient("t", "http://127.0.0.1:9")
    c.parameters.timeout = 5
    c.parameters.outputs.num_outputs = 3
    solver = Solver(c)
    c.parameters.timeout = 7
    assert solver.client.parameters.timeout == 5 and solver.client.parameters.outputs.num_outputs == 3
    assert (solver.client.token, solver.client.url) == ("t", "http://127.0.0.1:9")
    solver.client.parameters.outputs.num_outputs = 9  # the copy's accessors change the copy
    assert c.parameters.outputs.num_outputs == 3 and solver.client.parameters.outputs.num_outputs == 9


def test_docstrings():
    assert VeltronaClient.__doc__ == "A class for using Veltrona Corvane Annealing Engine client."
    assert VeltronaClient.version.__doc__ == (
        "The version of Veltrona Corvane Annealing Engine client.\n\n:type: :obj:`str`\n")
    assert VeltronaClientParametersOutputs.spins.__doc__ == (
        "Boolean value that determines whether to output a spin array.\n"
        "Assumed :obj:`True` if no value is set.\n\n:type: :obj:`bool`\n")
    assert VeltronaClientParameters.outputs.__doc__ == (
        "Output control parameters.\n\n:type: :obj:`~corvane.client.VeltronaClientParametersOutputs`")
    assert VeltronaClientResult.feasibilities.__doc__.startswith(
        "A list of Boolean values that indicate whether the corresponding solutions are feasible.\n")
    doc = VeltronaClient.solve.__doc__
    assert doc.count("Solves a given polynomial or matrix model.") == 1
    assert doc.index("8. solve(") < doc.index("Solves a given polynomial or matrix model.")


# ---- request text ------------------------------------------------------------------------

def test_request_text_of_parameters_and_polynomials(engine):
    c = client_for(engine)
    c.solve(BinaryPoly())
    assert sent(engine) == '{"polynomial":[]}'

    c.parameters.outputs.num_outputs = 2
    c.parameters.timeout = 1000
    c.solve(var(BinaryPoly, 0, 1, coefficient=-2))
    assert sent(engine) == '{"timeout":1000,"outputs":{"num_outputs":2},"polynomial":[[0,1,-2.0]]}'

    c = client_for(engine)
    p = c.parameters
    p.num_gpus, p.timeout, p.num_unit_steps, p.penalty_calibration = 1, 600000, 5, False
    for name in ("feasibilities", "duplicate", "sort", "energies", "spins"):
        setattr(p.outputs, name, name != "sort")
    p.outputs.num_outputs = 0
    c.solve(var(BinaryIntPoly, 3, coefficient=-2147483648))
    assert sent(engine) == (
        '{"num_unit_steps":5,"timeout":600000,"num_gpus":1,"penalty_calibration":false,"outputs":{"spins":true,'
        '"energies":true,"sort":false,"duplicate":true,"feasibilities":true,"num_outputs":0},'
        '"polynomial":[[3,-2147483648]]}')

    # Term order is the table's: compare as sets.
    c = client_for(engine)
    c.solve(1 - 2 * var(BinaryPoly, 0, 1) + 0.5 * var(BinaryPoly, 2))
    assert term_set(json.loads(sent(engine))["polynomial"]) == term_set([[0, 1, -2.0], [2, 0.5], 1.0])
    assert "[2,0.5]" in sent(engine) and "1.0" in sent(engine)


@pytest.mark.parametrize("value, text", [
    (-0.0, "0.0"), (1e-7, "1e-7"), (0.000001, "0.000001"), (3, "3.0"), (1e20, "1" + "0" * 20 + ".0"),
    (1e21, "1e21"), (1.5e-7, "1.5e-7"), (1.234e33, "1.234e33"), (12.34, "12.34"), (0.1 + 0.2, "0.30000000000000004"),
])
def test_real_number_texts(engine, value, text):
    client_for(engine).solve(BinaryMatrix([[value]]))
    assert sent(engine) == '{"matrix":[[%s]]}' % text


@pytest.mark.parametrize("constant, member", [
    (0.0, None), (5e-11, None), (1e-10, None), (-1e-10, None), (1.5e-10, ',"constant":1.5e-10'),
    (-2.5, ',"constant":-2.5'),
])
def test_a_real_constant_is_written_unless_it_counts_as_zero(engine, constant, member):
    client_for(engine).solve(BinaryMatrix([[5]]), constant)
    assert sent(engine) == '{"matrix":[[5.0]]%s}' % (member or "")


def test_matrices(engine):
    c = client_for(engine)
    m = BinaryMatrix(3)
    m[0, 1], m[1, 1], m[2, 2], m[0, 2] = 1.5, -2, 4, 1
    c.solve(m, 7)
    assert sent(engine) == '{"matrix":[[0.0,1.5,1.0],[-2.0,0.0],[4.0]],"constant":7.0}'
    c.solve(BinaryMatrix(0))
    assert sent(engine) == '{"matrix":[]}'
    mi = BinaryIntMatrix(2)
    mi[0, 1] = -3
    c.solve(mi, -4)
    assert sent(engine) == '{"matrix":[[0,-3],[0]],"constant":-4}'
    c.solve(mi)  # an integer constant is always written, 0 included
    assert sent(engine) == '{"matrix":[[0,-3],[0]],"constant":0}'


def test_spin_problems_go_as_binary_and_come_back_as_spins(engine):
    c = client_for(engine)
    r = c.solve(var(IsingPoly, 0, 1, coefficient=2))
    assert term_set(json.loads(sent(engine))["polynomial"]) == term_set([[0, 1, 8.0], [0, -4.0], [1, -4.0], 2.0])
    assert r[0].values in ([-1, 1], [1, -1]) and r[0].energy == -2.0

    m = IsingMatrix(1)
    m[0, 0] = 2
    r = c.solve(m)
    assert sent(engine) == '{"matrix":[[4.0]],"constant":-2.0}'
    assert r[0].values == [-1] and r[0].energy == -2.0

    r = c.solve(var(IsingIntPoly, 0, coefficient=3))
    assert term_set(json.loads(sent(engine))["polynomial"]) == term_set([[0, 6], -3])
    assert r[0].values == [-1] and r[0].energy == -3

    mi = IsingIntMatrix(2)
    mi[0, 1] = 1
    r = c.solve(mi, 0)
    assert sent(engine) == '{"matrix":[[-2,4],[-2]],"constant":1}'
    assert sorted(r[0].values) == [-1, 1] and r[0].energy == -1


def test_nothing_is_sent_for_a_problem_that_cannot_be_written(engine):
    c = client_for(engine)
    with pytest.raises(IndexError, match="^Poly must be quadratic$"):
        c.solve(var(BinaryPoly, 0, 1, 2) + var(BinaryPoly, 0))
    with pytest.raises(IndexError, match="^Poly must be quadratic$"):
        c.solve(var(IsingPoly, 0, 1, 2))
    for bad in (math.nan, math.inf):
        with pytest.raises(ValueError, match="non-finite"):
            c.solve(var(BinaryPoly, 0, coefficient=bad))
        with pytest.raises(ValueError, match="non-finite"):
            c.solve(BinaryMatrix([[1.0]]), bad)
        m = BinaryMatrix(2)
        m[0, 1] = bad
        with pytest.raises(ValueError, match="non-finite"):
            c.solve(m)
    assert engine.requests == []


# ---- exchange ------------------------------------------------------------------------------

def test_headers_token_compression_and_path_prefix(engine):
    c = client_for(engine)
    c.solve(var(BinaryPoly, 0))
    health, solve = engine.requests
    assert health.path == "/health" and solve.path == "/solve"
    for r in (health, solve):
        assert r.headers["Authorization"] == f"Bearer {TOKEN}"
        assert r.headers["User-Agent"] == "VeltronaCorvane/0.7.0"
    assert solve.headers["Content-Type"] == "application/json"
    assert solve.headers["Content-Encoding"] == "gzip"
    assert int(solve.headers["Content-Length"]) == len(solve.raw)
    assert gzip.decompress(solve.raw) == b'{"polynomial":[[0,1.0]]}'

    c.compression = False
    c.proxy = ""  # set but empty: a direct connection
    c.solve(var(BinaryPoly, 0))
    assert "Content-Encoding" not in engine.solves[-1].headers
    assert engine.solves[-1].raw == b'{"polynomial":[[0,1.0]]}'

    open_engine = EngineFake().start(prefix="/api/v2")
    try:
        VeltronaClient(url=open_engine.url + "/").solve(var(BinaryPoly, 0))
        assert [r.path for r in open_engine.requests] == ["/api/v2/health", "/api/v2/solve"]
        assert all("Authorization" not in r.headers for r in open_engine.requests)
    finally:
        open_engine.stop()


def test_a_large_request_is_one_gzip_stream(engine):
    # Large enough to be compressed in slices on several threads.
    n = 1000
    m = BinaryMatrix(n)
    for i in range(n):
        m[i, i] = -1.0 - i / 7
    engine.answer = json_reply({"spins": [[1] * n], "energies": [-1.0]})
    engine.check_body = False  # the matrix itself is checked elsewhere
    c = client_for(engine)
    c.solve(m)
    raw = engine.solves[-1].raw
    assert raw[:3] == b"\x1f\x8b\x08" and len(raw) > 1000
    import zlib
    d = zlib.decompressobj(31)
    text = d.decompress(raw)
    assert d.eof and d.unused_data == b""  # exactly one stream
    c.compression = False
    c.solve(m)
    assert engine.solves[-1].raw == text and len(text) > (1 << 20)


def test_https_with_the_trusted_test_ca(server_ssl_context, trusted_ca):
    fake = EngineFake(token=TOKEN).start(ssl_context=server_ssl_context)
    try:
        r = client_for(fake).solve(var(BinaryPoly, 0, coefficient=-1))
        assert r[0].values == [1]
    finally:
        fake.stop()


def test_an_untrusted_certificate_is_refused(server_ssl_context):
    fake = EngineFake().start(ssl_context=server_ssl_context)
    try:
        with pytest.raises(RuntimeError, match="^SSL certificate verification failed$"):
            VeltronaClient(url=fake.url).solve(var(BinaryPoly, 0))
        assert fake.solves == []
    finally:
        fake.stop()


@pytest.mark.parametrize("where, reply, message", [
    ("health", json_reply({"status": "maintenance"}, 503), "status maintenance"),
    ("health", json_reply({"state": "down"}, 503), "status "),
    ("health", Reply(500, b"<html>oops</html>"), "500: Internal Server Error"),
    ("health", Reply(599, b"not json"), "599: "),
    ("answer", json_reply({"error": "too many variables"}, 400), "too many variables"),
    ("answer", json_reply({"message": "x"}, 400), "400"),
    ("answer", json_reply({"error": 5}, 422), "422"),
    ("answer", Reply(504, b""), "504: Gateway Time-out"),
    ("answer", Reply(200, b""), "Response json parse failed: The document is empty."),
    ("answer", Reply(200, b'{"spins":[]} x'),
     "Response json parse failed: The document root must not be followed by other values."),
    ("answer", Reply(200, b"{spins"), "Response json parse failed: Missing a name for object member."),
])
def test_error_answers(engine, tmp_path, where, reply, message):
    setattr(engine, where, reply)
    c = client_for(engine, write_request_data=str(tmp_path / "req"), write_response_data=str(tmp_path / "res"))
    with pytest.raises(RuntimeError, match="^" + message.replace(".", r"\.") + "$"):
        c.solve(var(BinaryPoly, 0))
    assert len(engine.solves) == (where == "answer")
    assert (tmp_path / "req").exists() == (where == "answer")
    # The answer is saved only when it is a success, and before it is read.
    assert (tmp_path / "res").exists() == (where == "answer" and reply.status == 200)
    if (tmp_path / "res").exists():
        assert (tmp_path / "res").read_bytes() == reply.body


def test_wrong_token_fails_the_health_check(engine):
    with pytest.raises(RuntimeError, match="^status unauthorised$"):
        VeltronaClient("wrong", engine.url).solve(var(BinaryPoly, 0))
    assert engine.solves == []


def test_dump_files(engine, tmp_path):
    c = client_for(engine, write_request_data=str(tmp_path / "req.json"), write_response_data=str(tmp_path / "res"))
    c.solve(var(BinaryPoly, 0, coefficient=-1))
    assert (tmp_path / "req.json").read_text() == '{"polynomial":[[0,-1.0]]}'
    assert json.loads((tmp_path / "res").read_text())["spins"] == [[1]]

    c.write_request_data = str(tmp_path)  # a directory
    with pytest.raises(RuntimeError, match="^Failed to write file: " + str(tmp_path) + "$"):
        c.solve(var(BinaryPoly, 0))
    assert len(engine.health_checks) == 2 and len(engine.solves) == 1

    c.write_request_data = ""  # set but empty: no file
    c.write_response_data = ""
    c.solve(var(BinaryPoly, 0))


def test_lost_connections(engine):
    c = client_for(engine)
    # A solve that reached the engine is never posted again.
    for reply, message in ((Reply(close=True), "Response error"), (Reply(reset=True), "Response error")):
        engine.answer = reply
        before = len(engine.solves)
        with pytest.raises(RuntimeError, match=f"^{message}$"):
            c.solve(var(BinaryPoly, 0))
        assert len(engine.solves) == before + 1
    # The health check is repeated up to four times.
    engine.answer = Reply()
    engine.health = Reply(close=True)
    with pytest.raises(RuntimeError, match="^Response error$"):
        c.solve(var(BinaryPoly, 0))
    assert len(engine.health_checks) == 2 + 4


def test_an_unreachable_engine():
    with socket_closed_port() as port:
        started = time.monotonic()
        with pytest.raises(RuntimeError, match=rf"^Connection failed: http://127\.0\.0\.1:{port}/health \(Connection refused\)$"):
            VeltronaClient(url=f"http://127.0.0.1:{port}").solve(var(BinaryPoly, 0))
        assert time.monotonic() - started < 5
    with pytest.raises(ValueError, match="^Invalid URL: "):
        VeltronaClient(url="ftp://x").solve(var(BinaryPoly, 0))


class socket_closed_port:
    def __enter__(self):
        import socket
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        self.port = s.getsockname()[1]
        s.close()
        return self.port

    def __exit__(self, *args):
        return False


def test_an_answer_naming_variables_beyond_the_problem(engine):
    engine.answer = json_reply({"spins": [[0, 1, 1]], "energies": [0.0]})
    with pytest.raises(RuntimeError, match="^The response holds a solution of 3 values for a problem of 2 variables$"):
        client_for(engine).solve(var(BinaryPoly, 0, 1))
    with pytest.raises(RuntimeError, match="solution of 3 values for a problem of 2 variables"):
        Solver(client_for(engine)).solve(var(BinaryPoly, 0, 1))


def test_ctrl_c_during_a_slow_answer(engine):
    engine.answer = Reply(delay=30)
    solver = Solver(client_for(engine))
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    started = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            solver.solve(var(BinaryPoly, 0))
    finally:
        timer.cancel()
    assert time.monotonic() - started < 2
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    assert solver.client_result is None
    engine.answer = Reply()
    assert solver.solve(var(BinaryPoly, 0, coefficient=-1))[0].values == {0: 1}


# ---- results -------------------------------------------------------------------------------

def test_result_members(engine):
    engine.answer = json_reply({
        "spins": [[0, 1], [1, 1], [1.0, "x"]], "energies": [1.5, 2, 3, 4],
        "feasibilities": [True, 1, False],
        "execution_time": {"annealing_time": 12.9, "queue_time": 2, "cpu_time": "x", "time_stamps": [1, "a", 2.5]},
        "execution_parameters": {"num_unit_steps": 7, "timeout": 100, "num_gpus": 2 ** 40, "num_iterations": 4,
                                 "penalty_calibration": 1, "penalty_multipliers": [1, None], "version": "v9"},
        "version": "root",
    })
    r = client_for(engine).solve(BinaryMatrix(2))
    assert [s.values for s in r] == [[0, 1], [1, 1], [0, 0], []]
    assert [s.energy for s in r.solutions] == [1.5, 2.0, 3.0, 4.0]
    assert [s.frequency for s in r] == [1] * 4
    assert r.feasibilities == [True, False, False]
    t = r.timing
    assert (t.annealing_time, t.queue_time, t.cpu_time, t.time_stamps) == (12.9, 2.0, 0.0, [1.0, 0.0, 2.5])
    assert t() == 12.9 and r.annealing_time_ms == 12
    x = r.execution_parameters
    assert (x.num_unit_steps, x.timeout, x.num_gpus, x.num_iterations) == (7, 100.0, 0, 4)
    assert x.penalty_calibration is False and x.penalty_multipliers == [1.0, 0.0] and x.version == "v9"

    assert len(r) == 4 and r[3].values == [] and [s.values for s in r[-1:]] == [[]]
    assert [s.energy for s in r[::-1]] == [4.0, 3.0, 2.0, 1.5]
    with pytest.raises(IndexError):
        r[4]
    with pytest.raises(TypeError):
        r[-1]
    first = r.solutions
    assert first is not r.solutions and first[0].values == r.solutions[0].values
    del r
    assert t.annealing_time == 12.9 and first[1].values == [1, 1]  # views keep the result alive


@pytest.mark.parametrize("answer", [[1, 2], {"energies": [1.5], "spins": [[0]]} | {"execution_time": 1}, "text"])
def test_lenient_reading_of_odd_answers(engine, answer):
    engine.answer = json_reply(answer)
    r = client_for(engine).solve(BinaryMatrix(1))
    if isinstance(answer, dict):
        assert [s.values for s in r] == [[0]]
    else:
        assert len(r) == 0
    assert r.annealing_time_ms == 0 and r.timing.time_stamps == [] and r.feasibilities == []
    assert r.execution_parameters.version == "" and r.execution_parameters.num_gpus == 0


def test_energies_missing_from_the_answer_are_recomputed_by_the_solver(engine):
    engine.answer = json_reply({"spins": [[1, 0], [1, 1]], "energies": [-3.5]})
    r = client_for(engine).solve(BinaryMatrix(2))
    assert r[0].energy == -3.5 and math.isnan(r[1].energy)
    m = BinaryMatrix(2)
    m[0, 0], m[0, 1] = -1, 5
    solver = Solver(client_for(engine))
    solver.deduplicate = solver.sort_solution = False
    result = solver.solve(m, 0.5)
    assert [s.energy for s in solver.logical_result] == [-3.5, 4.5]
    assert [s.energy for s in result] == [-0.5, 4.5]  # the model's own energy


# ---- through Solver ------------------------------------------------------------------------

def test_solver_default_client_and_execution_time(engine):
    solver = Solver()
    assert isinstance(solver.client, VeltronaClient)
    solver.client = client_for(engine)
    result = solver.solve(var(BinaryPoly, 0, coefficient=-1) + var(BinaryPoly, 1))
    assert [s.values for s in result] == [{0: 1, 1: 0}]
    assert solver.execution_time == 12 and type(solver.client_result) is VeltronaClientResult
    assert sent_members(engine) == ["polynomial", "constraints"]
    assert json.loads(sent(engine))["constraints"] == []


def test_binary_models_send_constraints_apart(engine):
    q = [var(BinaryPoly, i) for i in range(3)]
    objective = q[0] + 2 * q[1] - q[2]
    model = corvane.BinaryQuadraticModel(objective, 2 * equal_to(q[0] + q[1], 1) + less_equal(q[1] + q[2], 1)
                                         + penalty(q[0] * q[2], gt=0) + greater_equal(q[0] + q[2], 1))
    c = client_for(engine)
    c.parameters.outputs.num_outputs = 0  # every assignment, best first
    solver = Solver(c)
    result = solver.solve(model)
    body = json.loads(sent(engine))
    assert term_set(body["polynomial"]) == term_set([[0, 1.0], [1, 2.0], [2, -1.0]])  # no penalty added
    cons = body["constraints"]
    assert [k["multiplier"] for k in cons] == [2.0, 1.0, 1.0, 1.0]
    assert [k["condition"]["op"] for k in cons] == ["EQ", "LE", "GT", "GE"]
    assert term_set(cons[0]["condition"]["left"]) == term_set([[0, 1.0], [1, 1.0]])
    assert cons[0]["condition"]["right"] == 1.0 and cons[2]["condition"]["right"] == 0.0
    assert term_set(cons[2]["condition"]["left"]) == term_set([[0, 2, 1.0]])
    # Feasible solutions only, in the user's variables, objective energies, sorted.
    feasible = [x for x in ([a, b, c] for a in (0, 1) for b in (0, 1) for c in (0, 1))
                if x[0] + x[1] == 1 and x[1] + x[2] <= 1 and x[0] * x[2] > 0 and x[0] + x[2] >= 1]
    assert len(result) == len(feasible) >= 1
    assert all(s.is_feasible for s in result)
    assert sorted(s.energy for s in result) == [s.energy for s in result]
    for s in result:
        x = [s.values[i] for i in range(3)]
        assert x in feasible and s.energy == x[0] + 2 * x[1] - x[2]
    assert len(solver.logical_result) > len(result)  # the logical result is never filtered
    solver.filter_solution = False
    assert any(not s.is_feasible for s in solver.solve(model))


def test_integer_and_mixed_models(engine):
    qi = [var(BinaryIntPoly, i) for i in range(2)]
    solver = Solver(client_for(engine))
    result = solver.solve(corvane.BinaryIntQuadraticModel(3 * qi[0] - 2 * qi[1], 2 * one_hot(qi[0] + qi[1])))
    body = json.loads(sent(engine))
    assert term_set(body["polynomial"]) == term_set([[0, 3], [1, -2]])
    (con,) = body["constraints"]
    assert con["multiplier"] == 2 and isinstance(con["multiplier"], int)
    assert con["condition"]["op"] == "EQ" and con["condition"]["right"] == 1
    assert isinstance(result, corvane.SolverResultInt) and [s.values for s in result] == [{0: 0, 1: 1}]
    assert result[0].energy == -2

    # An integer constraint alone: the mixed model, real multipliers.
    solver.solve(equal_to(qi[0] + qi[1], 1))
    (con,) = json.loads(sent(engine))["constraints"]
    assert con["multiplier"] == 1.0 and "1.0" in sent(engine) and '"right":1}' in sent(engine)
    assert json.loads(sent(engine))["polynomial"] == []

    # A model converted from integer to real keeps the penalties over its own numbering.
    q = [var(BinaryIntPoly, i) for i in (5, 9)]
    int_model = corvane.BinaryIntQuadraticModel(q[0] + q[1], equal_to(q[0] + q[1], 1))
    solver.solve(corvane.BinaryQuadraticModel(int_model))
    body = json.loads(sent(engine))
    used = {i for t in body["polynomial"] + body["constraints"][0]["penalty"] if isinstance(t, list) for i in t[:-1]}
    assert used == {0, 1}


def test_matrix_models(engine):
    m = BinaryMatrix(2)
    m[0, 1], m[0, 0] = -1, 0.5
    q = [var(BinaryPoly, i) for i in range(3)]
    solver = Solver(client_for(engine))
    solver.solve(corvane.BinaryQuadraticModel(m, -3.5, equal_to(q[1] + q[2], 1)))
    assert sent_members(engine) == ["matrix", "constant", "constraints"]
    body = json.loads(sent(engine))
    assert body["matrix"] == [[0.5, -1.0, 0.0], [0.0, 0.0], [0.0]] and body["constant"] == -3.5
    solver.solve(m)
    assert sent(engine) == '{"matrix":[[0.5,-1.0],[0.0]],"constraints":[]}'
    mi = BinaryIntMatrix(1)
    solver.solve(mi, 0)
    assert sent(engine) == '{"matrix":[[0]],"constant":0,"constraints":[]}'


def test_spin_models_fold_their_penalties(engine):
    s = [var(IsingPoly, i) for i in range(2)]
    solver = Solver(client_for(engine))
    result = solver.solve(corvane.IsingQuadraticModel(s[0] + s[1], 3 * equal_to(s[0] + s[1], 0)))
    assert sent_members(engine) == ["polynomial"]
    assert sorted(result[0].values.values()) == [-1, 1] and result[0].is_feasible
    assert all(v in (-1, 1) for v in solver.client_result[0].values)

    m = IsingMatrix(2)
    m[0, 1] = 1
    result = solver.solve(m, 1.0)
    assert sent_members(engine) == ["matrix", "constant"]
    assert sorted(result[0].values.values()) == [-1, 1] and result[0].energy == 0.0

    mi = IsingIntMatrix(1)
    mi[0, 0] = 2
    result = solver.solve(mi)
    assert isinstance(result, corvane.SolverResultInt) and result[0].values == {0: -1} and result[0].energy == -2
    result = solver.solve(var(IsingIntPoly, 0, coefficient=-1))
    assert result[0].values == {0: 1}


def test_a_constraint_on_a_cubic_polynomial_goes_by_its_penalty(engine):
    # Its condition cannot be stated over a quadratic polynomial, so the
    # engine gets the (reduced) penalty with "EQ 0" in its place.
    q = [var(BinaryPoly, i) for i in range(3)]
    solver = Solver(client_for(engine))
    solver.solve(corvane.BinaryQuadraticModel(q[0], penalty(q[0] * q[1] * q[2], eq=0)))
    (con,) = json.loads(sent(engine))["constraints"]
    assert con["condition"] == {"left": con["penalty"], "op": "EQ", "right": 0.0}
    assert all(len(t) <= 3 for t in con["penalty"] if isinstance(t, list))


def test_no_size_limit(engine):
    n = 70000  # beyond num_bits, which nothing checks
    engine.answer = json_reply({"spins": [[1] * n], "energies": [-float(n)]})
    solver = Solver(client_for(engine))
    result = solver.solve(corvane.sum_poly([var(BinaryPoly, i, coefficient=-1) for i in range(n)]))
    assert len(result[0].values) == n and result[0].energy == -n
    assert len(json.loads(sent(engine))["polynomial"]) == n
