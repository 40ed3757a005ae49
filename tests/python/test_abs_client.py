"""ABSClient against a loopback fake of the ABS QUBO solver service: the
settings, the upload (CSV, form fields, authentication), polling, the result
text, the errors, results through Solver, and Ctrl-C during its waits."""
import gc
import itertools
import os
import re
import signal
import threading
import time

import pytest

import corvane
from corvane import (BinaryIntMatrix, BinaryIntPoly, BinaryMatrix, BinaryPoly, IsingIntMatrix,
                     IsingIntPoly, IsingMatrix, IsingPoly, Solver)
from corvane.client import (ABSClient, ABSClientParameters, ABSClientResult, ABSClientResultTiming, ClientSolution)
from fakes.abs import abs_service, abs_tls_service, result_text  # noqa: F401 (fixtures)


@pytest.fixture(autouse=True)
def short_waits():
    """One second of the client's waits lasts a millisecond here."""
    corvane.client._set_abs_wait_unit(1000)
    yield
    corvane.client._set_abs_wait_unit(1000000)


def var(cls, *indices, coefficient=1):
    return cls((indices, coefficient))


def client_for(service, **parameters):
    c = ABSClient(service.url)
    for name, value in parameters.items():
        setattr(c.parameters, name, value)
    return c


def csv_rows(upload):
    return upload["csv"].split("\n")[:-1]


# ---- settings ------------------------------------------------------------------------------


def test_defaults_and_constants():
    c = ABSClient()
    assert c.url.startswith("https://") and c.url.count("/") == 2
    assert (c.user_name, c.password) == ("", "")
    assert c.proxy is None and c.write_request_data is None and c.write_response_data is None
    p = c.parameters
    assert type(p) is ABSClientParameters
    assert (p.timeout, p.target_energy, p.word_size, p.arithmetic_precision, p.scale) == (10, None, None, None, True)
    assert c.version == "20211117" and c.num_bits == 32768
    for name in ("version", "num_bits", "parameters"):
        with pytest.raises(AttributeError):
            setattr(c, name, getattr(c, name))
    for cls in (ABSClientParameters, ABSClientResult, ABSClientResultTiming, ClientSolution):
        with pytest.raises(TypeError, match=": No constructor defined!$"):
            cls()


def test_construction_and_client_settings():
    default = ABSClient().url
    assert ABSClient(url="").url == default
    c = ABSClient(user_name="u")
    assert (c.url, c.user_name, c.password) == (default, "u", "")
    c = ABSClient("http://x", "u", "p")
    assert (c.url, c.user_name, c.password) == ("http://x", "u", "p")
    with pytest.raises(ValueError, match="^url is empty$"):
        c.url = ""
    assert c.url == "http://x"
    c.proxy = ""
    assert c.proxy == ""
    c.write_request_data, c.write_response_data = "req.csv", "res.txt"
    assert (c.write_request_data, c.write_response_data) == ("req.csv", "res.txt")
    for name in ("url", "user_name", "password", "proxy", "write_request_data"):
        with pytest.raises(TypeError):
            setattr(c, name, None)
    with pytest.raises(TypeError):
        ABSClient(url=None)


def test_parameter_checks():
    p = ABSClient().parameters
    for ok in (1, 100):
        p.timeout = ok
        assert p.timeout == ok
    for bad in (0, 101, -1):
        with pytest.raises(ValueError, match="^time_out must be between 1 to 100$"):
            p.timeout = bad
    assert p.timeout == 100
    for ok in (16, 32, 64):
        p.word_size = ok
    for bad in (8, 128):
        with pytest.raises(ValueError):
            p.word_size = bad
    assert p.word_size == 64
    p.arithmetic_precision = 32
    with pytest.raises(ValueError, match="^arithmetic_precision must be 32 or 64$"):
        p.arithmetic_precision = 16
    assert p.arithmetic_precision == 32
    for value, read in ((False, False), (0, False), (2, True)):
        p.scale = value
        assert p.scale is read
    p.target_energy = -12.5
    assert p.target_energy == -12.5
    p.target_energy = 3
    assert type(p.target_energy) is float and p.target_energy == 3.0
    for name in ("timeout", "target_energy", "word_size", "arithmetic_precision", "scale"):
        with pytest.raises(TypeError):
            setattr(p, name, None)
    for name in ("timeout", "word_size", "scale"):
        with pytest.raises(TypeError):
            setattr(p, name, 1.5)
    with pytest.raises(TypeError):
        p.timeout = 2 ** 70
    assert p.target_energy == 3.0 and p.timeout == 100


