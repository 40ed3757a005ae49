"""A loopback stand-in for the Digital Annealer service (first and second
generation).

Every request is recorded (method, path, headers, body byte for byte). Each
route (method and path below the url's path) answers from its own list of
replies, one reply per request, the last one repeating; a route without
replies answers 404. The defaults answer the health check, the synchronous
solve, the job post, the job list and the collection of the posted job's
result. Replies can carry any status and body, a delay, or drop the
connection. Over HTTPS it uses the test CA's server certificate."""
import contextlib
import json
import os
import signal
import threading
from dataclasses import dataclass, field

import pytest

import corvane.client

from fakes.server import QuietHandler, ServedFake, send_reply

HEALTH = ("GET", "/v1/healthcheck")
SOLVE = ("POST", "/v1/qubo/solve")
JOB_POST = ("POST", "/v2/async/qubo/solve")
JOBS = ("GET", "/v2/async/jobs")
JOB_ID = "job-0001"


def job_result(job_id=JOB_ID):
    return ("DELETE", "/v2/async/jobs/result/" + job_id)


@pytest.fixture
def short_waits():
    """The service's one-second waits shortened to 10 ms for a test."""
    corvane.client._set_fujitsu_wait_unit(10000)
    yield
    corvane.client._set_fujitsu_wait_unit(1000000)


@contextlib.contextmanager
def sigint_after(seconds):
    """Sends this process SIGINT (Ctrl-C) `seconds` after entering."""
    timer = threading.Timer(seconds, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        yield
    finally:
        timer.cancel()


@dataclass
class Request:
    method: str
    path: str  # below the url's path prefix
    headers: dict
    body: bytes

    @property
    def json(self):
        return json.loads(self.body)


@dataclass
class Reply:
    status: int = 200
    body: bytes = b"{}"
    delay: float = 0.0  # seconds before answering
    close: bool = False  # drop the connection without an answer


def json_reply(answer, status=200, delay=0.0):
    return Reply(status=status, body=json.dumps(answer).encode(), delay=delay)


def solution(configuration, energy=0.0, frequency=1):
    return {"energy": energy, "frequency": frequency, "configuration": configuration}


def qubo_response(solutions=(), status="Done", timing=None, parameters=None, result_status=True):
    """A QuboResponse body with the given solutions (see `solution`)."""
    answer = {
        "qubo_solution": {
            "result_status": result_status,
            "solutions": list(solutions),
            "timing": timing if timing is not None else {
                "cpu_time": "11", "queue_time": "12", "solve_time": "13", "total_elapsed_time": "14",
                "detailed": {"anneal_time": "15"}},
        },
        "status": status,
    }
    if parameters is not None:
        answer["solver_input_parameters"] = parameters
    return answer


def request_limit(status=429):
    return json_reply({"message": [{"message": "Exceed limit of number of request."}]}, status=status)


@dataclass
class DigitalAnnealerFake(ServedFake):
    routes: dict = field(default_factory=dict)
    requests: list = field(default_factory=list)

    def __post_init__(self):
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._loopback = None
        self.url = None
        self.prefix = ""
        self.on(*HEALTH, json_reply({}))
        answer = qubo_response([solution({"0": True}, energy=-1.0, frequency=3)])
        self.on(*SOLVE, json_reply(answer))
        self.on(*JOB_POST, json_reply({"status": "Running", "job_id": JOB_ID}))
        self.on(*JOBS, json_reply({"job_status_list": []}))
        self.on(*job_result(), json_reply(dict(answer, status="Deleted")))

    def on(self, method, path, *replies):
        """Answers `method` `path` with `replies`, one per request, the last
        one repeating."""
        self.routes[(method, path)] = list(replies)
        return self

    def requests_to(self, method, path):
        return [r for r in self.requests if (r.method, r.path) == (method, path)]

    @property
    def solves(self):
        return self.requests_to(*SOLVE)

    def _reply(self, request):
        with self._lock:
            self.requests.append(request)
            replies = self.routes.get((request.method, request.path))
            if not replies:
                return Reply(status=404, body=b'{"message": "no such route"}')
            return replies.pop(0) if len(replies) > 1 else replies[0]

    def start(self, ssl_context=None, prefix="/da"):
        fake = self
        self.prefix = prefix

        class Handler(QuietHandler):
            def _serve(self):
                body = self.read_body()
                path = self.path[len(prefix):] if self.path.startswith(prefix) else self.path
                headers = {name: value for name, value in self.headers.raw_items()}
                send_reply(self, fake._reply(Request(self.command, path, headers, body)), fake._stop)

            do_GET = do_POST = do_DELETE = _serve

        return self.serve(Handler, ssl_context, prefix)
