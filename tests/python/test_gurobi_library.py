"""Where GurobiClient finds the Gurobi library, and the real one: each
search place and file name, a missing library, a library lacking an entry
point, a refused licence, the library of the gurobipy wheel, and gurobipy
re-solving the LP file the client writes.

A process keeps the first library it opens, so every loader case runs in a
fresh interpreter."""

import ctypes
import importlib.util
import itertools
import json
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

from corvane import BinaryIntPoly, BinaryPoly, Solver, gen_symbols
from corvane.client import GurobiClient
from corvane.constraint import less_equal, penalty

from fakes.gurobi import build_standin, standin, standin_path  # noqa: F401  (fixtures)

HAS_GUROBIPY = importlib.util.find_spec("gurobipy") is not None


def run_child(code, tmp_path, env=None, shadow_gurobipy=True, timeout=60):
    """Runs `code` in a fresh interpreter that finds corvane as this one
    does; the JSON it prints last is returned. With `shadow_gurobipy` an
    empty gurobipy package hides the installed one, so the library bundled
    with it is not found."""
    paths = list(sys.path)
    if shadow_gurobipy:
        shadow = tmp_path / "shadow"
        (shadow / "gurobipy").mkdir(parents=True, exist_ok=True)
        (shadow / "gurobipy" / "__init__.py").write_text("")
        paths.insert(0, str(shadow))
    child_env = {k: v for k, v in os.environ.items() if k not in ("GUROBI_HOME", "CORVANE_STANDIN_REFUSE_LICENSE")}
    child_env["PYTHONPATH"] = os.pathsep.join(p for p in paths if p)
    child_env.update(env or {})
    prelude = textwrap.dedent("""
        import json
        from corvane import BinaryPoly, gen_symbols
        from corvane.client import GurobiClient
        q = gen_symbols(BinaryPoly, 2)
        def attempt(client):
            try:
                return client.solve(-q[0] + q[1])[0].values
            except RuntimeError as e:
                return str(e)
    """)
    done = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)], env=child_env,
                          capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_missing_library_then_a_path_that_works(tmp_path, standin_path):
    out = run_child(f"""
        c = GurobiClient()
        first = attempt(c)
        c.gurobi_path = {str(tmp_path / 'nowhere' / 'libgurobi.so')!r}
        second = attempt(c)
        c.gurobi_path = {str(standin_path)!r}
        third = attempt(c)
        print(json.dumps([first, second, third]))
    """, tmp_path)
    first, second, third = out
    # The fixed words come first; the places searched follow them.
    assert first.startswith("Gurobi not correctly loaded. Could not find the Gurobi shared library in ")
    for place in ("GUROBI_HOME/lib (GUROBI_HOME unset)", "'/opt/gurobi*/linux64/lib'", "gurobipy/.libs'"):
        assert place in first
    assert second.startswith("Gurobi not correctly loaded. ")
    assert f"Looked in: [{tmp_path / 'nowhere' / 'libgurobi.so'}]" in second
    assert "No such file or directory" in second
    assert third == [1, 0]


@pytest.mark.parametrize("threads", [2, 8])
def test_threads_building_their_first_models_at_once_all_finish(tmp_path, standin_path, threads):
    """Finding gurobipy asks the interpreter, which lets other threads run;
    a finder that sleeps makes every run meet that moment, so a thread
    that waited for the environment while holding the interpreter would
    hang the child (a timeout here)."""
    out = run_child(f"""
        import importlib.abc, sys, threading, time
        class SlowFinder(importlib.abc.MetaPathFinder):
            def find_spec(self, name, path=None, target=None):
                if name == "gurobipy":
                    time.sleep(0.3)
                return None
        sys.meta_path.insert(0, SlowFinder())
        GurobiClient().gurobi_path = {str(standin_path)!r}
        answers = []
        workers = [threading.Thread(target=lambda: answers.append(attempt(GurobiClient())), daemon=True)
                   for _ in range({threads})]
        for w in workers:
            w.start()
        for w in workers:
            w.join(20)
        print(json.dumps([sum(w.is_alive() for w in workers), answers]))
    """, tmp_path, timeout=30)
    assert out == [0, [[1, 0]] * threads]


@pytest.mark.parametrize("place, name", [
    ("home", "libgurobi.so"), ("home", "libgurobi120.so"), ("home", "libgurobi95.so"),
    ("package", "libgurobi130.so"),
])
def test_search_places_and_names(tmp_path, standin_path, place, name):
    env = {}
    if place == "home":
        (tmp_path / "home" / "lib").mkdir(parents=True)
        shutil.copy(standin_path, tmp_path / "home" / "lib" / name)
        # A file of another name in the same folder is not a candidate.
        shutil.copy(standin_path, tmp_path / "home" / "lib" / "libgurobi_light.so")
        env["GUROBI_HOME"] = str(tmp_path / "home")
        shadow = True
    else:
        package = tmp_path / "site" / "gurobipy"
        (package / ".libs").mkdir(parents=True)
        (package / "__init__.py").write_text("raise ImportError('never imported')\n")
        shutil.copy(standin_path, package / ".libs" / name)
        env["PYTHONPATH"] = os.pathsep.join([str(tmp_path / "site"), *sys.path])
        shadow = False
    out = run_child("print(json.dumps(attempt(GurobiClient())))", tmp_path, env, shadow_gurobipy=shadow)
    assert out == [1, 0]