def test_parameters_are_a_view_and_copies_stand_alone():
    c = ABSClient()
    p = c.parameters
    p.timeout = 30
    assert c.parameters.timeout == 30
    c.proxy = "http://proxy:8080"
    solver = Solver(c)  # holds a copy
    copy = solver.client
    assert type(copy) is ABSClient and copy is not c
    assert (copy.parameters.timeout, copy.proxy) == (30, "http://proxy:8080")
    copy.url = "http://elsewhere"
    copy.parameters.timeout = 5
    assert c.url != "http://elsewhere" and c.parameters.timeout == 30
    assert copy.url == "http://elsewhere" and copy.parameters.timeout == 5
    del c
    gc.collect()
    p.timeout = 40  # the view keeps its client alive
    assert p.timeout == 40


# ---- the upload --------------------------------------------------------------------------------


def test_upload_form_and_scaled_csv(abs_service):
    c = client_for(abs_service)
    r = c.solve(var(BinaryPoly, 0, coefficient=3.0))
    (upload,) = abs_service.uploads
    fields = upload["fields"]
    assert [(f["name"], f["filename"], f["content_type"]) for f in fields] == [
        ("filename", "qubo.csv", "text/plain"), ("precision", None, None), ("runtime", None, None),
        ("target", None, None)]
    assert [f["content"] for f in fields[1:]] == [b"64", b"10", b"0"]
    rows = csv_rows(upload)
    assert len(rows) == 33 and rows[0] == "32,32"
    assert rows[1] == "2147483646" + ",0" * 31
    assert all(set(row.split(",")) == {"0"} and len(row.split(",")) == 32 - i for i, row in enumerate(rows[2:], 1))
    assert "Accept-Encoding" not in upload["headers"] or upload["headers"]["Accept-Encoding"] == "identity"
    assert "Authorization" not in upload["headers"]
    # The fake's minimum is x = 0: energy 0 brought back by the scale.
    assert r[0].values == [0] * 32 and r[0].energy == 0.0


@pytest.mark.parametrize("settings, problem, first_line, row, precision", [
    ({"scale": False}, [3.0], "32,16", "3", 32),
    ({"scale": False}, [2.9, -2.9], "32,16", "2,-2", 32),
    ({"scale": False}, [32767.0], "32,16", "32767", 32),
    ({"scale": False}, [32767.5], "32,32", "32767", 64),
    ({"scale": False}, [2147483647.0], "32,32", "2147483647", 64),
    ({"scale": False}, [2147483648.0], "32,64", "2147483648", 64),
    ({"scale": False, "word_size": 64, "arithmetic_precision": 32}, [3.0], "32,64", "3", 32),
    ({}, [0.0], "32,32", "0", 64),                                  # all zero: s = 1
    ({"target_energy": 0}, [0.5], "32,32", "0", 64),                 # s = min(1, v) = 1
    ({"word_size": 16}, [-2.0, 1.0], "32,16", "-32766,16383", 32),
])
def test_word_size_precision_and_scale(abs_service, settings, problem, first_line, row, precision):
    m = BinaryMatrix(len(problem))
    for i, v in enumerate(problem):
        m[0, i] = v
    client_for(abs_service, **settings).solve(m)
    upload = abs_service.uploads[-1]
    rows = csv_rows(upload)
    assert rows[0] == first_line
    assert rows[1].startswith(row + ",")
    assert upload["precision"] == precision


