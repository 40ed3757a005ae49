"""A loopback stand-in for the ABS QUBO solver service: the upload form
"/solver/upload.cgi" (multipart, optional Basic authentication) checks the
CSV and the form fields as the service reads them, solves the problem by
brute force over its non-zero variables, and answers with a page naming the
result file; the result file is served first as unfinished pages, then as
the terminated result text. Faults are injected through attributes."""
import base64
import http.server
import itertools
import threading
import time
import uuid
from email import policy
from email.parser import BytesParser

import pytest

from fakes.server import QuietHandler

FIELDS = ["filename", "precision", "runtime", "target"]
TERMINATED = "[ABS QUBO Solver Terminated]"


def parse_csv(text, precision):
    """The matrix of an uploaded CSV as a dict {(i, j): value} of non-zero
    cells, after checking its shape; raises ValueError on any fault."""
    if "\r" in text or " " in text or not text.endswith("\n"):
        raise ValueError("stray characters or no final line feed")
    lines = text[:-1].split("\n")
    n_text, w_text = lines[0].split(",")
    n, w = int(n_text), int(w_text)
    if n < 32:
        raise ValueError("not padded to 32")
    if w not in (16, 32, 64) or precision not in (32, 64):
        raise ValueError("bad word size or precision")
    if len(lines) != n + 1:
        raise ValueError("wrong number of rows")
    limit = 2 ** (w - 1)
    cells = {}
    for i, line in enumerate(lines[1:]):
        values = [int(v) for v in line.split(",")]
        if len(values) != n - i:
            raise ValueError(f"row {i} has {len(values)} values")
        for k, v in enumerate(values):
            if not -limit <= v < limit:
                raise ValueError(f"value {v} does not fit {w} bits")
            if v:
                cells[(i, i + k)] = v
    return n, w, cells


def brute_force(n, cells):
    """A minimum of the integer QUBO over its variables with a non-zero cell
    (all others 0) and its energy."""
    active = sorted({i for ij in cells for i in ij})
    if len(active) > 16:
        raise ValueError("too many variables for the fake")
    best, best_x = None, [0] * n
    for values in itertools.product((0, 1), repeat=len(active)):
        x = [0] * n
        for i, v in zip(active, values):
            x[i] = v
        e = sum(v for (i, j), v in cells.items() if x[i] and x[j])
        if best is None or e < best:
            best, best_x = e, x
    return best or 0, best_x


def result_text(energy, values, actual="0.123", specified="10", one_hot=(), newline="\n"):
    lines = [TERMINATED, "ABS QUBO Solver (fake)", f"RunTime: Actual={actual}s Specified={specified}s",
             f"Result: Energy={energy} TimeToSolution=0.05s ", *one_hot, "---Final Solution---",
             "".join(str(v) for v in values), ""]
    return newline.join(lines)


def upload_answer(path):
    return ("<html><head><script>\nvar xmlhttp = new XMLHttpRequest();\n"
            f'    xmlhttp.open("GET", "..{path}");\n</script></head><body>queued</body></html>\n')


