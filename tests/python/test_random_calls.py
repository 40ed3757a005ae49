"""Random calls with wrong arguments into every public callable of corvane,
corvane.constraint and corvane.client. Each batch runs in a child
interpreter (random_calls_child.py) so a crash fails the test with the call
that caused it instead of ending the run; Python exceptions are the expected
answer to wrong arguments. CORVANE_RANDOM_CALLS sets the number of calls
(split over the batches); CI runs the default."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

CHILD = Path(__file__).with_name("random_calls_child.py")
TOTAL_CALLS = int(os.environ.get("CORVANE_RANDOM_CALLS", "10000"))
BATCHES = 4
CALLS_PER_BATCH = -(-TOTAL_CALLS // BATCHES)
# Seconds; a hang fails its batch. About 1,000 calls take a second, so
# longer runs get room in proportion.
BATCH_TIMEOUT = 120 + CALLS_PER_BATCH // 100


def run_batch(seed, count, tmp_path):
    log = tmp_path / f"calls-{seed}.log"
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy") and not k.startswith("DWAVE_")}
    env.update(HOME=str(tmp_path), PYTHONPATH=os.pathsep.join(p for p in sys.path if p), PYTHONFAULTHANDLER="1")
    if "ASAN_OPTIONS" in env:
        # No address-space bound under the sanitizer (see the child): a
        # single allocation past 4 GiB fails as a MemoryError instead.
        env["ASAN_OPTIONS"] += ":allocator_may_return_null=1:max_allocation_size_mb=4096"
    try:
        # The child's working folder is tmp_path, so any file a call writes
        # (a path argument taken at its word) is left there.
        done = subprocess.run([sys.executable, str(CHILD), str(seed), str(count), str(log)], cwd=tmp_path, env=env,
                              capture_output=True, text=True, timeout=BATCH_TIMEOUT)
    except subprocess.TimeoutExpired:
        pytest.fail(f"batch {seed} hung; last call: {last_call(log)}")
    if done.returncode != 0:
        pytest.fail(f"batch {seed} ended with {done.returncode}; last call: {last_call(log)}\n{done.stderr[-4000:]}")
    return json.loads(done.stdout.splitlines()[-1])


def last_call(log):
    try:
        lines = log.read_text(errors="replace").splitlines()
    except OSError:
        return "(no call made)"
    return lines[-1] if lines else "(no call made)"


@pytest.mark.timeout(BATCH_TIMEOUT + 60)
@pytest.mark.parametrize("seed", range(BATCHES))
def test_random_calls_never_crash(seed, tmp_path):
    report = run_batch(seed, CALLS_PER_BATCH, tmp_path)
    assert report["faults"] == []
    counts = report["counts"]
    # The surface was found and most draws reached a call.
    assert counts["surface"] > 500
    assert counts["calls"] >= counts["no_receiver"]


def run_child(code):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)


VALUES = """
import copy, pickle
import corvane
values = [corvane.BinaryPoly(((0,), 1.0)), corvane.gen_symbols(corvane.IsingIntPoly, 2), corvane.BinaryMatrix(2),
          corvane.client.ExternalProcessClient("x").parameters, corvane.QuadratizationMethod.SUBSTITUTION,
          corvane.constraint.one_hot(corvane.gen_symbols(corvane.BinaryPoly, 2).sum())]
"""


def test_pickling_with_the_oldest_protocols_raises_instead_of_aborting():
    # Protocols 0 and 1 reduce through copyreg, which called the bound
    # classes' common base on the instance: the process aborted. Copies take
    # the same way.
    done = run_child(VALUES + """
for value in values:
    for protocol in (0, 1, 2):
        try:
            back = pickle.loads(pickle.dumps(value, protocol))
            print("same" if str(back) == str(value) else "differs")
        except TypeError:
            print("TypeError")
    for take in (copy.copy, copy.deepcopy):
        try:
            take(value)
        except TypeError:
            pass
""")
    assert done.returncode == 0, done.stderr[-2000:]
    outcomes = done.stdout.split()
    assert len(outcomes) == 18 and "differs" not in outcomes
    # Whatever a protocol does, the others do alike (an enumeration pickles).
    assert all(len(set(outcomes[k:k + 3])) == 1 for k in range(0, 18, 3))
    assert outcomes[12:15] == ["same"] * 3


@pytest.mark.parametrize("call", [
    "value.__reduce__()", "value.__reduce_ex__(0)", "value.__reduce_ex__(1)",
    # The bound classes' common base, called on an instance (as copyreg does
    # for the three above), through type.__call__ and through its __new__.
    "base(value)", "type.__call__(base, value)", "base.__new__(base)",
])
def test_direct_calls_of_the_base_reduction_raise(call):
    # These aborted the process: the binding library threw from a type slot.
    done = run_child(VALUES + f"""
base = type(values[0]).__mro__[-2]
for value in values:
    try:
        {call}
    except TypeError:
        print("TypeError")
""")
    assert done.returncode == 0, done.stderr[-2000:]
    # One refusal per value; pickling goes through copyreg's table instead.
    assert done.stdout.split() == ["TypeError"] * 6