def test_integer_matrices_are_never_scaled(abs_service):
    m = BinaryIntMatrix(2)
    m[0, 0], m[0, 1] = 40000, -5
    client_for(abs_service).solve(m, 7)
    upload = abs_service.uploads[-1]
    assert csv_rows(upload)[0] == "32,32" and csv_rows(upload)[1].startswith("40000,-5,0")
    assert upload["precision"] == 64
    m[0, 0] = 2
    client_for(abs_service).solve(m)
    assert csv_rows(abs_service.uploads[-1])[0] == "32,16" and abs_service.uploads[-1]["precision"] == 32


def test_target_field(abs_service):
    x = var(BinaryPoly, 0, coefficient=-3.0) + 2.0
    client_for(abs_service, scale=False, target_energy=-10).solve(x)
    assert abs_service.uploads[-1]["target"] == -12
    # Spin matrix: the constant of the conversion joins the caller's.
    m = IsingMatrix(1)
    m[0, 0] = 1.0  # s = 2x - 1: 2x - 1, so K = 5 - 1
    r = client_for(abs_service, scale=False, target_energy=0.0).solve(m, 5.0)
    assert abs_service.uploads[-1]["target"] == -4
    assert r[0].values[0] == -1 and r[0].energy == 4.0
    # With scaling the target is scaled too, and caps the scale factor when
    # the precision leaves it less room than the word size.
    x = var(BinaryPoly, 0, coefficient=4.0)
    client_for(abs_service, target_energy=-2.0).solve(x)
    assert abs_service.uploads[-1]["target"] == -1073741822
    assert csv_rows(abs_service.uploads[-1])[1].startswith("2147483644,")
    client_for(abs_service, target_energy=1000.0, arithmetic_precision=32).solve(x)
    assert abs_service.uploads[-1]["target"] == 2147483000
    assert csv_rows(abs_service.uploads[-1])[1].startswith("8589932,")


def test_large_problems_are_not_padded(abs_service):
    p = var(BinaryIntPoly, 0, 39, coefficient=-1) + var(BinaryIntPoly, 5, coefficient=2)
    r = client_for(abs_service).solve(p)
    rows = csv_rows(abs_service.uploads[-1])
    assert rows[0] == "40,16" and len(rows) == 41
    assert len(r[0].values) == 40 and r[0].values[0] == r[0].values[39] == 1 and r[0].energy == -1.0


# ---- every input kind ---------------------------------------------------------------------


def quadratic(cls):
    p = cls()
    p += var(cls, 0, 1, coefficient=-2) + var(cls, 1, 2, coefficient=3) + var(cls, 0, coefficient=1)
    return p + var(cls, 2, coefficient=-1) + 1


def matrix(cls):
    m = cls(3)
    m[0, 1], m[1, 2], m[0, 0], m[2, 2] = -2, 3, 1, -1
    return m


SPINS = (IsingPoly, IsingIntPoly, IsingMatrix, IsingIntMatrix)


@pytest.mark.parametrize("cls", [BinaryPoly, BinaryIntPoly, IsingPoly, IsingIntPoly,
                                 BinaryMatrix, BinaryIntMatrix, IsingMatrix, IsingIntMatrix])
def test_every_input_kind_reaches_the_minimum(abs_service, cls):
    spin = cls in SPINS
    domain = (-1, 1) if spin else (0, 1)
    if cls in (BinaryMatrix, BinaryIntMatrix, IsingMatrix, IsingIntMatrix):
        problem = matrix(cls)
        args = (problem, 2)
        energy = lambda x: problem.evaluate(x[:3]) + 2
    else:
        problem = quadratic(cls)
        args = (problem,)
        energy = lambda x: problem.decode(x[:3])
    best = min(energy(list(x)) for x in itertools.product(domain, repeat=3))
    for c in (client_for(abs_service), client_for(abs_service, scale=False)):
        r = c.solve(*args)
        assert type(r) is ABSClientResult and len(r) == 1
        values = r[0].values
        assert len(values) == 32 and set(values) <= set(domain)
        assert values[3:] == [domain[0]] * 29  # the padding comes back, mapped like the rest
        assert energy(values) == best
        assert r[0].energy == pytest.approx(best)
    csv = abs_service.uploads[-1]["csv"]
    assert csv.startswith("32,16\n")


