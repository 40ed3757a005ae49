"""ExternalProcessClient: the Python surface, solving through small solver
commands of our own (tests/commands/), results and their views, bounded
waits, Ctrl-C."""

import gc
import itertools
import os
import pathlib
import random
import signal
import subprocess
import sys
import threading
import time

import pytest

from corvane import (
    BinaryIntMatrix,
    Solver,
    BinaryIntPoly,
    BinaryMatrix,
    BinaryPoly,
    IsingIntMatrix,
    IsingIntPoly,
    IsingMatrix,
    IsingPoly,
)
from corvane.client import (
    ClientSolution,
    ExternalProcessClient,
    ExternalProcessClientParameters,
    ExternalProcessClientResult,
    ExternalProcessClientResultTiming,
)

COMMANDS = pathlib.Path(__file__).resolve().parents[1] / "commands"


def command(script, *args):
    """The command line running one of our solver commands."""
    return " ".join([f'"{sys.executable}"', f'"{COMMANDS / script}"', *args])


def client_for(script, *args, timeout=10000):
    c = ExternalProcessClient(command(script, *args))
    c.parameters.timeout = timeout
    return c


def no_children():
    """True when this process has no child left, running or unreaped."""
    try:
        os.waitpid(-1, os.WNOHANG)
    except ChildProcessError:
        return True
    return False


@pytest.fixture
def record(tmp_path, monkeypatch):
    """Where record.py writes what it saw; returns a reader of its record."""
    path = tmp_path / "record"
    monkeypatch.setenv("CORVANE_TEST_RECORD", str(path))
    monkeypatch.delenv("CORVANE_TEST_ANSWER", raising=False)

    def read():
        lines = path.read_text().split("\n")
        count = int(lines[0])
        return lines[1:1 + count], "\n".join(lines[1 + count:])

    return read


def var(cls, *indices, coefficient=1):
    return cls((indices, coefficient))


# ---- classes, settings and their types -------------------------------------------------


def test_classes_and_constants():
    c = ExternalProcessClient("solver")
    assert type(c.parameters) is ExternalProcessClientParameters
    assert c.version == "v0.1" and c.num_bits == 65536
    for name in ("version", "num_bits", "parameters"):
        with pytest.raises(AttributeError):
            setattr(c, name, getattr(c, name))
    with pytest.raises(TypeError):
        ExternalProcessClient()
    with pytest.raises(TypeError):
        ExternalProcessClient(command="solver")
    for cls in (ExternalProcessClientParameters, ExternalProcessClientResult, ExternalProcessClientResultTiming,
                ClientSolution):
        with pytest.raises(TypeError):
            cls()


def test_settings():
    c = ExternalProcessClient("solver")
    assert c.parameters.command == "solver"
    assert c.parameters.timeout is None
    assert ExternalProcessClient("").parameters.command is None
    assert ExternalProcessClient(b"solver -x").parameters.command == "solver -x"

    p = c.parameters
    p.timeout = 1000
    with pytest.raises(ValueError, match="^timeout must be >= 0$"):
        p.timeout = -1
    for wrong in (1.5, "1000", None):
        with pytest.raises(TypeError):
            p.timeout = wrong
    assert c.parameters.timeout == 1000
    p.timeout = 0
    assert c.parameters.timeout == 0
    p.command = b"other"
    assert c.parameters.command == "other"
    with pytest.raises(TypeError):
        p.command = None

    # The parameters are a view that keeps its client alive.
    del c
    gc.collect()
    p.command = "third"
    assert p.command == "third" and p.timeout == 0


