"""Answers no service should send, against every JSON client and the Solver:
nesting deep enough to exhaust a recursive parser (each case in a child
interpreter, so a crash fails one case instead of the run), values outside the
variable domain, elements that are not integers, answers without solutions,
and answers larger than the problem."""
import re
import subprocess
import sys

import pytest

import corvane
import corvane.client as client
from corvane import BinaryIntMatrix, BinaryMatrix, BinaryPoly, IsingMatrix, IsingPoly, Solver
from corvane.client import (FujitsuDA2SolverClient, FujitsuDA3SolverClient, FujitsuDASolverClient, HitachiClient,
                            ToshibaClient, VeltronaClient)

from fakes import fujitsu, fujitsu_da3, hitachi, toshiba, veltrona

DEEP = b"[" * 200000 + b"]" * 200000
TOO_DEEP = "^Response json parse failed: The document is nested deeper than 128 levels\\.$"


@pytest.fixture(autouse=True)
def short_waits():
    client._set_fujitsu_wait_unit(1000)
    yield
    client._set_fujitsu_wait_unit(1000000)


def engine():
    return veltrona.EngineFake().start()


def sbm():
    return toshiba.SbmFake().start()


def cmos():
    return hitachi.CmosFake().start()


def da():
    return fujitsu.DigitalAnnealerFake().start()


def da3():
    return fujitsu_da3.DA3Fake().start()


def deep(status=200):
    return veltrona.Reply(status=status, body=DEEP)


# (fake, how the fake answers, the client's class, the message expected)
DEEP_CASES = {
    "engine answer": (engine, lambda f: setattr(f, "answer", deep()), "VeltronaClient", TOO_DEEP),
    "engine health error": (engine, lambda f: setattr(f, "health", deep(500)), "VeltronaClient",
                            "^500: Internal Server Error$"),
    "engine solve error": (engine, lambda f: setattr(f, "answer", deep(400)), "VeltronaClient", "^400: Bad Request$"),
    "sbm answer": (sbm, lambda f: setattr(f, "answer", toshiba.Reply(200, DEEP)), "ToshibaClient", TOO_DEEP),
    "sbm error": (sbm, lambda f: setattr(f, "answer", toshiba.Reply(400, DEEP)), "ToshibaClient",
                  "^400 Bad Request\n\\[\\[\\["),
    "cmos answer": (cmos, lambda f: setattr(f, "answer", hitachi.Reply(200, DEEP)), "HitachiClient", TOO_DEEP),
    "cmos error": (cmos, lambda f: setattr(f, "answer", hitachi.Reply(401, DEEP)), "HitachiClient",
                   "^401 Unauthorized\n\\[\\[\\["),
    "da answer": (da, lambda f: f.on(*fujitsu.SOLVE, fujitsu.Reply(200, DEEP)), "FujitsuDASolverClient", TOO_DEEP),
    "da error": (da, lambda f: f.on(*fujitsu.SOLVE, fujitsu.Reply(400, DEEP)), "FujitsuDASolverClient",
                 "^400: Bad Request$"),
    "da health error": (da, lambda f: f.on(*fujitsu.HEALTH, fujitsu.Reply(500, DEEP)), "FujitsuDASolverClient",
                        "^Health Check failed: 500: Internal Server Error$"),
    "da2 job post": (da, lambda f: f.on(*fujitsu.JOB_POST, fujitsu.Reply(200, DEEP)), "FujitsuDA2SolverClient",
                     "^Failed to post a job in PostAsyncQuboSolve\\..*nested deeper than 128 levels"),
    "da2 job result": (da, lambda f: f.on(*fujitsu.job_result(), fujitsu.Reply(200, DEEP)), "FujitsuDA2SolverClient",
                       TOO_DEEP),
    "da2 job result error": (da, lambda f: f.on(*fujitsu.job_result(), fujitsu.Reply(400, DEEP)),
                             "FujitsuDA2SolverClient", "^400: Bad Request$"),
    "da3 job post": (da3, lambda f: f.on(*fujitsu_da3.POST, fujitsu.Reply(200, DEEP)), "FujitsuDA3SolverClient",
                     "nested deeper than 128 levels"),
    "da3 job result": (da3, lambda f: f.on(*fujitsu_da3.result_route(), fujitsu.Reply(200, DEEP)),
                       "FujitsuDA3SolverClient", TOO_DEEP),
    "da3 job result error": (da3, lambda f: f.on(*fujitsu_da3.result_route(), fujitsu.Reply(400, DEEP)),
                             "FujitsuDA3SolverClient", "^400: Bad Request$"),
}