class AbsFake:
    def __init__(self, ssl_context=None, prefix=""):
        self.prefix = prefix
        self.credentials = None      # (user, password) required when set
        self.unfinished = 0          # unfinished pages before the result
        self.answer = None           # upload answer text in place of the usual page
        self.result = None           # result text in place of the solved one
        self.upload_status = 200
        self.result_status = 200
        self.drop_upload = False     # read the upload, then close without answering
        self.slow_result = 0.0       # seconds before each result page
        self.hostile_upload = None   # a Hostile reply to the upload, once it is read
        self.hostile_result = None   # a Hostile reply to the result requests ...
        self.hostile_after = 0       # ... after this many honest ones
        self.uploads = []            # one dict per upload received
        self.result_requests = []    # (path, Authorization header) per result GET
        self.results = {}
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        fake = self

        class Handler(QuietHandler):
            def reply(self, status, body, content_type="text/html"):
                data = body.encode()
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def authorized(self):
                if fake.credentials is None:
                    return True
                token = base64.b64encode(":".join(fake.credentials).encode()).decode()
                return self.headers.get("Authorization") == "Basic " + token

            def do_POST(self):
                body = self.read_body()
                if self.path != fake.prefix + "/solver/upload.cgi":
                    return self.reply(404, "no such form")
                upload = {"headers": dict(self.headers), "fields": parse_form(self.headers["Content-Type"], body)}
                with fake.lock:
                    fake.uploads.append(upload)
                if fake.hostile_upload is not None:
                    return fake.hostile_upload.serve(self, fake.stopping)
                if fake.drop_upload:
                    self.close_connection = True
                    self.connection.shutdown(2)
                    return None
                if not self.authorized():
                    return self.reply(401, "who are you")
                if fake.upload_status != 200:
                    return self.reply(fake.upload_status, "upload refused")
                try:
                    fields = upload["fields"]
                    if [f["name"] for f in fields] != FIELDS:
                        raise ValueError("fields " + repr([f["name"] for f in fields]))
                    text = fields[0]["content"].decode("ascii")
                    n, w, cells = parse_csv(text, int(fields[1]["content"]))
                    upload.update(n=n, w=w, cells=cells, csv=text, precision=int(fields[1]["content"]),
                                  runtime=int(fields[2]["content"]), target=int(fields[3]["content"]))
                    energy, x = brute_force(n, cells)
                except ValueError as e:
                    return self.reply(400, "bad upload: " + str(e))
                path = f"/result/{uuid.uuid4().hex}.txt"
                with fake.lock:
                    fake.results[path] = [0, result_text(energy, x, specified=upload["runtime"])]
                self.reply(200, fake.answer if fake.answer is not None else upload_answer(path))

            def do_GET(self):
                with fake.lock:
                    fake.result_requests.append((self.path, self.headers.get("Authorization")))
                    hostile = fake.hostile_result if len(fake.result_requests) > fake.hostile_after else None
                if hostile is not None:
                    return hostile.serve(self, fake.stopping)
                if fake.slow_result:
                    fake.stopping.wait(fake.slow_result)
                path = self.path[len(fake.prefix):] if self.path.startswith(fake.prefix) else None
                if not self.authorized():
                    return self.reply(401, "who are you")
                if fake.result_status != 200:
                    return self.reply(fake.result_status, "no result for you", "text/plain")
                with fake.lock:
                    entry = fake.results.get(path)
                    if entry is None:
                        return self.reply(404, "unknown result", "text/plain")
                    entry[0] += 1
                    polls = entry[0]
                if polls <= fake.unfinished:
                    return self.reply(200, "[ABS QUBO Solver Running]\nplease wait\n", "text/plain")
                self.reply(200, fake.result if fake.result is not None else entry[1], "text/plain")

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.server.block_on_close = False
        scheme = "http"
        if ssl_context is not None:
            self.server.socket = ssl_context.wrap_socket(self.server.socket, server_side=True)
            scheme = "https"
        self.url = f"{scheme}://127.0.0.1:{self.server.server_address[1]}{prefix}"
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        self.thread.start()

    def close(self):
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()


def parse_form(content_type, body):
    """The parts of a multipart/form-data body, in order."""
    message = BytesParser(policy=policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    return [{"name": part.get_param("name", header="content-disposition"),
             "filename": part.get_filename(),
             "content_type": part["Content-Type"],
             "content": part.get_payload(decode=True)} for part in message.iter_parts()]


@pytest.fixture
def abs_service():
    fake = AbsFake(prefix="/abs")
    yield fake
    fake.close()


@pytest.fixture
def abs_tls_service(server_ssl_context):
    fake = AbsFake(ssl_context=server_ssl_context)
    yield fake
    fake.close()
