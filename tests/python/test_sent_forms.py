"""What a solve sends is finite. A model takes only finite coefficients, but
the form a client makes of it (the binary form of a spin problem, the spin
form of a binary one, a matrix with its constant, a problem written onto
hardware chains) can overflow; such a form is refused with ValueError
naming the cell and the form, before anything is sent, by every client and
through the Solver alike."""
import itertools
import json
import math
import re
import sys
from pathlib import Path
from typing import NamedTuple

import pytest

import corvane
from corvane import (BinaryIntPoly, BinaryMatrix, BinaryPoly, IsingIntMatrix, IsingIntPoly, IsingIntQuadraticModel,
                     IsingMatrix, IsingPoly, IsingQuadraticModel, Solver)
from corvane import constraint
from corvane.client import (ABSClient, ExternalProcessClient, FujitsuDA2SolverClient, FujitsuDA3SolverClient,
                            FujitsuDASolverClient, GurobiClient, HitachiClient, ToshibaClient, VeltronaClient, ocean)
from fakes.abs import AbsFake
from fakes.dwave import dwave_environment, dwave_fakes  # noqa: F401  (fixtures)
from fakes.fujitsu import SOLVE as DA_SOLVE, DigitalAnnealerFake, job_result as da_job_result, qubo_response
from fakes.fujitsu import solution as da_solution
from fakes.fujitsu_da3 import DA3Fake, answer, json_reply as da_reply, result_route, solution
from fakes.gurobi import standin, standin_path  # noqa: F401  (fixtures)
from fakes.hitachi import CmosFake, check_job, json_reply
from fakes.server import LoopbackServer, QuietHandler
from fakes.toshiba import SbmFake, json_reply as sbm_reply
from fakes.veltrona import EngineFake

COMMANDS = Path(__file__).resolve().parents[1] / "commands"
SENT = "a coefficient sent to the solver must be finite: "


def refusal(facts, form="binary form"):
    return "^" + re.escape(f"{SENT}{facts} in the {form} sent") + "$"


def s(*indices, c=1.0):
    return IsingPoly((indices, c))


def q(*indices, c=1.0):
    return BinaryPoly((indices, c))


def spin_matrix(cells, n):
    m = IsingMatrix(n)
    for (i, j), v in cells.items():
        m[i, j] = v
    return m


# Finite spin problems whose binary form (s = 2x - 1) is not: 4 * 1e308 on
# the pair; the same with a field that cancels the pair's share on q_0; ten
# couplings gathering -2e308 on q_0.
SPIN_POLYS = [
    ("pair", s(0, 1, c=1e308), "inf at q_0 q_1"),
    ("pair and field", s(0, 1, c=5e307) + s(0, c=5e307), "inf at q_0 q_1"),
    ("ten couplings", sum((s(0, k, c=1e307) for k in range(1, 11)), IsingPoly()), "-inf at q_0"),
]
# The same as matrices with their constant: thirty fields of -1e307 give the
# binary constant 3e308; one field with a constant near the largest double
# overflows only when the two constants are added.
SPIN_MATRICES = [
    ("ten couplings", spin_matrix({(0, k): 1e307 for k in range(1, 11)}, 11), 0.0, "-inf at q_0"),
    ("thirty fields", spin_matrix({(i, i): -1e307 for i in range(30)}, 30), 0.0, "inf as the constant"),
    ("constant", spin_matrix({(0, 0): -1e307}, 1), 1.75e308, "inf as the constant"),
]


class Counter(QuietHandler):
    """Counts every request and answers none of them usefully."""
    seen = []

    def answer(self):
        Counter.seen.append(self.path)
        self.send_response(500)
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_GET = do_POST = do_DELETE = answer


@pytest.fixture
def service():
    Counter.seen = []
    server = LoopbackServer(Counter)
    yield server.url
    server.close()
    assert Counter.seen == [], "a request was sent"


