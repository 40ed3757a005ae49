"""Other threads during a solve: the client waits with the interpreter
released, so another thread can reach the same Solver or client meanwhile.
A busy Solver refuses to have its client or settings replaced and a second
solve; reading it, other solvers and other clients stay usable. Every wait
here is bounded, and the crash reproducers run in a child interpreter."""
import os
import pathlib
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from corvane import BinaryMatrix, BinaryPoly, BinaryQuadraticModel, Solver, gen_symbols
from corvane.client import ExternalProcessClient, ToshibaClient
from corvane.constraint import equal_to

COMMANDS = pathlib.Path(__file__).resolve().parent.parent / "commands"
WAIT = 20  # seconds: the bound of every wait below


def gated_client(folder):
    """A client whose command creates folder/started, waits for folder/go,
    then solves its problem exactly."""
    folder.mkdir(parents=True, exist_ok=True)
    script = (f"touch {folder}/started; while [ ! -e {folder}/go ]; do sleep 0.02; done; "
              f"exec {sys.executable} {COMMANDS}/brute_force.py")
    client = ExternalProcessClient(f'/bin/sh -c "{script}"')
    client.parameters.timeout = WAIT * 1000
    return client


def wait_for(path):
    deadline = time.monotonic() + WAIT
    while not path.exists():
        assert time.monotonic() < deadline, f"{path} never appeared"
        time.sleep(0.01)


class Background:
    """Runs `call` on a thread; result() joins it with a bound."""

    def __init__(self, call):
        self.value = self.error = None
        self.thread = threading.Thread(target=self._run, args=(call,), daemon=True)
        self.thread.start()

    def _run(self, call):
        try:
            self.value = call()
        except BaseException as e:  # noqa: BLE001  (handed to the test)
            self.error = e

    def result(self):
        self.thread.join(WAIT)
        assert not self.thread.is_alive(), "the solve did not end"
        if self.error is not None:
            raise self.error
        return self.value


def run_child(code):
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=60, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.returncode == 0, done.stderr
    return done.stdout.strip().splitlines()[-1]


def test_replacing_the_client_during_a_solve_is_refused_in_a_child(tmp_path):
    # The command answers only once the other thread has tried: the solve
    # is running throughout, however slowly the machine goes.
    gate = tmp_path / "gate"
    gate.mkdir()
    out = run_child(f"""
        import os, threading, time, corvane as c
        from corvane.client import ExternalProcessClient as E, ToshibaClient as T
        gate = {str(gate)!r}
        e = E('/bin/sh -c "touch ' + gate + '/started; while [ ! -e ' + gate + '/go ]; do sleep 0.02; done; echo 0"')
        e.parameters.timeout = {WAIT * 1000}; s = c.Solver(e)
        seen = []
        def replace():
            deadline = time.monotonic() + {WAIT}
            while not os.path.exists(gate + "/started") and time.monotonic() < deadline:
                time.sleep(0.01)
            try:
                s.client = T()
            except RuntimeError as x:
                seen.append(str(x))
            open(gate + "/go", "w").close()
        helper = threading.Thread(target=replace); helper.start()
        r = s.solve(c.BinaryMatrix(1))
        helper.join({WAIT})
        print(type(s.client_result).__name__, type(s.client).__name__, r[0].values, seen)
    """)
    assert out == "ExternalProcessClientResult ExternalProcessClient {0: 0} ['The solver is busy']"


SETTINGS = [("embedding_time_limit", 5), ("chain_strength", 2.0), ("filter_solution", False),
            ("sort_solution", False), ("deduplicate", False)]


def test_a_busy_solver_refuses_writes_and_a_second_solve_but_answers_reads(tmp_path):
    q = gen_symbols(BinaryPoly, 2)
    f = q[0] - q[1]
    gate = tmp_path / "gate"
    s = Solver(gated_client(gate))
    (gate / "go").touch()
    s.solve(f)
    previous = s.client_result
    client_before = s.client
    (gate / "go").unlink()
    (gate / "started").unlink()

    solving = Background(lambda: s.solve(f))
    try:
        wait_for(gate / "started")
        busy = "^The solver is busy$"
        with pytest.raises(RuntimeError, match=busy):
            s.client = ToshibaClient()
        with pytest.raises(RuntimeError, match=busy):
            s.client = ExternalProcessClient("/bin/true")
        for name, value in SETTINGS:
            before = getattr(s, name)
            with pytest.raises(RuntimeError, match=busy):
                setattr(s, name, value)
            assert getattr(s, name) == before
        with pytest.raises(RuntimeError, match=busy):
            s.solve(f)
        # Reads answer with what the solver held before this solve.
        assert s.client_result is previous and previous[0].values == [0, 1]
        assert s.logical_result[0].values == [0, 1]
        assert isinstance(s.client, ExternalProcessClient)
        assert Solver(s).client.parameters.timeout == WAIT * 1000
        # Writing through the client reference is allowed and takes effect
        # from the next solve; the running one keeps what it started with.
        s.client.parameters.timeout = 7000
    finally:
        (gate / "go").touch()
    result = solving.result()
    assert result[0].values == {0: 0, 1: 1}
    assert s.client.parameters.timeout == 7000 and s.client is client_before
    assert s.client_result is not previous
    # Once the solve has ended, everything is writable again.
    for name, value in SETTINGS:
        setattr(s, name, value)
        assert getattr(s, name) == value
    s.client = ToshibaClient()
    assert isinstance(s.client, ToshibaClient)