def test_size_and_degree_are_checked_before_sending(abs_service):
    c = client_for(abs_service)
    with pytest.raises(ValueError, match="^problem size too large$"):
        c.solve(var(BinaryPoly, 32768))
    with pytest.raises(ValueError, match="^problem size too large$"):
        c.solve(var(IsingIntPoly, 0, 32768))
    with pytest.raises(ValueError, match="^argument poly must be quadratic equation$"):
        c.solve(var(BinaryPoly, 0, 1, 2))
    assert abs_service.uploads == []


# ---- polling and the result text ---------------------------------------------------------------


def test_polling_and_result_members(abs_service):
    abs_service.unfinished = 3
    abs_service.result = result_text(-1234, [0, 1, 0, 1] + [0] * 28, actual="1.2345", specified="7",
                                     one_hot=["---One-Hot(Row-by-Row)---"])
    c = client_for(abs_service, scale=False, timeout=7)
    r = c.solve(BinaryIntMatrix(4), 3)
    assert len(abs_service.result_requests) == 4
    path, _ = abs_service.result_requests[0]
    assert path.startswith("/abs/result/") and path.endswith(".txt")
    assert r[0].values[:4] == [0, 1, 0, 1] and r[0].energy == -1231.0 and r[0].frequency == 1
    assert (r.one_hot_row, r.one_hot_column) == (True, False)
    t = r.timing
    assert type(t) is ABSClientResultTiming
    assert (t.actual_time, t.specified_time, t.time_to_solution) == (1.2345, 7.0, 0.05)
    assert t() == 1.2345 * 1000 and r.annealing_time_ms == 1234
    with pytest.raises(IndexError):
        r[1]
    with pytest.raises(TypeError):
        r[-1]
    assert [s.values for s in r[-1:]] == [r[0].values]
    assert [s.energy for s in r] == [-1231.0]


def test_scaled_energy_is_brought_back(abs_service):
    abs_service.result = result_text(-1234, [0] * 32, one_hot=["---One-Hot(Row-by-Row)---",
                                                                "---One-Hot(Column-by-Column)---"])
    m = BinaryMatrix(1)
    m[0, 0] = 2146410.0  # scale factor floor((2^31 - 1) / M) = 1000
    r = client_for(abs_service).solve(m, 0.5)
    assert r[0].energy == pytest.approx(-0.734)
    assert r.one_hot_row and r.one_hot_column


def test_crlf_result_text_reads_like_lf(abs_service):
    lf = result_text(-3, [1] + [0] * 31)
    crlf = lf.replace("\n", "\r\n")
    for text in (lf, crlf, crlf.replace("s \r\n", "s\r\n")):
        abs_service.result = text
        r = client_for(abs_service, scale=False).solve(var(BinaryIntPoly, 0, coefficient=-3))
        assert r[0].values == [1] + [0] * 31 and r[0].energy == -3.0
        assert r.timing.time_to_solution == 0.05


def good_lines():
    return result_text(-1, [0] * 32).split("\n")


@pytest.mark.parametrize("change, message", [
    (lambda l: l[:2] + l[3:], "^no runtime information in file$"),
    (lambda l: [l[0], l[1], l[3], l[2]] + l[4:], "^no result information in file$"),
    (lambda l: l[:3] + [l[3].rstrip()] + l[4:], "^no result information in file$"),
    (lambda l: l[:4], "^no spins information in file$"),
    (lambda l: l[:5], "^no spins information in file$"),
    (lambda l: l[:5] + ["0" * 16 + " " + "0" * 15], "^invalid spins information in file$"),
    (lambda l: l[:5] + ["0" * 33], "^invalid spins information in file$"),
    (lambda l: l[:5] + ["0" * 31], "^invalid spins information in file$"),
])
def test_malformed_result_texts(abs_service, change, message):
    abs_service.result = "\n".join(change(good_lines()))
    with pytest.raises(ValueError, match=message):
        client_for(abs_service).solve(var(BinaryPoly, 0))


