"""The D-Wave clients of corvane.client.ocean, checked against D-Wave's own
mock sampler and an exact hybrid stand-in (no network), with brute force as
the oracle for minima."""

import itertools
import math
import re
import sys

import dimod
import numpy as np
import pytest
from dwave.cloud.exceptions import RequestTimeout

import corvane
from corvane import (BinaryIntMatrix, BinaryIntPoly, BinaryMatrix, BinaryPoly, IsingIntMatrix, IsingIntPoly,
                     IsingMatrix, IsingPoly, Solver)
from corvane.client import ocean

from fakes.dwave import dwave_environment, dwave_fakes  # noqa: F401

DEFAULT_URL = "https://cloud.dwavesys.com/sapi"
RELAY_SALT = "0123456789abcdef" * 4
RELAY_ENDPOINT = "https://relay.example.com/api/dwave"
RELAY_TOKEN = "DWAVE/" + "x" * 32


def var(cls, *indices, coefficient=1):
    return cls((indices, coefficient))


def brute_minimum(poly, n, spin):
    values = (-1, 1) if spin else (0, 1)
    return min(poly.decode(list(a)) for a in itertools.product(values, repeat=n))


def qpu(solver="DW_2000Q_6", **settings):
    c = ocean.DWaveSamplerClient(token="secret", solver=solver, **settings)
    c.parameters.num_reads = 20
    return c


# ---- module, classes and settings -------------------------------------------

def test_submodule_and_aliases():
    assert sys.modules["corvane.client.ocean"] is corvane.client.ocean
    assert ocean.__doc__ is None
    for alias, name in [("DWaveClient", "DWaveSamplerClient"),
                        ("DWaveClientQuantumSolverParameters", "DWaveSamplerClientQuantumSolverParametersOcean"),
                        ("DWaveClientResult", "DWaveSamplerClientResult"),
                        ("DWaveClientResultTiming", "DWaveSamplerClientResultTiming")]:
        assert getattr(corvane.client, alias) is getattr(ocean, name)
    for name in ["DWaveSamplerClientQuantumSolverParametersOcean", "DWaveSamplerClientResult",
                 "DWaveSamplerClientResultTiming", "LeapHybridSamplerClientLeapHybridSolverParameters",
                 "LeapHybridSamplerClientResult", "LeapHybridSamplerClientResultTiming"]:
        with pytest.raises(TypeError, match="No constructor defined"):
            getattr(ocean, name)()
    for client in (ocean.DWaveSamplerClient, ocean.LeapHybridSamplerClient):
        doc = client.solve.__doc__
        assert doc.count("-> corvane.client.ocean.%sResult" % client.__name__) == 8
        assert doc.count("Solves a given polynomial or matrix model.") == 1


@pytest.mark.parametrize("cls, num_bits", [(ocean.DWaveSamplerClient, 2**64 - 1),
                                           (ocean.LeapHybridSamplerClient, 1000000)])
def test_new_client_settings(cls, num_bits):
    c = cls()
    assert (c.token, c.url, c.proxy, c.solver) == ("", DEFAULT_URL, None, None)
    assert (c.version, c.num_bits) == ("2.1.1", num_bits)
    # Empty constructor arguments keep the defaults; empty assignments store.
    c = cls(token="t", solver="", url="", proxy="")
    assert (c.url, c.proxy) == (DEFAULT_URL, None)
    c.proxy = ""
    c.url = ""
    assert (c.proxy, c.url) == ("", "")
    c = cls("t", "DW_2000Q_6", "https://x/sapi", "http://p:3128")
    assert (c.token, c.solver, c.url, c.proxy) == ("t", "DW_2000Q_6", "https://x/sapi", "http://p:3128")
    for name in ["parameters", "solver_names", "version", "num_bits"]:
        with pytest.raises(AttributeError):
            setattr(c, name, 1)
    with pytest.raises(TypeError):
        c.token = None


