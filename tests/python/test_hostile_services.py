"""Every web client against a service that answers in every hostile way, at
every stage the client talks to it: each case ends in the client's error
(a RuntimeError with a readable text) within the request deadline, with
nothing made up reported as a solution; and Ctrl-C ends every wait.

The clients run in a child interpreter that stays up from case to case: a
crash or a hang fails the one case and a fresh child takes over. The fakes
run here and are told, case by case, which stage turns hostile."""
import contextlib
import copy
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import textwrap
import threading
import time
from dataclasses import dataclass, field

import pytest

import corvane.client as client
from corvane import BinaryPoly, IsingPoly
from fakes import abs as abs_fake
from fakes import fujitsu, fujitsu_da3, hitachi, toshiba, veltrona
from fakes.proxy import Proxy
from fakes.server import Hostile, LoopbackServer, QuietHandler
from fakes.tls import server_context

DEADLINE = 1.0  # request_timeout of every client here
BOUND = 1 << 20  # max_answer_size
SECRET = "s3cret-t0ken"

# The problem every case solves: x0 + 2 x1 - 4 x0 x1 over two variables,
# binary (least -1 at 1, 1) or spin.
TERMS = [((0,), 1.0), ((1,), 2.0), ((0, 1), -4.0)]


def energy(values):
    total = 0.0
    for indices, c in TERMS:
        for i in indices:
            c *= values[i]
        total += c
    return total


# ---- the child that runs the clients --------------------------------------------------------

CHILD = r"""
import inspect, json, sys, time
import corvane, corvane.client as client
client._set_fujitsu_wait_unit(1000)
client._set_abs_wait_unit(1000)


def unreadable(obj, depth=0):
    # The first member of a client result, or of an object of the module it
    # holds, that cannot be read (a text that does not decode).
    for name in dir(obj):
        if name.startswith("_"):
            continue
        try:
            value = getattr(obj, name)
        except Exception as e:
            return type(obj).__name__ + "." + name + ": " + type(e).__name__
        if depth < 2 and type(value).__module__.startswith("corvane") and not inspect.isroutine(value):
            found = unreadable(value, depth + 1)
            if found:
                return found
    return None


for line in sys.stdin:
    case = json.loads(line)
    c = getattr(client, case["client"])()
    for name, value in case["settings"].items():
        setattr(c, name, value)
    cls = corvane.IsingPoly if case["ising"] else corvane.BinaryPoly
    f = cls(*[(tuple(i), v) for i, v in case["terms"]])
    solver = corvane.Solver(c)
    if case["prime"]:
        # A solve that fails while waiting leaves a job of the solver's own
        # at the service: its next post that meets the request limit lists
        # the jobs and deletes that one to make room.
        try:
            solver.solve(f)
        except Exception:
            pass
    started = time.monotonic()
    try:
        r = solver.solve(f)
        out = {"type": None, "solutions": [[dict(s.values), s.energy] for s in r],
               "unreadable": unreadable(solver.client_result)}
    except BaseException as e:
        try:
            text = str(e)
        except BaseException as inner:
            text = None
        out = {"type": type(e).__name__, "text": text}
    out["seconds"] = time.monotonic() - started
    # The peak of this interpreter's own memory (the rusage figure would
    # start from the parent's peak, which survives the exec).
    with open("/proc/self/status") as status:
        out["rss_kib"] = next(int(l.split()[1]) for l in status if l.startswith("VmHWM:"))
    sys.stdout.write(json.dumps(out) + "\n")
    sys.stdout.flush()
"""


