"""An HTTP proxy on 127.0.0.1 for the clients' `proxy` setting: it forwards
absolute-form requests (plain http targets) and tunnels CONNECT (https
targets), keeping each request head it was sent; or, given a `reply`, answers
every request and every CONNECT with those bytes as they stand and closes, as
a hostile proxy (or anyone on its path) could. And a relay that passes
connections on to a server only after a while."""
import socket
import threading

from fakes.server import RawListener


def pump(a, b):
    """Bytes both ways until either side closes."""
    def one_way(source, sink):
        try:
            while True:
                chunk = source.recv(65536)
                if not chunk:
                    break
                sink.sendall(chunk)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
    a.settimeout(None)
    b.settimeout(None)
    back = threading.Thread(target=one_way, args=(b, a), daemon=True)
    back.start()
    one_way(a, b)
    back.join(timeout=5)


class Relay(RawListener):
    """Takes each connection at once and passes it on to the server at
    `upstream` (a URL of 127.0.0.1) `delay` seconds later: whatever the
    server does first, a TLS handshake say, completes that late after the
    connect."""

    def __init__(self, upstream, delay):
        self.port = int(upstream.rsplit(":", 1)[1].split("/", 1)[0])
        self.delay = delay
        super().__init__()

    def _serve(self, connection):
        try:
            if not self._stop.wait(self.delay):
                with socket.create_connection(("127.0.0.1", self.port), timeout=5) as upstream:
                    pump(connection, upstream)
        except OSError:
            pass
        finally:
            connection.close()


class Proxy(RawListener):
    """`tunnel_delay`: seconds an honest proxy takes before it says yes to a
    CONNECT."""

    def __init__(self, reply=None, hold=0.0, tunnel_delay=0.0, host="127.0.0.1", port=0):
        self.reply = reply
        self.hold = hold
        self.tunnel_delay = tunnel_delay
        self.heads = []
        super().__init__(host, port)

    def with_credentials(self, user, password):
        return self.url.replace("http://", f"http://{user}:{password}@")

    @staticmethod
    def _read_head(connection):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = connection.recv(65536)
            if not chunk:
                return None, b""
            data += chunk
            if len(data) > 1 << 20:
                return None, b""
        head, _, rest = data.partition(b"\r\n\r\n")
        return head, rest

    def _serve(self, connection):
        upstream = None
        try:
            connection.settimeout(5)
            head, rest = self._read_head(connection)
            if head is None:
                return
            self.heads.append(head.decode("latin-1"))
            if self.reply is not None:
                connection.sendall(self.reply)
                self._stop.wait(self.hold)
                return
            method, target, version = head.split(b"\r\n", 1)[0].split(b" ", 2)
            if method == b"CONNECT":
                host, port = target.rsplit(b":", 1)
                upstream = socket.create_connection((host.decode(), int(port)), timeout=5)
                if self._stop.wait(self.tunnel_delay):
                    return
                connection.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if rest:
                    upstream.sendall(rest)
            else:
                # http://host:port/path -> /path to host:port
                authority, _, path = target.split(b"://", 1)[1].partition(b"/")
                host, _, port = authority.partition(b":")
                upstream = socket.create_connection((host.decode(), int(port or 80)), timeout=5)
                # One request per connection: the service closes after its
                # answer, and so the client asks anew for the next one.
                lines = [b" ".join([method, b"/" + path, version])]
                lines += [l for l in head.split(b"\r\n")[1:]
                          if not l.lower().startswith((b"connection:", b"proxy-connection:"))]
                lines.append(b"Connection: close")
                upstream.sendall(b"\r\n".join(lines) + b"\r\n\r\n" + rest)
            pump(connection, upstream)
        except (OSError, ValueError):
            pass
        finally:
            if upstream is not None:
                upstream.close()
            connection.close()