def test_solver_resolution_and_listings(dwave_fakes):
    c = ocean.DWaveSamplerClient(token="secret")
    assert c.solver == "Advantage_system6.4"  # the service's default, asked on every read
    assert c.solver == "Advantage_system6.4"
    assert [k["class"] for k in dwave_fakes.constructions] == ["DWaveSampler", "DWaveSampler"]
    assert dwave_fakes.constructions[0] == {"class": "DWaveSampler", "token": "secret", "endpoint": DEFAULT_URL,
                                            "proxy": None, "solver": None}
    c.solver = "DW_2000Q_6"
    assert c.solver == "DW_2000Q_6" and len(dwave_fakes.constructions) == 2
    assert c.solver_names == ["Advantage_system6.4", "DW_2000Q_6"]
    assert dwave_fakes.calls[-1] == ("get_solvers", None, {"online": True})

    h = ocean.LeapHybridSamplerClient(token="secret")
    assert h.solver == "hybrid_binary_quadratic_model_version2p"
    h.solver_names
    assert dwave_fakes.calls[-1] == ("get_solvers", None,
                                     {"online": True, "supported_problem_types__contains": "bqm"})


# ---- parameters ---------------------------------------------------------------

@pytest.mark.parametrize("name, bad, message", [
    ("annealing_time", -5, "annealing_time must be > 0"),
    ("num_reads", 0, "num_reads must be > 0"),
    ("max_answers", 0, "max_answers must be > 0"),
    ("num_spin_reversal_transforms", 0, "num_spin_reversal_transforms must be > 0"),
    ("programming_thermalization", 0, "programming_thermalization must be > 0"),
    ("readout_thermalization", -1, "readout_thermalization must be > 0"),
    ("beta", 0.0, "beta must be > 0.0"),
    ("beta", -1.0, "beta must be > 0.0"),
    ("beta", math.nan, "beta must be > 0.0"),
])
def test_parameter_checks_leave_the_value(name, bad, message):
    p = ocean.DWaveSamplerClient().parameters
    with pytest.raises(ValueError, match=re.escape(message)):
        setattr(p, name, bad)
    assert getattr(p, name) is None
    setattr(p, name, 2)
    assert getattr(p, name) == 2


def test_parameter_conversions():
    c = ocean.DWaveSamplerClient()
    p = c.parameters
    assert all(getattr(p, n) is None for n in dir(p) if not n.startswith("_"))
    p.annealing_time = True
    assert p.annealing_time == 1
    for bad in (1.5, 2**31, None, "3"):
        with pytest.raises(TypeError):
            p.annealing_time = bad
    p.beta = 1
    assert p.beta == 1.0 and isinstance(p.beta, float)
    p.beta = math.inf
    p.auto_scale = None
    assert p.auto_scale is False
    p.auto_scale = 2
    assert p.auto_scale is True
    p.answer_mode = "RAW"
    assert p.answer_mode == "raw"
    p.answer_mode = "Histogram"
    assert p.answer_mode == "histogram"
    for bad in ("raw ", "sampling"):
        with pytest.raises(IndexError, match="bimap<>: invalid key"):
            p.answer_mode = bad
    p.postprocess = ""
    assert p.postprocess == ""
    p.postprocess = "OPTIMIZATION"
    assert p.postprocess == "optimization"
    p.chains = [[0, 1], [2, 3]]
    p.chains[0] = [4, 5, 6]
    assert p.chains == [[0, 1], [2, 3]]
    with pytest.raises(TypeError):
        p.chains = "01"
    p.chains = []
    assert p.chains == []
    p.initial_state = [[5, 1], [10, 0]]
    assert p.initial_state == [(5, 1), (10, 0)]
    with pytest.raises(TypeError):
        p.initial_state = [(1, 2, 3)]
    with pytest.raises(AttributeError):
        c.parameters = p
    # A view of the client's record; a copy has its own.
    kept = c.parameters
    kept.num_reads = 7
    assert c.parameters.num_reads == 7
    s = Solver(c)
    s.client.parameters.num_reads = 9
    assert (c.parameters.num_reads, s.client.parameters.num_reads) == (7, 9)
    assert s.client.parameters.initial_state == [(5, 1), (10, 0)]

    h = ocean.LeapHybridSamplerClient().parameters
    assert h.time_limit is None
    h.time_limit = 3
    assert h.time_limit == 3.0 and isinstance(h.time_limit, float)
    for bad in (0, -1, math.nan):
        with pytest.raises(ValueError, match="time_limit must be > 0"):
            h.time_limit = bad
    assert h.time_limit == 3.0
    with pytest.raises(TypeError):
        h.time_limit = "3"


