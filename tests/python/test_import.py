import importlib.util
import subprocess
import sys
import textwrap
from importlib.metadata import version

import pytest

import corvane


def test_version_matches_package_release():
    assert corvane.__version__ == "0.7.0"


def test_module_and_distribution_versions_agree():
    # pyproject.toml and core/version.hpp each carry the version; catch drift.
    assert corvane.__version__ == version("corvane")


# An interpreter other than the main one (an embedding host's, a WSGI
# server's per application, _xxsubinterpreters') is refused at once, before
# anything of the module is set up; the binding library's set-up waited
# there for good. The main interpreter imports it as usual, before or after.
MAIN_INTERPRETER_ONLY = ("corvane runs only in the main interpreter, not in a sub-interpreter; run the application "
                         "in the main interpreter (for a WSGI application under mod_wsgi: WSGIApplicationGroup "
                         "%{GLOBAL})")

SUBINTERPRETER_CHILD = textwrap.dedent("""
    import os, sys
    road, main_first = sys.argv[1], sys.argv[2] == "main first"
    if main_first:
        import corvane
    read, write = os.pipe()
    code = '''if True:
        import os, time
        started = time.monotonic()
        try:
            import corvane
            outcome = "imported"
        except ImportError as error:
            outcome = "ImportError: " + str(error)
        os.write(WRITE, ("%.3f %s" % (time.monotonic() - started, outcome)).encode())
        '''.replace("WRITE", str(write))
    if road == "_xxsubinterpreters":
        import _xxsubinterpreters as interpreters
        interpreters.run_string(interpreters.create(), code)
    else:
        import _testcapi
        assert _testcapi.run_in_subinterp(code) == 0
    os.close(write)
    seconds, outcome = os.read(read, 4096).decode().split(" ", 1)
    import corvane
    x = corvane.gen_symbols(corvane.BinaryPoly, 2)
    print(float(seconds), outcome, (x[0] + x[1] - 1) ** 2, sep="\\n")
    """)


@pytest.mark.parametrize("road", ["_xxsubinterpreters", "_testcapi"])
@pytest.mark.parametrize("order", ["main first", "sub-interpreter first"])
def test_a_sub_interpreter_is_refused_at_once(road, order):
    if importlib.util.find_spec(road) is None:
        pytest.skip(f"this interpreter has no {road}")
    try:
        done = subprocess.run([sys.executable, "-c", SUBINTERPRETER_CHILD, road, order], capture_output=True,
                              text=True, timeout=60)
    except subprocess.TimeoutExpired:
        done = None
    assert done is not None, "the import in a sub-interpreter did not return"
    assert done.returncode == 0, done.stderr[-2000:]
    seconds, outcome, poly = done.stdout.splitlines()
    assert outcome == "ImportError: " + MAIN_INTERPRETER_ONLY
    assert float(seconds) < 1
    assert poly == "2 q_0 q_1 - q_0 - q_1 + 1"
