"""A loopback stand-in for a Simulated Bifurcation Machine server.

It answers the probe POST "/solver/ising" (no query) and the solve POST
"/solver/<name>?<query>", records every request byte for byte, and can be told
to answer with any status and body, to close the connection without an
answer, or to answer slowly. Over HTTPS it uses the test CA's server
certificate."""
import json
import threading
from dataclasses import dataclass, field
from fakes.server import QuietHandler, ServedFake, send_reply


@dataclass
class Request:
    path: str  # as sent, query included
    content_type: str
    body: bytes

    @property
    def is_probe(self):
        return "?" not in self.path

    @property
    def solver(self):
        return self.path.split("?", 1)[0].rsplit("/", 1)[-1]

    @property
    def query(self):
        return self.path.split("?", 1)[1] if "?" in self.path else None


@dataclass
class Reply:
    status: int = 200
    body: bytes = b""
    delay: float = 0.0  # seconds before answering
    close: bool = False  # drop the connection without an answer


def json_reply(answer, status=200):
    return Reply(status=status, body=json.dumps(answer).encode())


@dataclass
class SbmFake(ServedFake):
    probe: Reply = field(default_factory=Reply)
    answer: Reply = field(default_factory=lambda: json_reply({"result": [], "value": 0}))
    requests: list = field(default_factory=list)

    def __post_init__(self):
        self._stop = threading.Event()
        self._loopback = None
        self.url = None

    @property
    def solves(self):
        return [r for r in self.requests if not r.is_probe]

    @property
    def probes(self):
        return [r for r in self.requests if r.is_probe]

    def start(self, ssl_context=None, prefix=""):
        fake = self

        class Handler(QuietHandler):
            def do_POST(self):
                body = self.read_body()
                request = Request(self.path, self.headers.get("Content-Type", ""), body)
                fake.requests.append(request)
                reply = fake.probe if request.is_probe else fake.answer
                send_reply(self, reply, fake._stop)

        return self.serve(Handler, ssl_context, prefix)
