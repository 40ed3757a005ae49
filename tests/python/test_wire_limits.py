"""The limits every web client's requests run under: a whole-request
deadline (silence and a slow drip alike), bounded headers and bodies, a
bounded gunzip, and the settings that show and change them."""
import json
import os
import subprocess
import sys
import textwrap
import time

import pytest

from corvane import BinaryPoly, IsingPoly
from corvane.client import (ABSClient, FujitsuDA2SolverClient, FujitsuDA3SolverClient, FujitsuDASolverClient,
                            HitachiClient, ToshibaClient, VeltronaClient)
from fakes.fujitsu_da3 import DA3Fake, json_reply, result_route
from fakes.server import HostileServer

# Each web client with the problem it is asked to solve and the path of its
# first request.
CLIENTS = [
    (VeltronaClient, BinaryPoly, "/health"),
    (FujitsuDASolverClient, BinaryPoly, "/v1/healthcheck"),
    (FujitsuDA2SolverClient, BinaryPoly, "/v1/healthcheck"),
    (FujitsuDA3SolverClient, BinaryPoly, "/v1/healthcheck"),
    (ToshibaClient, BinaryPoly, "/solver/ising"),
    (HitachiClient, IsingPoly, ""),
    (ABSClient, BinaryPoly, "/"),
]


def client_for(kind, url):
    c = kind()
    c.url = url
    if hasattr(c, "token"):
        c.token = "key"
    return c


def problem(poly):
    return poly(((0,), 1.0), ((0, 1), -1.0))


@pytest.fixture
def hostile(request):
    servers = []

    def start(mode, size=0):
        servers.append(HostileServer(mode, size))
        return servers[-1]

    yield start
    for s in servers:
        s.close()


@pytest.mark.parametrize("kind, poly, path", CLIENTS, ids=lambda v: getattr(v, "__name__", v))
def test_every_client_ends_a_stalled_request_at_its_deadline(hostile, kind, poly, path):
    server = hostile("silence")
    c = client_for(kind, server.url)
    c.request_timeout = 0.5
    started = time.monotonic()
    with pytest.raises(RuntimeError) as error:
        c.solve(problem(poly))
    assert time.monotonic() - started < 3
    text = str(error.value)
    assert "Request timed out: no complete answer to " + path in text
    assert "within 0.5 s (request_timeout)" in text


@pytest.mark.parametrize("mode, message", [
    ("silence", "Request timed out: no complete answer to /health within 0.8 s (request_timeout)"),
    ("drip", "Request timed out: no complete answer to /health within 0.8 s (request_timeout)"),
    ("headers", "Answer too large: the headers of the answer to /health exceed 262144 bytes"),
    ("chunked", "Answer too large: the answer to /health exceeds 1048576 bytes (max_answer_size)"),
    ("large", "Answer too large: the answer to /health exceeds 1048576 bytes (max_answer_size)"),
])
def test_hostile_answers_end_in_the_clients_error(hostile, mode, message):
    server = hostile(mode, size=(1 << 20) + 1)
    c = client_for(VeltronaClient, server.url)
    c.request_timeout = 0.8
    c.max_answer_size = 1 << 20
    started = time.monotonic()
    with pytest.raises(RuntimeError, match="^" + message.replace("(", r"\(").replace(")", r"\)") + "$"):
        c.solve(problem(BinaryPoly))
    assert time.monotonic() - started < 3


def test_a_gzip_bomb_is_cut_at_the_bound(hostile):
    # The bomb inflates to 256 MiB from about 1 MB. The clients ask for
    # plain answers, so a gzip one is held as it came, under the same bound
    # (the wire's own gunzip is bounded too: see the C++ tests).
    server = hostile("gzip")
    c = client_for(FujitsuDASolverClient, server.url)
    c.max_answer_size = 1 << 20
    with pytest.raises(RuntimeError, match=r"Answer too large: the answer to /v1/healthcheck exceeds 1048576 "
                                           r"bytes \(max_answer_size\)"):
        c.solve(problem(BinaryPoly))


