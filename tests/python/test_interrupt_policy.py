"""Ctrl-C during a client's wait belongs to the program: the module takes
SIGINT over only on the main thread and only while Python's default handler
is in place. A program that ignores SIGINT, handles it itself or waits on
another thread keeps its own behaviour, and its handler is in place after
the wait.

Every case runs in a child interpreter (a crash or a hang fails one case),
which sends itself SIGINT while a solve waits and reports what happened."""
import json
import os
import pathlib
import signal
import subprocess
import sys
import tempfile

import pytest

from fakes.gurobi import standin_path  # noqa: F401 (fixture)

TESTS = pathlib.Path(__file__).resolve().parent
COMMANDS = TESTS.parent / "commands"

BUDGET = 2.0  # seconds: the wait's own end (command timeout, request deadline, optimisation)
AFTER = 0.5  # seconds from the start of the solve to the SIGINT
PROMPT = 1.5  # seconds from the SIGINT to a wait ended by it, on a loaded machine

CHILD = r"""
import ctypes, json, os, signal, sys, threading, time, traceback
import corvane
from corvane import BinaryPoly
from corvane.client import ExternalProcessClient, GurobiClient, ToshibaClient

case = json.loads(sys.argv[1])
budget, after = case["budget"], case["after"]
calls = []


class MyError(Exception):
    pass


def record(signum, frame):
    calls.append(time.monotonic())


def raise_mine(signum, frame):
    calls.append(time.monotonic())
    raise MyError("from the program's handler")


inner = []


def solve_inside(signum, frame):
    calls.append(time.monotonic())
    inner.append(command_client("brute_force.py", 20000).solve(BinaryPoly(((0,), -2.0)))[0].energy)


handler = {"default": signal.default_int_handler, "ignore": signal.SIG_IGN, "dfl": signal.SIG_DFL,
           "record": record, "raise": raise_mine, "solve": solve_inside}[case["handler"]]
signal.signal(signal.SIGINT, handler)

python = '"' + sys.executable + '"'


def command_client(script, timeout_ms):
    c = ExternalProcessClient(python + ' "' + os.path.join(case["commands"], script) + '"')
    c.parameters.timeout = timeout_ms
    return c


def waiting_client(wait):
    if wait == "command":
        return command_client("never_answers.py", int(budget * 1000))
    if wait == "web":
        from fakes.server import HostileServer
        c = ToshibaClient()
        c.url = HostileServer("silence").url
        c.request_timeout = budget
        return c
    GurobiClient().gurobi_path = case["gurobi"]
    ctypes.CDLL(case["gurobi"]).standin_set_delay_ms(int(budget * 1000))
    return GurobiClient()


def solve(wait):
    client = waiting_client(wait)
    report = {"started": time.monotonic()}
    ready.set()
    try:
        client.solve(BinaryPoly(((0,), 1.0)))
        report["outcome"] = "finished"
    except KeyboardInterrupt:
        report["outcome"] = "KeyboardInterrupt"
    except MyError as e:
        report["outcome"] = "MyError"
        report["trace"] = "".join(traceback.format_exception(e))
    except RuntimeError as e:
        report["outcome"] = "RuntimeError: " + str(e)
    report["ended"] = time.monotonic()
    return report


sent = []
# Set once a solve has its client (imports and servers made): the SIGINT
# comes `after` seconds into the wait, however long the setup took.
ready = threading.Event()


def interrupt():
    ready.wait(60)
    time.sleep(after)
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)


out = {}
interrupter = threading.Thread(target=interrupt)
if case["where"] == "main":
    interrupter.start()
    out["solve"] = solve(case["wait"])
else:
    # Another thread solves; in "both" the main thread solves as well.
    other = {}
    solver = threading.Thread(target=lambda: other.update(solve(case["wait"])))
    solver.start()
    interrupter.start()
    try:
        if case["where"] == "both":
            out["solve"] = solve(case["wait"])
        while solver.is_alive():
            time.sleep(0.02)
        out["main"] = "nothing"
    except KeyboardInterrupt:
        out["main"] = "KeyboardInterrupt"
        out["main_at"] = time.monotonic()
    solver.join()
    out["thread"] = other
interrupter.join()
out["sent"] = sent[0]
out["calls"] = calls
out["inner"] = inner
out["handler_kept"] = signal.getsignal(signal.SIGINT) is handler
# A later solve is not ended by the SIGINT or the raise of an earlier one.
later = command_client("brute_force.py", 20000).solve(BinaryPoly(((0,), -2.0)))
out["later"] = later[0].energy
print(json.dumps(out))
"""


def run_child(handler, wait, where, gurobi=""):
    """Runs one case; returns (exit status, the child's report or None, its
    error output). The output goes to files, not pipes: a command left
    behind by a child that died must not hold up the reading."""
    case = dict(handler=handler, wait=wait, where=where, budget=BUDGET, after=AFTER,
                commands=str(COMMANDS), gurobi=gurobi)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS), os.environ.get("PYTHONPATH", "")]))
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        child = subprocess.run([sys.executable, "-c", CHILD, json.dumps(case)], stdout=out, stderr=err,
                               timeout=60, env=env)
        out.seek(0)
        err.seek(0)
        lines = out.read().strip().splitlines()
        return child.returncode, json.loads(lines[-1]) if lines else None, err.read()