CHILD = """
import sys, corvane, corvane.client as client
client._set_fujitsu_wait_unit(1000)
c = getattr(client, sys.argv[1])(url=sys.argv[2])
try:
    (corvane.Solver(c).solve if sys.argv[3] == "solver" else c.solve)(corvane.BinaryPoly(((0,), 1.0)))
except Exception as e:
    sys.stdout.write(type(e).__name__ + "\\n" + str(e)[:300])
else:
    sys.stdout.write("no error")
"""


@pytest.mark.parametrize("way", ["client", "solver"])
@pytest.mark.parametrize("case", list(DEEP_CASES))
def test_deep_nesting_is_a_parse_error(case, way):
    make, arrange, name, message = DEEP_CASES[case]
    fake = make()
    try:
        arrange(fake)
        run = subprocess.run([sys.executable, "-c", CHILD, name, fake.url, way], capture_output=True, timeout=60)
    finally:
        fake.stop()
    assert run.returncode == 0, run.stderr.decode(errors="replace")[-2000:]
    kind, _, text = run.stdout.decode().partition("\n")
    assert kind == "RuntimeError", run.stdout
    assert re.search(message, text), text


# ---- values the Solver must not hand back ------------------------------------------------


# (fake, its JSON reply, the client's class, the answer, the message)
OUTSIDE_CASES = [
    (engine, veltrona.json_reply, VeltronaClient, a, m) for a, m in [
        ({"spins": [[7, 0]], "energies": [1.0]},
         r"^The client returned the value 7 at position 0 of solution 0, outside \{0, 1\}$"),
        ({"spins": [[0, 1], [1, -1]], "energies": [1.0, 2.0]},
         r"^The client returned the value -1 at position 1 of solution 1, outside \{0, 1\}$"),
        ({"spins": [[0, "a"]], "energies": [1.0]},
         r'^The client returned an element that is not an integer at spins\[0\]\[1\]: "a"$'),
        ({"spins": [[0, 1.0]], "energies": [1.0]},
         r"^The client returned an element that is not an integer at spins\[0\]\[1\]: 1\.0$"),
        ({"spins": [[0, [1] * 50]], "energies": [1.0]},
         r"^The client returned an element that is not an integer at spins\[0\]\[1\]: \[1,1,1,1,1,1,1,1,1,1,1,1,"
         r"1,1,1,1,1,1,1,1\.\.\.$"),
        ({"spins": [5], "energies": [1.0]},
         r"^The client returned an element that is not an integer at spins\[0\]: 5$"),
        ({}, r"^The client returned neither solutions nor an error$"),
    ]
] + [
    (sbm, toshiba.json_reply, ToshibaClient, a, m) for a, m in [
        ({"result": [1, 7], "value": 1.0}, r"^The client returned the value 7 at position 1 of solution 0"),
        ({"result": [1, 0], "value": 1.0, "others": [{"result": [0, -1], "value": 2.0}]},
         r"^The client returned the value -1 at position 1 of solution 1"),
        ({"result": [1, None], "value": 1.0},
         r"^The client returned an element that is not an integer at result\[1\]: null$"),
        ({"result": [1, 0], "value": 1.0, "others": [{}, {"result": [0, "x"], "value": 2.0}]},
         r'^The client returned an element that is not an integer at others\[1\]\.result\[1\]: "x"$'),
        ({}, r"^The client returned neither solutions nor an error$"),
    ]
]


