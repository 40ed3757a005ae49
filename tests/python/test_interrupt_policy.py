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
PROMPT = 1.0  # seconds from the SIGINT to a wait ended by it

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


def interrupt():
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
        assert len(out["calls"]) == 1 and out["calls"][0] - out["sent"] < 0.5, out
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