def test_missing_settings():
    x = var(BinaryPoly, 0)
    with pytest.raises(RuntimeError, match=r"^timeout is not set\.$"):
        ExternalProcessClient("solver").solve(x)
    c = ExternalProcessClient("")
    c.parameters.timeout = 100
    with pytest.raises(RuntimeError, match="^command is not set$"):
        c.solve(x)
    c.parameters.command = "   "
    with pytest.raises(RuntimeError, match="^command is not set$"):
        c.solve(x)
    # A polynomial that is not quadratic is refused before the settings.
    cubic = var(BinaryPoly, 0, 1, 2)
    with pytest.raises(ValueError, match="^argument poly must be quadratic equation$"):
        ExternalProcessClient("").solve(cubic)
    with pytest.raises(ValueError, match="^argument poly must be quadratic equation$"):
        ExternalProcessClient("").solve(var(IsingPoly, 0, 1, 2))


def test_argument_forms(record):
    c = client_for("record.py")
    m = BinaryMatrix(2)
    m[0, 1] = 1.5
    assert c.solve(m).solutions[0].energy == 0.0
    assert record()[1] == "10000\n2\n0 1.5\n0\n0\n"
    assert c.solve(matrix=m, constant=2).solutions[0].energy == 2.0
    assert record()[1].endswith("\n2\n")
    im = BinaryIntMatrix(1)
    assert c.solve(im)[0].energy == 0.0
    assert record()[1] == "10000\n1\n0\n0\n"
    with pytest.raises(TypeError):
        c.solve(poly=var(BinaryPoly, 0))
    with pytest.raises(TypeError):
        c.solve(im, 2.5)
    with pytest.raises(TypeError):
        c.solve("q0")
    assert no_children()


# ---- solving --------------------------------------------------------------------------


def random_quadratic(cls, n, rng):
    p = cls()
    integer = cls in (BinaryIntPoly, IsingIntPoly)
    for i in range(n):
        for j in range(i, n):
            c = rng.randint(-8, 8) if integer else rng.randint(-16, 16) / 4
            p += var(cls, i, coefficient=c) if i == j else var(cls, i, j, coefficient=c)
    return p + (3 if integer else 0.25)


@pytest.mark.parametrize("cls", [BinaryPoly, BinaryIntPoly, IsingPoly, IsingIntPoly])
def test_brute_force_command_finds_the_minimum(cls):
    rng = random.Random(5)
    c = client_for("brute_force.py")
    spin = cls in (IsingPoly, IsingIntPoly)
    for n in (1, 4, 6):
        p = random_quadratic(cls, n, rng)
        domain = (-1, 1) if spin else (0, 1)
        best = min(p.decode(list(a)) for a in itertools.product(domain, repeat=n))
        r = c.solve(p)
        x = r[0].values
        assert set(x) <= {0, 1}  # spins come back as 0/1 for s = 2x - 1
        assert r[0].energy == best
        assert p.decode([2 * v - 1 for v in x] if spin else x) == best
    assert no_children()


def test_spin_inputs(record, monkeypatch):
    c = client_for("record.py")
    monkeypatch.setenv("CORVANE_TEST_ANSWER", "1 0")
    r = c.solve(var(IsingPoly, 0, 1))
    assert record()[1] == "10000\n2\n-2 4\n-2\n1\n"
    assert r[0].values == [1, 0] and r[0].energy == -1.0
    m = IsingIntMatrix(1)
    m[0, 0] = 1
    monkeypatch.setenv("CORVANE_TEST_ANSWER", "1")
    assert c.solve(m, 2)[0].energy == 3.0
    assert record()[1] == "10000\n1\n2\n1\n"
    monkeypatch.setenv("CORVANE_TEST_ANSWER", "0")
    real = IsingMatrix(1)
    real[0, 0] = 1.0
    assert c.solve(real, 2.0)[0].energy == 1.0


def test_command_line_and_stderr(record, monkeypatch, capfd):
    c = client_for("record.py", '"two words"', "  -x", 'a\\"b')
    c.solve(var(BinaryIntPoly, 0))
    assert record()[0] == ["two words", "-x", 'a"b']
    # Exit status and standard error do not matter.
    r = client_for("echo_answer.py", '"1 0\\n"', "1", '"complaint"').solve(var(BinaryPoly, 0, 1))
    assert r[0].values == [1, 0]
    assert "complaint" in capfd.readouterr().err


