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
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from fakes.dwave import dwave_environment  # noqa: F401  (fixture: no D-Wave settings of the machine)
from fakes.gurobi import standin_path  # noqa: F401  (fixture)

HERE = os.path.dirname(os.path.abspath(__file__))
CHILD_TIMEOUT = 150  # a stall of a loaded machine is no hang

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


def exit_statuses(command, runs=None):
    """The exit statuses of `runs` runs of `command` (or of one run of each
    command of a list, when `runs` is None), from this folder, several at a
    time, in order; None for a run that did not end within the bound. The
    last lines of a run's error output go with its status, and then the
    seconds from its start until it was seen to end (no less than it took)."""
    workers = max(2, 2 * len(os.sched_getaffinity(0)))
    outcomes = []
    pending = list(command) if runs is None else [command] * runs
    running = []
    while pending or running:
        while pending and len(running) < workers:
            running.append((time.monotonic(), subprocess.Popen(pending.pop(0), cwd=HERE, stdout=subprocess.DEVNULL,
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


# The program's own exit handlers may solve, whether registered before or
# after the import: on the main thread, on a thread they start and join,
# through a ThreadPool, or through a worker that a queue feeds, while 20
# daemon https solves still wait for a service that never answers. Every
# solve of a handler answers, and the program ends with its own status; the
# daemon solves are left at the transport's door once the handlers are done.
HANDLER_CHILD = textwrap.dedent("""
    import atexit, os, queue, socket, sys, threading
    sys.path.insert(0, os.getcwd())
    order, road, ending = sys.argv[1], sys.argv[2], sys.argv[3]
    SOLVES = 4

    def report(solved):
        sys.stderr.write("solved %d of %d\\n" % (solved, SOLVES))
        sys.stderr.flush()

    def handler():
        if road == "main":
            report(sum(solve() for _ in range(SOLVES)))
        elif road == "thread":
            done = []
            threads = [threading.Thread(target=lambda: done.append(solve())) for _ in range(SOLVES)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            report(sum(done))
        elif road == "pool":
            from multiprocessing.pool import ThreadPool
            with ThreadPool(SOLVES) as pool:
                report(sum(pool.map(lambda _: solve(), range(SOLVES))))
        else:
            for _ in range(SOLVES):
                jobs.put(None)
            report(sum(results.get() for _ in range(SOLVES)))

    if order == "before":
        atexit.register(handler)
    from corvane import BinaryPoly, gen_symbols
    from corvane.client import ToshibaClient
    from fakes import toshiba
    from fakes.tls import start_trusted
    service = toshiba.SbmFake()
    service.answer = toshiba.json_reply({"result": [1, 1], "value": -1.0})
    start_trusted(service)
    x = gen_symbols(BinaryPoly, 2)

    def solve(url=service.url, timeout=20):
        c = ToshibaClient(url=url)
        c.request_timeout = timeout
        return int(len(c.solve(x[0] * x[1] - x[0]).solutions) == 1)

    if road == "queue":
        jobs, results = queue.Queue(), queue.Queue()
        def work():
            while True:
                jobs.get()
                results.put(solve())
        threading.Thread(target=work, daemon=True).start()
    if order == "after":
        atexit.register(handler)
    silent = socket.create_server(("127.0.0.1", 0), backlog=64)
    silent_url = "https://127.0.0.1:%d" % silent.getsockname()[1]
    for _ in range(20):
        threading.Thread(target=lambda: solve(silent_url, 60), daemon=True).start()
    if ending == "exit":
        sys.exit(3)
    """)


@pytest.mark.timeout(600)
def test_exit_handlers_may_solve_before_the_transport_ends():
    cases = [(order, road, ending, status) for order in ("before", "after")
             for road in ("main", "thread", "pool", "queue") for ending, status in (("return", 0), ("exit", 3))]
    outcomes = dict(zip(cases, exit_statuses([[sys.executable, "-c", HANDLER_CHILD, *case[:3]] for case in cases])))
    wrong = {case: outcome for case, outcome in outcomes.items()
             if outcome[0] != case[3] or outcome[1][-1:] != ["solved 4 of 4"]}
    assert not wrong, wrong
    # The exit waits once, about a second at most, for the daemon solves
    # inside the transport; the rest is the interpreter's start and the
    # handler's solves, under a loaded machine.
    slow = {case: outcome for case, outcome in outcomes.items() if outcome[2] > 30}
    assert not slow, slow


# A child forked while another thread makes the process's first https
# request can solve at once. Each trial is an interpreter of its own, so that
# the request is the process's first; it forks 0 to 2 ms after starting it.
FORK_CHILD = textwrap.dedent("""
    import os, signal, socket, sys, threading, time
    from corvane import BinaryPoly, client, gen_symbols
    from corvane.client import ToshibaClient
    url, bundle, delay = sys.argv[1], sys.argv[2], float(sys.argv[3])
    client.set_trusted_certificates(bundle)
    x = gen_symbols(BinaryPoly, 2)
    silent = socket.create_server(("127.0.0.1", 0))

    def first():
        c = ToshibaClient(url="https://127.0.0.1:%d" % silent.getsockname()[1])
        c.request_timeout = 5
        try:
            c.solve(x[0])
        except RuntimeError:
            pass

    threading.Thread(target=first, daemon=True).start()
    time.sleep(delay)
    pid = os.fork()
    if pid == 0:
        signal.alarm(40)  # a child that waits for good is ended, not left behind
        c = ToshibaClient(url=url)
        c.request_timeout = 20
        os._exit(0 if len(c.solve(x[0] * x[1] - x[0]).solutions) == 1 else 1)
    _, status = os.waitpid(pid, 0)
    os._exit(os.waitstatus_to_exitcode(status))
    """)


@pytest.mark.timeout(600)
@pytest.mark.skipif("ASAN_OPTIONS" in os.environ, reason="the sanitizer's allocator is not fork-safe: a child "
                    "forked while another thread allocates can find its lock taken for good")
def test_a_child_forked_during_the_first_request_can_solve(server_ssl_context, trusted_ca):
    from fakes import toshiba
    service = toshiba.SbmFake()
    service.answer = toshiba.json_reply({"result": [1, 1], "value": -1.0})
    service.start(ssl_context=server_ssl_context)
    try:
        outcomes = [exit_statuses([sys.executable, "-c", FORK_CHILD, service.url, trusted_ca, str(delay)], 4)
                    for delay in (0, 0.0005, 0.001, 0.002)]
    finally:
        service.stop()
    wrong = [outcome for runs in outcomes for outcome in runs if outcome[0] != 0]
    assert not wrong, wrong


# Solves on daemon threads wait for commands that started workers in their
# process groups when the program ends: every group ends with the program,
# whatever ends it (a return, sys.exit(4), an uncaught exception, a SIGTERM
# handler that calls sys.exit(4)), and a caller that reads the program's
# error output, which the workers share, sees it end. Three threads each run
# a shell that notes its group, starts `sleep 300` in it and waits for it;
# the program ends once every shell runs (its worker may not yet) or once
# every worker does. Its exit handler still solves with a command of its own.
GROUP_CHILD = textwrap.dedent("""
    import atexit, os, signal, sys, threading, time
    from corvane import BinaryPoly, gen_symbols
    from corvane.client import ExternalProcessClient
    folder, stage, ending, brute_force = sys.argv[1:5]
    THREADS = 3
    x = gen_symbols(BinaryPoly, 1)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(4))

    def handler():
        client = ExternalProcessClient(brute_force)
        client.parameters.timeout = 60000
        values = client.solve(-x[0])[0].values
        with open(os.path.join(folder, "handler"), "w") as f:
            f.write(repr(values))

    atexit.register(handler)

    def solve(k):
        note = os.path.join(folder, str(k))
        client = ExternalProcessClient('/bin/sh -c "echo $$ > %s.group; sleep 300 & echo $! > %s.worker; wait"'
                                       % (note, note))
        client.parameters.timeout = 600000
        try:
            client.solve(x[0])
        except Exception:
            pass

    def noted(k):
        try:
            with open(os.path.join(folder, "%d.%s" % (k, stage))) as f:
                return f.read().endswith("\\n")
        except FileNotFoundError:
            return False

    for k in range(THREADS):
        threading.Thread(target=solve, args=(k,), daemon=True).start()
    until = time.monotonic() + 60
    while not all(noted(k) for k in range(THREADS)):
        if time.monotonic() > until:
            os._exit(99)
        time.sleep(0.002)
    if ending == "exit":
        sys.exit(4)
    if ending == "raise":
        raise RuntimeError("the program ends")
    if ending == "signal":
        os.kill(os.getpid(), signal.SIGTERM)
        time.sleep(60)
    """)


def running_in(groups):
    """The processes in any of `groups` that still run (a zombie, an orphan
    that a host whose first process does not reap leaves behind, runs
    nothing)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                state, _, group = f.read().rsplit(")", 1)[1].split()[:3]
        except (OSError, IndexError):
            continue
        if state != "Z" and int(group) in groups:
            found.append(int(entry))
    return found


def end_with_groups(case, folder):
    """Runs GROUP_CHILD for `case` (stage, ending) in `folder`: its exit
    status, the processes of its commands' groups still running a second
    after it was seen to end, and whether its error output ended within a
    few seconds more (with the output's last lines)."""
    command = f"{sys.executable} {os.path.join(os.path.dirname(HERE), 'commands', 'brute_force.py')}"
    child = subprocess.Popen([sys.executable, "-c", GROUP_CHILD, str(folder), *case, command], cwd=HERE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        status = child.wait(CHILD_TIMEOUT)
    except subprocess.TimeoutExpired:
        status = None
        child.kill()
        child.wait()
    ended = time.monotonic()
    groups = {int(p.read_text()) for p in folder.glob("*.group") if p.read_text().endswith("\n")}
    left = running_in(groups)
    while left and time.monotonic() < ended + 1:
        time.sleep(0.01)
        left = running_in(groups)
    try:
        _, err = child.communicate(timeout=5)
        output = ("ended", err.strip().splitlines()[-2:])
    except subprocess.TimeoutExpired:
        output = ("still open", [])
    for group in groups:  # what a failing run left is not left to run for minutes
        try:
            os.killpg(group, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
    if child.stderr:
        child.stderr.close()
    handler = folder / "handler"
    return status, left, output, handler.read_text() if handler.exists() else None


@pytest.mark.timeout(600)
def test_the_groups_of_running_commands_end_with_the_program(tmp_path):
    from concurrent.futures import ThreadPoolExecutor
    endings = {"return": 0, "exit": 4, "raise": 1, "signal": 4}
    runs = 8
    cases = [(stage, ending) for stage in ("group", "worker") for ending in endings for _ in range(runs)]
    folders = []
    for k in range(len(cases)):
        folders.append(tmp_path / str(k))
        folders[-1].mkdir()
    with ThreadPoolExecutor(max(2, 2 * len(os.sched_getaffinity(0)))) as pool:
        outcomes = list(pool.map(end_with_groups, cases, folders))
    wrong = [(case, outcome) for case, outcome in zip(cases, outcomes)
             if outcome[0] != endings[case[1]] or outcome[1] or outcome[2][0] != "ended" or outcome[3] != "[1]"]
    assert not wrong, f"{len(wrong)} of {len(cases)} runs: {wrong[:4]}"