# Peak memory means nothing under AddressSanitizer, which keeps freed memory
# aside.
peak_memory_test = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                                      reason="peak memory under AddressSanitizer")


@peak_memory_test
def test_memory_stays_bounded_under_endless_answers(hostile):
    # In a child interpreter, which reads its own peak memory: endless
    # headers, an endless chunked body and a 200 MB body, each against an
    # 8 MiB bound.
    servers = {mode: hostile(mode, size=200 << 20) for mode in ("headers", "chunked", "large")}
    script = textwrap.dedent(f"""
        from corvane import BinaryPoly
        from corvane.client import FujitsuDASolverClient
        for url in {[s.url for s in servers.values()]!r}:
            c = FujitsuDASolverClient(token="key", url=url)
            c.request_timeout = 20
            c.max_answer_size = 8 << 20
            try:
                c.solve(BinaryPoly(((0,), 1.0)))
            except RuntimeError as e:
                assert "Answer too large" in str(e), str(e)
            else:
                raise AssertionError("no error")
        with open("/proc/self/status") as status:
            print(next(int(l.split()[1]) for l in status if l.startswith("VmHWM:")))
        """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    # Without bounds the 200 MB body alone takes far more than this.
    assert int(done.stdout) < 120 << 10


@peak_memory_test
def test_reading_an_answer_takes_a_small_multiple_of_its_bound(hostile):
    # A JSON answer of small numbers costs a parsed document eight times its
    # text: 255 MiB of them once took a two-variable solve to 4.4 GB. The
    # default bound follows the problem, so such an answer is refused as it
    # arrives; under a bound the user sets, reading it stops once what it
    # holds reaches the bound, never past three times the bound.
    server = hostile("numbers", size=60 << 20)
    script = textwrap.dedent(f"""
        import json
        from corvane import BinaryPoly
        from corvane.client import ToshibaClient

        def peak_kib():
            with open("/proc/self/status") as status:
                return next(int(l.split()[1]) for l in status if l.startswith("VmHWM:"))

        out = []
        for bound in (None, 64 << 20):
            c = ToshibaClient(url={server.url!r})
            c.request_timeout = 60
            c.max_answer_size = bound
            before = peak_kib()
            try:
                c.solve(BinaryPoly(((0,), 1.0), ((0, 1), -1.0)))
                out.append(["no error", 0])
            except RuntimeError as e:
                out.append([str(e), peak_kib() - before])
        print(json.dumps(out))
        """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    (default_text, default_kib), (set_text, set_kib) = json.loads(done.stdout)
    assert default_text.startswith("Answer too large: the answer to /solver/ising exceeds ")
    assert default_text.endswith(" bytes (max_answer_size)")
    assert default_kib < 16 << 10
    assert set_text == ("Response json parse failed: The document holds more values than 67108864 bytes "
                        "(max_answer_size) allow.")
    assert set_kib < 3 * (64 << 10)


def test_a_poll_never_outlives_the_polling_budget():
    # The job is accepted, then its result poll stalls: the poll ends when
    # polling_timeout is used up plus the poll's short grace, not at the
    # request deadline.
    fake = DA3Fake().start()
    try:
        fake.on(*result_route(), json_reply({"status": "Running"}, delay=60))
        c = FujitsuDA3SolverClient(token="key", url=fake.url)
        c.polling_timeout = 0.5
        assert c.request_timeout == pytest.approx(60.5)
        started = time.monotonic()
        with pytest.raises(RuntimeError, match=r"Request timed out: no complete answer to /da/v3/async/jobs/result/\S+ "
                                               r"within 5\.\d* s \(request_timeout\)"):
            c.solve(problem(BinaryPoly))
        assert time.monotonic() - started < 9
    finally:
        fake.stop()


@pytest.mark.parametrize("kind, set_budget, expected", [
    (VeltronaClient, lambda c: None, 660.0),
    (VeltronaClient, lambda c: setattr(c.parameters, "timeout", 2000), 62.0),
    (ToshibaClient, lambda c: None, 1260.0),
    (ToshibaClient, lambda c: (setattr(c.parameters, "timeout", 10.0), setattr(c.parameters, "maxwait", 5.0)), 75.0),
    (HitachiClient, lambda c: None, 660.0),
    (ABSClient, lambda c: None, 70.0),
    (ABSClient, lambda c: setattr(c.parameters, "timeout", 100), 160.0),
    (FujitsuDASolverClient, lambda c: None, 660.0),
    (FujitsuDA2SolverClient, lambda c: setattr(c, "polling_timeout", 30.0), 90.0),
    (FujitsuDA3SolverClient, lambda c: setattr(c, "polling_timeout", 30.0), 90.0),
])
def test_the_limits_show_their_defaults_and_can_be_set(kind, set_budget, expected):
    c = kind()
    set_budget(c)
    # The longest solve the settings ask for, plus a minute for the service.
    assert c.request_timeout == pytest.approx(expected)
    # Unset, the answer bound reads the bound of the largest problem.
    assert c.max_answer_size > 1 << 20
    c.request_timeout = 2.5
    c.max_answer_size = 1000
    assert (c.request_timeout, c.max_answer_size) == (2.5, 1000)
    c.request_timeout = None
    c.max_answer_size = None
    assert c.request_timeout == pytest.approx(expected)
    with pytest.raises(ValueError, match="^request_timeout must be > 0$"):
        c.request_timeout = 0
    with pytest.raises(ValueError, match="^max_answer_size must be > 0$"):
        c.max_answer_size = 0


@pytest.mark.parametrize("kind, ask, solutions", [
    (ToshibaClient, lambda c: setattr(c.parameters, "maxout", 1000), 1000),
    (ToshibaClient, lambda c: None, 1),
    (VeltronaClient, lambda c: setattr(c.parameters.outputs, "num_outputs", 7), 7),
    (HitachiClient, lambda c: setattr(c.parameters, "num_executions", 3), 3),
    (FujitsuDA3SolverClient, lambda c: setattr(c.parameters, "num_output_solution", 16), 16),
    (FujitsuDASolverClient, lambda c: setattr(c.parameters, "number_runs", 40), 40),
    # Each run may bring a solution; unset, as many as the service runs.
    (FujitsuDA2SolverClient, lambda c: None, 128),
    (ABSClient, lambda c: None, 1),
])
def test_the_answer_bound_grows_with_the_solutions_asked_for(kind, ask, solutions):
    c = kind()
    ask(c)
    # 128 bytes for each value of each solution on the largest problem the
    # service takes, and a MiB besides; a solve bounds its answer by its own
    # problem in the same way.
    largest = {ToshibaClient: 100000, VeltronaClient: 65536, HitachiClient: 262144, FujitsuDA3SolverClient: 100000,
               FujitsuDASolverClient: 1024, FujitsuDA2SolverClient: 8192, ABSClient: 32768}[kind]
    assert c.max_answer_size == 128 * largest * solutions + (1 << 20)


def test_long_urls_and_proxies_are_invalid_urls_not_crashes():
    # Checked in a child interpreter on a thread with a small stack: the old
    # check recursed per character.
    script = textwrap.dedent("""
        import threading
        threading.stack_size(512 * 1024)
        from corvane import BinaryPoly
        from corvane.client import ToshibaClient
        out = []
        def run():
            for url, proxy in [("http://" + "a" * 20000, ""), ("http://127.0.0.1:1", "http://" + "a" * 20000)]:
                c = ToshibaClient(url=url)
                if proxy:
                    c.proxy = proxy
                try:
                    c.solve(BinaryPoly(((0,), 1.0)))
                except ValueError as e:
                    out.append(str(e)[:20])
        t = threading.Thread(target=run)
        t.start()
        t.join(30)
        print(out)
        """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == str(["Invalid URL: http://"] * 2)


# ---- what the deadline covers ---------------------------------------------------------------------

SBM_ANSWER = {"result": [1, 1], "value": -1.0}


def sbm_service(ssl_context=None):
    from fakes import toshiba
    fake = toshiba.SbmFake()
    fake.answer = toshiba.json_reply(SBM_ANSWER)
    return fake.start(ssl_context=ssl_context)


# The connection timeout of one second is the wait for the TCP connect;
# what comes after it on the connected socket has the request's deadline.
@pytest.mark.timeout(60)
@pytest.mark.parametrize("late", ["tls handshake", "proxy tunnel"])
def test_a_slow_handshake_or_tunnel_has_the_whole_deadline(server_ssl_context, trusted_ca, late):
    from fakes.proxy import Proxy, Relay
    fake = sbm_service(server_ssl_context)
    if late == "tls handshake":
        middle = Relay(fake.url, delay=1.2)
        c = ToshibaClient(url="https://127.0.0.1:" + middle.url.rsplit(":", 1)[1])
    else:
        middle = Proxy(tunnel_delay=1.2)
        c = ToshibaClient(url=fake.url, proxy=middle.url)
    c.request_timeout = 20
    try:
        started = time.monotonic()
        values = [s.values for s in c.solve(problem(BinaryPoly)).solutions]
        took = time.monotonic() - started
    finally:
        middle.close()
        fake.stop()
    assert values[0] == [1, 1]
    assert took >= 1.2


@pytest.mark.timeout(300)
def test_many_threads_of_https_solves_all_succeed(server_ssl_context, trusted_ca):
    # Under load a handshake takes longer than the connection timeout.
    import concurrent.futures
    fake = sbm_service(server_ssl_context)

    def solves(_):
        c = ToshibaClient(url=fake.url)
        c.request_timeout = 20
        failures = []
        for _ in range(10):
            try:
                c.solve(problem(BinaryPoly))
            except RuntimeError as e:
                failures.append(str(e))
        return failures

    try:
        with concurrent.futures.ThreadPoolExecutor(32) as pool:
            failures = [f for each in pool.map(solves, range(32)) for f in each]
    finally:
        fake.stop()
    assert failures == []


# Name lookups against a name server of the test's own that answers late or
# never, in a network namespace that holds only loopback (so no lookup can
# leave the machine), in a child interpreter.
LOOKUP_CHILD = textwrap.dedent("""
    import json, os, signal, sys, threading, time
    sys.path.insert(0, os.getcwd())
    from corvane import BinaryPoly
    from corvane.client import ToshibaClient
    from fakes import toshiba
    from fakes.names import NameServer
    case = json.loads(sys.argv[1])
    names = NameServer(case["delay"])
    fake = toshiba.SbmFake()
    fake.answer = toshiba.json_reply({"result": [1, 1], "value": -1.0})
    fake.start()
    port = fake.url.rsplit(":", 1)[1]
    if case["by"] == "proxy":
        c = ToshibaClient(url="http://127.0.0.1:9", proxy="http://proxy.test:" + port)
    else:
        c = ToshibaClient(url="http://solver.test:" + port)
    c.request_timeout = case["timeout"]
    sent = []
    if case["interrupt"] is not None:
        threading.Timer(case["interrupt"],
                        lambda: (sent.append(time.monotonic()), os.kill(os.getpid(), signal.SIGINT))).start()
    started = time.monotonic()
    try:
        c.solve(BinaryPoly(((0,), 1.0), ((0, 1), -1.0)))
        out = {"type": None, "text": ""}
    except BaseException as e:
        out = {"type": type(e).__name__, "text": str(e)}
    ended = time.monotonic()
    out["seconds"] = ended - started
    out["after_signal"] = ended - sent[0] if sent else None
    out["queries"] = names.queries
    print(json.dumps(out), flush=True)
    os._exit(0)
    """)


@pytest.mark.timeout(120)
@pytest.mark.parametrize("by, delay, timeout, interrupt, ending, within", [
    # An answer after 1.5 s is an answer: the lookup has the whole deadline.
    ("service", 1.5, 20, None, None, 10),
    # A name server that never answers: the deadline ends the request...
    ("service", None, 2, None, "RuntimeError", 3),
    ("proxy", None, 2, None, "RuntimeError", 3),
    # ...and Ctrl-C ends it at once, the lookup left behind.
    ("service", None, 30, 0.5, "KeyboardInterrupt", 0.5),
])
def test_a_name_lookup_has_the_deadline_and_ctrl_c(tmp_path, by, delay, timeout, interrupt, ending, within):
    from fakes.names import run_in_loopback_namespace
    out = run_in_loopback_namespace(tmp_path, LOOKUP_CHILD,
                                    {"by": by, "delay": delay, "timeout": timeout, "interrupt": interrupt})
    assert out["queries"] > 0, "the name server was not asked"
    assert out["type"] == ending, out
    if ending == "RuntimeError":
        assert "Request timed out" in out["text"] and f"within {timeout} s (request_timeout)" in out["text"], out
    if interrupt is None:
        assert out["seconds"] < within, out
    else:
        assert out["after_signal"] < within, out


# Many lookups at once, in the same loopback-only namespace: requests for
# one name share its lookup, a lookup that requests still wait for never
# counts against the bound of lookups given up, and a forked child starts
# with no lookup under way. The name server answers every name after
# `delay` seconds (never, until released, when None), the names of `names`
# after delays of their own.
LOOKUP_LOAD_CHILD = textwrap.dedent("""
    import concurrent.futures, json, os, select, signal, socket, sys, threading, time
    sys.path.insert(0, os.getcwd())
    from corvane import BinaryPoly
    from corvane.client import ToshibaClient
    from fakes import toshiba
    from fakes.names import NameServer
    case = json.loads(sys.argv[1])
    names = NameServer(case["delay"], names={n: (["127.0.0.1"], d) for n, d in case["names"].items()})
    fake = toshiba.SbmFake()
    fake.answer = toshiba.json_reply({"result": [1, 1], "value": -1.0})
    fake.start()
    port = fake.url.rsplit(":", 1)[1]

    def solve(name, timeout, at=port):
        c = ToshibaClient(url=f"http://{name}:{at}")
        c.request_timeout = timeout
        try:
            c.solve(BinaryPoly(((0,), 1.0), ((0, 1), -1.0)))
            return ""
        except RuntimeError as e:
            return str(e)

    def solves(hosts, timeout, threads):
        with concurrent.futures.ThreadPoolExecutor(threads) as pool:
            return list(pool.map(lambda host: solve(host, timeout), hosts))

    def counts():
        return len(os.listdir("/proc/self/task")), len(os.listdir("/proc/self/fd"))

    def steady():
        # What the process holds once the threads that just ended are gone:
        # a thread joined may still be on the system's list for a moment.
        last, until = counts(), time.monotonic() + 5
        while time.monotonic() < until:
            time.sleep(0.2)
            previous, last = last, counts()
            if previous == last:
                break
        return last

    def settle(base):
        # Bounded: a lookup that never ends fails the test instead of hanging it.
        until = time.monotonic() + 20
        while time.monotonic() < until and any(n > b for n, b in zip(counts(), base)):
            time.sleep(0.05)
        return counts()

    out = {}
    if case["run"] == "shared":
        out["failures"] = [t for t in solves(["solver.test"] * 300, 10, 100) if t]
        out["queries"] = names.queries
    elif case["run"] == "given up":
        out["given up"] = sorted(set(solves(["dead.test"] * 200, 0.05, 20)))
        out["after"] = [solve("localhost", 5), solve("solver.test", 5)]
    elif case["run"] == "bounded":
        base = counts()
        out["texts"] = sorted(set(solves([f"name-{i}.test" for i in range(1000)], 0.05, 8)))
        out["base"], out["left"] = base, steady()
        names.release()
        out["settled"] = settle(base)
    elif case["run"] == "fork":
        # 64 lookups given up, and the main thread waiting for a service that
        # never answers (Ctrl-C is the wire's there) when another thread forks.
        solves([f"name-{i}.test" for i in range(64)], 0.05, 8)
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(16)
        read_end, write_end = os.pipe()
        child = {}

        def fork():
            time.sleep(0.5)
            pid = os.fork()
            if pid == 0:
                said = {}
                try:
                    try:
                        os.kill(os.getpid(), signal.SIGINT)
                        time.sleep(2)
                        said["sigint"] = None
                    except KeyboardInterrupt:
                        said["sigint"] = "KeyboardInterrupt"
                    # At once, so that the threads of the child's lookups take
                    # up the stacks the C library kept of the parent's threads.
                    said["solves"] = sorted(set(solves([f"child-{i}.test" for i in range(16)], 5, 16)))
                except BaseException as e:
                    said["raised"] = repr(e)
                finally:
                    os.write(write_end, json.dumps(said).encode())
                    os._exit(0)
            names.release()
            if select.select([read_end], [], [], 30)[0]:
                child.update(json.loads(os.read(read_end, 65536)))
            else:
                os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)

        forking = threading.Thread(target=fork)
        forking.start()
        out["main"] = solve("127.0.0.1", 2, silent.getsockname()[1])
        forking.join(40)
        out["child"] = child
    print(json.dumps(out), flush=True)
    os._exit(0)
    """)

TIMED_OUT = "Request timed out: no complete answer to /solver/ising within 0.05 s (request_timeout)"
NO_ROOM = "; no name lookup could start while 64 earlier lookups of this process are still waiting for the name server"


@pytest.mark.timeout(150)
@pytest.mark.parametrize("run, delay, names", [
    # 100 threads x 3 solves against a name server that takes 1.5 s: the
    # requests for the name share its lookups, none is refused.
    ("shared", 1.5, {}),
    # 200 lookups of one dead name given up hold one thread, and leave the
    # process free to look other names up.
    ("given up", 0, {"dead.test": None}),
    # A thousand dead names: at most 64 lookups given up stay behind (plus
    # those of the 8 requests under way at the end); the rest wait for room
    # until their deadline and say why. All go once the server answers.
    ("bounded", None, {}),
    # A child forked while lookups hang inherits none of them, nor the
    # Ctrl-C handling of the thread that waited.
    ("fork", None, {}),
])
def test_name_lookups_under_load(tmp_path, run, delay, names):
    from fakes.names import run_in_loopback_namespace
    out = run_in_loopback_namespace(tmp_path, LOOKUP_LOAD_CHILD, {"run": run, "delay": delay, "names": names},
                                    timeout=140)
    if run == "shared":
        assert out["failures"] == []
        # One lookup (an IPv4 and an IPv6 query) for many requests, not one a request.
        assert out["queries"] < 100, out
    elif run == "given up":
        assert out["given up"] == [TIMED_OUT]
        assert out["after"] == ["", ""]
    elif run == "bounded":
        assert set(out["texts"]) == {TIMED_OUT, TIMED_OUT + NO_ROOM}
        (base_threads, base_fds), (threads, fds) = out["base"], out["left"]
        assert threads - base_threads <= 64 + 8 + 2 and fds - base_fds <= 64 + 8 + 2, out
        assert all(n <= b for n, b in zip(out["settled"], out["base"])), out
    else:
        assert out["child"] == {"sigint": "KeyboardInterrupt", "solves": [""]}
        assert out["main"] == "Request timed out: no complete answer to /solver/ising within 2 s (request_timeout)"