def test_program_not_found(tmp_path, monkeypatch):
    # A bare name is looked up on PATH only, never in the working directory.
    (tmp_path / "corvane-local-solver").symlink_to(COMMANDS / "brute_force.py")
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("PATH", ":.:" + os.environ["PATH"])
    # The error names the program.
    for line, program in (("corvane-local-solver", '"corvane-local-solver" is not in any absolute directory of PATH'),
                          (str(tmp_path / "missing"), f'"{tmp_path / "missing"}"')):
        c = ExternalProcessClient(line)
        c.parameters.timeout = 1000
        with pytest.raises(RuntimeError) as e:
            c.solve(var(BinaryPoly, 0))
        assert str(e.value) == f"execve failed: No such file or directory (program {program})"
    c = ExternalProcessClient("./corvane-local-solver")
    c.parameters.timeout = 10000
    assert c.solve(var(BinaryPoly, 0))[0].values == [0]
    assert no_children()


# ---- results ----------------------------------------------------------------------------


def test_result_members():
    r = client_for("brute_force.py").solve(var(BinaryPoly, 0, coefficient=-1))
    assert type(r) is ExternalProcessClientResult
    assert len(r) == 1
    s = r[0]
    assert type(s) is ClientSolution
    assert (s.values, s.energy, s.frequency) == ([1], -1.0, 1)
    with pytest.raises(IndexError) as e:
        r[1]
    assert str(e.value) == ""
    for wrong in (-1, 0.0, "0"):
        with pytest.raises(TypeError):
            r[wrong]
    assert [x.values for x in r[0:5]] == [[1]]
    assert [x.values for x in r[-1:]] == [[1]]
    assert [x.values for x in r[::-1]] == [[1]]
    assert r[1:] == []
    with pytest.raises(ValueError):
        r[::0]

    t = r.timing
    assert type(t) is ExternalProcessClientResultTiming
    assert isinstance(t(), float) and t() == t.annealing_time == float(r.annealing_time_ms)
    assert isinstance(r.annealing_time_ms, int) and r.annealing_time_ms >= 0
    for obj, name in ((r, "timing"), (r, "solutions"), (r, "annealing_time_ms"), (t, "annealing_time"),
                      (s, "values"), (s, "energy"), (s, "frequency")):
        with pytest.raises(AttributeError):
            setattr(obj, name, getattr(obj, name))


def test_views_keep_the_result_alive_and_copies_stand_alone():
    r = client_for("brute_force.py").solve(var(BinaryPoly, 0, 1, coefficient=-1))
    first, second = r.solutions, r.solutions
    assert first is not second
    first.pop()
    assert len(r.solutions) == 1
    view = second[0]
    copy = r[0]
    timing = r.timing
    iterator = iter(r)
    del r, first, second
    gc.collect()
    assert view.values == copy.values == [1, 1]
    assert timing() >= 0
    items = list(iterator)
    assert [s.energy for s in items] == [-1.0]
    assert list(iterator) == []


# ---- bounded waits and Ctrl-C ---------------------------------------------------------------


def timed(f, error=RuntimeError):
    start = time.monotonic()
    with pytest.raises(error) as e:
        f()
    assert type(e.value) is error
    return str(e.value), time.monotonic() - start


def timeout_text(client):
    return f"Timeout. (limit {client.parameters.timeout} ms, command: {client.parameters.command})"


