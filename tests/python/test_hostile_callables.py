"""Python code that runs inside a call and changes what the call is reading:
a callable handed to decode, change_variables, replace_all or
check_constraints that changes the very polynomial or model; a dict key's
__index__ (or a value's __float__) that empties the dict being read; a
finalizer run by the garbage collector in the middle of a call, itself or
through another thread, among them every client's solve. Such calls read
what they were given as it was when they began, or raise; they never read
freed memory. Each case runs in a child interpreter, so a crash fails that
case alone and names the call."""
import gc
import os
import pathlib
import subprocess
import sys
import textwrap
import weakref

import pytest

from corvane import BinaryPoly, BinaryPolyArray, gen_symbols
from fakes.gurobi import standin_path  # noqa: F401  (fixture)
from fakes.roads import NAMES as ROAD_NAMES

TESTS = pathlib.Path(__file__).resolve().parent

PRELUDE = """
import gc, sys, threading, time
import corvane
from corvane import *
from corvane.constraint import equal_to, one_hot

class Emptying:
    '''An index that empties `d` when it is read.'''
    def __init__(self, d, index):
        self.d, self.index = d, index
    def __index__(self):
        self.d.clear()
        return self.index

class EmptyingFloat:
    '''A number that empties `d` when it is read.'''
    def __init__(self, d, value):
        self.d, self.value = d, value
    def __float__(self):
        self.d.clear()
        return self.value

def fresh(value):
    '''An equal number that only its container refers to.'''
    return type(value)(str(value))

def during_collections(action, change, times, first_after=0):
    '''action() with the collector's threshold at 1, so that the objects it
    makes run collections, and garbage whose finalizer calls change() and
    leaves garbage for the next collection, `times` times in all. With
    `first_after`, the first garbage waits in the middle generation for the
    collection that follows `first_after` young ones: those that Python
    makes while it chooses among a method's overloads, before the method
    itself begins, pass it by.'''
    runs = [0]
    class Changes:
        def __del__(self):
            if runs[0] < times:
                runs[0] += 1
                change()
                again = Changes()
                again.cycle = again
    gc.collect()
    g = Changes()
    g.cycle = g
    if first_after:
        gc.collect(0)  # g is still held, so it moves on
    del g
    gc.set_threshold(1, first_after or 10)
    try:
        return action()
    finally:
        gc.set_threshold(700, 10)
        runs[0] = times
        gc.collect()
"""


def run_child(code, timeout=120, env=None):
    """Runs `code` after the prelude in a child interpreter and returns what
    it printed; a crash or an uncaught error fails with the child's output."""
    done = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=timeout, env=env)
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stdout[-2000:]}\n{done.stderr[-3000:]}"
    return done.stdout.strip()


# ---- callables that change the polynomial they are handed to -------------------------

# How the polynomial is built: a lone entry, a small table, a large shared
# one. The callable adds 1000 terms at its first call, which moves any table.
SHAPES = {
    "lone entry": "BinaryPoly(x[0] * x[1] * x[2] * x[3] * x[4] * x[5])",
    "small table": "x[0] * x[1] * x[2] + 2 * x[3] * x[4] + 3 * x[5] + 1",
    "large table": "sum(x[i] * x[i + 1] for i in range(3000))",
}
CALLS = {
    "decode": "p.decode(f)",
    "replace_all": "p.replace_all(f)",
    "module replace_all": "corvane.replace_all(p, f)",
    "change_variables": "p.change_variables(lambda i: f(i) * 0 + i + 1)",
}


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("call", CALLS)
def test_a_callable_that_changes_the_polynomial_reads_it_as_it_was(shape, call):
    out = run_child(f"""
        x = gen_symbols(BinaryPoly, 3001)
        p = {SHAPES[shape]}
        original = BinaryPoly(p)
        if {call!r} == "change_variables":
            expected = original.change_variables([i + 1 for i in range(3001)])
        else:
            expected = original.decode(lambda i: 1)
        expected_calls = sorted(i for t in original.asdict() for i in t)
        calls = []
        def f(i):
            calls.append(i)
            if len(calls) == 1:
                for k in range(1000):
                    p.__iadd__(x[k])
            return 1
        result = {CALLS[call]}
        assert result == expected, (result, expected)
        assert sorted(calls) == expected_calls, calls[:20]
        assert p == original + sum(x[k] for k in range(1000))
        print("ok")
    """)
    assert out == "ok"