# ---- what a solve sends and reads back ----------------------------------------

def test_problem_dictionaries_and_constants(dwave_fakes):
    c = qpu()
    q0, q4 = var(BinaryPoly, 0), var(BinaryPoly, 4)
    r = c.solve(2 * q0 * q4 - 3 * q4 + 5)
    method, problem, kwargs = dwave_fakes.calls[-1]
    assert method == "sample_qubo" and problem == {(0, 4): 2.0, (4, 4): -3.0}
    assert kwargs == {"num_reads": 20}
    assert min(s.energy for s in r) == 2.0  # -3 sampled, plus the constant 5
    best = min(r, key=lambda s: s.energy)
    assert best.values == [0, 3, 3, 3, 1]  # unsent indices below the largest read 3

    r = c.solve(0.5 * var(IsingPoly, 0) - var(IsingPoly, 0, 4))
    method, (h, J), _ = dwave_fakes.calls[-1]
    assert (method, h, J) == ("sample_ising", {0: 0.5}, {(0, 4): -1.0})
    assert all(len(s.values) == 5 and s.values[2] == 3 for s in r)

    c.solve(3 * var(BinaryIntPoly, 0) - 2)
    problem = dwave_fakes.calls[-1][1]
    assert problem == {(0, 0): 3} and type(problem[(0, 0)]) is int

    calls = len(dwave_fakes.calls)
    with pytest.raises(ValueError, match="Input polynomial must be quadoratic"):
        c.solve(var(BinaryPoly, 0, 4, 5) + q0)
    assert len(dwave_fakes.calls) == calls


def test_matrix_inputs(dwave_fakes):
    c = qpu()
    m = BinaryMatrix(5)
    m[0, 0] = 1e-10
    m[4, 4] = -2e-10
    m[0, 4] = 1.0
    c.solve(m)
    assert dwave_fakes.calls[-1][1] == {(0, 4): 1.0, (4, 4): -2e-10}
    mi = BinaryIntMatrix(5)
    mi[0, 4] = -2
    r = c.solve(mi, constant=4)
    assert dwave_fakes.calls[-1][1] == {(0, 4): -2}
    assert sorted(s.energy for s in r)[0] == 2.0
    mi = IsingIntMatrix(5)
    mi[4, 4] = 1
    mi[0, 4] = -1
    c.solve(mi, 3)
    assert dwave_fakes.calls[-1][:2] == ("sample_ising", ({4: 1}, {(0, 4): -1}))
    ms = IsingMatrix(5)
    ms[0, 0] = 0.5
    r = c.solve(ms)
    assert dwave_fakes.calls[-1][1] == ({0: 0.5}, {})
    assert min(s.energy for s in r) == -0.5


def test_keyword_arguments(dwave_fakes):
    c = qpu()
    p = c.parameters
    p.answer_mode = "histogram"
    p.postprocess = ""
    p.anneal_schedule = [[0.0, 0.0], [2, 0.3], [5, 1.0, 9]]
    p.initial_state = [(5, 1), (10, 0)]
    c.solve(var(BinaryPoly, 0))
    kw = dwave_fakes.calls[-1][2]
    assert kw == {"anneal_schedule": [(0.0, 0.0), (2.0, 0.3), (5.0, 1.0)], "answer_mode": "histogram",
                  "num_reads": 20, "postprocess": ""}
    assert list(kw) == ["anneal_schedule", "answer_mode", "num_reads", "postprocess"]
    p.reinitialize_state = False
    c.solve(var(BinaryPoly, 0))
    kw = dwave_fakes.calls[-1][2]
    assert kw["initial_state"] == [(5, 1), (10, 0)] and kw["reinitialize_state"] is False
    # A schedule point of one number cannot be sent as a pair.
    p.h_gain_schedule = [[0.5]]
    calls = len(dwave_fakes.calls)
    with pytest.raises(ValueError, match="two numbers"):
        c.solve(var(BinaryPoly, 0))
    assert len(dwave_fakes.calls) == calls