def test_two_solvers_and_a_client_solving_at_once(tmp_path):
    """Three waits overlap (two solvers, one client solving directly);
    each answer belongs to its own problem."""
    q = gen_symbols(BinaryPoly, 3)
    problems = {"a": q[0] - q[1] + q[2], "b": -q[0] + q[1] - q[2], "c": -q[0] - q[1] - q[2]}
    expected = {"a": [0, 1, 0], "b": [1, 0, 1], "c": [1, 1, 1]}
    solvers = {"a": Solver(gated_client(tmp_path / "a")), "b": Solver(gated_client(tmp_path / "b"))}
    direct = gated_client(tmp_path / "c")
    runs = {name: Background(lambda name=name: solvers[name].solve(problems[name])) for name in solvers}
    runs["c"] = Background(lambda: direct.solve(problems["c"]))
    try:
        for name in runs:
            wait_for(tmp_path / name / "started")
    finally:
        for name in runs:
            (tmp_path / name / "go").touch()
    for name in solvers:
        result = runs[name].result()
        assert [result[0].values[i] for i in range(3)] == expected[name]
        assert solvers[name].client_result[0].values == expected[name]
    assert runs["c"].result()[0].values == expected["c"]


def test_writes_and_reads_from_other_threads_never_crash_a_client_or_solver_in_a_child(tmp_path):
    """A client solving directly and a solver on a copy of it, while other
    threads keep rewriting the client's settings and reading results."""
    out = run_child(f"""
        import threading, time
        from corvane import BinaryMatrix, Solver
        from corvane.client import ExternalProcessClient as E
        c = E('/bin/sh -c "sleep 0.05; echo 1 0"')
        c.parameters.timeout = 20000
        s = Solver(c)
        m = BinaryMatrix(2); m[0, 0] = -1.0
        stop = threading.Event()
        failures = []
        def write():
            k = 0
            while not stop.is_set():
                k += 1
                c.parameters.command = 'echo ' + 'x' * (k % 300)
                c.parameters.command = '/bin/sh -c "sleep 0.05; echo 1 0"'
                c.parameters.timeout = 20000 + k % 7
                s.client.parameters.timeout = 20000 + k % 5
        def read():
            while not stop.is_set():
                r = s.client_result
                if r is not None and r[0].values != [1, 0]:
                    failures.append(r[0].values)
                s.logical_result, s.execution_time, s.client
        def solve(call):
            for _ in range(8):
                try:
                    r = call()
                except RuntimeError as e:
                    # The writer may have left a command that answers
                    # nothing usable; that is an error, not a crash.
                    continue
                if r[0].values not in ([1, 0], {{0: 1, 1: 0}}):
                    failures.append(r[0].values)
        helpers = [threading.Thread(target=write), threading.Thread(target=read)]
        solvers = [threading.Thread(target=solve, args=(lambda: c.solve(m),)),
                   threading.Thread(target=solve, args=(lambda: s.solve(m),))]
        for t in helpers + solvers: t.start()
        for t in solvers: t.join(40)
        stop.set()
        for t in helpers: t.join(10)
        print(all(not t.is_alive() for t in helpers + solvers), failures)
    """)
    assert out == "True []"


# What another thread does to the model while the client waits: a constraint
# over a new variable (the answer then has fewer values than the model), or
# one that the answer breaks.
MODEL_CHANGES = {
    "new variable": lambda q: equal_to(q[0] + q[3], 1),
    "broken by the answer": lambda q: equal_to(q[1], 0),
}


@pytest.mark.parametrize("change", sorted(MODEL_CHANGES))
def test_a_solve_works_on_the_model_as_it_was_when_the_call_began(tmp_path, change):
    q = gen_symbols(BinaryPoly, 4)
    model = BinaryQuadraticModel(q[0] - q[1] + q[2])
    gate = tmp_path / "gate"
    s = Solver(gated_client(gate))
    s.filter_solution = False
    solving = Background(lambda: s.solve(model))
    try:
        wait_for(gate / "started")
        model += MODEL_CHANGES[change](q)
    finally:
        (gate / "go").touch()
    result = solving.result()
    assert [(r.values, r.energy, r.is_feasible) for r in result] == [({0: 0, 1: 1, 2: 0}, -1.0, True)]
    # The user's model keeps its change, and the next solve sees it.
    assert len(model.input_constraints) == 1
    [after] = s.solve(model)
    assert sorted(after.values) == list(range(4 if change == "new variable" else 3))
    assert after.is_feasible == all(ok for _, ok in model.check_constraints(after.values))