def test_service_pages_that_fail(abs_service):
    c = client_for(abs_service)
    x = var(BinaryPoly, 0)
    abs_service.answer = '  xmlhttp.open("GET", "../result/abc.txt"); \n<html></html>'
    with pytest.raises(ValueError, match="^no filename found$"):
        c.solve(x)
    abs_service.answer = None
    abs_service.result = "FILE ERROR: the job was lost\nmore"
    with pytest.raises(RuntimeError, match="^FILE ERROR: the job was lost$"):
        c.solve(x)
    assert len(abs_service.result_requests) == 1
    abs_service.result_status = 404
    with pytest.raises(RuntimeError, match="^Not Found response: no result for you$"):
        c.solve(x)
    abs_service.result_status = 200
    abs_service.upload_status = 500
    with pytest.raises(RuntimeError, match="^500: Internal Server Error$"):
        c.solve(x)


def test_gives_up_after_601_pages(abs_service):
    corvane.client._set_abs_wait_unit(0)
    abs_service.result = "FILE ERROR\n"  # nothing after ERROR: not an error page, not finished either
    with pytest.raises(RuntimeError, match=r"^The solver may be busy\. Please try again later\.$"):
        client_for(abs_service).solve(var(BinaryPoly, 0))
    assert len(abs_service.result_requests) == 601


def test_transport_failures(abs_service):
    abs_service.drop_upload = True
    with pytest.raises(RuntimeError, match="^Response error$"):
        client_for(abs_service).solve(var(BinaryPoly, 0))
    assert len(abs_service.uploads) == 1  # an upload that reached the service is never sent again
    closed = ABSClient("http://127.0.0.1:1")
    with pytest.raises(RuntimeError, match=r"^Connection failed: http://127\.0\.0\.1:1/\S+ \(Connection refused\)$"):
        closed.solve(var(BinaryPoly, 0))


# ---- authentication, TLS, dump files --------------------------------------------------------------


def test_basic_authentication(abs_service):
    abs_service.credentials = ("alice", "s3cret-pass")
    abs_service.unfinished = 1
    c = ABSClient(abs_service.url, "alice", "s3cret-pass")
    c.solve(var(BinaryPoly, 0))
    auth = abs_service.uploads[-1]["headers"]["Authorization"]
    assert auth.startswith("Basic ")
    assert [a for _, a in abs_service.result_requests] == [auth, auth]
    c.password = "wrong-pass"
    with pytest.raises(RuntimeError) as e:
        c.solve(var(BinaryPoly, 0))
    assert str(e.value) == "401: Unauthorized" and "wrong-pass" not in str(e.value)
    # With either one empty nothing is sent.
    abs_service.credentials = None
    ABSClient(abs_service.url, "alice").solve(var(BinaryPoly, 0))
    assert "Authorization" not in abs_service.uploads[-1]["headers"]


def test_https_with_the_test_ca(abs_tls_service, trusted_ca):
    r = client_for(abs_tls_service).solve(var(BinaryPoly, 0, coefficient=-1.0))
    assert r[0].values[0] == 1 and r[0].energy == pytest.approx(-1.0)


def test_https_refuses_an_unknown_certificate(abs_tls_service):
    with pytest.raises(RuntimeError, match="^SSL certificate verification failed$"):
        client_for(abs_tls_service).solve(var(BinaryPoly, 0))
    assert abs_tls_service.uploads == []


def test_dump_files(abs_service, tmp_path):
    c = client_for(abs_service)
    c.write_request_data = str(tmp_path / "request.csv")
    c.write_response_data = str(tmp_path / "response.txt")
    abs_service.unfinished = 1
    c.solve(var(BinaryPoly, 0, coefficient=-1.0))
    assert (tmp_path / "request.csv").read_text() == abs_service.uploads[-1]["csv"]
    assert (tmp_path / "response.txt").read_text().startswith("[ABS QUBO Solver Terminated]\n")
    # The response is kept even when it then fails to parse.
    abs_service.result = "[ABS QUBO Solver Terminated]\nnothing else\n"
    with pytest.raises(ValueError, match="^no runtime information in file$"):
        c.solve(var(BinaryPoly, 0))
    assert (tmp_path / "response.txt").read_text() == abs_service.result
    bad = str(tmp_path / "missing" / "request.csv")
    c.write_request_data = bad
    count = len(abs_service.uploads)
    with pytest.raises(RuntimeError, match="^Failed to write file: " + re.escape(bad) + "$"):
        c.solve(var(BinaryPoly, 0))
    assert len(abs_service.uploads) == count  # nothing sent
    c.write_request_data = ""  # set and empty: no dump
    abs_service.result = None
    c.solve(var(BinaryPoly, 0))