def test_gurobi_path_comes_before_the_default_places(tmp_path, standin_path):
    (tmp_path / "home" / "lib").mkdir(parents=True)
    build_standin(tmp_path / "home" / "lib", "libgurobi.so", "-DSTANDIN_OMIT_TERMINATE")
    out = run_child(f"""
        c = GurobiClient()
        c.gurobi_path = {str(standin_path)!r}
        print(json.dumps(attempt(c)))
    """, tmp_path, {"GUROBI_HOME": str(tmp_path / "home")})
    assert out == [1, 0]


def test_a_library_lacking_an_entry_point_is_refused(tmp_path):
    lacking = build_standin(tmp_path, "libgurobi_lacking.so", "-DSTANDIN_OMIT_TERMINATE")
    out = run_child(f"""
        c = GurobiClient()
        c.gurobi_path = {str(lacking)!r}
        print(json.dumps(attempt(c)))
    """, tmp_path)
    assert out.startswith("Gurobi not correctly loaded. ")
    assert f"'{lacking}' lacks GRBterminate" in out


def test_a_refused_licence_reports_the_library_error_and_frees_the_environment(tmp_path, standin_path):
    out = run_child(f"""
        import ctypes
        c = GurobiClient()
        c.gurobi_path = {str(standin_path)!r}
        first, second = attempt(c), attempt(c)
        live = ctypes.CDLL({str(standin_path)!r}).standin_live_envs()
        print(json.dumps([first, second, live]))
    """, tmp_path, {"CORVANE_STANDIN_REFUSE_LICENSE": "no seat"})
    assert out == ["10009: Stand-in licence refused: no seat"] * 2 + [0]


# ---- the real library ------------------------------------------------------------------------

needs_gurobipy = pytest.mark.skipif(not HAS_GUROBIPY, reason="gurobipy is not installed")


@needs_gurobipy
def test_the_wheel_library_is_found_and_reports_its_licence_error(tmp_path):
    """The library bundled with gurobipy has every entry point the client
    calls (a library lacking one is refused before any environment is
    made), and its pip licence refuses the C interface with error 10009 and
    the library's own text."""
    if os.environ.get("GRB_LICENSE_FILE"):
        pytest.skip("a full licence is present")
    out = run_child("print(json.dumps(attempt(GurobiClient())))", tmp_path, shadow_gurobipy=False)
    assert out.startswith("10009: ")
    assert "license" in out.lower()


@needs_gurobipy
def test_the_wheel_library_version_reads():
    import gurobipy
    spec = importlib.util.find_spec("gurobipy")
    libs = sorted(pathlib.Path(spec.submodule_search_locations[0], ".libs").glob("libgurobi*.so*"))
    assert libs
    lib = ctypes.CDLL(str(libs[0]))
    major, minor, technical = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
    lib.GRBversion(ctypes.byref(major), ctypes.byref(minor), ctypes.byref(technical))
    assert (major.value, minor.value, technical.value) == gurobipy.gurobi.version()


@needs_gurobipy
@pytest.mark.parametrize("cls", [BinaryPoly, BinaryIntPoly])
def test_gurobipy_solves_the_lp_file_to_the_brute_force_minimum(standin, tmp_path, cls):
    import gurobipy
    n = 6
    q = gen_symbols(cls, n)
    f = (3 * q[0] * q[1] - 2 * q[1] * q[2] + 4 * q[3] * q[5] - q[0] - 3 * q[2] + 2 * q[4] - q[5] + 2)
    constraints = [
        penalty(q[0] + q[1] + q[2] + q[3], le=2),
        penalty(q[2] + q[4], eq=1),
        penalty(q[1] + q[3] + q[5], gt=0),
        penalty(q[0] * q[4] + q[5], lt=2),
        penalty(q[0] + q[5], ge=1),
    ]
    holds = [lambda a: a[0] + a[1] + a[2] + a[3] <= 2, lambda a: a[2] + a[4] == 1,
             lambda a: a[1] + a[3] + a[5] > 0, lambda a: a[0] * a[4] + a[5] < 2, lambda a: a[0] + a[5] >= 1]
    best = min(f.decode(list(a)) for a in itertools.product((0, 1), repeat=n) if all(h(list(a)) for h in holds))
    c = GurobiClient()
    c.write_model = str(tmp_path / "m.lp")
    model = f
    for constraint in constraints:
        model = model + constraint
    r = Solver(c).solve(model)
    assert r[0].energy == pytest.approx(best)

    with gurobipy.Env(params={"OutputFlag": 0}) as env, gurobipy.read(str(tmp_path / "m.lp"), env) as m:
        m.optimize()
        assert m.Status == gurobipy.GRB.OPTIMAL
        assert m.ObjVal == pytest.approx(best)
        x = {v.VarName: round(v.X) for v in m.getVars()}
        values = [x.get(f"C{i}", 0) for i in range(n)]
        assert f.decode(values) == pytest.approx(best)
        assert all(h(values) for h in holds)


@pytest.mark.skipif(not os.environ.get("GRB_LICENSE_FILE"), reason="no full Gurobi licence (GRB_LICENSE_FILE)")
def test_full_licence_solves_with_the_real_library(tmp_path):
    out = run_child("print(json.dumps(attempt(GurobiClient())))", tmp_path, shadow_gurobipy=False)
    assert out == [1, 0]