@pytest.fixture
def never_started(tmp_path, monkeypatch):
    """A command that notes that it ran; the test fails if it did."""
    record = tmp_path / "record"
    monkeypatch.setenv("CORVANE_TEST_RECORD", str(record))
    c = ExternalProcessClient(f'"{sys.executable}" "{COMMANDS / "record.py"}"')
    c.parameters.timeout = 10000
    yield c
    assert not record.exists(), "the command was started"


def web_clients(url):
    da3_apart = FujitsuDA3SolverClient(token="key", url=url)
    da3_apart.set_penalty_binary_polynomial = True
    return {
        "Toshiba": ToshibaClient(url=url),
        "DA": FujitsuDASolverClient(token="key", url=url),
        "DA2": FujitsuDA2SolverClient(token="key", url=url),
        "DA3": FujitsuDA3SolverClient(token="key", url=url),
        "DA3 penalties apart": da3_apart,
        "Veltrona": VeltronaClient("key", url),
        "ABS": ABSClient(url, "user", "password"),
    }


def every_client(url, command):
    return {**web_clients(url), "external command": command}


def refuses(text, call):
    with pytest.raises(ValueError, match=text):
        call()


@pytest.mark.parametrize("name, poly, facts", SPIN_POLYS, ids=[c[0] for c in SPIN_POLYS])
def test_a_spin_problem_whose_binary_form_is_not_finite_is_sent_by_no_client(service, never_started, name, poly,
                                                                             facts):
    text = refusal(facts)
    for client in every_client(service, never_started).values():
        refuses(text, lambda: client.solve(poly))
        refuses(text, lambda: Solver(client).solve(poly))
        refuses(text, lambda: Solver(client).solve(IsingQuadraticModel(poly)))


@pytest.mark.parametrize("name, matrix, constant, facts", SPIN_MATRICES, ids=[c[0] for c in SPIN_MATRICES])
def test_a_spin_matrix_whose_binary_form_is_not_finite_is_sent_by_no_client(service, never_started, name, matrix,
                                                                            constant, facts):
    text = refusal(facts)
    for client in every_client(service, never_started).values():
        refuses(text, lambda: client.solve(matrix, constant))
        refuses(text, lambda: Solver(client).solve(matrix, constant))


def test_a_client_given_an_integer_spin_problem_itself_sends_it_exactly_or_not_at_all(service, never_started):
    # Wrapped, 4e9 on q_0 q_1 would be -294967296: another problem.
    s0, s1 = IsingIntPoly(((0,), 1)), IsingIntPoly(((1,), 1))
    f = 1_000_000_000 * s0 * s1 - s0
    matrix, constant = f.to_Matrix()
    text = "^" + re.escape("binary form coefficient does not fit a 32-bit integer (coefficient 4000000000 of "
                           "q_0 q_1)") + "$"
    for client in every_client(service, never_started).values():
        for call in (lambda: client.solve(f), lambda: client.solve(matrix, constant)):
            with pytest.raises(OverflowError, match=text):
                call()


# ---- an integer spin matrix's binary form, its constant included -------------------------

def chain(couplings, field=0):
    """Six spins on a path: couplings[k] on s_k s_(k+1), `field` on s_0."""
    j = IsingIntMatrix(6)
    for k, w in enumerate(couplings):
        j[k, k + 1] = w
    j[0, 0] = field
    return j


def spin_energy(j, constant, values):
    """The spin problem's value, in Python's integers."""
    n = j.size()
    return constant + sum(j[i, k] * (values[i] if i == k else values[i] * values[k])
                          for i in range(n) for k in range(i, n))


BINARY_FORM = "binary form coefficient does not fit a 32-bit integer"
BIG = 2**29 - 1  # four times it fits a binary cell
# (J, the caller's constant, the binary form's exact constant: the couplings
# less the fields plus the caller's constant). Every cell fits 32 bits.
SPIN_CONSTANTS = [
    ("past 32 bits", chain([BIG] * 5), 0, 2684354555),
    ("fits with the caller's", chain([BIG] * 5), -2**31, 536870907),
    ("2^31", chain([BIG] * 4, -4), 0, 2**31),
    ("2^31 - 1", chain([BIG] * 4, -4), -1, 2**31 - 1),
    ("-2^31 - 1", chain([-BIG] * 4, 5), 0, -2**31 - 1),
    ("-2^31", chain([-BIG] * 4, 5), 1, -2**31),
]


