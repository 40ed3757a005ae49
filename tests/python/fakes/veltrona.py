"""A loopback stand-in for the annealing engine: GET "<prefix>/health" and
POST "<prefix>/solve".

It checks what the engine relies on: the bearer token, the headers, a
gzipped body when "Content-Encoding: gzip" is sent, and a JSON body whose
members come in the engine's order with the number forms it reads (the raw
text of every request is kept for byte-for-byte checks). A valid request is
solved by brute force over its variables (objective plus weighted penalties)
and answered with spins, energies, feasibilities, timing and the parameters
used. Any reply can be replaced: a status with or without a JSON body, a
closed or reset connection, an empty or malformed body, a slow answer, an
answer of our own making, or a Hostile one."""
import gzip
import itertools
import json
import socket
import struct
import threading
from dataclasses import dataclass, field
from fakes.server import Hostile, QuietHandler, ServedFake

PARAMETER_ORDER = ["num_unit_steps", "timeout", "num_gpus", "penalty_calibration", "outputs"]
OUTPUT_ORDER = ["spins", "energies", "sort", "duplicate", "feasibilities", "num_outputs"]
OPS = {"EQ": lambda x, v: abs(x - v) <= 1e-9, "LE": lambda x, v: x <= v + 1e-9, "GE": lambda x, v: x >= v - 1e-9,
       "LT": lambda x, v: x < v - 1e-9, "GT": lambda x, v: x > v + 1e-9, "": lambda x, v: abs(x - v) <= 1e-9}


@dataclass
class Request:
    method: str
    path: str
    headers: dict
    raw: bytes  # as received
    text: str = ""  # the JSON text, gunzipped when it came compressed


@dataclass
class Reply:
    status: int = 200
    body: bytes = None  # None: the fake's own answer
    delay: float = 0.0  # seconds before answering
    close: bool = False  # close the connection without an answer
    reset: bool = False  # reset the connection without an answer


def json_reply(answer, status=200):
    return Reply(status=status, body=json.dumps(answer).encode())


class BadRequest(Exception):
    pass


def _check(condition, message):
    if not condition:
        raise BadRequest(message)


def _check_number(value, integer):
    _check(isinstance(value, (int, float)) and not isinstance(value, bool), f"not a number: {value!r}")
    if integer:
        _check(isinstance(value, int), f"not an integer: {value!r}")


def _terms(array, integer):
    """A term array as (indices, coefficient) pairs."""
    _check(isinstance(array, list), "a term array must be a list")
    out = []
    for item in array:
        if isinstance(item, list):
            _check(len(item) in (2, 3), f"bad term {item!r}")
            *indices, c = item
            for i in indices:
                _check(isinstance(i, int) and not isinstance(i, bool) and i >= 0, f"bad index {i!r}")
            _check(len(indices) < 2 or indices[0] < indices[1], f"indices not ascending in {item!r}")
            _check_number(c, integer)
            out.append((tuple(indices), c))
        else:
            _check_number(item, integer)
            out.append(((), item))
    return out


def _value(terms, x):
    total = 0
    for indices, c in terms:
        for i in indices:
            if not x[i]:
                break
        else:
            total += c
    return total


def parse_request(text):
    """Checks the request text and returns its problem."""
    pairs = json.loads(text, object_pairs_hook=lambda p: p)
    _check(isinstance(pairs, list), "the request must be an object")
    keys = [k for k, _ in pairs]
    body = dict(pairs)
    _check(len(keys) == len(body), "repeated member")
    parameters = [k for k in keys if k in PARAMETER_ORDER]
    _check(parameters == [k for k in PARAMETER_ORDER if k in parameters], f"parameters out of order: {keys}")
    problem = keys[len(parameters):]
    _check(problem in (["polynomial"], ["polynomial", "constraints"], ["matrix"], ["matrix", "constant"],
                       ["matrix", "constraints"], ["matrix", "constant", "constraints"]), f"bad members {keys}")
    for k in ("num_unit_steps", "timeout", "num_gpus"):
        if k in body:
            _check_number(body[k], True)
    if "penalty_calibration" in body:
        _check(isinstance(body["penalty_calibration"], bool), "penalty_calibration must be a bool")
    outputs = {}
    if "outputs" in body:
        out_keys = [k for k, _ in body["outputs"]]
        _check(out_keys and out_keys == [k for k in OUTPUT_ORDER if k in out_keys], f"bad outputs {out_keys}")
        outputs = dict(body["outputs"])
    integer = None
    objective = []
    n = 0
    if "polynomial" in body:
        objective = _terms(body["polynomial"], False)
    else:
        rows = body["matrix"]
        n = len(rows)
        for r, row in enumerate(rows):
            _check(isinstance(row, list) and len(row) == n - r, f"row {r} must hold {n - r} values")
            for k, c in enumerate(row):
                _check_number(c, False)
                objective.append(((r,) if k == 0 else (r, r + k), c))
        if "constant" in body:
            _check_number(body["constant"], False)
            objective.append(((), body["constant"]))
    constraints = []
    for entry in body.get("constraints", []):
        _check([k for k, _ in entry] == ["multiplier", "penalty", "condition"], f"bad constraint {entry}")
        entry = dict(entry)
        condition = entry["condition"]
        _check([k for k, _ in condition] == ["left", "op", "right"], f"bad condition {condition}")
        condition = dict(condition)
        _check(condition["op"] in OPS, f"bad op {condition['op']!r}")
        _check_number(entry["multiplier"], False)
        _check_number(condition["right"], False)
        constraints.append((entry["multiplier"], _terms(entry["penalty"], False), _terms(condition["left"], False),
                            condition["op"], condition["right"]))
    for terms in [objective] + [c[1] for c in constraints] + [c[2] for c in constraints]:
        for indices, _ in terms:
            if indices:
                n = max(n, indices[-1] + 1)
    return {"pairs": pairs, "body": body, "outputs": outputs, "n": n, "objective": objective,
            "constraints": constraints}


