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
