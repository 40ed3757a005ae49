"""Answers no service should send, against every JSON client and the Solver:
nesting deep enough to exhaust a recursive parser (each case in a child
interpreter, so a crash fails one case instead of the run), values outside the
variable domain, elements that are not integers or booleans, solutions that
leave out variables sent or name none, answers without solutions, answers
larger than the problem, timing texts that are not numbers, and texts that
are not UTF-8."""
import json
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


def answering(reply):
    """Serves every solve of an engine, SBM or CMOS fake with `reply` of the
    answer."""
    return lambda fake, answer: setattr(fake, "answer", reply(answer))


def da_answering(route):
    """Serves a Digital Annealer fake's `route` (where the answer comes) with
    the answer."""
    return lambda fake, answer: fake.on(*route, fujitsu.json_reply(answer))


# The Digital Annealer generations: (fake, how the answer is served, the
# client's class, the answer of the configurations given, one solution each,
# with the fake's keyword arguments).
DA = (da, da_answering(fujitsu.SOLVE), FujitsuDASolverClient,
      lambda *c, **f: fujitsu.qubo_response([fujitsu.solution(x) for x in c], **f))
DA2 = (da, da_answering(fujitsu.job_result()), FujitsuDA2SolverClient,
       lambda *c, **f: fujitsu.qubo_response([fujitsu.solution(x) for x in c], status="Deleted", **f))
DA3 = (da3, da_answering(fujitsu_da3.result_route()), FujitsuDA3SolverClient,
       lambda *c, **f: fujitsu_da3.answer([fujitsu_da3.solution(x) for x in c], **f))
CONFIGURATION = r"qubo_solution\.solutions\[{}\]\.configuration"
NOT_BOOLEAN = r"^The client returned an element that is not a boolean at " + CONFIGURATION + r'\["{}"\]: {}$'
LEFT_OUT = r"^The client returned no value for variable {} at " + CONFIGURATION + "$"

