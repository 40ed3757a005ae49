"""Import cost of the module with the built-in D-Wave tables (compiled in,
built on first use), and a whole D-Wave solve of 64 variables on the built-in
DW_2000Q_6 embedding with D-Wave's mock sampler (embedding, chains,
decoding; the mock's own sampling dominates).

Run: PYTHONPATH=<build dir> python bench/bench_dwave_import.py"""

import subprocess
import sys
import time

CODE = "import time; t = time.perf_counter(); import corvane; print((time.perf_counter() - t) * 1e3)"


def import_ms(runs=7):
    times = [float(subprocess.check_output([sys.executable, "-c", CODE])) for _ in range(runs)]
    return sorted(times)[runs // 2]


def solve_64():
    import dwave.system.samplers
    from dwave.system.testing import MockDWaveSampler

    import corvane
    from corvane.client import ocean

    mock = MockDWaveSampler(topology_type="chimera", topology_shape=[16, 16, 4])

    class Sampler:
        def __init__(self, **settings):
            pass

        def sample_qubo(self, Q, **kwargs):
            kwargs.pop("chains", None)
            return mock.sample_qubo(Q, **kwargs)

    dwave.system.samplers.DWaveSampler = Sampler
    q = corvane.BinarySymbolGenerator().array(64)
    f = sum(q[i] * q[(i + 1) % 64] for i in range(64)) - q.sum()
    s = corvane.Solver(ocean.DWaveSamplerClient(token="t", solver="DW_2000Q_6"))
    s.client.parameters.num_reads = 10
    t = time.perf_counter()
    s.solve(f)
    return (time.perf_counter() - t) * 1e3


if __name__ == "__main__":
    print("import corvane (median of 7): %.1f ms (the D-Wave tables add nothing at import)" % import_ms())
    print("Solver.solve, 64 variables on DW_2000Q_6 with the mock sampler: %.1f ms" % solve_64())