class Road(NamedTuple):
    client: object
    sent: object = None  # the constant the latest request carried; None where none is sent
    in_32_bits: bool = False  # the constant is sent as a 32-bit integer
    solves: bool = False  # the answer is the minimum; else all binary 0 at binary energy 0
    binary_answer: bool = False  # the client answers 0/1 for a spin problem
    relays_energy: bool = False  # the service's energy (the posted constant included) is passed on
    requests: object = None  # how many problems have been sent


@pytest.fixture
def roads(tmp_path, monkeypatch, standin):
    """Every client that takes an integer spin matrix, against its fake."""
    record = tmp_path / "record"
    monkeypatch.setenv("CORVANE_TEST_RECORD", str(record))
    command = ExternalProcessClient(f'"{sys.executable}" "{COMMANDS / "record.py"}"')
    command.parameters.timeout = 20000
    corvane.client._set_fujitsu_wait_unit(1000)
    corvane.client._set_abs_wait_unit(1000)
    da, da3, sbm = DigitalAnnealerFake().start(), DA3Fake().start(), SbmFake().start()
    engine, abs_fake = EngineFake().start(), AbsFake()
    zeros = {str(i): False for i in range(6)}
    da.on(*DA_SOLVE, da_reply(qubo_response([da_solution(zeros)])))
    da.on(*da_job_result(), da_reply(qubo_response([da_solution(zeros)], status="Deleted")))
    da3.on(*result_route(), da_reply(answer([solution(zeros)])))
    sbm.answer = sbm_reply({"result": [0] * 6, "value": 0})
    abs_client = ABSClient(abs_fake.url)
    abs_client.parameters.scale = False

    def command_constant():
        text = record.read_text()
        record.unlink()
        return int(text.splitlines()[-1])

    gurobi = GurobiClient()
    gurobi.write_model = str(tmp_path / "model.lp")

    def gurobi_constant():
        # The LP file's objective ends in the constant, as a variable fixed at 1.
        sign, value = re.search(r" ([+-]) (\S+) Constant\n", (tmp_path / "model.lp").read_text()).groups()
        return float(sign + value)

    def da3_constant():
        terms = json.loads(da3.posted()[-1])["binary_polynomial"]["terms"]
        return sum(t["coefficient"] for t in terms if "polynomials" not in t)

    yield {
        "external command": Road(command, command_constant, True, binary_answer=True,
                                 requests=lambda: int(record.exists())),
        "DA3": Road(FujitsuDA3SolverClient(token="key", url=da3.url), da3_constant, True, relays_energy=True,
                    requests=lambda: len(da3.posted())),
        "annealing engine": Road(VeltronaClient("", engine.url), lambda: json.loads(engine.solves[-1].text)["constant"],
                                 True, solves=True, requests=lambda: len(engine.solves)),
        "DA": Road(FujitsuDASolverClient(token="key", url=da.url)),
        "DA2": Road(FujitsuDA2SolverClient(token="key", url=da.url)),
        "Toshiba": Road(ToshibaClient(url=sbm.url)),
        "ABS": Road(abs_client, solves=True),
        "Gurobi": Road(gurobi, gurobi_constant, solves=True),
    }
    for fake in (da, da3, sbm, engine):
        fake.stop()
    abs_fake.close()
    corvane.client._set_fujitsu_wait_unit(1000000)
    corvane.client._set_abs_wait_unit(1000000)