def test_another_thread_changing_the_polynomial_during_decode():
    """At its first call the callable waits while another thread adds 50
    terms to the same polynomial; the decode reads the polynomial as it was."""
    out = run_child("""
        x = gen_symbols(BinaryPoly, 3000)
        p = BinaryPoly(x[0] * x[1] * x[2] * x[3] * x[4] * x[5])
        go, added, stop = threading.Event(), threading.Event(), False
        def grow():
            k = 0
            while go.wait(30) and not stop:
                go.clear()
                for _ in range(50):
                    p.__iadd__(x[10 + k % 2900])
                    k += 1
                added.set()
        grower = threading.Thread(target=grow)
        grower.start()
        try:
            for run in range(40):
                before = BinaryPoly(p)
                calls = []
                def f(i):
                    calls.append(i)
                    if len(calls) == 1:
                        go.set()
                        assert added.wait(30)
                        added.clear()
                    return 1
                assert p.decode(f) == before.decode([]), run
                assert sorted(calls) == sorted(i for t in before.asdict() for i in t), run
                assert p.count() == before.count() + 50 or run * 50 >= 2900
        finally:
            stop = True
            go.set()
            grower.join(30)
        print("ok")
    """)
    assert out == "ok"


def test_a_callable_that_adds_constraints_to_the_model_being_checked():
    out = run_child("""
        x = gen_symbols(BinaryPoly, 40)
        m = BinaryQuadraticModel(x[0] * x[1], equal_to(x[0] + x[1] + x[2] + x[3] + x[4] + x[5] + x[6], 1))
        m += one_hot(x[7] + x[8])
        calls = []
        def f(i):
            calls.append(i)
            if len(calls) == 2:
                for k in range(40):
                    m.__iadd__(one_hot(x[k] + x[(k + 1) % 40]))
            return 1
        checked = m.check_constraints(f)
        assert [ok for _, ok in checked] == [False, False], checked
        assert sorted(calls) == list(range(9)), calls
        assert len(m.check_constraints(lambda i: 0)) == 42
        print("ok")
    """)
    assert out == "ok"


def test_a_finalizer_that_changes_the_polynomial_during_asdict():
    """The objects asdict makes run collections, and each finds a finalizer
    that adds 30 terms to the polynomial being read (enough to move its
    table). The dict is one state of the polynomial: its first terms and the
    first few added ones."""
    out = run_child("""
        x = gen_symbols(BinaryPoly, 400)
        base = {(0, 1): 1.0, (2,): 2.0, (): 3.0}
        for attempt in range(5):
            p = x[0] * x[1] + 2 * x[2] + 3
            def grow():
                added = p.count() - 3
                for j in range(30):
                    p.__iadd__(x[100 + added + j])
            d = during_collections(p.asdict, grow, 8)
            added = {k: v for k, v in d.items() if k not in base}
            assert {k: d.get(k) for k in base} == base, d
            assert added == {(100 + j,): 1.0 for j in range(len(added))}, d
        print("ok")
    """)
    assert out == "ok"


def test_a_finalizer_that_gives_the_array_new_storage_during_tolist():
    """As above for an array: each finalizer adds an array of one more axis
    to it in place, which gives it a new shape and new storage. The lists
    hold the elements the array had when tolist began."""
    out = run_child("""
        for attempt in range(5):
            a = gen_symbols(BinaryPoly, 4, 3)
            def grow():
                b = a
                b += gen_symbols(BinaryPoly, 1, *b.shape) * 0
            rows = during_collections(a.tolist, grow, 6)
            while len(rows) == 1:
                rows = rows[0]
            assert [[str(e) for e in r] for r in rows] == [[f"q_{3 * i + j}" for j in range(3)] for i in range(4)]
        print("ok")
    """)
    assert out == "ok"


# ---- a problem changed while a client solves it -------------------------------------------

# Every client's own solve (and Gurobi's tune), against its stand-in in the
# child (fakes.roads), for every input kind: eight variables with a field
# on each, the couplings of one Chimera cell (pairs the quantum sampler's
# qubits couple) and a constant. While the call runs, finalizers (three in
# turn, as in during_collections) change the problem, themselves or through
# another thread they start and wait for; where the client retries a
# time-out, the first two attempts time out. The problem that arrives, at
# every attempt, and what the call reports equal those of an untouched twin
# solved next; the caller's object keeps the change. Building the sampler's
# dictionaries, and the first Gurobi model of a process, run Python code in
# the middle of reading the problem.
SOLVED_INPUTS = ["BinaryMatrix", "BinaryIntMatrix", "IsingMatrix", "IsingIntMatrix",
                 "BinaryPoly", "BinaryIntPoly", "IsingPoly", "IsingIntPoly"]
