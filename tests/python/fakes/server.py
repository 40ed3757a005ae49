"""The loopback server under every fake: a request handler class served on
127.0.0.1 (or another loopback address; an ephemeral port unless one is
given) in a thread, over TLS when given a context;
and the hostile replies any fake can give in place of its own."""
import http.server
import socket
import threading
from dataclasses import dataclass


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """An HTTP/1.1 request handler that logs nothing."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self):
        """The request body, as long as Content-Length says (empty without)."""
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))


class _Server(http.server.ThreadingHTTPServer):
    """Takes connections as a busy service does: a long listen queue, and
    the TLS handshake on each connection's own thread, so that many clients
    at once wait for their handshakes, not for their TCP connects."""
    request_queue_size = 128
    daemon_threads = True
    ssl_context = None

    def finish_request(self, request, client_address):
        if self.ssl_context is not None:
            try:
                request.settimeout(30)
                request = self.ssl_context.wrap_socket(request, server_side=True)
                request.settimeout(None)
            except OSError:
                return
        super().finish_request(request, client_address)


class LoopbackServer:
    def __init__(self, handler, ssl_context=None, prefix="", host="127.0.0.1", port=0):
        self.server = _Server((host, port), handler)
        self.server.ssl_context = ssl_context
        scheme = "http" if ssl_context is None else "https"
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05},
                                       daemon=True)
        self.thread.start()
        self.url = f"{scheme}://{host}:{self.server.server_address[1]}{prefix}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=2)


class ServedFake:
    """Start and stop of a fake that answers through a LoopbackServer; the
    fake sets `_stop`, the event that cuts its delayed answers short. A test
    may set `host` to another loopback address, and `port`, before it starts
    the fake."""
    host = "127.0.0.1"
    port = 0

    def serve(self, handler, ssl_context, prefix):
        self._loopback = LoopbackServer(handler, ssl_context, prefix, self.host, self.port)
        self.url = self._loopback.url
        return self

    def stop(self):
        self._stop.set()
        self._loopback.close()


def send_reply(handler, reply, stop):
    """Answers with `reply` (its delay, a dropped connection, or its status
    and JSON body; a Hostile reply is served as it says); a delay cut short
    by `stop` sends nothing."""
    if isinstance(reply, Hostile):
        return reply.serve(handler, stop)
    if reply.delay and stop.wait(reply.delay):
        return
    if reply.close:
        handler.close_connection = True
        return
    handler.send_response(reply.status)
    handler.send_header("Content-Type", "application/json")
    handler.send_header("Content-Length", str(len(reply.body)))
    handler.end_headers()
    handler.wfile.write(reply.body)


_HEAD = b"HTTP/1.1 %d %s\r\nContent-Type: %s\r\n"
_REASONS = {100: b"Continue", 102: b"Processing", 200: b"OK", 307: b"Temporary Redirect", 400: b"Bad Request", 500: b"Internal Server Error"}


@dataclass
class Hostile:
    """A reply no honest service sends, which any fake can give at any stage
    in place of its own (every fake hands it to `serve`):

    - "body": `status` and `body` as they stand (truncated JSON, wrong types,
      invalid UTF-8, HTML with 500, deep nesting: the content says which),
      with `reason` as the status line's reason phrase when given and the
      header lines of `head` after the content type;
    - "close": closes the connection without a byte;
    - "silence": reads the request and never answers;
    - "drip": a head promising 1000 bytes, then one byte every 0.3 s;
    - "headers": a status line, then header lines without end;
    - "chunked": a chunked body without end;
    - "large": a whole body of `size` bytes;
    - "numbers": a whole JSON body of about `size` bytes, an object whose
      "result" is a list of ones (cheap text, costly to hold parsed);
    - "gzip": a gzip body that inflates to 256 MiB (about 250 KB on the wire);
    - "redirect": a 307 to `location` followed by the request's path (so
      without `location`, a loop; with another origin's URL, a request
      there);
    - "interim": an interim answer of `status` (100 or 102), then nothing;
    - "head": the head of a 200 promising a body, then nothing.

    Whatever it sends stops when the fake stops or the peer goes; a stalled
    answer is held for at most `hold` seconds."""
    mode: str
    body: bytes = b""
    status: int = 200
    content_type: str = "application/json"
    size: int = 0
    location: str = ""
    hold: float = 60.0
    reason: bytes = b""
    head_lines: bytes = b""

    def __post_init__(self):
        assert self.mode in ("body", "close", "silence", "drip", "headers", "chunked", "large", "numbers", "gzip",
                             "redirect", "interim", "head"), self.mode

    def head(self, status=None):
        status = self.status if status is None else status
        reason = self.reason or _REASONS.get(status, b"Status")
        return _HEAD % (status, reason, self.content_type.encode()) + self.head_lines

    def send(self, write, stop, path="/"):
        """Sends the reply to a request for `path` through `write` (all bytes
        or OSError) until done or `stop` is set."""
        mode = self.mode
        if mode == "body":
            write(self.head() + b"Content-Length: %d\r\n\r\n" % len(self.body) + self.body)
        elif mode == "silence":
            stop.wait(self.hold)
        elif mode == "drip":
            write(self.head(200) + b"Content-Length: 1000\r\n\r\n")
            for _ in range(int(self.hold / 0.3)):
                if stop.wait(0.3):
                    break
                write(b"[")
        elif mode == "headers":
            write(b"HTTP/1.1 200 OK\r\n")
            block = (b"X-Filler: " + b"x" * 1000 + b"\r\n") * 64
            while not stop.is_set():
                write(block)
        elif mode == "chunked":
            write(self.head(200) + b"Transfer-Encoding: chunked\r\n\r\n")
            chunk = b"10000\r\n" + b"1" * 0x10000 + b"\r\n"
            while not stop.is_set():
                write(chunk)
        elif mode == "large":
            write(self.head(200) + b"Content-Length: %d\r\n\r\n" % self.size)
            block = b"1" * (1 << 20)
            left = self.size
            while left > 0 and not stop.is_set():
                write(block[:left])
                left -= min(left, len(block))
        elif mode == "numbers":
            block = b"1," * (1 << 19)
            blocks = max(1, self.size // len(block))
            opening, closing = b'{"result": [', b'1]}'
            write(self.head(200) + b"Content-Length: %d\r\n\r\n" % (len(opening) + blocks * len(block) + len(closing))
                  + opening)
            for _ in range(blocks):
                if stop.is_set():
                    return
                write(block)
            write(closing)
        elif mode == "gzip":
            body = _gzip_bomb()
            write(self.head(200) + b"Content-Encoding: gzip\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
            stop.wait(5)
        elif mode == "redirect":
            write(self.head(307) + b"Location: %s\r\nContent-Length: 0\r\n\r\n" % (self.location + path).encode())
        elif mode == "interim":
            write(b"HTTP/1.1 %d %s\r\n\r\n" % (self.status, _REASONS[self.status]))
            stop.wait(self.hold)
        elif mode == "head":
            write(self.head(200) + b"Content-Length: 100\r\n\r\n")
            stop.wait(self.hold)

    def serve(self, handler, stop):
        """Serves the reply on a request handler's connection, then closes it
        (a redirect keeps it open, as a server would)."""
        if self.mode == "close":
            handler.close_connection = True
            try:
                handler.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        try:
            self.send(handler.wfile.write, stop, handler.path)
        except OSError:
            pass
        handler.close_connection = self.mode != "redirect"


class RawListener:
    """Accepts every connection on 127.0.0.1 and serves each on a thread of
    its own (`_serve(connection)`, which subclasses give) until the peer
    goes or the listener closes; `_stop` is set on close."""

    def __init__(self, host="127.0.0.1", port=0):
        self._stop = threading.Event()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.bind((host, port))
        self._listener.listen(16)
        self._listener.settimeout(0.05)
        self.url = f"http://{host}:{self._listener.getsockname()[1]}"
        self._threads = []
        self._accepting = threading.Thread(target=self._accept, daemon=True)
        self._accepting.start()

    def _accept(self):
        while not self._stop.is_set():
            try:
                connection, _ = self._listener.accept()
            except OSError:
                continue
            t = threading.Thread(target=self._serve, args=(connection,), daemon=True)
            t.start()
            self._threads.append(t)

    def _serve(self, connection):
        raise NotImplementedError

    def close(self):
        self._stop.set()
        self._accepting.join(timeout=2)
        self._listener.close()
        for t in self._threads:
            t.join(timeout=2)


class HostileServer(RawListener):
    """Answers each request on 127.0.0.1 with the same Hostile reply, whatever
    was asked (`mode` and `size` as there)."""

    def __init__(self, mode, size=0):
        self.reply = Hostile(mode, size=size)
        super().__init__()

    def _read_request(self, connection):
        data = b""
        connection.settimeout(2)
        while b"\r\n\r\n" not in data:
            chunk = connection.recv(65536)
            if not chunk:
                return
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
                while len(body) < length:
                    chunk = connection.recv(65536)
                    if not chunk:
                        return
                    body += chunk

    def _serve(self, connection):
        try:
            self._read_request(connection)
            connection.settimeout(1)
            self.reply.send(connection.sendall, self._stop)
        except OSError:
            pass
        finally:
            connection.close()


_BOMB = []


def _gzip_bomb():
    if not _BOMB:
        import gzip
        import io
        out = io.BytesIO()
        with gzip.GzipFile(fileobj=out, mode="wb", compresslevel=1) as f:
            block = b"0" * (1 << 20)
            for _ in range(256):
                f.write(block)
        _BOMB.append(out.getvalue())
    return _BOMB[0]
