"""A loopback stand-in for the CMOS annealing cloud.

It answers the probe POST "<prefix>/solve" (empty body) and the job POST to
the same path, records every request, and checks each job: JSON content type,
"Accept: application/json", the members in order and every model entry as
[x1, y1, x2, y2, c] with integer cells. By default it solves the job itself:
exhaustively over the cells the model uses when there are few of them, else
by greedy descent from all spins up, and answers with the energies and spins
of the best configuration. It can instead answer with any status and body,
slowly, or close the connection. Over HTTPS it uses the test CA's server
certificate."""
import itertools
import json
import threading
from dataclasses import dataclass, field
from fakes.server import QuietHandler, ServedFake, send_reply


@dataclass
class Request:
    path: str
    headers: dict
    body: bytes

    @property
    def is_probe(self):
        return self.body == b""

    @property
    def job(self):
        return json.loads(self.body)


@dataclass
class Reply:
    status: int = 200
    body: bytes = b""
    delay: float = 0.0
    close: bool = False


def json_reply(answer, status=200):
    return Reply(status=status, body=json.dumps(answer).encode())


def check_job(job):
    """The job's shape as the service reads it; returns the problem as
    {(cell, cell): coefficient}."""
    assert list(job)[:1] == ["type"] and job["type"] == 4
    keys = [k for k in job if k != "num_executions"]
    assert keys == ["type", "parameters", "outputs", "model"], keys
    problem = {}
    for entry in job["model"]:
        assert len(entry) == 5
        x1, y1, x2, y2, c = entry
        for v in (x1, y1, x2, y2):
            assert isinstance(v, int) and 0 <= v
        assert 0 <= y1 < 512 and 0 <= y2 < 512
        a, b = 512 * x1 + y1, 512 * x2 + y2
        assert a <= b, entry
        problem[(a, b)] = problem.get((a, b), 0) + c
    return problem


def energy(problem, spins):
    return sum(c * spins[a] * (spins[b] if a != b else 1) for (a, b), c in problem.items())


def solve(problem):
    cells = sorted({v for pair in problem for v in pair})
    if len(cells) <= 16:
        best = None
        for bits in itertools.product((-1, 1), repeat=len(cells)):
            spins = dict(zip(cells, bits))
            e = energy(problem, spins)
            if best is None or e < best[0]:
                best = (e, spins)
        return best
    spins = {v: 1 for v in cells}
    improved = True
    while improved:
        improved = False
        for v in cells:
            before = energy(problem, spins)
            spins[v] = -spins[v]
            if energy(problem, spins) < before:
                improved = True
            else:
                spins[v] = -spins[v]
    return energy(problem, spins), spins


@dataclass
class CmosFake(ServedFake):
    probe: Reply = field(default_factory=lambda: Reply(status=405))
    answer: Reply = None  # None: solve the job
    token: str = ""
    requests: list = field(default_factory=list)
    execution_time: int = 1500000

    def __post_init__(self):
        self._stop = threading.Event()
        self._loopback = None
        self.url = None

    @property
    def jobs(self):
        return [r for r in self.requests if not r.is_probe]

    @property
    def probes(self):
        return [r for r in self.requests if r.is_probe]

    def solved(self, job):
        problem = check_job(job)
        e, spins = solve(problem)
        return json_reply({"job_id": "job-1", "status": 0,
                           "result": {"energies": [e],
                                      "spins": [[[v >> 9, v & 511, s] for v, s in sorted(spins.items())]],
                                      "execution_time": self.execution_time}})

    def start(self, ssl_context=None, prefix="/api/v2"):
        fake = self

        class Handler(QuietHandler):
            def do_POST(self):
                body = self.read_body()
                request = Request(self.path, dict(self.headers.items()), body)
                fake.requests.append(request)
                if request.is_probe:
                    reply = fake.probe
                elif fake.answer is not None:
                    reply = fake.answer
                else:
                    reply = fake.solved(request.job)
                send_reply(self, reply, fake._stop)

        return self.serve(Handler, ssl_context, prefix)