@pytest.mark.parametrize("name, j, constant, exact", SPIN_CONSTANTS, ids=[c[0] for c in SPIN_CONSTANTS])
def test_a_spin_matrix_is_sent_with_its_exact_binary_constant_or_refused(roads, name, j, constant, exact):
    n = j.size()
    least = min(spin_energy(j, constant, s) for s in itertools.product((-1, 1), repeat=n))
    assert spin_energy(j, constant, [-1] * n) == exact
    fits = -2**31 <= exact < 2**31
    for road_name, road in roads.items():
        for how, call in (("client", lambda: road.client.solve(j, constant)),
                          ("Solver", lambda: Solver(road.client).solve(IsingIntQuadraticModel(j, constant)))):
            where = f"{road_name}, {how}"
            if road.in_32_bits and not fits:
                # Refused, naming the exact value, before anything is sent.
                before = road.requests()
                with pytest.raises(OverflowError, match="^" + re.escape(f"{BINARY_FORM} (constant {exact})") + "$"):
                    call()
                assert road.requests() == before, where
                continue
            result = call()
            if how == "client":
                values = list(result[0].values)[:n]
                if road.binary_answer:
                    values = [2 * v - 1 for v in values]
                if road.sent is not None:
                    assert road.sent() == exact, where
            else:
                values = [result[0].values[i] for i in range(n)]
            if how == "Solver" or not road.relays_energy:
                assert result[0].energy == spin_energy(j, constant, values), where
            if road.solves:
                assert result[0].energy == least, where


def test_gurobi_solves_and_tunes_only_finite_binary_forms(standin):
    for name, poly, facts in SPIN_POLYS:
        for call in (lambda: GurobiClient().solve(poly), lambda: Solver(GurobiClient()).solve(poly),
                     lambda: GurobiClient().tune(poly)):
            refuses(refusal(facts), call)
    for name, matrix, constant, facts in SPIN_MATRICES:
        refuses(refusal(facts), lambda: GurobiClient().solve(matrix, constant))
        refuses(refusal(facts), lambda: Solver(GurobiClient()).solve(matrix, constant))
    refuses(refusal("-inf at q_0"), lambda: GurobiClient().tune(SPIN_MATRICES[0][1]))
    assert standin.lines("optimize") == [] and standin.lines("tune") == []


def test_the_penalties_are_checked_in_the_form_the_annealer_is_sent(service):
    # Each part is finite in spin form; the binary forms are not.
    model = IsingQuadraticModel(s(0) + s(1), constraint.penalty(s(0, 1, c=1e308)))
    apart, added = web_clients(service)["DA3 penalties apart"], web_clients(service)["DA3"]
    refuses(refusal("inf at q_0 q_1", "binary form of the penalties"), lambda: Solver(apart).solve(model))
    refuses(refusal("inf at q_0 q_1"), lambda: Solver(added).solve(model))
    # Penalties the client adds up itself are checked too: 2e308 on the
    # pair, in binary form as in any other.
    objective = q(0) + q(1)
    terms = corvane.BinaryConstraints() + constraint.penalty(q(0, 1, c=1e308)) + constraint.penalty(q(0, 1, c=1e308))
    refuses(refusal("inf at q_0 q_1", "binary form of the penalties"), lambda: apart.solve(objective, terms))
    refuses(refusal("inf at q_0 q_1"), lambda: added.solve(objective, terms))


def test_the_spin_form_the_cmos_annealer_is_sent_is_finite(service):
    # Quarters of ten couplings of 1e308 gather on s_0's field, and on the
    # constant; the field comes first in the text.
    f = sum((q(0, k, c=1e308) for k in range(1, 11)), BinaryPoly())
    m = BinaryMatrix(11)
    for k in range(1, 11):
        m[0, k] = 1e308
    client = HitachiClient(token="t", url=service)
    refuses(refusal("inf at s_0", "spin form"), lambda: client.solve(f))
    refuses(refusal("inf at s_0", "spin form"), lambda: client.solve(m, 0.0))
    # A QUBO's spin constant is a quarter of its pair cells plus half its
    # diagonal; with the constant it is sent with, it overflows.
    refuses(refusal("inf as the constant", "spin form"), lambda: client.solve(BinaryMatrix([[1e308]]), 1.75e308))


# ---- problems written onto hardware chains ------------------------------------------------

@pytest.fixture
def cmos():
    fake = CmosFake().start()
    yield fake
    fake.stop()


def chain_couplings(cmos):
    """The pair terms of the job that lie inside one chain of the fixed
    layout (variable i on cells i, 512 + i, 1024 + i), by variable."""
    model = check_job(cmos.jobs[-1].job)
    out = {}
    for (a, b), c in model.items():
        if a != b and a % 512 == b % 512:
            out.setdefault(a % 512, set()).add(c)
    return out


