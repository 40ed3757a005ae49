"""A program that ends while a daemon thread runs `import corvane`. Once the
program has ended, the interpreter ends a thread that asks for it back by
unwinding the thread's stack; inside the module's set-up that unwind would
release objects of an interpreter that is gone. Whenever the program ends,
it ends with its own status.

Every run is an interpreter of its own, so that its import is the process's
first; many run at once."""
import sys
import textwrap

import pytest

from test_interpreter_exit import exit_statuses

# Ends 0 to 200 ms after a daemon thread began the import (which takes about
# 150 ms), in steps of 2 ms, by returning or by sys.exit(3). With ssl loaded
# first, much of what the import would load itself is there already, and
# the set-up's moments shift.
SWEEP_CHILD = textwrap.dedent("""
    import sys, threading, time
    first, delay, ending = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    if first == "ssl":
        import ssl
    threading.Thread(target=__import__, args=("corvane",), daemon=True).start()
    time.sleep(delay)
    if ending == "exit":
        sys.exit(3)
    """)


@pytest.mark.timeout(600)
def test_a_program_that_ends_during_a_daemon_import_keeps_its_status():
    cases = [(first, delay, ending, status) for first in ("corvane", "ssl")
             for ending, status in (("return", 0), ("exit", 3)) for delay in range(0, 201, 2)]
    outcomes = exit_statuses([[sys.executable, "-c", SWEEP_CHILD, first, str(delay / 1000), ending]
                              for first, delay, ending, _ in cases])
    wrong = [(case, outcome) for case, outcome in zip(cases, outcomes) if outcome[0] != case[3]]
    assert not wrong, f"{len(wrong)} of {len(cases)} runs did not keep their status: {wrong[:3]}"


# Python code that corvane runs on a daemon thread, still running when the
# program ends: the program's import hook, asked for a module that the
# module's set-up imports ("import") or for gurobipy, which a first Gurobi
# solve looks for ("gurobi"), or the finalizer of the program's garbage, run
# by a collection during the set-up ("garbage"). That code waits without the
# interpreter until the program's teardown, which then lets the interpreter
# go for a moment (a finalizer that does I/O): the daemon thread asks for it
# back meanwhile. Status 5: the code never ran. Status 6:
# in that moment the daemon thread released a module that corvane's code
# holds there (the module being set up; the import system's, for the search),
# which an unwind through that code releases, and which stays loaded for as
# long as the program lives.
LETS_GO_CHILD = textwrap.dedent("""
    import gc, os, sys, threading, time, types
    road, ending = sys.argv[1], sys.argv[2]
    ran = threading.Event()
    gate = threading.Lock()
    gate.acquire()

    def let_go():
        if threading.current_thread() is not daemon:
            return False
        ran.set()
        gate.acquire()  # without the interpreter, until the program's teardown

    class Teardown:
        held = None

        def __del__(self, sleep=time.sleep, count=sys.getrefcount, end=os._exit, open_gate=gate.release):
            before = count(self.held)
            open_gate()
            sleep(0.05)
            if self.held is not None and count(self.held) != before:
                end(6)

    # Freed with a module of the program once the interpreter finalizes.
    sys.modules["teardown"] = types.ModuleType("teardown")
    teardown = sys.modules["teardown"].teardown = Teardown()

    class SlowDisk:
        def find_spec(self, name, path=None, target=None):
            if name == "gurobipy" if road == "gurobi" else "corvane" in sys.modules:
                let_go()
            return None

    class Garbage:
        def __init__(self):
            self.cycle = self  # freed by the collector alone

        def __del__(self):
            if not let_go():
                Garbage()  # collected on the main thread: more for the next collection

    def run():
        if road == "garbage":
            gc.collect()  # the next collection comes with the import's own allocations
            Garbage()
        else:
            sys.meta_path.insert(0, SlowDisk())
        import corvane
        if road == "gurobi":
            corvane.client.GurobiClient().solve(corvane.gen_symbols(corvane.BinaryPoly, 1)[0])
        gc.collect()

    daemon = threading.Thread(target=run, daemon=True)
    daemon.start()
    while not ran.wait(0.05):
        if not daemon.is_alive():
            sys.exit(5)
    teardown.held = sys.modules.get("importlib.util" if road == "gurobi" else "corvane")
    del teardown
    if ending == "exit":
        sys.exit(3)
    """)


@pytest.mark.timeout(600)
@pytest.mark.parametrize("road", ["import", "garbage", "gurobi"])
def test_the_program_ends_while_corvane_runs_python_code(road):
    cases = [(ending, status) for ending, status in (("return", 0), ("exit", 3)) for _ in range(8)]
    # In development mode the allocator's debug hooks end the process at any
    # release without the interpreter: none passes unseen.
    outcomes = exit_statuses([[sys.executable, "-X", "dev", "-c", LETS_GO_CHILD, road, ending]
                              for ending, _ in cases])
    wrong = [(case, outcome) for case, outcome in zip(cases, outcomes) if outcome[0] != case[1]]
    assert not wrong, f"{len(wrong)} of {len(cases)} runs did not keep their status: {wrong[:3]}"