def _sampleset(rows, energies, counts, labels=(0, 4)):
    return dimod.SampleSet.from_samples((np.array(rows, dtype=np.int8), list(labels)), dimod.BINARY,
                                        energy=energies, num_occurrences=counts, info={})


def test_each_sample_keeps_its_own_energy_and_count(dwave_fakes):
    # An unsorted record: iterating the set goes by energy, the record does
    # not; each solution must carry its own row's energy and count.
    dwave_fakes.answer = _sampleset([[1, 1], [0, 0], [1, 0]], [3.0, -1.0, 1.0], [1, 7, 2])
    r = qpu().solve(var(BinaryPoly, 0) + 1.5)
    got = sorted((tuple(s.values), s.energy, s.frequency) for s in r)
    assert got == [((0, 3, 3, 3, 0), 0.5, 7), ((1, 3, 3, 3, 0), 2.5, 2), ((1, 3, 3, 3, 1), 4.5, 1)]
    assert list(r.timing.__class__.__dict__)  # timing readable without a report
    assert (r.timing.qpu_access_time, r.annealing_time_ms, r.timing()) == (0.0, 0, 0.0)

    dwave_fakes.answer = _sampleset(np.zeros((0, 2)), [], [])
    r = qpu().solve(var(BinaryPoly, 0))
    assert (len(r), r.solutions, list(r), r[:]) == (0, [], [], [])
    with pytest.raises(IndexError):
        r[0]


def test_timing_and_result_sequence(dwave_fakes):
    r = qpu().solve(var(BinaryPoly, 0) - var(BinaryPoly, 4))
    t = r.timing
    assert t.qpu_access_time == pytest.approx(8550.28)
    assert r.annealing_time_ms == 8 and t() == pytest.approx(8.55028)
    assert t.qpu_programming_time > 0 and t.post_processing_overhead_time > 0
    n = len(r)
    assert n == len(r.solutions) >= 1
    with pytest.raises(IndexError):
        r[n]
    with pytest.raises(TypeError):
        r[-1]
    assert [s.values for s in r[::-1]] == [s.values for s in reversed(r.solutions)]
    assert r[5:2] == []

    ss = _sampleset([[0, 0]], [0.0], [1])
    ss.info["timing"] = {"qpu_access_time": 1.0}
    dwave_fakes.answer = ss
    with pytest.raises(KeyError):
        qpu().solve(var(BinaryPoly, 0))


# ---- sampler life cycle, credentials, retries ----------------------------------

def test_sampler_built_once_per_settings(dwave_fakes):
    c = qpu(proxy="http://proxy:3128")
    f = var(BinaryPoly, 0)
    c.solve(f)
    c.solve(f)
    assert len(dwave_fakes.constructions) == 1
    assert dwave_fakes.constructions[0] == {"class": "DWaveSampler", "token": "secret", "endpoint": DEFAULT_URL,
                                            "proxy": "http://proxy:3128", "solver": "DW_2000Q_6"}
    c.parameters.num_reads = 3
    c.solve(f)
    assert len(dwave_fakes.constructions) == 1
    copy = Solver(c).client  # shares the sampler
    c.token = "secret"
    c.solve(f)
    assert len(dwave_fakes.constructions) == 2
    copy.solve(f)
    assert len(dwave_fakes.constructions) == 2
    copy.solver = "DW_2000Q_VFYC_6"
    copy.solve(f)
    assert dwave_fakes.constructions[-1]["solver"] == "DW_2000Q_VFYC_6"