def ended_by_itself(report):
    """The wait ran to its own end: the command's or the request's deadline,
    or the optimisation's finish; not before the budget."""
    own = report["outcome"] == "finished" or (report["outcome"].startswith("RuntimeError")
                                              and "KeyboardInterrupt" not in report["outcome"])
    return own and report["ended"] - report["started"] >= BUDGET * 0.9


# (program's SIGINT handler, wait, where the solve runs, what ends the solve)
CASES = [
    # Python's default handler on the main thread: the module's own handler
    # ends the wait at once.
    ("default", "command", "main", "KeyboardInterrupt"),
    ("default", "web", "main", "KeyboardInterrupt"),
    # Ignored: nothing ends the wait but its own end.
    ("ignore", "command", "main", "own end"),
    ("ignore", "web", "main", "own end"),
    # A handler that returns: it runs during the wait, which goes on.
    ("record", "command", "main", "own end"),
    ("record", "web", "main", "own end"),
    ("record", "gurobi", "main", "own end"),
    # A handler that solves too, while the solve it interrupted waits.
    ("solve", "command", "main", "own end"),
    # A handler that raises: the solve ends with its exception.
    ("raise", "command", "main", "MyError"),
    ("raise", "web", "main", "MyError"),
    ("raise", "gurobi", "main", "MyError"),
    # Another thread solves: the main thread takes the KeyboardInterrupt.
    ("default", "command", "thread", "own end"),
    ("default", "web", "thread", "own end"),
    ("record", "command", "thread", "own end"),
]


@pytest.mark.timeout(90)
@pytest.mark.parametrize("handler, wait, where, ends", CASES)
def test_sigint_during_a_wait_follows_the_programs_handler(standin_path, handler, wait, where, ends):
    status, out, err = run_child(handler, wait, where, gurobi=str(standin_path) if wait == "gurobi" else "")
    assert status == 0, err
    report = out["solve"] if where == "main" else out["thread"]
    if ends == "own end":
        assert ended_by_itself(report), report
    else:
        assert report["outcome"] == ends, report
        assert report["ended"] - out["sent"] < PROMPT
    if ends == "MyError":
        # The traceback reaches into the handler that raised.
        assert "raise_mine" in report["trace"] and "from the program's handler" in report["trace"]
    if handler in ("record", "raise", "solve"):
        assert len(out["calls"]) == 1 and out["calls"][0] - out["sent"] < PROMPT, out
    assert out["inner"] == ([-2.0] if handler == "solve" else [])
    if where == "thread":
        if handler == "default":
            assert out["main"] == "KeyboardInterrupt" and out["main_at"] - out["sent"] < PROMPT
        else:
            assert out["main"] == "nothing"
    assert out["handler_kept"]
    assert out["later"] == -2.0


def test_a_main_thread_wait_beside_another_threads_wait():
    # One SIGINT ends the main thread's wait only: the other thread's wait
    # must not end with a KeyboardInterrupt meant for the main thread.
    status, out, err = run_child("default", "command", "both")
    assert status == 0, err
    assert out["solve"]["outcome"] == "KeyboardInterrupt"
    assert out["solve"]["ended"] - out["sent"] < PROMPT
    assert ended_by_itself(out["thread"]), out["thread"]
    assert out["main"] == "nothing"
    assert out["handler_kept"]


def test_sig_dfl_is_left_to_the_program():
    # The program asked for the system's default action: Ctrl-C ends it.
    # (A web wait, so that no command outlives the child.)
    status, out, err = run_child("dfl", "web", "main")
    assert status == -signal.SIGINT, (status, out, err)


# ---- the program's handlers of other signals ---------------------------------------------

HOLD = 10.0  # seconds a held answer waits for the handler's release at most
GUROBI_DELAY = 5.0  # seconds a Gurobi optimisation takes when nothing stops it
# Seconds from a signal to its handler's run, measured inside the child. A
# wait lets the handlers run every few tens of milliseconds; the bound is
# generous because a loaded machine may keep the child from running for a
# while, and still far below the holds, whose end a handler that only runs
# after the wait would need.
HANDLER_PROMPT = 2.0

