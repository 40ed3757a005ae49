"""Shared by a test command and a test web service that hold their answer:
they signal the process that waits for them, then hold the answer until the
waiting process's signal handler says so (or for at most `hold` seconds)."""
import os
import pathlib
import signal
import time


def signal_then_hold(pid, signal_name, folder, hold):
    """Notes in `folder`/sent when the signal went, sends it to `pid`, then
    waits for `folder`/released; notes in `folder`/answered whether the
    release or the end of the hold let the answer go."""
    folder = pathlib.Path(folder)
    (folder / "sent").write_text(repr(time.monotonic()))
    os.kill(pid, getattr(signal, signal_name))
    until = time.monotonic() + hold
    released = folder / "released"
    while not released.exists() and time.monotonic() < until:
        time.sleep(0.01)
    (folder / "answered").write_text("on release" if released.exists() else "at the end of the hold")