# ---- through Solver --------------------------------------------------------------------------------


def test_solver_every_input_kind(abs_service):
    for cls in (BinaryPoly, BinaryIntPoly, IsingPoly, IsingIntPoly):
        f = quadratic(cls)
        domain = (-1, 1) if cls in SPINS else (0, 1)
        best = min(f.decode(list(x)) for x in itertools.product(domain, repeat=3))
        solver = Solver(client_for(abs_service))
        result = solver.solve(f)
        s = result[0]
        assert s.energy == best and set(s.values) == {0, 1, 2}
        assert set(s.values.values()) <= set(domain)
        assert solver.execution_time == 123
        assert type(solver.client_result) is ABSClientResult
    for cls in (BinaryMatrix, BinaryIntMatrix, IsingMatrix, IsingIntMatrix):
        m = matrix(cls)
        domain = (-1, 1) if cls in SPINS else (0, 1)
        best = min(m.evaluate(list(x)) for x in itertools.product(domain, repeat=3))
        result = Solver(client_for(abs_service)).solve(m, 1)
        assert result[0].energy == best + 1
        assert set(result[0].values.values()) <= set(domain)


def test_solver_size_limit(abs_service):
    p = corvane.sum_poly([var(BinaryPoly, i) for i in range(32769)])
    solver = Solver(client_for(abs_service))
    with pytest.raises(IndexError, match="^The problem size is 32769 and exceeds the maximum number of bits "
                                         "of 32768$"):
        solver.solve(p)
    assert abs_service.uploads == []


# ---- Ctrl-C --------------------------------------------------------------------------------------


def interrupt_after(seconds):
    sent = []

    def fire():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(seconds, fire)
    timer.start()
    return timer, sent


@pytest.mark.parametrize("where", ["wait", "request"])
def test_ctrl_c_ends_a_wait_at_once(abs_service, where):
    corvane.client._set_abs_wait_unit(1000000 if where == "wait" else 1000)
    if where == "request":
        abs_service.slow_result = 10
    c = client_for(abs_service, timeout=30)
    timer, sent = interrupt_after(0.3)
    try:
        with pytest.raises(KeyboardInterrupt):
            c.solve(var(BinaryPoly, 0))
        ended = time.monotonic()
    finally:
        timer.cancel()
        timer.join()
    assert ended - sent[0] < 0.5
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    corvane.client._set_abs_wait_unit(1000)
    abs_service.slow_result = 0
    assert c.solve(var(BinaryPoly, 0, coefficient=-1.0))[0].values[0] == 1


# ---- docstrings ------------------------------------------------------------------------------------


def test_docstrings():
    assert ABSClient.__doc__ == "A class for using ABS client."
    assert ABSClientParameters.timeout.__doc__ == ("Set the timeout in seconds.\nAn integer value ranging between 1 "
                                                   "to 100 can be set.\n\n:type: :obj:`int`\n")
    assert ABSClientResultTiming.specified_time.__doc__ == ("timeout specified in parameters.\n\n:type: :obj:`float`\n"
                                                            + " " * 8)
    assert ABSClient.parameters.__doc__.endswith(":type: :class:`~corvane.client.ABSClientParameters`\n")
    assert ABSClientResult.one_hot_column.__doc__ == ("Whether column-by-column one-hot constraints is detected or "
                                                      "not.\n\n:type: :obj:`bool`\n")
    assert ABSClient.solve.__doc__.count("Solves a given polynomial or matrix model.") == 1
