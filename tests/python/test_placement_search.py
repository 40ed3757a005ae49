"""The annealed king-graph placement behind the Hitachi client's Solver: long
searches on large sparse graphs, and two searches at once on two threads.

The scenarios run in a child interpreter, so that a crash of the search fails
one test instead of the whole run; the child reports what it saw as JSON on
its last line of output."""
import json
import os
import random
import socket
import subprocess
import sys
import threading

import corvane
from corvane import IsingPoly
from corvane.client import HitachiClient

HERE = os.path.dirname(os.path.abspath(__file__))
SIDE = 512
CHILD_TIMEOUT = 300


def run_child(call, timeout=CHILD_TIMEOUT):
    """Runs `call` (an expression over this module, imported as t) in a child
    interpreter; returns the finished process."""
    code = f"import test_placement_search as t; {call}"
    return subprocess.run([sys.executable, "-c", code], cwd=HERE, capture_output=True, text=True,
                          timeout=timeout)


def reported(process):
    assert process.returncode == 0, (process.returncode, process.stderr[-3000:])
    return json.loads(process.stdout.strip().splitlines()[-1])


def closed_port_url():
    """A loopback URL where nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    return f"http://127.0.0.1:{port}/api/v2"


def random_tree_pairs(n, seed, window=50):
    """A random tree on n variables, each joined to one of the `window`
    before it, the variables numbered at random: (low, high) pairs."""
    rng = random.Random(seed)
    label = list(range(n))
    rng.shuffle(label)
    pairs = []
    for v in range(1, n):
        u = rng.randrange(max(0, v - window), v)
        pairs.append((min(label[v], label[u]), max(label[v], label[u])))
    return pairs


# ---- long searches ----------------------------------------------------------------------


def test_a_long_search_on_a_large_tree_keeps_the_interpreter_alive():
    # A 10,000-variable tree at the default time limit reshapes chains until
    # some hold one cell, the case that used to corrupt them. Three trees at
    # once; each ends with an ordinary error: at the HTTP step, where nothing
    # listens, or, on a machine too busy to place the whole tree within the
    # second, with the placement's own error.
    url = closed_port_url()
    children = [subprocess.Popen(
        [sys.executable, "-c",
         "import corvane as c, test_placement_search as t;"
         "from corvane.client import HitachiClient as H;"
         f"c.Solver(H(url={url!r})).solve(c.sum_poly("
         f"[c.BinaryPoly((p, 1.0)) for p in t.random_tree_pairs(10000, {seed})]))"],
        cwd=HERE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for seed in (1, 2, 3)]
    try:
        outcomes = [child.communicate(timeout=CHILD_TIMEOUT) for child in children]
    finally:
        for child in children:
            if child.poll() is None:
                child.kill()
                child.wait(timeout=10)
    for child, (_, err) in zip(children, outcomes):
        assert child.returncode == 1, (child.returncode, err[-3000:])
        last = err.strip().splitlines()[-1]
        assert last.startswith(("RuntimeError: Connection failed",
                                "RuntimeError: The embedding places no coupler between the chains")), err[-3000:]


# ---- two searches at once -------------------------------------------------------------------


def chains_from_job(model, n):
    """What the job sent for an Ising problem with linear coefficient i + 1
    on variable i, positive interactions and negative chain couplings says
    about the placement: the chains (components of the chain couplings, each
    named by the variable of its linear term) and the interacting pairs of
    variables their couplers join."""
    cell = {}
    linear, chain_edges, couplers = {}, [], []
    for x1, y1, x2, y2, c in model:
        a, b = SIDE * x1 + y1, SIDE * x2 + y2
        if a == b:
            linear[a] = c
        elif c < 0:
            chain_edges.append((a, b))
        else:
            couplers.append((a, b))
    parent = {}

    def find(a):
        parent.setdefault(a, a)
        while parent[a] != a:
            parent[a] = parent[parent[a]]
            a = parent[a]
        return a

    for a in linear:
        find(a)
    for a, b in chain_edges:
        parent[find(a)] = find(b)
    members = {}
    for a in parent:
        members.setdefault(find(a), []).append(a)
    named = {}
    for root, cells in members.items():
        marks = [linear[a] for a in cells if a in linear]
        assert len(marks) == 1, f"a chain carries {len(marks)} linear terms"
        named[root] = int(marks[0]) - 1
    for root, cells in members.items():
        rows = sorted(a // SIDE for a in cells)
        # A run of a path that goes down one row per cell.
        assert rows == list(range(rows[0], rows[0] + len(rows))), f"chain of variable {named[root]} is broken"
        for a in cells:
            cell[a] = named[root]
    for a, b in chain_edges:
        assert abs(a // SIDE - b // SIDE) == 1 and abs(a % SIDE - b % SIDE) <= 1
    joined = []
    for a, b in couplers:
        assert max(abs(a // SIDE - b // SIDE), abs(a % SIDE - b % SIDE)) == 1, "a coupler off the king graph"
        joined.append(sorted((cell[a], cell[b])))
    return {"chains": len(members), "variables": sorted(named.values()) == list(range(n)),
            "chain_edges": len(chain_edges), "joined": sorted(joined)}


def two_solves_at_once(n=3000):
    """Two Solvers with their own Hitachi clients solve two trees at the same
    time against one loopback service; prints what each thread got. The
    searches run until the trees are placed in full (a few seconds each)."""
    sys.path.insert(0, HERE)
    from fakes.hitachi import CmosFake, json_reply

    fake = CmosFake().start()
    # Every cell named, so that each chain has a value whatever the placement.
    spins = [[x, y, 1 if x == y == 0 else -1] for x in range(512) for y in range(512)]
    fake.answer = json_reply({"result": {"energies": [0.0], "spins": [spins]}})
    problems = []
    for seed in (11, 12):
        pairs = random_tree_pairs(n, seed)
        f = corvane.sum_poly([IsingPoly(((i,), i + 1)) for i in range(n)] + [IsingPoly((p, 1)) for p in pairs])
        problems.append((f, pairs))
    outcomes = [None, None]
    barrier = threading.Barrier(2, timeout=60)

    def solve(k):
        solver = corvane.Solver(HitachiClient(url=fake.url))
        solver.embedding_time_limit = 60000
        try:
            barrier.wait()
            result = solver.solve(problems[k][0])
            outcomes[k] = {"values": len(result[0].values)}
        except Exception as e:  # reported to the parent
            outcomes[k] = {"error": f"{type(e).__name__}: {e}"}

    threads = [threading.Thread(target=solve, args=(k,), daemon=True) for k in (0, 1)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=240)
    report = {"alive": [t.is_alive() for t in threads], "outcomes": outcomes, "jobs": []}
    fake.stop()
    wanted = [sorted(list(p) for p in pairs) for _, pairs in problems]
    for request in fake.jobs:
        facts = chains_from_job(request.job["model"], n)
        # Which problem's couplings the job carries, each on one coupler.
        facts["joined"] = wanted.index(facts["joined"]) if facts["joined"] in wanted else None
        report["jobs"].append(facts)
    print(json.dumps(report))


def test_two_placement_searches_at_once_on_two_threads():
    report = reported(run_child("t.two_solves_at_once()"))
    assert report["alive"] == [False, False]
    assert report["outcomes"] == [{"values": 3000}, {"values": 3000}]
    assert len(report["jobs"]) == 2
    for facts in report["jobs"]:
        # Each job holds 3,000 whole chains that tile the lattice, and every
        # coupling of its tree on a coupler between the right two chains.
        assert facts["chains"] == 3000 and facts["variables"]
        assert facts["chain_edges"] == SIDE * SIDE - 3000
    assert sorted(facts["joined"] for facts in report["jobs"]) == [0, 1]