# (fake, how the answer is served, the client's class, the answer, the message)
OUTSIDE_CASES = [
    (engine, answering(veltrona.json_reply), VeltronaClient, a, m) for a, m in [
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
    (sbm, answering(toshiba.json_reply), ToshibaClient, a, m) for a, m in [
        ({"result": [1, 7], "value": 1.0}, r"^The client returned the value 7 at position 1 of solution 0"),
        ({"result": [1, 0], "value": 1.0, "others": [{"result": [0, -1], "value": 2.0}]},
         r"^The client returned the value -1 at position 1 of solution 1"),
        ({"result": [1, None], "value": 1.0},
         r"^The client returned an element that is not an integer at result\[1\]: null$"),
        ({"result": [1, 0], "value": 1.0, "others": [{}, {"result": [0, "x"], "value": 2.0}]},
         r'^The client returned an element that is not an integer at others\[1\]\.result\[1\]: "x"$'),
        # Shorter than the two variables sent.
        ({"result": [1], "value": 1.0}, r"^The client returned no value for variable 1 at result$"),
        ({"result": [1, 0], "value": 1.0, "others": [{"result": [0], "value": 2.0}]},
         r"^The client returned no value for variable 1 at others\[0\]\.result$"),
        ({}, r"^The client returned neither solutions nor an error$"),
    ]
] + [
    # A configuration value that is not a boolean, in every generation.
    (make, serve, cls, answer({"0": True, "1": value}), NOT_BOOLEAN.format(0, 1, text))
    for (make, serve, cls, answer), value, text in [
        (DA, 7, "7"), (DA, "1", '"1"'), (DA, None, "null"), (DA, 1.0, r"1\.0"), (DA, 4294967297, "4294967297"),
        (DA2, None, "null"), (DA3, "1", '"1"')]
] + [
    (make, serve, cls, answer(*configurations), message)
    for (make, serve, cls, answer), configurations, message in [
        # The first such member in the answer is named.
        (DA, [{"0": "x", "1": 7}], NOT_BOOLEAN.format(0, 0, '"x"')),
        (DA3, [{"0": True, "1": True}, {"1": True, "0": [1]}], NOT_BOOLEAN.format(1, 0, r"\[1\]")),
        # A variable the request sent, left out.
        (DA, [{"0": True}], LEFT_OUT.format(1, 0)),
        (DA, [{"1": False}], LEFT_OUT.format(0, 0)),
        (DA2, [{"0": True, "1": True}, {"0": False}], LEFT_OUT.format(1, 1)),
        (DA3, [{"1": True}], LEFT_OUT.format(0, 0)),
        (DA3, [{"0": True, "1": False}, {"0": True}, {"1": True}], LEFT_OUT.format(1, 1)),
    ]
]


@pytest.mark.parametrize("make, serve, cls, answer, message", OUTSIDE_CASES)
def test_answers_outside_the_domain(make, serve, cls, answer, message):
    fake = make()
    try:
        serve(fake, answer)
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


def test_da_spin_answers_leaving_out_a_variable():
    # Read as spins, the variable left out would come back as -1.
    for make, serve, cls, answer in (DA, DA3):
        fake = make()
        try:
            serve(fake, answer({"1": True}))
            s = corvane.gen_symbols(IsingPoly, 2)
            with pytest.raises(RuntimeError, match=LEFT_OUT.format(0, 0)):
                Solver(cls(url=fake.url)).solve(s[0] * s[1] + s[0])
            assert list(cls(url=fake.url).solve(s[0] * s[1] + s[0])[0].values) == [-1, 1]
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


NAMES_NOTHING = r"^The client returned a solution that names no variable of the problem at result\.spins\[{}\]: {}$"


@pytest.mark.parametrize("cls", [IsingPoly, BinaryPoly])
@pytest.mark.parametrize("spins, message", [
    ([[]], NAMES_NOTHING.format(0, r"\[\]")),
    # Only cells outside the problem, or no spin on its cells.
    ([[[0, 600, 1], [9, 0, -1]]], NAMES_NOTHING.format(0, r"\[\[0,600,1\],\[9,0,-1\]\]")),
    ([[[0, 0, 1]], [[0, 0, 0]]], NAMES_NOTHING.format(1, r"\[\[0,0,0\]\]")),
])
def test_cmos_solutions_naming_no_cell_of_the_problem(cls, spins, message):
    fake = cmos()
    try:
        fake.answer = hitachi.json_reply({"result": {"spins": spins}})
        c = HitachiClient(url=fake.url)
        c.parameters.num_executions = 2
        f = cls(((0, 1), 1.0), ((0,), -1.0))
        with pytest.raises(RuntimeError, match=message):
            Solver(c).solve(f)
        # The client's own solve keeps the solution of unnamed cells.
        assert len(c.solve(f)) == len(spins)
    finally:
        fake.stop()


NO_CHAIN_CELL = r"^The client returned no value for variable {} in solution {}: the solution names no cell of its chain$"


# s0 s1 + 5 s0 - 5 s1 on the fixed layout: variable 0 owns cells (0, 0) and
# (1, 0), variable 1 cells (0, 1) and (1, 1); the job uses all four.
@pytest.mark.parametrize("cls", [IsingPoly, BinaryPoly])
@pytest.mark.parametrize("spins, outcome", [
    # One cell named: variable 1 has no value at all.
    ([[[0, 0, 1]]], NO_CHAIN_CELL.format(1, 0)),
    ([[[0, 1, -1]]], NO_CHAIN_CELL.format(0, 0)),
    # Only the second solution leaves a chain out.
    ([[[0, 0, 1], [0, 1, 1]], [[1, 0, -1]]], NO_CHAIN_CELL.format(1, 1)),
    # A cell named 0 names no spin.
    ([[[0, 0, 1], [0, 1, 0]]], NO_CHAIN_CELL.format(1, 0)),
    # A chain with one cell named keeps the vote: the cell left out votes
    # for -1, so a lone +1 ties (-1) and a lone -1 wins.
    ([[[0, 0, 1], [1, 1, -1]]], {0: -1, 1: -1}),
    ([[[0, 0, 1], [1, 0, 1], [0, 1, 1]]], {0: 1, 1: -1}),
])
def test_cmos_chains_the_solution_leaves_out(cls, spins, outcome):
    fake = cmos()
    try:
        fake.answer = hitachi.json_reply({"result": {"spins": spins}})
        c = HitachiClient(url=fake.url)
        c.parameters.num_executions = 2
        s = corvane.gen_symbols(cls, 2)
        f = s[0] * s[1] + 5 * s[0] - 5 * s[1]
        if isinstance(outcome, str):
            with pytest.raises(RuntimeError, match=outcome):
                Solver(c).solve(f)
            # The client's own solve keeps the answer as it came.
            assert len(c.solve(f)) == len(spins)
        else:
            low = 0 if cls is BinaryPoly else -1
            assert dict(Solver(c).solve(f)[0].values) == {k: low if v == -1 else v for k, v in outcome.items()}
    finally:
        fake.stop()


def test_cmos_chains_the_job_does_not_use_need_no_cell():
    fake = cmos()
    try:
        # A matrix of three variables of which only the last has a term, and
        # no chain couplings: the job sends no cell of the first two chains,
        # nothing can name them, and any value does.
        fake.answer = hitachi.json_reply({"result": {"spins": [[[0, 2, 1]]]}})
        solver = Solver(HitachiClient(url=fake.url))
        solver.chain_strength = 0.0
        values = dict(solver.solve(IsingMatrix([[0.0, 0.0, 0.0], [0.0, 0.0, 0.0], [0.0, 0.0, 1.0]]))[0].values)
        assert (values[0], values[1]) == (-1, -1)
        # Once a cell of a chain is sent, the solution must name one.
        with pytest.raises(RuntimeError, match=NO_CHAIN_CELL.format(0, 0)):
            solver.solve(IsingMatrix([[1.0, 0.0, 0.0], [0.0, 0.0, 0.0], [0.0, 0.0, 1.0]]))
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


# ---- timing texts that are not numbers ---------------------------------------------------

TIMING = r'^QuboResponse\["qubo_solution"\]\["timing"\]'


@pytest.mark.parametrize("generation, timing, message", [
    (DA, {"solve_time": "abc"}, TIMING + r'\["solve_time"\] is not a 32-bit integer: "abc"$'),
    (DA, {"cpu_time": ""}, TIMING + r'\["cpu_time"\] is not a 32-bit integer: ""$'),
    (DA, {"detailed": {"anneal_time": "x1"}},
     TIMING + r'\["detailed"\]\["anneal_time"\] is not a 32-bit integer: "x1"$'),
    (DA2, {"queue_time": "99999999999"}, TIMING + r'\["queue_time"\] is not a 32-bit integer: "99999999999"$'),
    (DA3, {"total_elapsed_time": "+-1"}, TIMING + r'\["total_elapsed_time"\] is not a 32-bit integer: "\+-1"$'),
    (DA3, {"solve_time": "-"}, TIMING + r'\["solve_time"\] is not a 32-bit integer: "-"$'),
])
def test_da_timing_texts_that_are_not_numbers(generation, timing, message):
    make, serve, cls, answer = generation
    fake = make()
    try:
        serve(fake, answer({"0": True}, timing=timing))
        c = cls(url=fake.url)
        for solve in (c.solve, Solver(c).solve):
            with pytest.raises(RuntimeError, match=message) as raised:
                solve(BinaryPoly(((0,), 1.0)))
            assert type(raised.value) is RuntimeError
    finally:
        fake.stop()


def test_da_timing_texts_read_as_leading_numbers():
    make, serve, cls, answer = DA
    fake = make()
    try:
        timing = {"cpu_time": " 7", "queue_time": "+3", "solve_time": "12ms", "total_elapsed_time": "-4",
                  "detailed": {"anneal_time": "2147483647"}}
        serve(fake, answer({"0": True}, timing=timing))
        t = cls(url=fake.url).solve(BinaryPoly(((0,), 1.0))).timing
        assert (t.cpu_time, t.queue_time, t.solve_time, t.total_elapsed_time, t.detailed.anneal_time) == (
            7, 3, 12, -4, 2147483647)
    finally:
        fake.stop()


# ---- texts that are not UTF-8 ------------------------------------------------------------

# Bytes of an answer's text and how the result hands them to Python: each byte
# outside a well-formed sequence written as \xNN, as error texts show them.
UNDECODABLE = [
    (b"\xff", "\\xff"),
    (b"\\udc00", "\\xed\\xb0\\x80"),  # a lone surrogate: the three bytes it reads as
    (b"\xc0\xaf", "\\xc0\\xaf"),  # an overlong form of "/"
    (b"a\xe2\x98\x83\xffb", "a\u2603\\xffb"),
]
MARK = "@TEXT@"


def text_cases():
    """(fake, how the answer is served, the client's class, the problem, the
    answer with MARK where the text goes, the texts read from the result as
    a function of the expected text)"""
    spins = {"spins": [[1]], "energies": [-1.0]}
    return {
        "engine version": (engine, answering(lambda b: veltrona.Reply(body=b)), VeltronaClient, BinaryPoly,
                           dict(spins, execution_parameters={"version": MARK}),
                           lambda r, t: (r.execution_parameters.version, t)),
        "sbm id": (sbm, answering(lambda b: toshiba.Reply(body=b)), ToshibaClient, BinaryPoly,
                   {"result": [1], "value": -1.0, "id": MARK, "NAME": MARK},
                   lambda r, t: ((r.id, r.NAME), (t, t))),
        # The answer kept as JSON reads back with the same texts.
        "sbm response_json": (sbm, answering(lambda b: toshiba.Reply(body=b)), ToshibaClient, BinaryPoly,
                              {"result": [1], "value": -1.0, "id": MARK, MARK: [MARK]},
                              lambda r, t: (json.loads(r.response_json), {"result": [1], "value": -1.0,
                                                                          "id": t, t: [t]})),
        "cmos job_id": (cmos, answering(lambda b: hitachi.Reply(body=b)), HitachiClient, IsingPoly,
                        {"job_id": MARK, "status": 0, "result": {"energies": [1.0], "spins": [[[0, 0, 1]]]}},
                        lambda r, t: (r.job_id, t)),
        "da solver_input_parameters": (
            da, lambda f, b: f.on(*fujitsu.SOLVE, fujitsu.Reply(body=b)), FujitsuDASolverClient, BinaryPoly,
            fujitsu.qubo_response([fujitsu.solution({"0": True})], parameters={"p": MARK, MARK: "v"}),
            lambda r, t: (r.solver_input_parameters, {"p": t, t: "v"})),
    }


@pytest.mark.parametrize("raw, text", UNDECODABLE)
@pytest.mark.parametrize("case", list(text_cases()))
def test_answer_texts_reach_python_valid(case, raw, text):
    make, serve, cls, kind, answer, read = text_cases()[case]
    fake = make()
    try:
        serve(fake, json.dumps(answer).encode().replace(MARK.encode(), raw))
        r = cls(url=fake.url).solve(kind(((0,), 1.0)))
        got, want = read(r, text)
        assert got == want
    finally:
        fake.stop()