def test_failures_end_within_the_timeout_and_leave_no_process():
    x = var(BinaryPoly, 0, 1)
    big = BinaryIntMatrix(2000)  # a problem text far larger than a pipe holds
    three = BinaryMatrix(3)
    cases = [
        (client_for("brute_force.py", timeout=0), x, timeout_text),
        (client_for("never_answers.py", timeout=400), x, timeout_text),
        (client_for("never_reads.py", timeout=400), big, timeout_text),
        # An invalid answer is followed by what a valid one is, and by how the
        # command ended when it failed.
        (client_for("echo_answer.py", '"0,1"'), x, "This solver result is invalid. [0,1] (expected 2 values, each 0 or 1)"),
        (client_for("echo_answer.py", '"1"'), three, "This solver result is invalid. [1] (expected 3 values, each 0 or 1)"),
        (client_for("echo_answer.py", '"2"'), var(BinaryPoly, 0),
         "This solver result is invalid. [2] (expected 1 value, 0 or 1)"),
        (client_for("echo_answer.py", '""', "7"), x,
         "This solver result is invalid. [] (expected 2 values, each 0 or 1; the command exited with status 7)"),
        (client_for("prints_megabytes.py"), x,
         "This solver result is invalid. [the answer is longer than 65540 bytes] (expected 2 values, each 0 or 1)"),
    ]
    for client, problem, message in cases:
        if callable(message):
            message = message(client)
        text, seconds = timed(lambda: client.solve(problem))
        assert text == message
        assert seconds < 5
        assert no_children()
    # A command that answers and keeps running is killed on return.
    start = time.monotonic()
    assert client_for("valid_then_keeps_running.py").solve(x)[0].values == [0, 0]
    assert time.monotonic() - start < 5
    assert no_children()


def test_other_threads_run_during_a_solve():
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.01)

    t = threading.Thread(target=ticker)
    t.start()
    try:
        timed(lambda: client_for("never_answers.py", timeout=500).solve(var(BinaryPoly, 0)))
    finally:
        stop.set()
        t.join()
    assert len(ticks) > 10


def test_settings_written_during_a_solve_apply_to_the_next_one(tmp_path, monkeypatch):
    # Another thread rewrites the command (longer each time, so its text
    # moves) and the timeout while the solve waits for the command.
    pidfile = tmp_path / "pid"
    monkeypatch.setenv("CORVANE_TEST_PIDFILE", str(pidfile))
    running = '/bin/sh -c "echo $$ > $CORVANE_TEST_PIDFILE; sleep 30"'
    c = ExternalProcessClient(running)
    done = threading.Event()

    def rewrite():
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not (pidfile.exists() and pidfile.read_text().strip()):
            time.sleep(0.005)
        k = 0
        while not done.is_set():
            c.parameters.command = "other " + "x" * (k % 5000)
            c.parameters.timeout = 1 + k % 1000
            k += 1

    for _ in range(3):
        pidfile.unlink(missing_ok=True)
        c.parameters.command, c.parameters.timeout = running, 300
        done.clear()
        writer = threading.Thread(target=rewrite)
        writer.start()
        try:
            text, _ = timed(lambda: c.solve(var(BinaryPoly, 0)))
        finally:
            done.set()
            writer.join(15)
        assert not writer.is_alive()
        assert text == f"Timeout. (limit 300 ms, command: {running})"
        assert c.parameters.command.startswith("other ")
    assert no_children()


# What another thread does to the matrix while its solve waits for the
# command: a write to a cell the answer reads, and resizes either way (a
# larger matrix than the answer has values, a smaller one whose energy would
# lose cells).
MATRIX_CHANGES = {
    "write a cell": lambda m: m.__setitem__((0, 1), 1002),
    "grow": lambda m: m.resize(5),
    "shrink": lambda m: m.resize(2),
}


def gated_record_client(gate, timeout):
    """A client whose command creates gate/started, waits for gate/go and
    then runs record.py on the problem text."""
    gate.mkdir()
    script = (f"touch {gate}/started; while [ ! -e {gate}/go ]; do sleep 0.01; done; "
              f"exec {sys.executable} {COMMANDS / 'record.py'}")
    c = ExternalProcessClient(f'/bin/sh -c "{script}"')
    c.parameters.timeout = timeout
    return c