def test_a_chain_strength_whose_square_overflows_is_still_found(cmos):
    # The coupling norm of variable 0 is sqrt(1e400 + 1e400), past the
    # largest double when squared and summed, well inside it when taken
    # apart.
    f = s(0, 1, c=1e200) + s(0, 2, c=1e200)
    result = Solver(HitachiClient(url=cmos.url)).solve(f)
    assert len(result) >= 1
    chains = chain_couplings(cmos)
    assert chains[0] == {-1e200 * math.sqrt(2)}
    assert chains[1] == chains[2] == {-1e200}


def chain_solver(kind, cmos, strength=1.0):
    client = HitachiClient(url=cmos.url) if kind == "cmos" else ocean.DWaveSamplerClient(token="t",
                                                                                         solver="DW_2000Q_6")
    solver = Solver(client)
    solver.chain_strength = strength
    return solver


def posted(kind, cmos, dwave_fakes):
    """Every coefficient of the last problem sent, by cell or qubit term."""
    if kind == "cmos":
        return check_job(cmos.jobs[-1].job)
    method, problem, _ = dwave_fakes.calls[-1]
    if method == "sample_qubo":
        return dict(problem)
    h, j = problem
    return {**{(a, a): c for a, c in h.items()}, **j}


def four_couplings(cls=IsingPoly, c=1e308):
    # Variable 0's coupling norm is 2e308, past the largest double.
    return sum((cls(((0, k), c)) for k in range(1, 5)), cls())


# Problems whose posted coefficients are all finite while something derived
# on the way is not: the chains' share of the constant the CMOS annealer's
# energies are offset by (the model's 5e307 and some 1.7e308 from the
# chains), which is never posted; a coupling norm past the largest double
# times a chain strength that brings it back, or times 0.
TAKEN = [
    ("chain constant", "cmos", q(0, 1, c=1e308) + q(0, 2, c=1e308), 1.0, None),
    # Spin chains are -w on each chain edge: 0.25 times the norm of
    # variable 0, and of the others (1e308).
    *[(f"norm times {strength:g}", kind, four_couplings(), strength, chains)
      for strength, chains in [(0.0, set()), (0.25, {-5e307, -2.5e307})] for kind in ["cmos", "qpu"]],
    ("binary norm times 0", "cmos", four_couplings(BinaryPoly), 0.0, set()),
]


@pytest.mark.parametrize("name, kind, f, strength, chains", TAKEN, ids=[f"{c[0]}, {c[1]}" for c in TAKEN])
def test_only_what_is_posted_must_be_finite(cmos, dwave_fakes, name, kind, f, strength, chains):
    # The energies of such problems are past the double range as well, and
    # JSON has no infinity: the annealer answers every cell of the (at most
    # 5 x 5) layout at -1 with an energy of its own.
    cmos.answer = json_reply({"job_id": "j", "status": 0, "result": {
        "energies": [-1e308], "spins": [[[r, c, -1] for r in range(5) for c in range(5)]]}})
    result = chain_solver(kind, cmos, strength).solve(f)
    sent = posted(kind, cmos, dwave_fakes)
    assert all(math.isfinite(c) for c in sent.values())
    assert len(result) >= 1 and all(r.energy == f.decode(dict(r.values)) for r in result)
    if chains is not None:
        # The couplings between chains are positive here: the negative pair
        # terms are the chains'.
        assert {c for (a, b), c in sent.items() if a != b and c < 0} == chains


