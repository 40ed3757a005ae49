"""Every client's own solve, each against its stand-in in this process (the
web services' loopback fakes, D-Wave's packages' stand-ins, the Gurobi
stand-in library, a recording command), with what each problem looked like
when it arrived there. Made for a child interpreter: the stand-ins are put
in place for good and the process's settings (wait units, environment) are
changed for its whole life."""
import os
import pathlib
import sys

import corvane.client
from corvane.client import (ABSClient, ExternalProcessClient, FujitsuDA3SolverClient, GurobiClient, HitachiClient,
                            ToshibaClient, VeltronaClient, ocean)

from fakes.abs import AbsFake
from fakes.fujitsu import JOB_POST, SOLVE, DigitalAnnealerFake, job_result, json_reply, qubo_response, solution
from fakes.fujitsu_da3 import DA3Fake, answer, result_route
from fakes.gurobi import StandIn
from fakes.hitachi import CmosFake
from fakes.toshiba import SbmFake, json_reply as sbm_reply
from fakes.veltrona import EngineFake

COMMANDS = pathlib.Path(__file__).resolve().parents[2] / "commands"
DA_FAMILIES = ["FujitsuDASolverClient", "FujitsuDA2SolverClient", "FujitsuDAPTSolverClient",
               "FujitsuDA2PTSolverClient", "FujitsuDASolverExpertClient", "FujitsuDA2SolverExpertClient",
               "FujitsuDAMixedModeSolverClient", "FujitsuDA2MixedModeSolverClient"]
NAMES = ["annealing engine", *DA_FAMILIES, "DA3", "Toshiba", "Hitachi", "ABS", "external command",
         "D-Wave sampler", "Leap hybrid", "Gurobi", "Gurobi tune"]


class Road:
    """A client's solve (or Gurobi's tune) and what reached the other side.

    `call` is the client's own bound method, so that a caller can hand it on
    without making a Python object of its own before the client begins.
    mark() before a call and arrived(mark) after it give every problem that
    arrived meanwhile, in the order it arrived; outcome(result) is what the
    call reported, in a form that two calls on equal problems give alike."""

    def __init__(self, call, arrivals, outcome=None, time_out=None, mark=None):
        self.call = call
        self._arrivals = arrivals  # every problem that arrived so far
        self.outcome = outcome or (lambda r: sorted((tuple(s.values), s.energy, s.frequency) for s in r))
        # time_out(k): the next k sampling calls time out, where the client
        # retries a time-out; None elsewhere.
        self.time_out = time_out
        self._mark = mark

    def mark(self):
        if self._mark:
            self._mark()
        return len(self._arrivals())

    def arrived(self, mark):
        return self._arrivals()[mark:]


def model_lines(log, last):
    """The lines of each model the stand-in library built, from "newmodel" to
    the one that starts with `last` ("optimize", "tune"), one text per model."""
    models, current = [], None
    for line in log:
        if line.startswith("newmodel"):
            current = []
        if current is not None:
            current.append(line)
            if line.startswith(last):
                models.append("\n".join(current))
                current = None
    return models


def road(name, variables, folder):
    """The road of `name` for problems of `variables` variables; `folder` holds
    its files. The answers are all zeros where the stand-in does not solve."""
    folder = pathlib.Path(folder)
    zeros = {str(i): False for i in range(variables)}
    if name == "annealing engine":
        engine = EngineFake().start()
        return Road(VeltronaClient("", engine.url).solve, lambda: [r.text for r in engine.solves])
    if name in DA_FAMILIES:
        corvane.client._set_fujitsu_wait_unit(1000)
        da = DigitalAnnealerFake().start()
        da.on(*SOLVE, json_reply(qubo_response([solution(zeros)])))
        da.on(*job_result(), json_reply(qubo_response([solution(zeros)], status="Deleted")))
        client = getattr(corvane.client, name)(token="key", url=da.url)
        return Road(client.solve, lambda: [r.body for r in da.requests if (r.method, r.path) in (SOLVE, JOB_POST)])
    if name == "DA3":
        corvane.client._set_fujitsu_wait_unit(1000)
        da3 = DA3Fake().start()
        da3.on(*result_route(), json_reply(answer([solution(zeros)])))
        return Road(FujitsuDA3SolverClient(token="key", url=da3.url).solve, da3.posted)
    if name == "Toshiba":
        sbm = SbmFake().start()
        sbm.answer = sbm_reply({"result": [0] * variables, "value": 0})
        return Road(ToshibaClient(url=sbm.url).solve, lambda: [(r.path, r.body) for r in sbm.solves])
    if name == "Hitachi":
        cmos = CmosFake().start()
        return Road(HitachiClient(url=cmos.url).solve, lambda: [r.body for r in cmos.jobs])
    if name == "ABS":
        corvane.client._set_abs_wait_unit(1000)
        fake = AbsFake()
        return Road(ABSClient(fake.url).solve, lambda: [(u["csv"], u["precision"], u["target"]) for u in fake.uploads])
    if name == "external command":
        record = folder / "record"
        os.environ["CORVANE_TEST_RECORD"] = str(record)
        os.environ.pop("CORVANE_TEST_ANSWER", None)
        client = ExternalProcessClient(f'"{sys.executable}" "{COMMANDS / "record.py"}"')
        client.parameters.timeout = 60000
        return Road(client.solve, lambda: [record.read_text()] if record.exists() else [],
                    mark=lambda: record.unlink(missing_ok=True))
    if name in ("D-Wave sampler", "Leap hybrid"):
        from dwave.cloud.exceptions import RequestTimeout
        from fakes import dwave  # imports D-Wave's packages
        recorder = dwave.install()

        def time_out(k):
            recorder.failures = [RequestTimeout("slow")] * k

        if name == "D-Wave sampler":
            # One Chimera cell: its eight qubits, and the mock is exact on them.
            client = ocean.DWaveSamplerClient(token="secret", solver="DW_2000Q_6")
            client.parameters.num_reads = 20
            outcome = lambda r: min(s.energy for s in r)  # noqa: E731  (the other samples are random)
        else:
            client = ocean.LeapHybridSamplerClient(token="secret", solver="hybrid_binary_quadratic_model_version2")
            outcome = None
        return Road(client.solve, lambda: [call[:2] for call in recorder.calls], outcome, time_out)
    if name in ("Gurobi", "Gurobi tune"):
        standin = StandIn(os.environ["CORVANE_TEST_GUROBI"])
        client = GurobiClient()
        client.gurobi_path = standin.path
        if name == "Gurobi":
            return Road(client.solve, lambda: model_lines(standin.log(), "optimize"))
        client.parameters.tune_file = str(folder / "tuned.prm")
        return Road(client.tune, lambda: model_lines(standin.log(), "tune"), lambda path: path)
    raise KeyError(name)
