"""Stand-ins for D-Wave's samplers and cloud client, put in place of the real
classes in the D-Wave packages' own modules (where the clients look them up
at use time), so that no test needs a network or an account.

The quantum sampler is dwave.system.testing.MockDWaveSampler on the Chimera
or Pegasus graph the solver name suggests (exact for small problems); the
hybrid sampler is dimod.ExactSolver with hybrid timing information."""

import dimod
import pytest
from dwave.system.testing import MockDWaveSampler


class Recorder:
    """What the clients built and sent, in order."""

    def __init__(self):
        self.constructions = []  # keyword arguments of each sampler built
        self.calls = []  # (method, problem, kwargs) of each sampling call
        self.failures = []  # exceptions to raise from the next sampling calls
        self.info = None  # replaces the hybrid sample set's info when set
        self.answer = None  # a sample set to return instead of sampling
        self.parameters = None  # the QPU sampler's `parameters`, when set


_MOCKS = {}


def _mock(solver):
    """The mock sampler of the graph the solver name suggests; built once per
    graph (building one takes a while, sampling keeps no state)."""
    pegasus = bool(solver) and solver.startswith("Advantage")
    if pegasus not in _MOCKS:
        topology = ({"topology_type": "pegasus", "topology_shape": [16]} if pegasus else
                    {"topology_type": "chimera", "topology_shape": [16, 16, 4]})
        _MOCKS[pegasus] = MockDWaveSampler(parameter_warnings=False, **topology)
    return _MOCKS[pegasus]


class _Sampler:
    def __init__(self, recorder, inner):
        self._recorder = recorder
        self._inner = inner

    def _call(self, method, problem, kwargs):
        self._recorder.calls.append((method, problem, dict(kwargs)))
        if self._recorder.failures:
            raise self._recorder.failures.pop(0)
        if self._recorder.answer is not None:
            raise _Answer(self._recorder.answer)
        # The mock takes fewer parameters than the clients may send (current
        # samplers no longer take `chains`); they are recorded above.
        known = self._inner.parameters if self._inner is not None else {}
        return {k: v for k, v in kwargs.items() if k in known}

    def to_networkx_graph(self):
        return self._inner.to_networkx_graph()


class _Answer(Exception):
    def __init__(self, sampleset):
        self.sampleset = sampleset


def _answered(call):
    def wrapper(*args, **kwargs):
        try:
            return call(*args, **kwargs)
        except _Answer as given:
            return given.sampleset
    return wrapper


class QpuSampler(_Sampler):
    @_answered
    def sample_qubo(self, Q, **kwargs):
        kwargs = self._call("sample_qubo", dict(Q), kwargs)
        return self._inner.sample_qubo(Q, **kwargs)

    @_answered
    def sample_ising(self, h=None, J=None, **kwargs):
        kwargs = self._call("sample_ising", (dict(h), dict(J)), kwargs)
        return self._inner.sample_ising(h, J, **kwargs)


class HybridSampler(_Sampler):
    def _finish(self, sampleset):
        info = self._recorder.info
        if info is None:
            info = {"run_time": 2500, "charge_time": 2000, "qpu_access_time": 40}
        sampleset.info.clear()
        sampleset.info.update(info)
        return sampleset

    @_answered
    def sample_qubo(self, Q, **kwargs):
        self._call("sample_qubo", dict(Q), kwargs)
        return self._finish(dimod.ExactSolver().sample_qubo(Q))

    @_answered
    def sample_ising(self, h=None, J=None, **kwargs):
        self._call("sample_ising", (dict(h), dict(J)), kwargs)
        return self._finish(dimod.ExactSolver().sample_ising(h, J))


class FakeSolver:
    def __init__(self, name, num_qubits):
        self.name = self.id = name
        self.num_qubits = num_qubits


class FakeCloudClient:
    """dwave.cloud.Client (and its qpu and hybrid forms)."""

    recorder = None
    solvers = [FakeSolver("Advantage_system6.4", 5760), FakeSolver("DW_2000Q_6", 2048)]

    def __init__(self, token=None, endpoint=None, proxy=None, solver=None):
        self.recorder.constructions.append(
            {"class": "Client", "token": token, "endpoint": endpoint, "proxy": proxy, "solver": solver})
        self.solver = solver

    def get_solvers(self, **filters):
        self.recorder.calls.append(("get_solvers", None, filters))
        return list(self.solvers)

    def get_solver(self):
        name = self.solver or "DW_2000Q_6"
        return FakeSolver(name, 5760 if name.startswith("Advantage") else 2048)


@pytest.fixture(autouse=True)
def dwave_environment(monkeypatch, tmp_path):
    """No D-Wave configuration of the machine reaches a test: a fresh HOME
    and no DWAVE_* or relay variables."""
    import os
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "config"))
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    for name in list(os.environ):
        if name.startswith("DWAVE_") or name.startswith("CORVANE_DWAVE_"):
            monkeypatch.delenv(name)


@pytest.fixture
def dwave_fakes(monkeypatch):
    """Replaces the D-Wave sampler classes and cloud clients; yields the
    recorder."""
    yield install(monkeypatch.setattr)


def install(patch=setattr):
    """Puts the stand-ins in place through patch(module, name, value) (a
    child interpreter, which ends with its test, may set them for good);
    returns the recorder."""
    import dwave.cloud
    import dwave.cloud.client.hybrid
    import dwave.cloud.client.qpu
    import dwave.system
    import dwave.system.samplers

    recorder = Recorder()

    def qpu(token=None, endpoint=None, proxy=None, solver=None, **rest):
        recorder.constructions.append(
            {"class": "DWaveSampler", "token": token, "endpoint": endpoint, "proxy": proxy, "solver": solver, **rest})
        sampler = QpuSampler(recorder, _mock(solver))
        if recorder.parameters is not None:
            sampler.parameters = dict(recorder.parameters)
        sampler.solver = FakeSolver(solver or "Advantage_system6.4", 0)
        return sampler

    def hybrid(token=None, endpoint=None, proxy=None, solver=None, **rest):
        recorder.constructions.append(
            {"class": "LeapHybridSampler", "token": token, "endpoint": endpoint, "proxy": proxy, "solver": solver,
             **rest})
        sampler = HybridSampler(recorder, None)
        sampler.solver = FakeSolver(solver or "hybrid_binary_quadratic_model_version2p", 0)
        return sampler

    FakeCloudClient.recorder = recorder
    for module in (dwave.system.samplers, dwave.system):
        patch(module, "DWaveSampler", qpu)
        patch(module, "LeapHybridSampler", hybrid)
    for module in (dwave.cloud, dwave.cloud.client.qpu, dwave.cloud.client.hybrid):
        patch(module, "Client", FakeCloudClient)
    return recorder