CHANGED_WHILE_SOLVED = """
import functools, os
sys.path.insert(0, TESTS)
from fakes.roads import road as make_road

road = make_road(ROAD, 8, FOLDER)
cls = getattr(corvane, KIND)
integer = "Int" in KIND
PAIRS = [(i, j) for i in range(4) for j in range(4, 8)]

def number(k):
    v = k % 7 - 3 or 4
    return v if integer else v + 0.5

if KIND.endswith("Matrix"):
    def fresh():
        m = cls(8)
        for i in range(8):
            m[i, i] = number(i)
        for k, (i, j) in enumerate(PAIRS):
            m[i, j] = number(k + 8)
        return m
    def args(m):
        return (m, number(3))
    def grow(m):
        n = m.size()
        m.resize(n + 40)
        m[n + 39, n + 39] = number(1)
    CHANGES = {"grow": grow, "shrink to 1": lambda m: m.resize(1), "empty": lambda m: m.resize(0)}
else:
    x = gen_symbols(cls, 300)
    def fresh():
        p = cls(number(3))
        for i in range(8):
            p += number(i) * x[i]
        for k, (i, j) in enumerate(PAIRS):
            p += number(k + 8) * x[i] * x[j]
        return p
    def args(p):
        return (p,)
    def grow(p):
        for k in range(200):
            p.__iadd__(x[8 + k])
    all_but_one = fresh() - number(0) * x[0]
    CHANGES = {"grow": grow, "shrink to 1": lambda p: p.__isub__(all_but_one), "empty": lambda p: p.__isub__(cls(p))}

def by_another_thread(change):
    def handed():
        t = threading.Thread(target=change)
        t.start()
        t.join(60)
        if t.is_alive():
            print("the changing thread did not end", flush=True)
            os._exit(3)
    return handed

gc.freeze()
for mechanism, hand in {"finalizer": lambda change: change, "another thread": by_another_thread}.items():
    for change, apply in CHANGES.items():
        print(mechanism, change, end=": ", flush=True)
        problem, twin = fresh(), fresh()
        attempts = 1
        if road.time_out:
            road.time_out(2)
            attempts = 3
        call = functools.partial(road.call, *args(problem))

        def call_and_settle():
            result = call()
            # Objects for the collections still due, so that the caller's
            # object takes every change even where the call ran no Python.
            for _ in range(40):
                [[]]
            return result

        mark = road.mark()
        outcome = road.outcome(during_collections(call_and_settle, hand(lambda: apply(problem)), 3, first_after=5))
        arrived = road.arrived(mark)
        mark = road.mark()
        expected = road.outcome(road.call(*args(twin)))
        [sent] = road.arrived(mark)
        assert arrived == [sent] * attempts, (arrived, sent)
        assert outcome == expected, (outcome, expected)
        assert str(problem) != str(fresh())
        print("as called", flush=True)
"""


@pytest.mark.parametrize("kind", SOLVED_INPUTS)
@pytest.mark.parametrize("road", ROAD_NAMES)
def test_a_problem_changed_during_a_solve_is_solved_as_it_was_when_called(tmp_path, standin_path, road, kind):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("DWAVE_", "CORVANE_DWAVE_"))}
    env.update(HOME=str(tmp_path), XDG_CONFIG_HOME=str(tmp_path / "config"), XDG_CACHE_HOME=str(tmp_path / "cache"),
               CORVANE_TEST_GUROBI=str(standin_path))
    out = run_child(f"TESTS, ROAD, KIND, FOLDER = {str(TESTS)!r}, {road!r}, {kind!r}, {str(tmp_path)!r}\n"
                    + CHANGED_WHILE_SOLVED, timeout=300, env=env)
    assert out.splitlines() == [f"{mechanism} {change}: as called" for mechanism in ("finalizer", "another thread")
                                for change in ("grow", "shrink to 1", "empty")]


# ---- dicts emptied while they are read ------------------------------------------------

# Each call reads a dict whose second key (or value) empties it when read;
# the first value is a number only the dict refers to. Python's own error for
# a dict that changed size during iteration is the answer.
DICT_CALLS = {
    "decode": "p.decode(d)",
    "decode(default=None)": "p.decode(d, None)",
    "replace": "p.replace(d)",
    "replace_all": "p.replace_all(d)",
    "change_variables": "p.change_variables(d)",
    "array decode": "gen_symbols(BinaryPoly, 3).decode(d)",
    "decode_solution": "decode_solution(d)",
    "is_satisfied": "equal_to(p, 1).is_satisfied(d)",
    "check_constraints": "BinaryQuadraticModel(p, equal_to(p, 1)).check_constraints(d)",
}
DICT_TERM_CALLS = {
    "p + dict": "p + d",
    "dict + p": "d + p",
    "p * dict": "p * d",
    "p += dict": "p.__iadd__(d)",
    "p == dict": "p == d",
    "p != dict": "p != d",
    "BinaryPoly(dict)": "BinaryPoly(d)",
    "BinaryPoly(term, dict)": "BinaryPoly(((2,), 1.0), d)",
}


