"""Solves on daemon threads while the interpreter exits. Forty threads wait,
each with its own bound between 0.25 and 0.35 s, and the main thread ends at
0.3 s: by returning, by sys.exit(3) or by an uncaught exception. Their waits
end while the interpreter finalizes, and none of them may take it back or
end the process: every program exits with its own status, every time.

Each case runs in many child interpreters at once; the service never
answers (a loopback socket that takes connections and reads nothing, over
http or https, a name server that never replies, a command that never writes, a Gurobi library
whose optimisation outlasts every time limit). The D-Wave packages wait in
Python, with no bound of ours: their service drops its connections as the
program ends, in a loopback-only network namespace."""
import os
import shutil
import subprocess
import sys
import textwrap
import time

import pytest

from fakes.dwave import dwave_environment  # noqa: F401  (fixture: no D-Wave settings of the machine)
from fakes.gurobi import standin_path  # noqa: F401  (fixture)

HERE = os.path.dirname(os.path.abspath(__file__))
CHILD_TIMEOUT = 60

CHILD = textwrap.dedent("""
    import atexit, ctypes, _ctypes, os, socket, sys, threading, time
    sys.path.insert(0, os.getcwd())
    from corvane import BinaryPoly, Solver, gen_symbols
    from corvane.client import ExternalProcessClient, GurobiClient, ToshibaClient
    from corvane.client.ocean import DWaveSamplerClient
    road, ending, threads, extra = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]

    def bound(k):
        return 0.25 + 0.1 * k / (threads - 1)

    if road in ("wire", "solver", "dwave"):
        # Takes connections (the kernel does) and never reads a request.
        service = socket.create_server(("127.0.0.1", 0), backlog=4 * threads)
        url = "http://127.0.0.1:%d" % service.getsockname()[1]
    if road == "lookup":
        from fakes.names import NameServer
        names = NameServer(None)  # never replies
        url = "http://solver.test:9"
    elif road == "dwave":
        taken = []
        def take():
            while True:
                taken.append(service.accept()[0])
        threading.Thread(target=take, daemon=True).start()
    elif road == "gurobi":
        GurobiClient().gurobi_path = extra
        GurobiClient().solve(-gen_symbols(BinaryPoly, 1)[0])  # loads the library
        # Every optimisation from now on runs until its time limit; the
        # library stays loaded by the client alone, as it is for a program.
        standin = ctypes.CDLL(extra)
        standin.standin_set_delay_ms(60000)
        _ctypes.dlclose(standin._handle)

    def solve(k):
        x = gen_symbols(BinaryPoly, 2)
        f = x[0] * x[1] - x[0]
        if road in ("wire", "lookup", "solver"):
            client = ToshibaClient(url=url)
            client.request_timeout = bound(k)
            call = (lambda: Solver(client).solve(f)) if road == "solver" else (lambda: client.solve(f))
        elif road == "dwave":
            client = DWaveSamplerClient(token="t", url=url + "/sapi", solver="DW_2000Q_6")
            call = lambda: client.solve(f)
        elif road == "command":
            client = ExternalProcessClient(extra)
            client.parameters.timeout = int(bound(k) * 1000)
            call = lambda: client.solve(f)
        else:
            client = GurobiClient()
            client.parameters.time_limit = bound(k)
            call = lambda: client.solve(f)
        try:
            call()
        except Exception:
            pass

    for k in range(threads):
        threading.Thread(target=solve, args=(k,), daemon=True).start()
    if road == "dwave":
        until = time.monotonic() + 30
        while len(taken) < threads and time.monotonic() < until:
            time.sleep(0.05)
        atexit.register(lambda: [c.close() for c in taken])
    else:
        time.sleep(0.3)
    if ending == "exit":
        sys.exit(3)
    if ending == "raise":
        raise RuntimeError("the program ends")
    """)


def exit_statuses(command, runs):
    """The exit statuses of `runs` runs of `command`, from this folder,
    several at a time; None for a run that did not end within the bound.
    The last lines of a run's error output go with its status, and then the
    seconds from its start until it was seen to end (no less than it took)."""
    workers = max(2, 2 * len(os.sched_getaffinity(0)))
    outcomes = []
    pending = runs
    running = []
    while pending or running:
        while pending and len(running) < workers:
            pending -= 1
            running.append((time.monotonic(), subprocess.Popen(command, cwd=HERE, stdout=subprocess.DEVNULL,
                                                               stderr=subprocess.PIPE, text=True)))
        started, child = running.pop(0)
        try:
            _, err = child.communicate(timeout=max(1, CHILD_TIMEOUT - (time.monotonic() - started)))
            outcomes.append((child.returncode, err.strip().splitlines()[-3:], time.monotonic() - started))
        except subprocess.TimeoutExpired:
            child.kill()
            child.communicate()
            outcomes.append((None, ["did not end"], time.monotonic() - started))
    return outcomes


