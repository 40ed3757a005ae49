"""A name server of the tests' own, and a way to run a script where it is
the only one: a network namespace that holds nothing but a loopback
interface, with a private mount namespace whose /etc/resolv.conf names
127.0.0.1. No lookup can leave the machine from there.

The server answers a query for an IPv4 address (type A) of any name with
127.0.0.1 after `delay` seconds, or never when `delay` is None; any other
query (an IPv6 address, say) gets an empty answer after the same delay."""
import socket
import struct
import subprocess
import sys
import threading

import pytest

RESOLV_CONF = "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n"


class NameServer:
    def __init__(self, delay, host="127.0.0.1", port=53):
        self.delay = delay
        self.queries = 0
        self._stop = threading.Event()
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._socket.bind((host, port))
        self._socket.settimeout(0.05)
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    @staticmethod
    def _answer(query):
        # The question ends after the labels of the name, its type and class.
        end = 12
        while end < len(query) and query[end] != 0:
            end += query[end] + 1
        end += 5
        if end > len(query):
            return None
        qtype = struct.unpack("!H", query[end - 4:end - 2])[0]
        answers = 1 if qtype == 1 else 0
        head = query[:2] + struct.pack("!HHHHH", 0x8180, 1, answers, 0, 0)
        record = struct.pack("!HHHIH4s", 0xC00C, 1, 1, 60, 4, socket.inet_aton("127.0.0.1")) if answers else b""
        return head + query[12:end] + record

    def _serve(self):
        while not self._stop.is_set():
            try:
                query, peer = self._socket.recvfrom(4096)
            except OSError:
                continue
            self.queries += 1
            reply = self._answer(query)
            if self.delay is None or reply is None:
                continue
            threading.Thread(target=self._reply_later, args=(reply, peer), daemon=True).start()

    def _reply_later(self, reply, peer):
        if not self._stop.wait(self.delay):
            try:
                self._socket.sendto(reply, peer)
            except OSError:
                pass

    def close(self):
        self._stop.set()
        self._thread.join(timeout=2)
        self._socket.close()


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