@pytest.mark.parametrize("name", DICT_CALLS)
def test_an_index_key_that_empties_the_dict(name):
    out = run_child(f"""
        x = gen_symbols(BinaryPoly, 3)
        p = x[0] + x[1] + x[2]
        d = {{}}
        d[0] = fresh(1000)
        d[Emptying(d, 1)] = fresh(2000)
        d[2] = fresh(3000)
        try:
            {DICT_CALLS[name]}
        except RuntimeError as e:
            print(e)
    """)
    assert out == "dictionary changed size during iteration"


@pytest.mark.parametrize("where", ["index in a key", "value"])
@pytest.mark.parametrize("name", DICT_TERM_CALLS)
def test_a_term_dict_emptied_while_it_is_read(name, where):
    key, value = ("(Emptying(d, 1),)", "fresh(2.0)") if where == "index in a key" else \
        ("(1,)", "EmptyingFloat(d, 2.0)")
    out = run_child(f"""
        x = gen_symbols(BinaryPoly, 3)
        p = x[0] + x[1]
        d = {{}}
        d[(0,)] = fresh(1.0)
        d[{key}] = {value}
        d[(2,)] = fresh(3.0)
        try:
            {DICT_TERM_CALLS[name]}
        except RuntimeError as e:
            print(e)
    """)
    assert out == "dictionary changed size during iteration"


def test_dicts_that_keep_their_size_still_convert():
    """Replacing a value while its key is read keeps the dict's size: the
    value read is the one the dict held when the item was reached."""
    out = run_child("""
        class Replacing:
            def __init__(self, d, index):
                self.d, self.index = d, index
            def __index__(self):
                self.d[self] = fresh(7)
                return self.index
            def __hash__(self):
                return 12345
        x = gen_symbols(BinaryPoly, 3)
        p = x[0] + 10 * x[1]
        d = {0: fresh(1000)}
        d[Replacing(d, 1)] = fresh(2000)
        print(p.decode(d))
    """)
    assert out == "21000.0"


def test_list_items_made_afresh_by_a_subclass():
    """A list subclass whose __getitem__ makes each item afresh: an item is
    referred to only while it is read."""
    out = run_child("""
        class Index:
            def __init__(self, value):
                self.value, self.padding = value, [0] * 10
            def __index__(self):
                return self.value
        class Fresh(list):
            def __getitem__(self, i):
                return Index(list.__getitem__(self, i))
        a = gen_symbols(BinaryPoly, 6)
        for run in range(500):
            r = a.reshape(Fresh([2, 3]))
            v = r.decode(Fresh([1, 0, 1, 0, 1, 0]))
            r.shape = Fresh([3, 2])
        print(r.shape, v.tolist())
    """)
    assert out == "(3, 2) [[1.0, 0.0, 1.0], [0.0, 1.0, 0.0]]"


# ---- cycles through a subclass of an array class ------------------------------------------


class SubArray(BinaryPolyArray):
    pass


CYCLES = {
    "element of a 2-D array": lambda a: a[0, 1],
    "element by tuple key": lambda a: a[(1, -1)],
    "row view": lambda a: a[0],
    "slice view": lambda a: a[0:1],
    "transposed view": lambda a: a.T,
    "view": lambda a: a.view(),
    "data": lambda a: a.data,
    "row iterator": lambda a: iter(a),
    "written region": lambda a: a.__setitem__((0, slice(None)), 1),
}


@pytest.mark.parametrize("result", CYCLES)
def test_a_cycle_through_an_attribute_of_a_subclass_is_collected(result):
    gc.collect()
    a = SubArray(gen_symbols(BinaryPoly, 3, 4))
    a.first = CYCLES[result](a)
    alive = weakref.ref(a)
    del a
    gc.collect()
    assert alive() is None


def test_results_of_a_subclass_outlive_it():
    """A subclass's results share its elements, not its lifetime: each is
    still whole once the subclass instance has been collected."""
    out = run_child("""
        class SubArray(BinaryPolyArray):
            pass
        a = SubArray(gen_symbols(BinaryPoly, 3, 4))
        row, element, data, t, rows = a[1], a[1, 2], a.data, a.T, iter(a)
        del a
        gc.collect()
        big = [gen_symbols(BinaryPoly, 3, 4) for _ in range(200)]
        print(row.tolist(), element, data, t[3].tolist(), [r.tolist() for r in rows][2])
    """)
    assert out == "[q_4, q_5, q_6, q_7] q_6 q_0 [q_3, q_7, q_11] [q_8, q_9, q_10, q_11]"


def test_results_of_an_exact_array_still_keep_it_alive():
    a = gen_symbols(BinaryPoly, 3, 4)
    alive = weakref.ref(a)
    results = [a[0, 1], a[0], a.T, a.data, iter(a)]
    del a
    gc.collect()
    assert alive() is not None
    del results
    gc.collect()
    assert alive() is None