@pytest.mark.parametrize("change", sorted(MATRIX_CHANGES))
@pytest.mark.parametrize("cls", [BinaryMatrix, BinaryIntMatrix])
def test_a_matrix_changed_during_the_wait_is_solved_as_it_was_sent(tmp_path, record, monkeypatch, cls, change):
    bound = 60  # seconds: every wait below, and the command's own timeout
    rows = [[-3, 1, -1], [0, -4, -1], [0, 0, 3]]
    monkeypatch.setenv("CORVANE_TEST_ANSWER", "1 1 1")
    twin = client_for("record.py", timeout=bound * 1000).solve(cls(rows), 2)
    sent = record()[1]
    assert sent == "60000\n3\n-3 1 -1\n-4 -1\n3\n2\n"
    assert (twin[0].values, twin[0].energy) == ([1, 1, 1], -3.0)
    (tmp_path / "record").unlink()  # the gated command must record its own

    gate = tmp_path / "gate"
    c = gated_record_client(gate, bound * 1000)
    m = cls(rows)
    failures = []

    def change_once_started():
        try:
            deadline = time.monotonic() + bound
            while not (gate / "started").exists():
                if time.monotonic() > deadline:
                    failures.append("the command never started")
                    return
                time.sleep(0.01)
            MATRIX_CHANGES[change](m)
        except BaseException as e:  # noqa: BLE001  (handed to the test)
            failures.append(e)
        finally:
            # The command answers only once the change is made.
            (gate / "go").touch()

    other = threading.Thread(target=change_once_started, daemon=True)
    other.start()
    try:
        r = c.solve(m, 2)
    finally:
        (gate / "go").touch()
        other.join(bound)
    assert not other.is_alive() and failures == []
    assert record()[1] == sent
    assert (r[0].values, r[0].energy) == (twin[0].values, twin[0].energy)
    # The caller's matrix keeps the change.
    assert m != cls(rows)
    assert no_children()


def interrupt_once_written(pidfile, sent):
    """A thread that sends SIGINT to this process once `pidfile` holds a
    pid, so the client is waiting for a running command."""

    def interrupt():
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not (pidfile.exists() and pidfile.read_text().strip()):
            time.sleep(0.01)
        time.sleep(0.05)
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    return threading.Thread(target=interrupt)


@pytest.mark.parametrize("through_solver", [False, True])
def test_ctrl_c_ends_the_wait_with_keyboard_interrupt(tmp_path, monkeypatch, through_solver):
    pidfile = tmp_path / "pid"
    monkeypatch.setenv("CORVANE_TEST_PIDFILE", str(pidfile))
    sent = []
    c = client_for("never_answers.py", timeout=60000)
    solve = Solver(c).solve if through_solver else c.solve
    interrupter = interrupt_once_written(pidfile, sent)
    interrupter.start()
    try:
        # The interpreter's own interrupt, as `except KeyboardInterrupt` expects.
        timed(lambda: solve(var(BinaryPoly, 0)), KeyboardInterrupt)
        ended = time.monotonic()
    finally:
        interrupter.join(15)
    assert not interrupter.is_alive()
    assert ended - sent[0] < 1
    assert no_children()
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    c = client_for("brute_force.py")
    assert c.solve(var(BinaryPoly, 0, coefficient=-2))[0].energy == -2.0


# ---- the command's own children ----------------------------------------------------------


def gone(pid, within=3.0):
    """True once `pid` runs no more, within a bounded wait. An orphan that
    was killed may stay a zombie of a host whose first process does not
    reap: it runs nothing, so it counts as gone."""
    deadline = time.monotonic() + within
    while True:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except (FileNotFoundError, ProcessLookupError):
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)


def wrapper(script, timeout=20000):
    """A shell wrapper that starts `sleep 30` in the background, notes its pid
    in $CORVANE_TEST_PIDFILE and then runs `script`."""
    c = ExternalProcessClient(f'/bin/sh -c "sleep 30 & echo $! > $CORVANE_TEST_PIDFILE; {script}"')
    c.parameters.timeout = timeout
    return c