def solve(problem):
    """Brute force: every assignment, best first; the energy is the
    objective plus the weighted penalties."""
    n = problem["n"]
    _check(n <= 16, "too many variables for the fake")
    found = []
    for x in itertools.product((0, 1), repeat=n):
        energy = _value(problem["objective"], x)
        feasible = True
        for multiplier, penalty, left, op, right in problem["constraints"]:
            energy += multiplier * _value(penalty, x)
            feasible = feasible and OPS[op](_value(left, x), right)
        found.append((energy, list(x), feasible))
    found.sort(key=lambda f: f[0])
    count = problem["outputs"].get("num_outputs", 1)
    if count:
        found = found[:count]
    return {
        "spins": [f[1] for f in found],
        "energies": [f[0] for f in found],
        "feasibilities": [f[2] for f in found],
        "execution_time": {"annealing_time": 12.9, "queue_time": 1.5, "cpu_time": 3.25,
                           "time_stamps": [0.5, 1.0]},
        "execution_parameters": {"num_unit_steps": problem["body"].get("num_unit_steps", 10),
                                 "timeout": float(problem["body"].get("timeout", 10000)),
                                 "num_gpus": problem["body"].get("num_gpus", 1), "num_iterations": 3,
                                 "penalty_calibration": problem["body"].get("penalty_calibration", True),
                                 "penalty_multipliers": [float(c[0]) for c in problem["constraints"]],
                                 "version": "v-fake"},
    }


@dataclass
class EngineFake(ServedFake):
    token: str = ""  # the bearer token required; "" requires none
    health: Reply = field(default_factory=Reply)
    answer: Reply = field(default_factory=Reply)
    requests: list = field(default_factory=list)
    check_body: bool = True  # off: only gunzip a large body and give the set answer

    def __post_init__(self):
        self._stop = threading.Event()
        self._loopback = None
        self.url = None
        self.prefix = ""

    @property
    def solves(self):
        return [r for r in self.requests if r.method == "POST"]

    @property
    def health_checks(self):
        return [r for r in self.requests if r.method == "GET"]

    def last_problem(self):
        return parse_request(self.solves[-1].text)

    def start(self, ssl_context=None, prefix=""):
        fake = self
        self.prefix = prefix

        class Handler(QuietHandler):
            def send(self, status, body):
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def refuse(self, status, message):
                self.send(status, json.dumps({"error": message}).encode())

            def reply(self, reply, own):
                if isinstance(reply, Hostile):
                    return reply.serve(self, fake._stop)
                if reply.delay and fake._stop.wait(reply.delay):
                    return
                if reply.reset:
                    self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    self.close_connection = True
                    return
                if reply.close:
                    self.close_connection = True
                    return
                self.send(reply.status, own() if reply.body is None else reply.body)

            def authorised(self):
                expected = f"Bearer {fake.token}" if fake.token else None
                return self.headers.get("Authorization") == expected

            def do_GET(self):
                fake.requests.append(Request("GET", self.path, dict(self.headers), b""))
                if self.path != fake.prefix + "/health":
                    return self.refuse(404, "no such path")
                if not self.authorised():
                    return self.send(401, json.dumps({"status": "unauthorised"}).encode())
                self.reply(fake.health, lambda: json.dumps({"status": "ok"}).encode())

            def do_POST(self):
                raw = self.read_body()
                request = Request("POST", self.path, dict(self.headers), raw)
                fake.requests.append(request)
                if self.path != fake.prefix + "/solve":
                    return self.refuse(404, "no such path")
                if not self.authorised():
                    return self.refuse(401, "unauthorised")
                if self.headers.get("Content-Type") != "application/json":
                    return self.refuse(415, "content type")
                try:
                    compressed = self.headers.get("Content-Encoding")
                    if compressed not in (None, "gzip"):
                        raise BadRequest("bad Content-Encoding")
                    data = gzip.decompress(raw) if compressed else raw
                    request.text = data.decode("ascii")
                    problem = parse_request(request.text) if fake.check_body else None
                except (BadRequest, ValueError, OSError, KeyError, TypeError) as e:
                    return self.refuse(400, f"bad request: {e}")
                self.reply(fake.answer, lambda: json.dumps(solve(problem)).encode())

        return self.serve(Handler, ssl_context, prefix)