OTHER_SIGNAL_CHILD = r"""
import atexit, ctypes, json, os, pathlib, signal, sys, threading, time
sys.path.insert(0, sys.argv[2])
from _hold import signal_then_hold
from corvane import BinaryPoly
from corvane.client import ExternalProcessClient, GurobiClient, ToshibaClient
from fakes.server import Hostile
from fakes.toshiba import SbmFake

case = json.loads(sys.argv[1])
folder = pathlib.Path(case["folder"])


def note(event, **what):
    print(json.dumps(dict(what, event=event, at=time.monotonic())), flush=True)


def on_signal(signum, frame):
    note("handler", signal=signal.Signals(signum).name)
    if case["handler"] == "exit":
        raise SystemExit(4)
    (folder / "released").touch()


signal.signal(getattr(signal, case["signal"]), on_signal)
if case["sigint"] == "own":
    signal.signal(signal.SIGINT, lambda signum, frame: note("sigint"))
atexit.register(note, "exit")


class SignalsThenAnswers(Hostile):
    # Signals the solve that waits for it, and answers once released.
    def serve(self, handler, stop):
        signal_then_hold(os.getpid(), case["signal"], folder, case["hold"])
        super().serve(handler, stop)


def waiting_client():
    if case["wait"] == "web":
        c = ToshibaClient()
        c.url = SbmFake(answer=SignalsThenAnswers("body", body=b'{"result": [1], "value": -2}')).start().url
        c.request_timeout = 3 * case["hold"]
        return c
    if case["wait"] == "command":
        script = os.path.join(sys.argv[2], "signals_then_answers.py")
        c = ExternalProcessClient('"%s" "%s" %d %s "%s" %r' % (sys.executable, script, os.getpid(), case["signal"],
                                                               folder, case["hold"]))
        c.parameters.timeout = int(3000 * case["hold"])
        return c
    GurobiClient().gurobi_path = case["gurobi"]
    ctypes.CDLL(case["gurobi"]).standin_set_delay_ms(int(1000 * case["gurobi_delay"]))

    def send():
        time.sleep(0.5)
        (folder / "sent").write_text(repr(time.monotonic()))
        os.kill(os.getpid(), getattr(signal, case["signal"]))

    threading.Thread(target=send, daemon=True).start()
    return GurobiClient()


client = waiting_client()
note("solving")
energy = client.solve(BinaryPoly(((0,), -2.0)))[0].energy
note("solved", energy=energy)
"""


def run_other_signal_child(folder, **case):
    """Runs one case; returns (exit status, the child's events by name, the
    time the signal was sent, what let a held answer go, error output)."""
    case["folder"] = str(folder)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS), os.environ.get("PYTHONPATH", "")]))
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        child = subprocess.run([sys.executable, "-c", OTHER_SIGNAL_CHILD, json.dumps(case), str(COMMANDS)],
                               stdout=out, stderr=err, timeout=90, env=env)
        out.seek(0)
        err.seek(0)
        events = {}
        for line in out.read().splitlines():
            event = json.loads(line)
            events.setdefault(event["event"], []).append(event)
        sent = float((folder / "sent").read_text()) if (folder / "sent").exists() else None
        answered = (folder / "answered").read_text() if (folder / "answered").exists() else None
        return child.returncode, events, sent, answered, err.read()


# (signal, what its handler does, the program's SIGINT handler, wait). Each
# wait meets both signals, both handlers and both SIGINT policies: Python's
# default SIGINT handler (the module's flag handler takes SIGINT over during
# the wait) and one of the program's own.
OTHER_SIGNAL_CASES = [
    ("SIGTERM", "exit", "default", "web"),
    ("SIGUSR1", "exit", "own", "web"),
    ("SIGUSR1", "flag", "default", "web"),
    ("SIGTERM", "flag", "own", "web"),
    ("SIGUSR1", "exit", "default", "command"),
    ("SIGTERM", "exit", "own", "command"),
    ("SIGTERM", "flag", "default", "command"),
    ("SIGUSR1", "flag", "own", "command"),
    ("SIGTERM", "exit", "default", "gurobi"),
    ("SIGUSR1", "exit", "own", "gurobi"),
    ("SIGUSR1", "flag", "default", "gurobi"),
    ("SIGTERM", "flag", "own", "gurobi"),
]


@pytest.mark.timeout(120)
@pytest.mark.parametrize("signal_name, handler, sigint, wait", OTHER_SIGNAL_CASES)
def test_the_programs_handlers_of_other_signals_run_during_a_main_thread_wait(
        standin_path, tmp_path, signal_name, handler, sigint, wait):
    status, events, sent, answered, err = run_other_signal_child(
        tmp_path, signal=signal_name, handler=handler, sigint=sigint, wait=wait, hold=HOLD,
        gurobi=str(standin_path) if wait == "gurobi" else "", gurobi_delay=GUROBI_DELAY)
    assert sent is not None, err
    assert [e["signal"] for e in events.get("handler", [])] == [signal_name], (events, err)
    ran = events["handler"][0]["at"]
    assert ran - sent < HANDLER_PROMPT, events
    assert len(events["exit"]) == 1
    if handler == "exit":
        # The handler's exception ends the solve and, uncaught, the program,
        # with the handler's status; a held answer is still held.
        assert status == 4, err
        assert "solved" not in events and answered is None, events
        assert events["exit"][0]["at"] - sent < HANDLER_PROMPT, events
        assert "Traceback" not in err, err
    else:
        # The handler ran while the solve waited, which then ends as usual.
        assert status == 0, err
        assert events["solved"][0]["energy"] == -2.0, events
        assert ran < events["solved"][0]["at"]
        if wait != "gurobi":
            assert answered == "on release", answered
    assert "sigint" not in events