@pytest.mark.parametrize("token, url, sent_token, sent_url", [
    (RELAY_TOKEN, DEFAULT_URL, "digest", RELAY_ENDPOINT),
    (RELAY_TOKEN, DEFAULT_URL + "/", "digest", DEFAULT_URL + "/"),
    (RELAY_TOKEN, "https://other/sapi", "digest", "https://other/sapi"),
    ("XWAVE/" + "x" * 32, DEFAULT_URL, "same", DEFAULT_URL),
    (RELAY_TOKEN[:-1], DEFAULT_URL, "same", DEFAULT_URL),
    (RELAY_TOKEN + "x", DEFAULT_URL, "same", DEFAULT_URL),
])
def test_relay_credentials(dwave_fakes, monkeypatch, token, url, sent_token, sent_url):
    import hashlib
    monkeypatch.setenv("CORVANE_DWAVE_RELAY_SALT", RELAY_SALT)
    monkeypatch.setenv("CORVANE_DWAVE_RELAY_ENDPOINT", RELAY_ENDPOINT)
    c = qpu()
    c.token = token
    c.url = url
    c.solve(var(BinaryPoly, 0))
    c.solver_names
    want = hashlib.sha256((RELAY_SALT + token).encode()).hexdigest() if sent_token == "digest" else token
    for made in dwave_fakes.constructions:  # the sampler and the listing client alike
        assert (made["token"], made["endpoint"]) == (want, sent_url)


def test_relay_token_refused_without_settings(dwave_fakes, monkeypatch):
    c = qpu()
    c.token = RELAY_TOKEN
    with pytest.raises(RuntimeError, match="CORVANE_DWAVE_RELAY_SALT"):
        c.solve(var(BinaryPoly, 0))
    with pytest.raises(RuntimeError, match="relay"):
        c.solver_names
    assert dwave_fakes.constructions == []
    with pytest.raises(ValueError, match="64 lower-case"):
        ocean.set_relay_settings(salt="ABC")
    ocean.set_relay_settings(salt=RELAY_SALT, endpoint=RELAY_ENDPOINT)
    try:
        c.solve(var(BinaryPoly, 0))
        assert dwave_fakes.constructions[-1]["endpoint"] == RELAY_ENDPOINT
    finally:
        ocean.set_relay_settings()


def test_request_timeouts_are_retried_three_times(dwave_fakes):
    c = qpu()
    f = var(BinaryPoly, 0)
    dwave_fakes.failures = [RequestTimeout("slow")] * 3
    assert len(c.solve(f)) >= 1
    assert len(dwave_fakes.calls) == 4
    dwave_fakes.failures = [RequestTimeout("slow %d" % i) for i in range(4)]
    with pytest.raises(RequestTimeout, match="slow 3"):
        c.solve(f)
    assert len(dwave_fakes.calls) == 8
    assert len(dwave_fakes.constructions) == 1  # retries reuse the sampler
    for other in (ValueError("RequestTimeout later"), RuntimeError("requesttimeout")):
        dwave_fakes.failures = [other]
        with pytest.raises(type(other)):
            c.solve(f)
    assert len(dwave_fakes.calls) == 10


def test_real_packages_without_token_or_installed(monkeypatch):
    # D-Wave's own sampler refuses to start without a token, before any
    # network use; the client passes its error on unchanged.
    with pytest.raises(ValueError, match="API token not defined"):
        ocean.DWaveSamplerClient(solver="DW_2000Q_6").solve(var(BinaryPoly, 0))
    monkeypatch.setitem(sys.modules, "dwave.system.samplers", None)
    with pytest.raises(ImportError):
        ocean.LeapHybridSamplerClient(token="t").solve(var(BinaryPoly, 0))


# ---- through the Solver ----------------------------------------------------------

def random_poly(cls, n, seed):
    rng = np.random.default_rng(seed)
    integer = cls in (BinaryIntPoly, IsingIntPoly)
    f = cls()
    for i in range(n):
        f += var(cls, i, coefficient=int(rng.integers(-5, 6)) if integer else float(rng.normal()))
        for j in range(i + 1, n):
            f += var(cls, i, j, coefficient=int(rng.integers(-5, 6)) if integer else float(rng.normal()))
    return f