# A chain's coefficient that is posted and leaves the double range or 32
# bits: the refusal names the user's variable whose chain holds it (not the
# cell) and the chain strength that made it, with solver.chain_strength.
REFUSED = [
    ("cell", ["cmos"], BinaryPoly(((3,), 1.7e308)) + q(3, 8, c=1e308), 1.5, ValueError, refusal(
        "inf on the chain of variable 3, whose chain strength is 1.5e+308 (max(coupling norm, 1) = 1e+308, "
        "times solver.chain_strength 1.5)", "embedded form")),
    ("strength", ["cmos", "qpu"], 3 * q(4, 7) + q(7) + q(7, 9), math.inf, ValueError, refusal(
        "the chain strength inf for variable 4 (max(coupling norm, 1) = 3, times solver.chain_strength inf)",
        "embedded form")),
    ("integer strength", ["cmos", "qpu"], BinaryIntPoly(((4, 7), 3)) + BinaryIntPoly(((7, 9), 1)), 1e9, OverflowError,
     "^" + re.escape("the chain strength does not fit a 32-bit integer: 3000000000 for variable 4 "
                     "(max(coupling norm, 1) = 3, times solver.chain_strength 1000000000)") + "$"),
    # The first cell of a chain holds the variable's linear term and half
    # the strength of one chain edge.
    ("integer cell", ["cmos"], BinaryIntPoly(((3,), 2**31 - 1)) + BinaryIntPoly(((3, 8), 1)), 1.0, OverflowError,
     "^" + re.escape("embedded coefficient does not fit a 32-bit integer: 2147483648 on the chain of variable 3, "
                     "whose chain strength is 1 (max(coupling norm, 1) = 1, times solver.chain_strength 1)") + "$"),
    # A middle cell holds half the strength of two chain edges.
    ("integer middle cell", ["cmos"], BinaryIntPoly(((5, 6), 1)) + BinaryIntPoly(((9,), 1)), 2147483647.0,
     OverflowError, "^" + re.escape(
         "embedded coefficient does not fit a 32-bit integer: 2147483648 on the chain of variable 5, whose chain "
         "strength is 2147483647 (max(coupling norm, 1) = 1, times solver.chain_strength 2147483647)") + "$"),
]


@pytest.mark.parametrize("name, kinds, f, strength, error, text", REFUSED, ids=[c[0] for c in REFUSED])
def test_a_chain_that_makes_a_posted_coefficient_unsendable_is_named(cmos, dwave_fakes, name, kinds, f, strength,
                                                                    error, text):
    for kind in kinds:
        with pytest.raises(error, match=text):
            chain_solver(kind, cmos, strength).solve(f)
    assert cmos.jobs == [] and dwave_fakes.calls == []


@pytest.mark.parametrize("kind", ["cmos", "qpu"])
def test_an_infinite_chain_strength_is_refused_naming_it(cmos, dwave_fakes, kind):
    solver = chain_solver(kind, cmos)
    solver.chain_strength = math.inf
    text = refusal("the chain strength inf for variable 0 (max(coupling norm, 1) = 3, "
                   "times solver.chain_strength inf)", "embedded form")
    refuses(text, lambda: solver.solve(3 * q(0, 1) + q(0) + q(1, 2)))
    # Four couplings of 1e308: a norm of 2e308, whatever the chain strength.
    f = sum((s(0, k, c=1e308) for k in range(1, 5)), IsingPoly())
    solver.chain_strength = 1.0
    refuses(refusal("the chain strength inf for variable 0 (max(coupling norm, 1) = inf, "
                    "times solver.chain_strength 1)", "embedded form"), lambda: solver.solve(f))
    assert cmos.jobs == [] and dwave_fakes.calls == []


@pytest.mark.parametrize("kind", ["cmos", "qpu"])
def test_an_integer_chain_strength_past_32_bits_is_an_overflow_naming_the_setting(cmos, dwave_fakes, kind):
    solver = chain_solver(kind, cmos, 1e9)
    f = BinaryIntPoly(((0, 1), 3)) + BinaryIntPoly(((1, 2), 1))
    with pytest.raises(OverflowError, match="^" + re.escape(
            "the chain strength does not fit a 32-bit integer: 3000000000 for variable 0 "
            "(max(coupling norm, 1) = 3, times solver.chain_strength 1000000000)") + "$"):
        solver.solve(f)
    # Inside: 600000000 times the norm of each variable's couplings (3,
    # sqrt(10), 1).
    solver.chain_strength = 6e8
    solver.solve(f)
    assert len(cmos.jobs) + len(dwave_fakes.calls) == 1
