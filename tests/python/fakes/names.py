"""A name server of the tests' own, and a way to run a script where it is
the only one: a network namespace that holds nothing but a loopback
interface, with a private mount namespace whose /etc/resolv.conf names
127.0.0.1. No lookup can leave the machine from there.

The server answers a query for the IPv4 addresses (type A) of a name with
the addresses `names` gives it (127.0.0.1 for a name it does not list)
after `delay` seconds, or not until `release()` when the delay is None; any
other query (for IPv6 addresses, say) gets an empty answer after the same
delay. `names` maps a name to its addresses, or to a pair of its addresses
and a delay of its own. A round-robin server (`rotate`) moves the records of
a name on by one from each answer to the next, the first going last.
`questions` lists the (name, record type) of every query read."""
import collections
import json
import os
import socket
import struct
import subprocess
import sys
import threading

import pytest

RESOLV_CONF = "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n"


def _question(query):
    """The name asked for (lower case, labels joined by dots), the question's
    length in bytes after the header and the record type asked for; None for
    a query that cannot be read."""
    labels = []
    end = 12
    while end < len(query) and query[end] != 0:
        size = query[end]
        if size > 63:
            return None
        labels.append(query[end + 1:end + 1 + size].decode("ascii", "replace").lower())
        end += size + 1
    end += 5
    if end > len(query):
        return None
    return ".".join(labels), end, struct.unpack("!H", query[end - 4:end - 2])[0]


class NameServer:
    def __init__(self, delay, host="127.0.0.1", port=53, names=None, rotate=False):
        self.delay = delay
        self.rotate = rotate
        self.queries = 0
        self.questions = []
        self._names = {}
        for name, entry in (names or {}).items():
            addresses, own_delay = entry if isinstance(entry, tuple) else (entry, delay)
            self._names[name.lower()] = (list(addresses), own_delay)
        self._released = False
        self._held = []
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._socket.bind((host, port))
        self._socket.settimeout(0.05)
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _answer(self, query):
        """The reply to `query` and the delay before it goes; None for a
        query that cannot be read."""
        question = _question(query)
        if question is None:
            return None
        name, end, qtype = question
        self.questions.append((name, qtype))
        addresses, delay = self._names.get(name, (["127.0.0.1"], self.delay))
        records = addresses[:] if qtype == 1 else []
        if self.rotate and qtype == 1 and name in self._names:
            addresses.append(addresses.pop(0))
        head = query[:2] + struct.pack("!HHHHH", 0x8180, 1, len(records), 0, 0)
        body = b"".join(struct.pack("!HHHIH4s", 0xC00C, 1, 1, 60, 4, socket.inet_aton(a)) for a in records)
        return head + query[12:end] + body, delay

    def _serve(self):
        while not self._stop.is_set():
            try:
                query, peer = self._socket.recvfrom(4096)
            except OSError:
                continue
            self.queries += 1
            answer = self._answer(query)
            if answer is None:
                continue
            reply, delay = answer
            with self._lock:
                if delay is None and not self._released:
                    self._held.append((reply, peer))
                    continue
            self._send_after(reply, peer, 0 if self._released else delay)

    def _send_after(self, reply, peer, delay):
        if not delay:
            self._send(reply, peer)
        else:
            threading.Thread(target=lambda: self._stop.wait(delay) or self._send(reply, peer), daemon=True).start()

    def _send(self, reply, peer):
        try:
            self._socket.sendto(reply, peer)
        except OSError:
            pass

    def release(self):
        """From now on every name is answered at once, and so is every query
        held until now."""
        with self._lock:
            self._released = True
            held, self._held = self._held, []
        for reply, peer in held:
            self._send(reply, peer)

    def close(self):
        self._stop.set()
        self._thread.join(timeout=2)
        self._socket.close()


class ConnectAttempts:
    """Counts the TCP connects begun to each IPv4 address and port of the
    loopback interface from now on, as the SYNs on it show them (one a
    source port, so that a SYN sent again counts once), whether or not they
    come up: in a namespace of its own (it needs root) they are the
    connects of the program under test."""

    def __init__(self):
        self._socket = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0800))
        self._socket.bind(("lo", 0))
        self._socket.settimeout(0.05)
        self._begun = set()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while True:
            try:
                frame, where = self._socket.recvfrom(65536)
            except socket.timeout:
                if self._stop.is_set():
                    return
                continue
            # Each frame is seen going out and again coming in.
            if where[2] == socket.PACKET_OUTGOING:
                continue
            ip = frame[14:]
            if len(ip) < 20 or ip[0] >> 4 != 4 or ip[9] != socket.IPPROTO_TCP:
                continue
            tcp = ip[(ip[0] & 15) * 4:]
            if len(tcp) >= 14 and tcp[13] & 0x12 == 0x02:  # SYN, no ACK
                source, destination = struct.unpack("!HH", tcp[:4])
                self._begun.add((socket.inet_ntoa(ip[16:20]), destination, source))

    def close(self):
        """The connects begun to each address and port, {(address, port): n},
        once every frame seen is read."""
        self._stop.set()
        self._thread.join(timeout=5)
        self._socket.close()
        return collections.Counter((address, port) for address, port, _ in self._begun)


def loopback_namespace_command(resolv_conf, *command):
    """The command line that runs `command` in a fresh network namespace
    (loopback only, brought up) with `resolv_conf` (a path) as its
    /etc/resolv.conf; skips the test when namespaces cannot be made here
    (they need root)."""
    probe = subprocess.run(["unshare", "--net", "--mount", "true"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip("no network namespace for the name server of the tests (unshare needs root): "
                    + probe.stderr.decode(errors="replace").strip())
    script = 'ip link set lo up && mount --bind "$0" /etc/resolv.conf && exec "$@"'
    return ["unshare", "--net", "--mount", "--propagation", "private", "sh", "-c", script, str(resolv_conf),
            *command]


def python_command(code, *args):
    return [sys.executable, "-c", code, *args]


def run_in_loopback_namespace(tmp_path, code, case, timeout=100):
    """Runs the Python `code` in a child interpreter in a loopback-only
    network namespace (see above), from the tests' folder so that it can
    import the fakes, with `case` as JSON in sys.argv[1]; returns what the
    last line it prints says, read as JSON."""
    resolv = tmp_path / "resolv.conf"
    resolv.write_text(RESOLV_CONF)
    command = loopback_namespace_command(resolv, *python_command(code, json.dumps(case)))
    tests = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout, cwd=tests)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])