@pytest.mark.parametrize("solver_name", ["DW_2000Q_6", "Advantage_system4.1"])
@pytest.mark.parametrize("cls", [BinaryPoly, BinaryIntPoly, IsingPoly, IsingIntPoly])
def test_solver_finds_the_minimum(dwave_fakes, solver_name, cls):
    spin = cls in (IsingPoly, IsingIntPoly)
    s = Solver(qpu(solver_name))
    s.chain_strength = 3.0
    for seed in range(3):
        f = random_poly(cls, 4, seed) + 2
        r = s.solve(f)
        assert r[0].energy == pytest.approx(brute_minimum(f, 4, spin))
        values = list(r[0].values.values())
        assert f.decode(values) == pytest.approx(r[0].energy)
        assert set(values) <= ({-1, 1} if spin else {0, 1})
        # Logical energies are the model's at the decoded values.
        for sol in s.logical_result:
            assert sol.energy == pytest.approx(f.decode(list(sol.values)))
        assert s.execution_time == 8


def test_solver_with_matrix_and_constraints(dwave_fakes):
    m = IsingMatrix(3)
    m[0, 1] = 1.0
    m[1, 2] = 1.0
    m[0, 0] = 0.5
    s = Solver(qpu())
    r = s.solve(m, 1.0)
    spins = lambda a: [1 if x else -1 for x in a]  # noqa: E731
    best = min(m.evaluate(np.array(list(a))) for a in itertools.product((-1, 1), repeat=3)) + 1.0
    assert r[0].energy == pytest.approx(best)

    gen = corvane.BinarySymbolGenerator()
    q = gen.array(3)
    model = corvane.BinaryQuadraticModel(-q[0] - q[1] - q[2], corvane.constraint.one_hot(q[0] + q[1] + q[2]))
    s = Solver(qpu())
    s.chain_strength = 2.0
    r = s.solve(model)
    assert r[0].energy == -1.0 and sum(r[0].values.values()) == 1
    assert all(sol.is_feasible for sol in r)
    assert len(s.client_result[0].values) > 3  # qubit samples


def sent_chains(recorder):
    return recorder.calls[-1][2].get("chains")


def test_chains_parameter_and_embedding_choice(dwave_fakes):
    from minorminer import busclique
    from dwave.system.testing import MockDWaveSampler
    working = MockDWaveSampler(topology_type="chimera", topology_shape=[16, 16, 4]).to_networkx_graph()
    working.remove_nodes_from([43, 46, 524, 548, 1723, 1735, 1804])
    working.remove_edges_from([(14, 22), (554, 556)])
    cache = busclique.busgraph_cache(working)
    f = random_poly(BinaryPoly, 5, 1)
    g = random_poly(BinaryPoly, 3, 2)
    for name in ["DW_2000Q_6", "DW_2000Q_VFYC_6"]:
        s = Solver(qpu(name))
        s.solve(f)
        want = cache.find_clique_embedding(5)
        assert [sorted(c) for c in sent_chains(dwave_fakes)] == [sorted(want[i]) for i in range(5)]
        # The chains went out with their problem only: the client keeps none,
        # and its own solve of another problem sends none.
        assert s.client.parameters.chains is None
        s.client.solve(var(BinaryPoly, 0))
        assert sent_chains(dwave_fakes) is None
        s.solve(g)
        assert len(sent_chains(dwave_fakes)) == 3
    s = Solver(qpu())
    for n in (1, 17, 64):
        s.solve(sum(var(BinaryPoly, i, (i + 1) % n) for i in range(n)) + var(BinaryPoly, 0))
        want = cache.find_clique_embedding(n)
        assert [sorted(c) for c in sent_chains(dwave_fakes)] == [sorted(want[i]) for i in range(n)]
    # Advantage_system4.1 takes no chains: only what the user set goes out.
    c = qpu("Advantage_system4.1")
    c.parameters.chains = [[1]]
    s = Solver(c)
    s.solve(f)
    assert sent_chains(dwave_fakes) == [[1]] and s.client.parameters.chains == [[1]]
    s.client.solver = "DW_2000Q_6"
    s.solve(g)
    s.client.solver = "Advantage_system4.1"
    s.solve(f)
    assert sent_chains(dwave_fakes) == [[1]]
    # Another solver name: embedded through the packages (busclique on the
    # solver's graph), chains sent; Advantage_system1.1 sends none.
    before = len(dwave_fakes.constructions)
    s = Solver(qpu("DW_2000Q_5"))
    r = s.solve(f)
    assert r[0].energy == pytest.approx(brute_minimum(f, 5, False))
    assert len(sent_chains(dwave_fakes)) == 5
    assert [k["class"] for k in dwave_fakes.constructions[before:]][:2] == ["Client", "DWaveSampler"]
    s = Solver(qpu("Advantage_system1.1"))
    s.solve(f)
    assert sent_chains(dwave_fakes) is None
    # A sampler that lists its parameters gets chains only if it takes them.
    for taken, sent in [({"num_reads": []}, False), ({"num_reads": [], "chains": []}, True)]:
        dwave_fakes.parameters = taken
        s = Solver(qpu("DW_2000Q_6"))
        s.solve(f)
        assert (sent_chains(dwave_fakes) is not None) == sent


