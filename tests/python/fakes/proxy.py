"""An HTTP proxy on 127.0.0.1 for the clients' `proxy` setting: it forwards
absolute-form requests (plain http targets) and tunnels CONNECT (https
targets), keeping each request head it was sent; or, given a `reply`, answers
every request and every CONNECT with those bytes as they stand and closes, as
a hostile proxy (or anyone on its path) could."""
import socket
import threading

from fakes.server import RawListener


class Proxy(RawListener):
    def __init__(self, reply=None, hold=0.0):
        self.reply = reply
        self.hold = hold
        self.heads = []
        super().__init__()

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
            self._pump(connection, upstream)
        except (OSError, ValueError):
            pass
        finally:
            if upstream is not None:
                upstream.close()
            connection.close()

    def _pump(self, a, b):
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
