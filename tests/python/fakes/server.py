"""The loopback server under every fake: a request handler class served on
127.0.0.1 (an ephemeral port) in a thread, over TLS when given a context."""
import http.server
import threading


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """An HTTP/1.1 request handler that logs nothing."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self):
        """The request body, as long as Content-Length says (empty without)."""
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))


class LoopbackServer:
    def __init__(self, handler, ssl_context=None, prefix=""):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.server.daemon_threads = True
        scheme = "http"
        if ssl_context is not None:
            self.server.socket = ssl_context.wrap_socket(self.server.socket, server_side=True)
            scheme = "https"
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05},
                                       daemon=True)
        self.thread.start()
        self.url = f"{scheme}://127.0.0.1:{self.server.server_address[1]}{prefix}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=2)


class ServedFake:
    """Start and stop of a fake that answers through a LoopbackServer; the
    fake sets `_stop`, the event that cuts its delayed answers short."""

    def serve(self, handler, ssl_context, prefix):
        self._loopback = LoopbackServer(handler, ssl_context, prefix)
        self.url = self._loopback.url
        return self

    def stop(self):
        self._stop.set()
        self._loopback.close()


def send_reply(handler, reply, stop):
    """Answers with `reply` (its delay, a dropped connection, or its status
    and JSON body); a delay cut short by `stop` sends nothing."""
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


class HostileServer:
    """Accepts every connection on 127.0.0.1 and answers each request in one
    hostile way, whatever was asked:

    - "silence": reads the request and never answers;
    - "drip": a head promising 1000 bytes, then one byte every 0.3 s;
    - "headers": a status line, then header lines without end;
    - "chunked": a chunked body without end;
    - "large": a whole body of `size` bytes;
    - "gzip": a gzip body that inflates to 256 MiB (about 250 KB on the wire).

    Every connection is served on a thread of its own until the peer goes
    or the server closes."""

    def __init__(self, mode, size=0):
        import socket
        self.mode = mode
        self.size = size
        self._stop = threading.Event()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(16)
        self._listener.settimeout(0.05)
        self.url = f"http://127.0.0.1:{self._listener.getsockname()[1]}"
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
        head = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        try:
            self._read_request(connection)
            connection.settimeout(1)
            if self.mode == "silence":
                self._stop.wait(60)
            elif self.mode == "drip":
                connection.sendall(head + b"Content-Length: 1000\r\n\r\n")
                while not self._stop.wait(0.3):
                    connection.sendall(b"[")
            elif self.mode == "headers":
                connection.sendall(b"HTTP/1.1 200 OK\r\n")
                block = (b"X-Filler: " + b"x" * 1000 + b"\r\n") * 64
                while not self._stop.is_set():
                    connection.sendall(block)
            elif self.mode == "chunked":
                connection.sendall(head + b"Transfer-Encoding: chunked\r\n\r\n")
                chunk = b"10000\r\n" + b"1" * 0x10000 + b"\r\n"
                while not self._stop.is_set():
                    connection.sendall(chunk)
            elif self.mode == "large":
                connection.sendall(head + b"Content-Length: %d\r\n\r\n" % self.size)
                block = b"1" * (1 << 20)
                left = self.size
                while left > 0 and not self._stop.is_set():
                    connection.sendall(block[:left])
                    left -= min(left, len(block))
            elif self.mode == "gzip":
                body = _gzip_bomb()
                connection.sendall(head + b"Content-Encoding: gzip\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
                self._stop.wait(5)
        except OSError:
            pass
        finally:
            connection.close()

    def close(self):
        self._stop.set()
        self._accepting.join(timeout=2)
        self._listener.close()
        for t in self._threads:
            t.join(timeout=2)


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