def road_command(road, ending, threads, tmp_path, standin):
    if road == "command":
        extra = shutil.which("sleep") + " 600"
    elif road == "gurobi":
        extra = str(standin)
    else:
        extra = ""
    command = [sys.executable, "-c", CHILD, road, ending, str(threads), extra]
    if road in ("lookup", "dwave"):
        from fakes.names import RESOLV_CONF, loopback_namespace_command
        resolv = tmp_path / "resolv.conf"
        resolv.write_text(RESOLV_CONF)
        command = loopback_namespace_command(resolv, *command)
    return command


@pytest.mark.timeout(600)
@pytest.mark.parametrize("road, threads, runs", [
    ("wire", 40, 20),     # the wait for a service's answer
    ("lookup", 40, 20),   # the wait for a name lookup that other requests share
    ("solver", 40, 20),   # the same wait inside a Solver
    ("command", 40, 20),  # the wait for an external command
    ("gurobi", 40, 20),   # the wait for an optimisation on the library's worker thread
    ("dwave", 10, 4),     # the packages' own wait (each child imports them: slow)
])
@pytest.mark.parametrize("ending, status", [("return", 0), ("exit", 3), ("raise", 1)])
def test_solves_on_daemon_threads_leave_the_program_its_exit_status(road, threads, runs, ending, status, tmp_path,
                                                                    standin_path):
    outcomes = exit_statuses(road_command(road, ending, threads, tmp_path, standin_path), runs)
    wrong = [outcome for outcome in outcomes if outcome[0] != status]
    assert not wrong, f"{len(wrong)} of {runs} runs did not exit with {status}: {wrong[:3]}"


# Solves over https whose threads are still setting up TLS (loading the
# trusted certificates, making the TLS context, greeting a server that takes
# connections and never answers) when the program ends: the exit handlers
# of the C library tear the TLS library down, whichever library set it up
# first, and none of the threads may be inside it then. The threads come
# from threading (forty ending their waits around the end at 0.3 s, or one
# ending 10 ms after it starts) or from a multiprocessing ThreadPool.
TLS_CHILD = textwrap.dedent("""
    import socket, sys, threading, time
    source, first, ending = sys.argv[1], sys.argv[2], sys.argv[3]
    if first == "ssl":
        import ssl
    from multiprocessing.pool import ThreadPool
    from corvane import BinaryPoly, gen_symbols
    from corvane.client import ToshibaClient
    service = socket.create_server(("127.0.0.1", 0), backlog=256)
    url = "https://127.0.0.1:%d" % service.getsockname()[1]
    threads, end_at = {"threads": (40, 0.3), "thread": (1, 0.01), "pool": (4, 0.05)}[source]

    def solve(k):
        x = gen_symbols(BinaryPoly, 2)
        client = ToshibaClient(url=url)
        client.request_timeout = 0.25 + 0.1 * k / max(1, threads - 1)
        try:
            client.solve(x[0] * x[1] - x[0])
        except Exception:
            pass

    if source == "pool":
        pool = ThreadPool(threads)
        pool.map_async(solve, range(threads))
    else:
        for k in range(threads):
            threading.Thread(target=solve, args=(k,), daemon=True).start()
    time.sleep(end_at)
    if ending == "exit":
        sys.exit(3)
    if ending == "raise":
        raise RuntimeError("the program ends")
    """)


@pytest.mark.timeout(600)
@pytest.mark.parametrize("source", ["threads", "thread", "pool"])
@pytest.mark.parametrize("first", ["corvane", "ssl"])
@pytest.mark.parametrize("ending, status", [("return", 0), ("exit", 3), ("raise", 1)])
def test_solves_setting_up_tls_at_exit_leave_the_program_its_exit_status(source, first, ending, status):
    runs = 8
    outcomes = exit_statuses([sys.executable, "-c", TLS_CHILD, source, first, ending], runs)
    wrong = [outcome for outcome in outcomes if outcome[0] != status]
    assert not wrong, f"{len(wrong)} of {runs} runs did not exit with {status}: {wrong[:3]}"
    # The exit waits for threads inside the transport for about a second at
    # most; the rest is the interpreter's start, under a loaded machine.
    slow = [outcome for outcome in outcomes if outcome[2] > 20]
    assert not slow, slow


# The thread that finalizes the interpreter is the one thread that still
# gets it back: a solve in a finalizer that runs at exit returns.
FINALIZER_CHILD = textwrap.dedent("""
    import sys
    from corvane import BinaryPoly, gen_symbols
    from corvane.client import ExternalProcessClient

    class Late:
        def __del__(self, client=ExternalProcessClient(sys.argv[1]), f=gen_symbols(BinaryPoly, 2)[0] - 1,
                    write=sys.stdout.write, finalizing=sys.is_finalizing):
            client.parameters.timeout = 20000
            write("finalizing=%s values=%s\\n" % (finalizing(), client.solve(f)[0].values))

    late = Late()
    """)


def test_a_solve_in_a_finalizer_at_exit_still_returns():
    command = f"{sys.executable} {os.path.join(os.path.dirname(HERE), 'commands', 'brute_force.py')}"
    done = subprocess.run([sys.executable, "-c", FINALIZER_CHILD, command], capture_output=True, text=True,
                          timeout=CHILD_TIMEOUT)
    assert (done.returncode, done.stdout) == (0, "finalizing=True values=[0]\n"), done.stderr