def test_solver_errors_leave_the_results(dwave_fakes):
    gen = corvane.BinarySymbolGenerator()
    s = Solver(ocean.DWaveSamplerClient())  # no token: no solver to resolve
    with pytest.raises(ValueError, match="^Solver name is not specified in the client$"):
        s.solve(var(BinaryPoly, 0))
    s = Solver(qpu())
    s.solve(var(BinaryPoly, 0))
    kept = s.client_result
    big = sum(gen.array(65))
    with pytest.raises(RuntimeError, match=r"^The polynomial size is too big to embed\.$"):
        s.solve(big)
    for strength, shown in [(-1.0, "-1"), (-2.5e-8, "-2.5e-08"), (-math.inf, "-inf"), (math.nan, "nan")]:
        s.chain_strength = strength
        for f in (var(BinaryPoly, 0) * var(BinaryPoly, 1), var(IsingIntPoly, 0, 1)):
            with pytest.raises(IndexError, match="^" + re.escape(
                    f"chain_strength_ratio must be >= 0 (solver.chain_strength is {shown})") + "$"):
                s.solve(f)
        assert s.client_result is kept and s.client.parameters.chains is None
    s.chain_strength = 1.0
    # A failed sampling leaves no chains behind either.
    dwave_fakes.failures = [RuntimeError("solver offline")]
    with pytest.raises(RuntimeError, match="solver offline"):
        s.solve(var(BinaryPoly, 0) * var(BinaryPoly, 1))
    assert s.client.parameters.chains is None and s.client_result is kept
    s = Solver(qpu("Advantage_system4.1"))
    with pytest.raises(RuntimeError, match="too big"):
        s.solve(sum(gen.array(178)))
    assert len(dwave_fakes.calls) == 2


def test_one_variable_on_one_qubit(dwave_fakes):
    s = Solver(qpu())
    r = s.solve(2 * var(BinaryPoly, 0))
    chain = sent_chains(dwave_fakes)
    assert len(chain) == 1 and len(chain[0]) == 1
    assert dwave_fakes.calls[-1][1] == {(chain[0][0], chain[0][0]): 2.0}
    assert r[0].energy == 0.0


# ---- Leap hybrid ---------------------------------------------------------------------

def test_hybrid_solve_and_timing(dwave_fakes):
    c = ocean.LeapHybridSamplerClient(token="secret", solver="hybrid_binary_quadratic_model_version2")
    f = 2 * var(BinaryPoly, 0, 1) - var(BinaryPoly, 0) - var(BinaryPoly, 2) + 1
    r = c.solve(f)
    assert dwave_fakes.calls[-1][2] == {}
    assert min(s.energy for s in r) == -1.0
    assert (r.timing.run_time, r.timing.charge_time, r.timing.qpu_access_time) == (2500, 2000, 40)
    assert r.annealing_time_ms == 2 and r.timing() == 2.5
    c.parameters.time_limit = 5
    dwave_fakes.info = {"run_time": -1500}
    r = c.solve(f)
    assert dwave_fakes.calls[-1][2] == {"time_limit": 5.0}
    assert (r.timing.run_time, r.timing.charge_time, r.annealing_time_ms) == (-1500, 0, -1)
    dwave_fakes.info = {"run_time": 1.5}
    with pytest.raises(RuntimeError):
        c.solve(f)


