"""The stand-in Gurobi library of the tests (tests/gurobi_standin/standin.c):
built once per session with the system's C compiler, loaded by the client
through `gurobi_path`, and driven through its standin_* functions."""

import ctypes
import os
import pathlib
import shutil
import subprocess

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2] / "gurobi_standin" / "standin.c"


def build_standin(folder, name="libgurobi_standin.so", *defines):
    """Compiles the stand-in into folder/name and returns its path."""
    compiler = shutil.which(os.environ.get("CC", "cc")) or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler to build the Gurobi stand-in")
    out = pathlib.Path(folder) / name
    subprocess.run(
        [compiler, "-std=c11", "-D_GNU_SOURCE", *defines, "-shared", "-fPIC", "-fvisibility=hidden", "-O2",
         "-o", str(out), str(SOURCE), "-lpthread", "-lm"],
        check=True, timeout=60)
    return out


class StandIn:
    """The controls and the log of a loaded stand-in."""

    def __init__(self, path):
        self.path = str(path)
        self.lib = ctypes.CDLL(self.path)
        self.lib.standin_log.restype = ctypes.c_char_p
        self.lib.standin_set_x_offset.argtypes = [ctypes.c_double]
        self.lib.standin_fail_next.argtypes = [ctypes.c_char_p, ctypes.c_int]

    def reset(self):
        self.lib.standin_reset()

    def log(self):
        return self.lib.standin_log().decode().splitlines()

    def lines(self, prefix):
        return [line for line in self.log() if line.startswith(prefix)]

    def live_models(self):
        return self.lib.standin_live_models()

    def set_delay_ms(self, ms):
        self.lib.standin_set_delay_ms(ms)

    def set_tune_results(self, count):
        self.lib.standin_set_tune_results(count)

    def set_x_offset(self, offset):
        self.lib.standin_set_x_offset(offset)

    def fail_next(self, entry, code):
        self.lib.standin_fail_next(entry.encode(), code)


# The stand-in built for this session. Each test module that imports the
# fixtures below holds fixtures of its own, and the first library a process
# opens stays its library: so every module must be handed that same file,
# or the controls and the log of a later module would be another copy's.
_BUILT = []


@pytest.fixture(scope="session")
def standin_path(tmp_path_factory):
    if not _BUILT:
        _BUILT.append(build_standin(tmp_path_factory.mktemp("gurobi")))
    return _BUILT[0]


@pytest.fixture
def standin(standin_path):
    """The stand-in, as the library of this process (the first library a
    process opens stays its library), reset before each test."""
    from corvane.client import GurobiClient
    GurobiClient().gurobi_path = str(standin_path)
    s = StandIn(standin_path)
    s.reset()
    yield s
    s.reset()