@pytest.mark.parametrize("make, reply, cls, answer, message", OUTSIDE_CASES)
def test_answers_outside_the_domain(make, reply, cls, answer, message):
    fake = make()
    try:
        fake.answer = reply(answer)
        c = cls(url=fake.url)
        x = corvane.gen_symbols(BinaryPoly, 2)
        f = x[0] + 2 * x[1] - 3 * x[0] * x[1]
        with pytest.raises(RuntimeError, match=message) as raised:
            Solver(c).solve(f)
        assert type(raised.value) is RuntimeError
        # The client's own solve keeps its lenient reading.
        if answer:
            c.solve(f)
    finally:
        fake.stop()


def test_engine_spin_answers_are_checked_as_spins():
    fake = engine()
    try:
        s = corvane.gen_symbols(IsingPoly, 2)
        fake.answer = veltrona.json_reply({"spins": [[1, 0]], "energies": [0.0]})  # 0 -> -1: fine
        assert dict(Solver(VeltronaClient(url=fake.url)).solve(s[0] * s[1])[0].values) == {0: 1, 1: -1}
        # The service answers in binary: a value outside {0, 1} is refused
        # even where, kept as it came, it would read as a spin.
        for bad, position in ((2, 1), (-1, 1)):
            fake.answer = veltrona.json_reply({"spins": [[1, bad]], "energies": [0.0]})
            with pytest.raises(RuntimeError, match=rf"^The client returned the value {bad} at position {position} "
                                                   r"of solution 0, outside \{0, 1\}$"):
                Solver(VeltronaClient(url=fake.url)).solve(s[0] * s[1])
    finally:
        fake.stop()


@pytest.mark.parametrize("spins, message", [
    ([[[0, 0, 5]]], r"^The client returned the value 5 at position 0 of solution 0, outside \{-1, \+1\}$"),
    ([[[0, 0, "up"]]], r'^The client returned an element that is not an integer at result\.spins\[0\]\[0\]\[2\]: "up"$'),
    ([[[0, 0]]], r"^The client returned an element that is not an integer at result\.spins\[0\]\[0\]\[2\]: "
                 r"\(missing\)$"),
    ([], r"^The client returned neither solutions nor an error$"),
])
def test_cmos_answers_outside_the_domain(spins, message):
    fake = cmos()
    try:
        fake.answer = hitachi.json_reply({"result": {"spins": spins}})
        with pytest.raises(RuntimeError, match=message):
            Solver(HitachiClient(url=fake.url)).solve(IsingPoly(((0,), 1.0)))
    finally:
        fake.stop()


def test_da_answer_without_solutions():
    fake = da()
    try:
        fake.on(*fujitsu.SOLVE, fujitsu.json_reply(fujitsu.qubo_response([], result_status=False)))
        c = FujitsuDASolverClient(url=fake.url, token="key")
        assert len(c.solve(BinaryPoly(((0,), 1.0)))) == 0
        with pytest.raises(RuntimeError, match=r"^The client returned neither solutions nor an error$"):
            Solver(c).solve(BinaryPoly(((0,), 1.0)))
    finally:
        fake.stop()


# ---- answers larger than the problem ------------------------------------------------------


def test_cmos_solutions_hold_the_problem_cells_only():
    fake = cmos()
    try:
        # 300 configurations naming far cells: refused before any is built.
        fake.answer = hitachi.json_reply({"result": {"spins": [[[511, 511, 1]]] * 300}})
        c = HitachiClient(url=fake.url)
        with pytest.raises(RuntimeError, match="^The answer holds 300 spin configurations for a job of 1 executions$"):
            c.solve(IsingPoly(((0, 513), 1.0)))
        c.parameters.num_executions = 300
        r = c.solve(IsingPoly(((0, 513), 1.0)))
        assert len(r) == 300 and all(len(s.values) == 514 and set(s.values) == {0} for s in r)
        fake.answer = hitachi.json_reply({"result": {"spins": [[[1, 1, -1], [0, 0, 1], [0, 600, 1]]]}})
        assert list(c.solve(IsingPoly(((0, 513), 1.0)))[0].values) == [1] + [0] * 512 + [-1]
    finally:
        fake.stop()