@pytest.mark.parametrize("cls", [BinaryPoly, BinaryIntPoly, IsingPoly, IsingIntPoly])
def test_hybrid_through_the_solver(dwave_fakes, cls):
    spin = cls in (IsingPoly, IsingIntPoly)
    f = random_poly(cls, 3, 7) + 1
    s = Solver(ocean.LeapHybridSamplerClient(token="t"))
    r = s.solve(f)
    assert r[0].energy == pytest.approx(brute_minimum(f, 3, spin))
    assert s.execution_time == 2


def test_hybrid_size_limit(dwave_fakes):
    f = corvane.BinarySymbolGenerator().array(1000001).sum()
    s = Solver(ocean.LeapHybridSamplerClient(token="t"))
    with pytest.raises(IndexError, match="^The problem size is 1000001 and exceeds the maximum number of bits of "
                                         "1000000$"):
        s.solve(f)
    assert dwave_fakes.calls == []


def test_hybrid_fills_variables_without_terms(dwave_fakes):
    # q2's constraint always holds: its penalty is empty and the sampler
    # never sees q2, yet the solver gives it a value.
    q = corvane.BinarySymbolGenerator().array(3)
    model = corvane.BinaryQuadraticModel(q[0] - q[1], corvane.constraint.less_equal(q[2], 1))
    s = Solver(ocean.LeapHybridSamplerClient(token="t"))
    r = s.solve(model)
    assert dwave_fakes.calls[-1][1] == {(0, 0): 1.0, (1, 1): -1.0}
    assert r[0].energy == -1.0 and r[0].values == {0: 0, 1: 1, 2: 0}
    assert all(len(sol.values) == 3 and set(sol.values) <= {0, 1} for sol in s.logical_result)


def test_mixed_model_from_an_integer_constraint(dwave_fakes):
    q = corvane.BinaryIntSymbolGenerator().array(3)
    s = Solver(qpu())
    s.chain_strength = 2.0
    r = s.solve(corvane.constraint.equal_to(q[0] + q[1] + 2 * q[2], 2))
    assert dwave_fakes.calls[-1][0] == "sample_qubo"
    assert len(r) >= 1 and all(sol.is_feasible for sol in r)
    for sol in r:
        v = sol.values
        assert v[0] + v[1] + 2 * v[2] == 2
    for sol in s.logical_result:
        assert set(sol.values) <= {0, 1}


def test_package_embedding_needs_every_chain(dwave_fakes, monkeypatch):
    from minorminer import busclique
    real = busclique.find_clique_embedding
    monkeypatch.setattr(busclique, "find_clique_embedding", lambda n, g: {i: real(n, g)[i] for i in range(n - 1)})
    s = Solver(qpu("DW_2000Q_5"))
    with pytest.raises(RuntimeError, match=r"^Complete embedding not found\.$"):
        s.solve(var(BinaryPoly, 0, 1))
    monkeypatch.setattr(busclique, "find_clique_embedding", lambda n, g: {0: [0], 5: [4]})
    with pytest.raises(RuntimeError, match="outside"):
        s.solve(var(BinaryPoly, 0, 1))
    assert s.client_result is None


def test_ctrl_c_during_sampling(dwave_fakes, monkeypatch):
    import os
    import signal
    import threading
    import time

    import fakes.dwave as fd

    c = qpu()
    c.solve(var(BinaryPoly, 0))
    with monkeypatch.context() as m:
        # A sampling call that blocks in Python until it is interrupted.
        m.setattr(fd.QpuSampler, "sample_qubo", lambda self, Q, **kw: time.sleep(5))
        timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
        started = time.monotonic()
        timer.start()
        with pytest.raises(KeyboardInterrupt):
            c.solve(var(BinaryPoly, 0))
        assert time.monotonic() - started < 2
        timer.join()
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    assert len(c.solve(var(BinaryPoly, 0))) >= 1
    assert len(dwave_fakes.constructions) == 1  # an interrupt is not retried and keeps the sampler