@pytest.mark.parametrize("script, timeout, outcome", [
    # Waits for its solver past the deadline.
    ("wait", 800, "Timeout. (limit 800 ms, command: "),
    # Answers and exits while its solver holds the output: the answer counts,
    # valid or not.
    ("echo x", 20000, "This solver result is invalid. [x]"),
    ("echo 0", 20000, [0]),
])
def test_the_commands_children_end_with_it(tmp_path, monkeypatch, script, timeout, outcome):
    pidfile = tmp_path / "pid"
    monkeypatch.setenv("CORVANE_TEST_PIDFILE", str(pidfile))
    c = wrapper(script, timeout)
    start = time.monotonic()
    if isinstance(outcome, list):
        assert c.solve(var(BinaryPoly, 0))[0].values == outcome
    else:
        with pytest.raises(RuntimeError) as e:
            c.solve(var(BinaryPoly, 0))
        assert str(e.value).startswith(outcome)
    # Well within the budget whenever the command has answered.
    assert time.monotonic() - start < (timeout / 1000 if script == "wait" else 0) + 3
    assert gone(int(pidfile.read_text()))
    assert no_children()


def test_ctrl_c_ends_the_commands_children(tmp_path, monkeypatch):
    pidfile = tmp_path / "pid"
    monkeypatch.setenv("CORVANE_TEST_PIDFILE", str(pidfile))
    sent = []
    interrupter = interrupt_once_written(pidfile, sent)
    interrupter.start()
    try:
        timed(lambda: wrapper("wait", 60000).solve(var(BinaryPoly, 0)), KeyboardInterrupt)
    finally:
        interrupter.join(15)
    assert not interrupter.is_alive()
    assert gone(int(pidfile.read_text()))
    assert no_children()


HOST = """
import sys
from corvane import BinaryPoly
from corvane.client import ExternalProcessClient
c = ExternalProcessClient(sys.argv[1])
c.parameters.timeout = 600000
c.solve(BinaryPoly(((0,), 1.0)))
"""


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGKILL])
def test_the_command_ends_with_an_interpreter_killed_during_the_wait(tmp_path, sig):
    pidfile = tmp_path / "pid"
    env = dict(os.environ, CORVANE_TEST_PIDFILE=str(pidfile))
    host = subprocess.Popen([sys.executable, "-c", HOST, command("never_answers.py")], env=env)
    pid = None
    try:
        deadline = time.monotonic() + 60
        while not pidfile.exists() or not pidfile.read_text():
            assert host.poll() is None and time.monotonic() < deadline
            time.sleep(0.05)
        pid = int(pidfile.read_text())
        time.sleep(1)
        host.send_signal(sig)
        assert host.wait(30) == -sig
        assert gone(pid, within=10)
    finally:
        if host.poll() is None:
            host.kill()
            host.wait(30)
        if pid is not None and not gone(pid, within=0):
            os.kill(pid, signal.SIGKILL)


def test_undecodable_answer_keeps_the_invalid_answer_error():
    c = ExternalProcessClient('/usr/bin/printf "\\377"')
    c.parameters.timeout = 10000
    with pytest.raises(RuntimeError) as e:
        c.solve(var(BinaryPoly, 0))
    # The error of any other invalid answer, the byte shown escaped.
    assert type(e.value) is RuntimeError
    assert str(e.value).startswith("This solver result is invalid. [") and "\\xff" in str(e.value)


def test_trusted_certificates_setting_round_trips():
    from corvane import client
    assert client.trusted_certificates() == ""
    try:
        client.set_trusted_certificates("/tmp/ca.pem")
        assert client.trusted_certificates() == "/tmp/ca.pem"
    finally:
        client.set_trusted_certificates("")