class Child:
    """The child interpreter, restarted after a crash or a hang."""

    def __init__(self):
        self.process = None
        self.peak_kib = 0

    def _start(self):
        self.process = subprocess.Popen([sys.executable, "-c", CHILD], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        cwd=os.path.dirname(__file__))

    def run(self, name, settings, ising, prime=False, wait=30.0):
        if self.process is None or self.process.poll() is not None:
            self._start()
        case = {"client": name, "settings": settings, "ising": ising, "terms": TERMS, "prime": prime}
        self.process.stdin.write((json.dumps(case) + "\n").encode())
        self.process.stdin.flush()
        ready, _, _ = select.select([self.process.stdout], [], [], wait)
        line = self.process.stdout.readline() if ready else b""
        if not line:
            hung = self.process.poll() is None
            self.close()
            stderr = self.process.stderr.read().decode(errors="replace")[-2000:]
            pytest.fail(("hung" if hung else f"crashed ({self.process.returncode})") + f": {stderr}")
        out = json.loads(line)
        self.peak_kib = max(self.peak_kib, out["rss_kib"])
        return out

    def close(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
        if self.process is not None:
            self.process.wait(timeout=10)


@pytest.fixture(scope="module")
def child():
    c = Child()
    yield c
    c.close()


# ---- the services -----------------------------------------------------------------------------


@dataclass
class Service:
    """A client and its fake: the client's settings, and for each stage how
    the fake turns hostile there and the honest answer it would give."""
    name: str
    start: object  # () -> fake
    settings: object  # fake -> the client's settings
    stages: dict  # stage -> (fake, hostile reply) -> None
    # Stages whose answer the client reads: there, any fault of its content
    # is the client's error too.
    reads: dict = field(default_factory=dict)  # stage -> fake -> the honest answer (JSON-able or str)
    ising: bool = False
    errors: tuple = ("RuntimeError",)  # the client's error family
    # Time a solve may take beyond one request's deadline: a client that
    # reads an unfinished page again may poll many pages before it gives up.
    polling_seconds: float = 0.0
    # Stages reached only by a client with a job of its own left at the
    # service (the child solves once first to leave one).
    primed: tuple = ()

    def run(self, child, fake, stage):
        return child.run(self.name, self.settings(fake), self.ising, prime=stage in self.primed)


def with_token(**more):
    def settings(fake):
        return dict(url=fake.url, token=SECRET, request_timeout=DEADLINE, max_answer_size=BOUND, **more)
    return settings


def engine_fake():
    fake = veltrona.EngineFake(token=SECRET)
    return fake.start()


def da_answer(status):
    return dict(fujitsu.qubo_response([fujitsu.solution({"0": True, "1": True}, energy=-1.0, frequency=2)]),
                status=status)


def da3_answer():
    return fujitsu_da3.answer([fujitsu_da3.solution({"0": True, "1": True}, energy=-1.0, penalty_energy=0.0)])


def sbm_answer():
    return {"result": [1, 1], "value": -1.0, "others": [{"result": [1, 1], "value": -1.0}], "id": "sbm-1",
            "NAME": "problem"}


# The fakes answer the problem here honestly until a stage turns hostile.
def da_fake():
    fake = fujitsu.DigitalAnnealerFake().start()
    fake.on(*fujitsu.SOLVE, fujitsu.json_reply(da_answer("Done")))
    return fake.on(*fujitsu.job_result(), fujitsu.json_reply(da_answer("Deleted")))


def da3_fake():
    fake = fujitsu_da3.DA3Fake().start()
    return fake.on(*fujitsu_da3.result_route(), fujitsu_da3.running(), fujitsu.json_reply(da3_answer()))


def sbm_fake():
    fake = toshiba.SbmFake().start()
    fake.answer = toshiba.json_reply(sbm_answer())
    return fake


def abs_start():
    fake = abs_fake.AbsFake()
    fake.credentials = ("alice", SECRET)
    fake.stop = fake.close
    return fake


def abs_settings(fake):
    return dict(url=fake.url, user_name="alice", password=SECRET, request_timeout=DEADLINE, max_answer_size=BOUND)


def abs_result(fake):
    return abs_fake.result_text(-1, [1, 1] + [0] * 30)


def abs_upload(fake):
    return abs_fake.upload_answer("/result/none.txt")


def abs_result_after(unfinished):
    """The result requests turn hostile after `unfinished` pages saying the
    job still runs."""
    def install(fake, reply):
        fake.unfinished = unfinished
        fake.hostile_after = len(fake.result_requests) + unfinished
        fake.hostile_result = reply
    return install


def cmos_answer(fake):
    # What the fake answers to the job the client sent in the honest run.
    return json.loads(fake.solved(fake.jobs[-1].job).body)


def running_then(route, body):
    return lambda f, h: f.on(*route, fujitsu.json_reply(body), h)


OWN_JOB, NEXT_JOB = "job-0001", "job-0002"


def making_room(post, jobs, result, accepted, answer, stage):
    """The post after a job of the client's own was left at the service
    meets the request limit; the client lists the jobs, deletes its own
    finished one and posts again. `stage` ("jobs" or "delete") turns
    hostile; the first poll of the own job (no status) ends the solve that
    leaves it there."""
    def install(f, h):
        f.on(*post, fujitsu.json_reply(accepted(OWN_JOB)), fujitsu.request_limit(),
             fujitsu.json_reply(accepted(NEXT_JOB)))
        f.on(*jobs, h if stage == "jobs" else fujitsu.json_reply(own_jobs_listed(f)))
        f.on(*result(OWN_JOB), fujitsu.json_reply({}), *([h] if stage == "delete" else []))
        f.on(*result(NEXT_JOB), fujitsu.json_reply(answer()))
    return install


def own_jobs_listed(fake):
    return {"job_status_list": [{"job_id": OWN_JOB, "job_status": "Done", "start_time": "2024"}]}


DA2_ROOM = dict(post=fujitsu.JOB_POST, jobs=fujitsu.JOBS, result=fujitsu.job_result,
                accepted=lambda i: {"status": "Running", "job_id": i}, answer=lambda: da_answer("Deleted"))
DA3_ROOM = dict(post=fujitsu_da3.POST, jobs=fujitsu_da3.JOBS, result=fujitsu_da3.result_route,
                accepted=lambda i: {"job_id": i}, answer=da3_answer)


# The Digital Annealer clients name a malformed answer's fault in a ValueError.
DA_ERRORS = ("RuntimeError", "ValueError")

SERVICES = {s.name: s for s in [
    Service("VeltronaClient", engine_fake, with_token(), {
        "health": lambda f, h: setattr(f, "health", h),
        "solve": lambda f, h: setattr(f, "answer", h),
    }, reads={"solve": lambda f: {
        "spins": [[1, 1]], "energies": [-1.0], "feasibilities": [True],
        "execution_time": {"annealing_time": 1.5, "queue_time": 1.0, "cpu_time": 2.0, "time_stamps": [0.5]},
        "execution_parameters": {"version": "1.0"}}}),
    Service("FujitsuDASolverClient", da_fake, with_token(), {
        "health": lambda f, h: f.on(*fujitsu.HEALTH, h),
        "solve": lambda f, h: f.on(*fujitsu.SOLVE, h),
    }, reads={"solve": lambda f: da_answer("Done")}, errors=DA_ERRORS),
    Service("FujitsuDA2SolverClient", da_fake, with_token(polling_timeout=0.5), {
        "health": lambda f, h: f.on(*fujitsu.HEALTH, h),
        "post": lambda f, h: f.on(*fujitsu.JOB_POST, h),
        "poll": lambda f, h: f.on(*fujitsu.job_result(), h),
        "fetch": running_then(fujitsu.job_result(), {"status": "Running"}),
        "jobs": making_room(stage="jobs", **DA2_ROOM),
        "delete": making_room(stage="delete", **DA2_ROOM),
    }, reads={"post": lambda f: {"status": "Running", "job_id": fujitsu.JOB_ID},
              "poll": lambda f: da_answer("Deleted"), "fetch": lambda f: da_answer("Deleted"),
              "jobs": own_jobs_listed, "delete": lambda f: da_answer("Deleted")},
        errors=DA_ERRORS, primed=("jobs", "delete")),
    Service("FujitsuDA3SolverClient", da3_fake, with_token(polling_timeout=0.5), {
        "health": lambda f, h: f.on(*fujitsu.HEALTH, h),
        "post": lambda f, h: f.on(*fujitsu_da3.POST, h),
        "poll": lambda f, h: f.on(*fujitsu_da3.result_route(), h),
        "fetch": running_then(fujitsu_da3.result_route(), {"status": "Running"}),
        "jobs": making_room(stage="jobs", **DA3_ROOM),
        "delete": making_room(stage="delete", **DA3_ROOM),
    }, reads={"post": lambda f: {"job_id": fujitsu.JOB_ID}, "poll": lambda f: da3_answer(),
              "fetch": lambda f: da3_answer(), "jobs": own_jobs_listed, "delete": lambda f: da3_answer()},
        errors=DA_ERRORS, primed=("jobs", "delete")),
    Service("ToshibaClient", sbm_fake,
            lambda f: dict(url=f.url, request_timeout=DEADLINE, max_answer_size=BOUND), {
                "probe": lambda f, h: setattr(f, "probe", h),
                "solve": lambda f, h: setattr(f, "answer", h),
            }, reads={"solve": lambda f: sbm_answer()}),
    Service("HitachiClient", lambda: hitachi.CmosFake(token=SECRET).start(), with_token(), {
        "probe": lambda f, h: setattr(f, "probe", h),
        "job": lambda f, h: setattr(f, "answer", h),
    }, reads={"job": cmos_answer}, ising=True, errors=("RuntimeError", "ValueError")),
    Service("ABSClient", abs_start, abs_settings, {
        "upload": lambda f, h: setattr(f, "hostile_upload", h),
        "poll": abs_result_after(0),
        "fetch": abs_result_after(1),
    }, reads={"upload": abs_upload, "poll": abs_result, "fetch": abs_result},
        # A page it cannot read is a ValueError naming what is missing.
        errors=("RuntimeError", "ValueError"),
        # Up to 601 result pages (here 1 ms apart) of 400 KB each.
        polling_seconds=20.0),
]}

STAGES = [(name, stage) for name, s in SERVICES.items() for stage in s.stages]


# ---- the hostile answers ----------------------------------------------------------------------

BAD_TEXT = b"\xff\xfe\xc3(\xed\xa0\x80"


def encoded(answer):
    return answer.encode() if isinstance(answer, str) else json.dumps(answer).encode()


def body(data, status=200, content_type="application/json"):
    return Hostile("body", body=data, status=status, content_type=content_type)


def with_bad_strings(answer):
    """The answer with every string (keys of solutions included) made of
    bytes that are not UTF-8."""
    marker = "\u2603MARK\u2603"

    def walk(v):
        if isinstance(v, str):
            return marker
        if isinstance(v, list):
            return [walk(x) for x in v]
        if isinstance(v, dict):
            return {(marker + k if k.isdigit() else k): walk(x) for k, x in v.items()}
        return v
    if isinstance(answer, str):
        return answer.encode()[:40] + BAD_TEXT + answer.encode()[40:]
    return json.dumps(walk(answer), ensure_ascii=False).encode().replace(marker.encode(), BAD_TEXT)


# Replacements for every member and element of an answer: each type it should
# not have, and numbers outside every domain.
WRONG = [None, "x", [], {}, True, -1, 7, 2 ** 64, 1.5, -1e308]


def mutations(value, path=()):
    for w in WRONG:
        if type(w) is not type(value) or w != value:
            yield path, w
    children = value.items() if isinstance(value, dict) else enumerate(value) if isinstance(value, list) else ()
    for k, v in children:
        yield from mutations(v, path + (k,))


def replaced(answer, path, value):
    if not path:
        return value
    out = copy.deepcopy(answer)
    target = out
    for k in path[:-1]:
        target = target[k]
    target[path[-1]] = value
    return out


def text_mutations(text):
    """Result texts of the ABS service with their fields spoilt."""
    lines = text.split("\n")
    final = lines.index("---Final Solution---") + 1
    out = []
    for i, bad in [(final, "17" + "0" * 30), (final, "1"), (final, "1" * 70000), (final, "1a" + "0" * 30),
                   (final, ""), (final - 2, "Result: Energy=abc TimeToSolution=x"), (2, "RunTime: Actual=?")]:
        spoilt = list(lines)
        spoilt[i] = bad
        out.append("\n".join(spoilt))
    out.append(lines[0] + "\n")
    return out


def undecodable_answers(service, stage, fake):
    """(mode, hostile reply, must it be an error) for answers holding bytes
    that are not UTF-8."""
    honest = service.reads[stage](fake) if stage in service.reads else {"status": "ok"}
    reads = stage in service.reads
    return [
        ("invalid utf-8", body(with_bad_strings(honest)), False),
        ("invalid utf-8 error", body(b'{"error": "' + BAD_TEXT + b'", "status": "' + BAD_TEXT +
                                     b'", "message": [{"message": "' + BAD_TEXT + b'"}]}', 400), reads),
        ("invalid utf-8 text", body(BAD_TEXT * 10, 500, "text/plain"), reads),
    ]


def content_answers(service, stage, fake):
    """(mode, hostile reply, must it be an error) for the content faults of
    a stage."""
    honest = service.reads[stage](fake) if stage in service.reads else {"status": "ok"}
    reads = stage in service.reads
    text = encoded(honest)
    out = [
        ("truncated", body(text[:len(text) // 2]), reads),
        ("deep", body(b"[" * 200000 + b"]" * 200000), reads),
        ("html 500", body(b"<html><body><h1>500 Internal Server Error</h1></body></html>", 500, "text/html"),
         reads),
    ]
    if reads and isinstance(honest, str) and service.name == "ABSClient" and stage != "upload":
        out += [("fields", body(t.encode(), content_type="text/plain"), False) for t in text_mutations(honest)]
    elif reads and not isinstance(honest, str):
        out += [("fields", body(json.dumps(replaced(honest, p, w)).encode()), False)
                for p, w in mutations(honest)]
    return out


TRANSPORT = {
    "close": lambda: Hostile("close"),
    "silence": lambda: Hostile("silence"),
    "drip": lambda: Hostile("drip"),
    "endless headers": lambda: Hostile("headers"),
    "endless chunked body": lambda: Hostile("chunked"),
    "body over the bound": lambda: Hostile("large", size=256 << 20),
    "redirect loop": lambda: Hostile("redirect"),
}


# ---- checks -----------------------------------------------------------------------------------


def check_outcome(service, out, must_error, what):
    assert out["seconds"] < DEADLINE + 2.5 + service.polling_seconds, what
    if out["type"] is None:
        assert not must_error, f"{what}: no error, solutions {out['solutions']}"
        # Every member of the client's answer reads, its texts valid.
        assert out["unreadable"] is None, f"{what}: {out['unreadable']}"
        # Nothing made up: what comes back is a point of the domain with its
        # own energy.
        domain = {-1, 1} if service.ising else {0, 1}
        for values, e in out["solutions"]:
            values = {int(k): v for k, v in values.items()}
            if not values:
                # The pipeline keeps a solution the service sent without
                # values as an empty one: nothing in it is made up.
                continue
            assert sorted(values) == [0, 1] and set(values.values()) <= domain, what
            assert e == pytest.approx(energy(values)), what
        return
    assert out["type"] in service.errors, f"{what}: {out['type']}: {out['text']!r}"
    text = out["text"]
    assert text and text.strip(), what
    text.encode("utf-8")  # no lone surrogates: the text is valid
    assert "\x00" not in text, what


@pytest.fixture
def service_of():
    fakes = []

    def start(name):
        fakes.append(SERVICES[name].start())
        return fakes[-1]

    yield start
    for f in fakes:
        f.stop()


def honest_run(child, service, fake):
    out = child.run(service.name, service.settings(fake), service.ising)
    assert out["type"] is None, out
    return out


def run_answers(child, service_of, name, stage, answers):
    """An honest run, then one run for each hostile answer `answers` gives
    for the stage."""
    service = SERVICES[name]
    fake = service_of(name)
    honest_run(child, service, fake)
    for mode, reply, must_error in answers(service, stage, fake):
        service.stages[stage](fake, reply)
        out = service.run(child, fake, stage)
        check_outcome(service, out, must_error, f"{name} {stage} {mode}: {reply.body[:120]!r}")


@pytest.mark.timeout(60)
@pytest.mark.parametrize("mode", list(TRANSPORT))
@pytest.mark.parametrize("name, stage", STAGES)
def test_a_broken_transport_is_the_clients_error(child, service_of, name, stage, mode):
    service = SERVICES[name]
    fake = service_of(name)
    service.stages[stage](fake, TRANSPORT[mode]())
    out = service.run(child, fake, stage)
    check_outcome(service, out, True, f"{name} {stage} {mode}")
    if mode == "redirect loop":
        assert "Redirect count exceeded" in out["text"]
    elif mode in ("silence", "drip"):
        assert "Request timed out" in out["text"]
    elif mode != "close":
        assert "Answer too large" in out["text"]


@pytest.mark.timeout(90)
@pytest.mark.parametrize("name, stage", STAGES)
def test_spoilt_content_is_the_clients_error_or_a_sound_answer(child, service_of, name, stage):
    run_answers(child, service_of, name, stage, content_answers)


# Error texts quoting the service's bytes reach Python escaped, so the
# client's error keeps its type instead of turning into UnicodeDecodeError.
@pytest.mark.timeout(60)
@pytest.mark.parametrize("name, stage", STAGES)
def test_undecodable_bytes_are_the_clients_error_with_a_valid_text(child, service_of, name, stage):
    run_answers(child, service_of, name, stage, undecodable_answers)


# ---- long status lines and heads, direct and through a proxy --------------------------------------


def head_answers(service, stage, fake):
    """(mode, hostile reply, is it too large) for the heads of a stage's
    answer: the honest body behind a status line or a header line of many
    kilobytes."""
    honest = encoded(service.reads[stage](fake) if stage in service.reads else {"status": "ok"})
    return [
        # A reason phrase of 30 KB once overflowed the request thread's stack
        # and killed the interpreter.
        ("status line of 30 KB", Hostile("body", body=honest, reason=b"A" * 30000), False),
        ("status line of 200 KB", Hostile("body", body=honest, reason=b"A" * 200000), True),
        ("header line of 200 KB", Hostile("body", body=honest, head_lines=b"X-Filler: " + b"x" * 200000 + b"\r\n"),
         True),
        ("300 KB of headers", Hostile("body", body=honest, head_lines=(b"X-Filler: " + b"x" * 1000 + b"\r\n") * 300),
         True),
    ]


@pytest.mark.timeout(120)
@pytest.mark.parametrize("via", ["direct", "proxy"])
@pytest.mark.parametrize("name, stage", STAGES)
def test_long_heads_are_read_or_refused_never_a_crash(child, service_of, name, stage, via):
    service = SERVICES[name]
    proxy = Proxy() if via == "proxy" else None

    def settings_of(fake):
        return dict(service.settings(fake), **({"proxy": proxy.url} if proxy is not None else {}))
    try:
        first = service_of(name)
        honest = child.run(name, settings_of(first), service.ising)
        assert honest["type"] is None, honest
        for mode, reply, too_large in head_answers(service, stage, first):
            # A fresh service each time: a stage met after another job was
            # left there needs the service's own history.
            fake = service_of(name)
            service.stages[stage](fake, reply)
            out = child.run(name, settings_of(fake), service.ising, prime=stage in service.primed)
            what = f"{name} {stage} {via} {mode}"
            check_outcome(service, out, too_large, what)
            if too_large:
                assert "Answer too large" in out["text"], what
        if proxy is not None:
            # The requests went through the proxy, in absolute form.
            assert proxy.heads and all(" http://127.0.0.1:" in h.split("\r\n")[0] for h in proxy.heads)
    finally:
        if proxy is not None:
            proxy.close()


# What a proxy (or anyone on the path to it) may answer to every request and
# to CONNECT, and whether the client must fail.
PROXY_REPLIES = {
    "status line of 30 KB": b"HTTP/1.1 200 " + b"A" * 30000 + b"\r\nContent-Length: 2\r\n\r\n{}",
    "status line of 200 KB": b"HTTP/1.1 200 " + b"A" * 200000 + b"\r\nContent-Length: 2\r\n\r\n{}",
    "header line of 200 KB": b"HTTP/1.1 200 OK\r\nX-Filler: " + b"x" * 200000 + b"\r\n\r\n",
    "refusal": b"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n",
    # Once hung the interpreter past request_timeout and Ctrl-C alike.
    "tunnel then close": b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
    "nothing": b"",
}


@pytest.mark.timeout(120)
@pytest.mark.parametrize("scheme", ["http", "https"])
@pytest.mark.parametrize("name", list(SERVICES))
def test_a_hostile_proxy_is_the_clients_error(child, service_of, name, scheme):
    service = SERVICES[name]
    fake = service_of(name)
    for mode, reply in PROXY_REPLIES.items():
        proxy = Proxy(reply)
        try:
            settings = dict(service.settings(fake), proxy=proxy.url)
            settings["url"] = settings["url"].replace("http://", scheme + "://")
            out = child.run(name, settings, service.ising)
        finally:
            proxy.close()
        what = f"{name} {scheme} {mode}"
        # The proxy answers every request with the same bytes, so no solve
        # can succeed; a plain {} may pass a health check, never a solve.
        check_outcome(service, out, True, what)
        assert proxy.heads, what
        if scheme == "https":
            assert all(h.startswith("CONNECT 127.0.0.1:") for h in proxy.heads), what


@contextlib.contextmanager
def interrupt_after(seconds):
    """Sends this process SIGINT `seconds` after entering; yields a list that
    then holds when it was sent."""
    sent = []
    timer = threading.Timer(seconds, lambda: (sent.append(time.monotonic()), os.kill(os.getpid(), signal.SIGINT)))
    timer.start()
    try:
        yield sent
    finally:
        timer.cancel()
        timer.join()


@pytest.mark.timeout(30)
def test_ctrl_c_ends_a_tunnel_that_never_comes_up():
    # The proxy says yes to CONNECT and then holds the connection in silence.
    proxy = Proxy(b"HTTP/1.1 200 OK\r\n\r\n", hold=20)
    c = client.ToshibaClient(url="https://127.0.0.1:9", proxy=proxy.url)
    c.request_timeout = 30
    try:
        with interrupt_after(0.5) as sent, pytest.raises(KeyboardInterrupt):
            c.solve(BinaryPoly(*TERMS))
        ended = time.monotonic()
    finally:
        proxy.close()
    assert ended - sent[0] < 1.0


def test_a_proxy_gets_its_own_credentials_and_no_others():
    fake = sbm_fake()
    proxy = Proxy()
    try:
        c = client.ToshibaClient(url=fake.url, proxy=proxy.with_credentials("pu", "pp"))
        c.solve(BinaryPoly(*TERMS))
    finally:
        proxy.close()
        fake.stop()
    assert proxy.heads
    for head in proxy.heads:
        assert "\r\nProxy-Authorization: Basic cHU6cHA=" in head, head


@pytest.mark.parametrize("where", ["url", "proxy"])
def test_a_user_name_without_a_password_is_an_invalid_url_that_hides_it(where):
    fake = sbm_fake()
    proxy = Proxy()
    token_url = lambda url: url.replace("http://", "http://TOKEN@") + "/"
    try:
        c = client.ToshibaClient(url=token_url(fake.url) if where == "url" else fake.url)
        if where == "proxy":
            c.proxy = token_url(proxy.url)
        with pytest.raises(ValueError) as error:
            c.solve(BinaryPoly(*TERMS))
    finally:
        proxy.close()
        fake.stop()
    hidden = token_url(fake.url if where == "url" else proxy.url).replace("TOKEN", "***")
    assert str(error.value) == f"Invalid URL: {hidden} (a user name needs a password)"
    assert "TOKEN" not in repr(error.value)
    assert not fake.requests and not proxy.heads, "something was sent"


# ---- names whose addresses drop or refuse connects ------------------------------------------------

# In a loopback-only network namespace with a name server of the test's
# own. Each name has loopback addresses in the order the name server gives
# them (the resolver keeps it, except that it puts 127.0.0.1 first), all on
# one port; each address serves the problem, drops every SYN sent to it (a
# listener whose accept queue is full), refuses every connect (nothing
# listens), or answers every request with a 307 to another name. The child
# runs the solves one after the other and reports how each ended, the
# requests each serving address got, the connects begun to each address and
# the queries for each name's IPv4 addresses. An address that "serves, then
# goes silent" or "serves, then drops" serves the first solve, then takes
# connections and never answers, or drops every SYN, from the second on; one
# that "serves, then ..." otherwise sends what its role says from then on,
# and holds the connection. With "proxied", the name is a proxy's: each
# address "tunnels" (an honest proxy) or "tunnels, then passes nothing"
# (answers every CONNECT with 200 from the second solve on and holds the
# connection), and the service is an https one on 127.0.0.1.
ADDRESSES_CHILD = textwrap.dedent("""
    import json, os, socket, sys, time
    sys.path.insert(0, os.getcwd())
    from corvane import BinaryPoly
    from corvane.client import ToshibaClient
    from fakes import toshiba
    from fakes.names import ConnectAttempts, NameServer
    from fakes.proxy import Proxy
    from fakes.server import Hostile
    case = json.loads(sys.argv[1])
    PORT = 8080
    LATER = {"serves, then goes silent": Hostile("silence"),
             "serves, then says 100 Continue": Hostile("interim", status=100),
             "serves, then says 102 Processing": Hostile("interim", status=102),
             "serves, then sends a head without its body": Hostile("head")}
    names = NameServer(case.get("lookup", 0), names={n: list(r) for n, r in case["names"].items()},
                       rotate=case.get("rotate", False))
    with open("/proc/sys/net/ipv4/tcp_syncookies", "w") as f:
        f.write("0")
    fakes, kept = {}, []
    def drop(address):
        drops = socket.socket()
        drops.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        drops.bind((address, PORT))
        drops.listen(0)
        kept.extend([drops, socket.create_connection((address, PORT))])
    if case.get("proxied"):
        from fakes.tls import start_trusted
        service = toshiba.SbmFake()
        service.answer = toshiba.json_reply({"result": [1, 1], "value": -1.0})
        start_trusted(service)
    for address, role in case["roles"].items():
        if role == "drops":
            drop(address)
        elif role.startswith("tunnels"):
            fakes[address] = Proxy(host=address, port=PORT)
        elif role != "refuses":
            fake = fakes[address] = toshiba.SbmFake()
            fake.host, fake.port = address, PORT
            if role.startswith("serves"):
                fake.answer = toshiba.json_reply({"result": [1, 1], "value": -1.0})
            else:
                fake.probe = fake.answer = Hostile("redirect", location=f"http://{role}:{PORT}")
            fake.start()
    names.questions.clear()
    attempts = ConnectAttempts()
    texts, seconds = [], []
    for solve in range(case.get("solves", 1)):
        if solve == 1:
            for address, role in case["roles"].items():
                if role in LATER:
                    fakes[address].probe = fakes[address].answer = LATER[role]
                elif role == "serves, then drops":
                    fakes[address].stop()
                    drop(address)
                elif role == "tunnels, then passes nothing":
                    fakes[address].reply = b"HTTP/1.1 200 Connection established\\r\\n\\r\\n"
                    fakes[address].hold = 60
        if case.get("proxied"):
            c = ToshibaClient(url=service.url)
            c.proxy = f"http://{case['url']}:{PORT}"
        else:
            c = ToshibaClient(url=f"http://{case['url']}:{PORT}")
        c.request_timeout = case["timeout"]
        started = time.monotonic()
        try:
            c.solve(BinaryPoly(((0,), 1.0), ((0, 1), -1.0)))
            texts.append("")
        except RuntimeError as e:
            texts.append(str(e))
        seconds.append(time.monotonic() - started)
    begun = attempts.close()
    print(json.dumps({"texts": texts, "seconds": seconds,
                      "requests": {a: len(f.heads if isinstance(f, Proxy) else f.requests)
                                   for a, f in fakes.items()},
                      "connects": {a: begun[(a, PORT)] for a in case["roles"]},
                      "queries": {n: names.questions.count((n, 1)) for n in case["names"]}}), flush=True)
    os._exit(0)
    """)

TWO = {"two.test": ["127.0.0.2", "127.0.0.3"]}
FOUR = {"four.test": ["127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"]}


@pytest.mark.timeout(120)
@pytest.mark.parametrize("case, dead_connects, within", [
    # The first address drops the connect: the first request moves on to
    # the second after the one-second connection timeout, however long the
    # request may take, and every later request starts with the second.
    ({"names": {"two.test": ["127.0.0.1", "127.0.0.2"]}, "roles": {"127.0.0.1": "drops", "127.0.0.2": "serves"},
      "url": "two.test", "timeout": 10, "solves": 3}, 1, 6),
    ({"names": {"two.test": ["127.0.0.1", "127.0.0.2"]}, "roles": {"127.0.0.1": "drops", "127.0.0.2": "serves"},
      "url": "two.test", "timeout": 60}, 1, 6),
    # A round-robin name server turns the records round between lookups: a
    # request goes round the addresses of its one answer, and the one that
    # answered stays first for the next request.
    ({"names": TWO, "rotate": True, "roles": {"127.0.0.2": "drops", "127.0.0.3": "serves"},
      "url": "two.test", "timeout": 10, "solves": 5}, 1, 10),
    ({"names": FOUR, "rotate": True,
      "roles": {"127.0.0.4": "drops", "127.0.0.5": "serves", "127.0.0.6": "drops", "127.0.0.7": "serves"},
      "url": "four.test", "timeout": 10, "solves": 3}, 1, 10),
    # A name server that takes 1.5 s: one lookup a request, so the dead
    # address and the lookup fit in a request of 3.5 s.
    ({"names": TWO, "lookup": 1.5, "roles": {"127.0.0.2": "drops", "127.0.0.3": "serves"},
      "url": "two.test", "timeout": 3.5}, 1, 10),
    # After three refused addresses, a 307 to a name whose first address
    # serves: the redirected request starts afresh on that one.
    ({"names": {"first.test": ["127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"],
                "second.test": ["127.0.0.2", "127.0.0.3"]},
      "roles": {"127.0.0.4": "refuses", "127.0.0.5": "refuses", "127.0.0.6": "refuses",
                "127.0.0.7": "second.test", "127.0.0.2": "serves", "127.0.0.3": "refuses"},
      "url": "first.test", "timeout": 10}, 3, 6),
])
def test_the_attempts_of_a_request_go_round_the_addresses_of_its_name(tmp_path, case, dead_connects, within):
    from fakes.names import run_in_loopback_namespace
    out = run_in_loopback_namespace(tmp_path, ADDRESSES_CHILD, case)
    assert out["texts"] == [""] * case.get("solves", 1), out
    serving = [a for a, role in case["roles"].items() if role == "serves"]
    dead = [a for a, role in case["roles"].items() if role in ("drops", "refuses")]
    # Each request of a solve (the probe and the solve) reached a serving
    # address, and each of its connects was one request.
    requests = sum(out["requests"][a] for a in serving)
    assert requests == 2 * case.get("solves", 1), out
    assert all(out["connects"][a] == out["requests"][a] for a in serving), out
    # A dead address costs a connect once, not once a request.
    assert sum(out["connects"][a] for a in dead) == dead_connects, out
    # One lookup a request of each name it goes to.
    for name in case["names"]:
        asked = [a for a in case["names"][name] if out["requests"].get(a)]
        if name == case["url"] or asked:
            assert out["queries"][name] == requests, out
    assert max(out["seconds"]) < within, out


@pytest.mark.timeout(120)
@pytest.mark.parametrize("stuck, timeout, stuck_connects", [
    ("serves, then goes silent", 2, 3),
    # The test's own connect that fills the accept queue is one of them.
    ("serves, then drops", 0.8, 4),
    # A status line is no answer until the whole final answer has come.
    ("serves, then says 100 Continue", 2, 3),
    ("serves, then says 102 Processing", 2, 3),
    ("serves, then sends a head without its body", 2, 3),
    # Nor is a proxy's yes to a tunnel that then passes nothing.
    ("tunnels, then passes nothing", 2, 3),
])
def test_an_address_that_stops_answering_is_let_go_after_one_failed_request(tmp_path, stuck, timeout,
                                                                            stuck_connects):
    # The round-robin name server gives 127.0.0.2 first to the two requests
    # of the first solve (the second turned round to the one that answered)
    # and to the first request of the second, which gets no answer there
    # within its bound; the third solve's lookup gives 127.0.0.3 first, and
    # from then on that one answers and is kept.
    from fakes.names import run_in_loopback_namespace
    proxied = stuck.startswith("tunnels")
    case = {"names": TWO, "rotate": True, "roles": {"127.0.0.2": stuck, "127.0.0.3": "tunnels" if proxied else "serves"},
            "url": "two.test", "timeout": timeout, "solves": 5, "proxied": proxied}
    out = run_in_loopback_namespace(tmp_path, ADDRESSES_CHILD, case)
    timed_out = (f"Request timed out: no complete answer to /solver/ising within {timeout:g} s (request_timeout)")
    assert out["texts"] == ["", timed_out, "", "", ""], out
    assert out["requests"]["127.0.0.3"] == 6, out
    assert out["connects"] == {"127.0.0.2": stuck_connects, "127.0.0.3": 6}, out


@pytest.mark.timeout(60)
def test_a_name_whose_addresses_all_drop_fails_after_four_connects_of_a_second(tmp_path):
    from fakes.names import run_in_loopback_namespace
    case = {"names": TWO, "roles": {"127.0.0.2": "drops", "127.0.0.3": "drops"}, "url": "two.test", "timeout": 10}
    out = run_in_loopback_namespace(tmp_path, ADDRESSES_CHILD, case)
    assert out["texts"] == ["Connection failed: http://two.test:8080/solver/ising (Connection timed out)"]
    assert out["connects"] == {"127.0.0.2": 2, "127.0.0.3": 2}
    assert out["queries"] == {"two.test": 1}
    assert 3.8 < out["seconds"][0] < 8, out


# ---- TLS -------------------------------------------------------------------------------------------


@pytest.mark.parametrize("names, common_name, host, verified", [
    (["127.0.0.1"], None, "127.0.0.1", True),
    (["localhost"], None, "localhost", True),
    # An address matches only an address of the same family and value: the
    # first four bytes of 7f00:1:: are those of 127.0.0.1.
    (["7f00:1::"], None, "127.0.0.1", False),
    (["127.0.0.2"], None, "127.0.0.1", False),
    # The common name is never read where the certificate names its subject
    # otherwise.
    (["example.com"], "127.0.0.1", "127.0.0.1", False),
    (["example.com"], "localhost", "localhost", False),
    (["127.0.0.1"], None, "localhost", False),
    (["*.localhost"], None, "localhost", False),
])
def test_tls_host_names_and_addresses_are_checked_by_their_kind(test_ca, trusted_ca, names, common_name, host,
                                                                  verified):
    fake = toshiba.SbmFake()
    fake.answer = toshiba.json_reply(sbm_answer())
    fake.start(ssl_context=server_context(test_ca, *names, common_name=common_name))
    try:
        port = fake.url.rsplit(":", 1)[1]
        c = client.ToshibaClient(url=f"https://{host}:{port}")
        c.request_timeout = 10
        if verified:
            assert [s.values for s in c.solve(BinaryPoly(*TERMS)).solutions][0] == [1, 1]
        else:
            with pytest.raises(RuntimeError, match="^SSL certificate verification failed$"):
                c.solve(BinaryPoly(*TERMS))
            assert not fake.requests
    finally:
        fake.stop()


# Solves once with the trusted certificates at argv[2] and prints how it
# ended and how long it took.
TRUSTED_DIRECTORY_CHILD = r"""
import sys, time
import corvane.client as client
from corvane import BinaryPoly
client.set_trusted_certificates(sys.argv[2])
c = client.ToshibaClient(url=sys.argv[1])
c.request_timeout = 2
start = time.monotonic()
try:
    c.solve(BinaryPoly(((0,), 1.0), ((1,), 2.0), ((0, 1), -4.0)))
    print("solved")
except RuntimeError as e:
    print("RuntimeError:", e)
print(round(time.monotonic() - start, 3))
"""


def solved_in_child(server_ssl_context, trusted):
    """How a solve with the trusted certificates `trusted` ended in a child
    interpreter, so that one that never ends fails the test, and how long it
    took there; and whether the service saw a request."""
    fake = toshiba.SbmFake()
    fake.answer = toshiba.json_reply(sbm_answer())
    fake.start(ssl_context=server_ssl_context)
    try:
        child = subprocess.run([sys.executable, "-c", TRUSTED_DIRECTORY_CHILD, fake.url, trusted],
                               capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail("the solve did not end")
    finally:
        fake.stop()
    ending, seconds = child.stdout.splitlines()
    return ending, float(seconds), bool(fake.requests)


@pytest.mark.skipif(shutil.which("openssl") is None, reason="the entry is named by the openssl command's hash")
@pytest.mark.parametrize("kind", ["fifo", "link to /dev/zero"])
def test_an_entry_of_a_trusted_directory_that_cannot_be_used_fails_the_solve_naming_it(test_ca, server_ssl_context,
                                                                                       tmp_path, kind):
    ca = tmp_path / "ca.pem"
    test_ca.cert_pem.write_to_path(str(ca))
    subject_hash = subprocess.run(["openssl", "x509", "-noout", "-subject_hash", "-in", str(ca)], check=True,
                                  capture_output=True, text=True).stdout.strip()
    hashed = tmp_path / "hashed"
    hashed.mkdir()
    entry = hashed / (subject_hash + ".0")
    if kind == "fifo":
        os.mkfifo(entry)
    else:
        os.symlink("/dev/zero", entry)
    ending, seconds, requested = solved_in_child(server_ssl_context, str(hashed))
    assert ending == f"RuntimeError: SSL certificate error: the trusted certificates {entry} cannot be used " \
                     "(not a regular file)"
    assert seconds < 2  # request_timeout
    assert not requested
    # With the CA's certificate in the entry's place, the directory solves.
    entry.unlink()
    test_ca.cert_pem.write_to_path(str(entry))
    assert solved_in_child(server_ssl_context, str(hashed))[0] == "solved"


def test_a_redirect_from_https_to_http_is_refused(server_ssl_context, trusted_ca):
    fake = toshiba.SbmFake()
    elsewhere = Elsewhere()
    fake.probe = Hostile("redirect", location=elsewhere.url)
    fake.start(ssl_context=server_ssl_context)
    try:
        c = client.ToshibaClient(url=fake.url)
        with pytest.raises(RuntimeError) as error:
            c.solve(BinaryPoly(*TERMS))
    finally:
        fake.stop()
        elsewhere.server.close()
    assert str(error.value) == (f"Redirect from https to http refused: {fake.url}/solver/ising to "
                                f"{elsewhere.url}/solver/ising")
    assert not elsewhere.headers, "the problem went out in clear"


# ---- a redirect to another origin ----------------------------------------------------------------


class Elsewhere:
    """Another origin on 127.0.0.1 that records the headers it is sent and
    answers 500."""

    def __init__(self):
        self.headers = []
        seen = self.headers

        class Handler(QuietHandler):
            def answer(self):
                self.read_body()
                seen.append({k.lower(): v for k, v in self.headers.items()})
                page = b"<html>elsewhere</html>"
                self.send_response(500)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            do_GET = do_POST = do_DELETE = answer

        self.server = LoopbackServer(Handler)
        self.url = self.server.url


@pytest.mark.timeout(60)
@pytest.mark.parametrize("name, stage", STAGES)
def test_a_redirect_elsewhere_carries_no_credentials(child, service_of, name, stage):
    service = SERVICES[name]
    fake = service_of(name)
    elsewhere = Elsewhere()
    try:
        service.stages[stage](fake, Hostile("redirect", location=elsewhere.url))
        out = service.run(child, fake, stage)
    finally:
        elsewhere.server.close()
    assert elsewhere.headers, "the redirect was not followed"
    for headers in elsewhere.headers:
        assert not {"authorization", "x-api-key"} & set(headers), headers
        assert SECRET not in json.dumps(headers)
    check_outcome(service, out, stage in service.reads, f"{name} {stage}")


# ---- memory --------------------------------------------------------------------------------------


# AddressSanitizer's shadow memory and quarantine would count as the
# client's; the bound is a fact of the ordinary build.
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="peak memory under AddressSanitizer")
@pytest.mark.timeout(90)
def test_memory_stays_bounded_under_large_and_endless_answers(child, service_of):
    # Every client meets a 256 MiB body, endless headers and an endless
    # chunked body at its first stage, under a 1 MiB bound; the child's peak
    # stays far below what holding any of them would take.
    for name, service in SERVICES.items():
        stage = next(iter(service.stages))
        for mode in ("body over the bound", "endless headers", "endless chunked body"):
            fake = service_of(name)
            service.stages[stage](fake, TRANSPORT[mode]())
            check_outcome(service, child.run(name, service.settings(fake), service.ising), True, (name, mode))
            fake.stop()
    assert child.peak_kib < 200 * 1024


# ---- Ctrl-C at every wait -------------------------------------------------------------------------

# The waits the clients' own tests do not interrupt already: a request that
# stalls at each of these stages.
CTRL_C = [("VeltronaClient", "health"), ("FujitsuDA2SolverClient", "health"), ("FujitsuDA2SolverClient", "post"),
          ("FujitsuDA2SolverClient", "poll"), ("FujitsuDA3SolverClient", "fetch"), ("ToshibaClient", "probe"),
          ("HitachiClient", "probe"), ("ABSClient", "upload"), ("ABSClient", "fetch")]


@pytest.mark.timeout(30)
@pytest.mark.parametrize("name, stage", CTRL_C)
def test_ctrl_c_ends_a_stalled_stage_at_once(service_of, name, stage):
    service = SERVICES[name]
    fake = service_of(name)
    service.stages[stage](fake, Hostile("silence"))
    c = getattr(client, name)()
    for setting, value in service.settings(fake).items():
        setattr(c, setting, value)
    c.request_timeout = 30
    client._set_fujitsu_wait_unit(1000)
    client._set_abs_wait_unit(1000)
    try:
        with interrupt_after(0.5) as sent, pytest.raises(KeyboardInterrupt):
            c.solve((IsingPoly if service.ising else BinaryPoly)(*TERMS))
        ended = time.monotonic()
    finally:
        client._set_fujitsu_wait_unit(1000000)
        client._set_abs_wait_unit(1000000)
    assert ended - sent[0] < 1.0
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
