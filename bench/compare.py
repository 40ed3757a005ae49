"""corvane next to the libraries users would pick instead, on the same QUBO builds.

Problems:
  tsp-N          travelling salesman with N cities (N*N binary variables): the
                 distance of every pair of cities visited at consecutive steps,
                 plus a one-hot penalty for every step and every city
  knapsack-M     2000 items with integer weights, the capacity as `less_equal`
                 with the integer encoding M of the slack (each contender builds
                 the same slack variables with the same coefficients)

Contenders, each in a process of its own (alternating over rounds):
  corvane        gen_symbols, einsum, constraints, BinaryQuadraticModel, logical_model_poly
  pyqubo         the expression, compile(), to_qubo()
  dimod          BinaryQuadraticModel.from_numpy_vectors on numpy index arrays
  dict           a plain Python loop into a dict {(i, j): bias}
  corvane-matrix (tsp only) the model, then logical_model_matrix; beside it the
                 time to allocate and zero-fill a float64 array of as many cells

Time is the build from the problem's numbers to the QUBO (imports and the
random instance not counted); memory is the peak resident size of the child
(ru_maxrss), imports included. Entries are the linear and quadratic entries of
the result (the constant not counted).

Set up once (a venv of its own: PyQUBO pins its own dimod and numpy):
    python3 -m venv bench/.venv
    bench/.venv/bin/pip install -r bench/requirements.txt
Run with the module on the path:
    PYTHONPATH=build/py bench/.venv/bin/python bench/compare.py [--rounds 3] [--cases tsp-100 knapsack-Binary]
"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import time

import numpy as np

TSP_SIZES = (50, 100, 150)
METHODS = ("Unary", "Binary", "InverseBinary", "Linear", "InverseLinear", "Default")
KNAPSACK_ITEMS = 2000
KNAPSACK_CAPACITY = 300
KNAPSACK_WEIGHT = 5.0
CONTENDERS = ("corvane", "pyqubo", "dimod", "dict")


# ---- instances -----------------------------------------------------------------


def tsp_instance(n):
    rng = np.random.default_rng(7)
    points = rng.uniform(0, 100, size=(n, 2))
    distances = np.sqrt(((points[:, None, :] - points[None, :, :]) ** 2).sum(axis=2))
    return distances, float(distances.max())


def knapsack_instance():
    rng = np.random.default_rng(11)
    weights = rng.integers(1, 6, size=KNAPSACK_ITEMS)
    values = rng.integers(1, 100, size=KNAPSACK_ITEMS)
    return weights, values


def slack_encoding(method, width):
    """(constant, coefficients) of the slack over [0, width] that corvane's
    encoding `method` makes: the other contenders build the same variables."""

    def binary(lower, upper):  # powers of two, then one variable for the rest
        w = upper - lower
        count = (w + 1).bit_length() - 1
        coefficients = [1 << k for k in range(count)]
        rest = w - ((1 << count) - 1)
        return lower, coefficients + ([rest] if rest else [])

    def linear(lower, upper):  # 1, 1, 2, 2, ..., n-1, n-1, n, then halves
        w = upper - lower
        n = int(w ** 0.5)
        while n * n > w:
            n -= 1
        while (n + 1) * (n + 1) <= w:
            n += 1
        coefficients = [k for k in range(1, n) for _ in (0, 1)] + [n]
        rest = w - n * n
        if rest == 1:
            coefficients.append(1)
        elif rest > 1:
            coefficients += [rest // 2, rest - rest // 2]
        return lower, coefficients

    def inverse(forward):
        constant, coefficients = forward(0, width)
        return width - constant, [-c for c in coefficients]

    if method == "Unary":
        return 0, [1] * width
    if method == "Binary":
        return binary(0, width)
    if method == "InverseBinary":
        return inverse(binary)
    if method == "Linear":
        return linear(0, width)
    if method == "InverseLinear":
        return inverse(linear)
    # Default: unary for narrow ranges, binary otherwise; this capacity is wide.
    return binary(0, width)


# ---- builders: each returns (entries, {stage: seconds}) ------------------------------


class Stages:
    def __init__(self):
        self.times = {}
        self.last = time.perf_counter()

    def mark(self, name):
        now = time.perf_counter()
        self.times[name] = now - self.last
        self.last = now


def corvane_tsp(n):
    import corvane
    from corvane import BinaryConstraints, BinaryPoly, BinaryQuadraticModel
    from corvane.constraint import one_hot

    distances, weight = tsp_instance(n)
    s = Stages()
    x = corvane.gen_symbols(BinaryPoly, n, n)
    s.mark("gen_symbols")
    objective = corvane.einsum("ti,ij,tj->", x, distances, x.roll(-1, 0))
    s.mark("einsum")
    cs = BinaryConstraints()
    for t in range(n):
        cs += one_hot(x[t].sum(), f"step {t}") * weight
    for i in range(n):
        cs += one_hot(x[:, i].sum(), f"city {i}") * weight
    s.mark("constraints")
    model = BinaryQuadraticModel(objective, cs)
    s.mark("model")
    poly = model.logical_model_poly
    s.mark("logical_model_poly")
    return poly.count() - (1 if poly.degree() >= 0 and poly.constant() != 0 else 0), s.times


def corvane_tsp_matrix(n):
    import corvane
    from corvane import BinaryConstraints, BinaryPoly, BinaryQuadraticModel
    from corvane.constraint import one_hot

    distances, weight = tsp_instance(n)
    x = corvane.gen_symbols(BinaryPoly, n, n)
    objective = corvane.einsum("ti,ij,tj->", x, distances, x.roll(-1, 0))
    cs = BinaryConstraints()
    for t in range(n):
        cs += one_hot(x[t].sum()) * weight
    for i in range(n):
        cs += one_hot(x[:, i].sum()) * weight
    model = BinaryQuadraticModel(objective, cs)
    s = Stages()
    matrix, constant = model.logical_model_matrix
    s.mark("logical_model_matrix")
    size = model.num_logical_vars
    del matrix
    cells = np.empty(size * (size + 1) // 2)
    cells.fill(0.0)
    s.mark("allocate and zero-fill")
    return size * (size + 1) // 2, s.times


def pyqubo_qubo(h, s):
    """Compiles a PyQUBO expression to its QUBO; (entries, stage times)."""
    model = h.compile()
    s.mark("compile")
    qubo, offset = model.to_qubo()
    s.mark("to_qubo")
    return len(qubo), s.times


def pyqubo_tsp(n):
    from pyqubo import Array

    distances, weight = tsp_instance(n)
    d = distances.tolist()
    s = Stages()
    x = Array.create("x", shape=(n, n), vartype="BINARY")
    h = sum(d[i][j] * x[t, i] * x[(t + 1) % n, j] for t in range(n) for i in range(n) for j in range(n) if i != j)
    for t in range(n):
        h += weight * (sum(x[t, i] for i in range(n)) - 1) ** 2
    for i in range(n):
        h += weight * (sum(x[t, i] for t in range(n)) - 1) ** 2
    s.mark("expression")
    return pyqubo_qubo(h, s)


def tsp_arrays(n, distances, weight):
    """Linear biases, (rows, columns, biases) of the couplings and the offset:
    no pair occurs twice (objective pairs join different cities at
    consecutive steps, penalty pairs share a step or a city)."""
    t, i, j = np.meshgrid(np.arange(n), np.arange(n), np.arange(n), indexing="ij")
    keep = i != j
    t, i, j = t[keep], i[keep], j[keep]
    rows = [t * n + i]
    cols = [((t + 1) % n) * n + j]
    biases = [distances[i, j]]
    a, b = np.triu_indices(n, 1)
    step = np.arange(n)[:, None]
    rows += [(step * n + a).ravel(), (a * n + step).ravel()]
    cols += [(step * n + b).ravel(), (b * n + step).ravel()]
    biases += [np.full(n * a.size, 2 * weight)] * 2
    linear = np.full(n * n, -2 * weight)
    return linear, (np.concatenate(rows), np.concatenate(cols), np.concatenate(biases)), 2 * n * weight


def dimod_tsp(n):
    import dimod

    distances, weight = tsp_instance(n)
    s = Stages()
    linear, quadratic, offset = tsp_arrays(n, distances, weight)
    s.mark("index arrays")
    bqm = dimod.BinaryQuadraticModel.from_numpy_vectors(linear, quadratic, offset, dimod.BINARY)
    s.mark("from_numpy_vectors")
    return bqm.num_variables + bqm.num_interactions, s.times


def dict_tsp(n):
    distances, weight = tsp_instance(n)
    d = distances.tolist()
    s = Stages()
    q = {}
    for t in range(n):
        u, v = t * n, ((t + 1) % n) * n
        for i in range(n):
            row = d[i]
            for j in range(n):
                if i != j:
                    a, b = u + i, v + j
                    key = (a, b) if a < b else (b, a)
                    q[key] = q.get(key, 0.0) + row[j]
    groups = [[t * n + i for i in range(n)] for t in range(n)] + [[t * n + i for t in range(n)] for i in range(n)]
    for g in groups:
        for k, a in enumerate(g):
            q[(a, a)] = q.get((a, a), 0.0) - weight
            for b in g[k + 1:]:
                key = (a, b) if a < b else (b, a)
                q[key] = q.get(key, 0.0) + 2 * weight
    s.mark("dict loop")
    return len(q), s.times


def knapsack_terms(method):
    """Coefficients a, constant c of the penalty's linear form sum a z + c over
    the items then the slack variables, and the values."""
    weights, values = knapsack_instance()
    constant, slack = slack_encoding(method, KNAPSACK_CAPACITY)
    return weights, values, np.concatenate([weights, -np.asarray(slack, dtype=np.int64)]), -constant


def corvane_knapsack(method):
    import corvane
    from corvane import BinaryPoly, BinaryQuadraticModel
    from corvane.constraint import less_equal

    weights, values = knapsack_instance()
    s = Stages()
    x = corvane.gen_symbols(BinaryPoly, KNAPSACK_ITEMS)
    objective = -corvane.einsum("i,i->", x, values.astype(float))
    load = corvane.einsum("i,i->", x, weights.astype(float))
    s.mark("expression")
    c = less_equal(load, KNAPSACK_CAPACITY, method=getattr(corvane.IntegerEncodingMethod, method)) * KNAPSACK_WEIGHT
    s.mark("less_equal")
    model = BinaryQuadraticModel(objective, c)
    s.mark("model")
    poly = model.logical_model_poly
    s.mark("logical_model_poly")
    return poly.count() - (1 if poly.constant() != 0 else 0), s.times


def pyqubo_knapsack(method):
    from pyqubo import Array

    weights, values, a, c = knapsack_terms(method)
    s = Stages()
    x = Array.create("x", shape=KNAPSACK_ITEMS, vartype="BINARY")
    y = Array.create("y", shape=len(a) - KNAPSACK_ITEMS, vartype="BINARY")
    w, v, sl = weights.tolist(), values.tolist(), a[KNAPSACK_ITEMS:].tolist()
    load = sum(w[i] * x[i] for i in range(KNAPSACK_ITEMS)) + sum(sl[k] * y[k] for k in range(len(sl))) + c
    h = -sum(v[i] * x[i] for i in range(KNAPSACK_ITEMS)) + KNAPSACK_WEIGHT * load ** 2
    s.mark("expression")
    return pyqubo_qubo(h, s)


def dimod_knapsack(method):
    import dimod

    weights, values, a, c = knapsack_terms(method)
    s = Stages()
    a = a.astype(float)
    rows, cols = np.triu_indices(a.size, 1)
    quadratic = (rows, cols, 2 * KNAPSACK_WEIGHT * a[rows] * a[cols])
    linear = KNAPSACK_WEIGHT * (a * a + 2 * c * a)
    linear[:KNAPSACK_ITEMS] -= values
    s.mark("index arrays")
    bqm = dimod.BinaryQuadraticModel.from_numpy_vectors(linear, quadratic, KNAPSACK_WEIGHT * c * c, dimod.BINARY)
    s.mark("from_numpy_vectors")
    return bqm.num_variables + bqm.num_interactions, s.times


def dict_knapsack(method):
    weights, values, a, c = knapsack_terms(method)
    a, v = a.tolist(), values.tolist()
    s = Stages()
    q = {}
    lam = KNAPSACK_WEIGHT
    for k, ak in enumerate(a):
        bias = lam * (ak * ak + 2 * c * ak) - (v[k] if k < KNAPSACK_ITEMS else 0)
        q[(k, k)] = q.get((k, k), 0.0) + bias
        for l in range(k + 1, len(a)):
            q[(k, l)] = q.get((k, l), 0.0) + 2 * lam * ak * a[l]
    s.mark("dict loop")
    return len(q), s.times


BUILDERS = {
    ("tsp", "corvane"): corvane_tsp,
    ("tsp", "corvane-matrix"): corvane_tsp_matrix,
    ("tsp", "pyqubo"): pyqubo_tsp,
    ("tsp", "dimod"): dimod_tsp,
    ("tsp", "dict"): dict_tsp,
    ("knapsack", "corvane"): corvane_knapsack,
    ("knapsack", "pyqubo"): pyqubo_knapsack,
    ("knapsack", "dimod"): dimod_knapsack,
    ("knapsack", "dict"): dict_knapsack,
}


def parse_case(case):
    kind, _, arg = case.partition("-")
    return kind, int(arg) if kind == "tsp" else arg


# ---- child process ----------------------------------------------------------------


def worker(case, contender):
    kind, arg = parse_case(case)
    builder = BUILDERS[(kind, contender)]
    # Imports first, so that the timing and the baseline leave them out.
    if contender.startswith("corvane"):
        import corvane  # noqa: F401
    elif contender == "pyqubo":
        import pyqubo  # noqa: F401
    elif contender == "dimod":
        import dimod  # noqa: F401
    baseline = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    entries, stages = builder(arg)
    seconds = time.perf_counter() - start
    print(json.dumps({"seconds": seconds, "entries": entries, "stages": stages, "baseline_kb": baseline}))


# ---- parent ----------------------------------------------------------------------------


def child_peak_kb(case, contender, timeout):
    """Runs one child and returns its result with its own peak memory."""
    import threading

    process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--worker", case, contender],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    outputs = {}

    def drain(name, stream):
        outputs[name] = stream.read()

    readers = [threading.Thread(target=drain, args=(name, stream), daemon=True)
               for name, stream in (("out", process.stdout), ("err", process.stderr))]
    for r in readers:
        r.start()
    deadline = time.monotonic() + timeout
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() > deadline:
            process.kill()
            os.wait4(process.pid, 0)
            return {"error": f"timed out after {timeout} s"}
        time.sleep(0.02)
    process.returncode = os.waitstatus_to_exitcode(status)
    for r in readers:
        r.join(timeout=10)
    if process.returncode != 0:
        err = outputs.get("err", "").strip().splitlines()
        return {"error": err[-1] if err else f"exit status {process.returncode}"}
    result = json.loads(outputs["out"].strip().splitlines()[-1])
    result["peak_kb"] = usage.ru_maxrss
    return result


def contenders_for(case, chosen, pyqubo_max_n):
    kind, arg = parse_case(case)
    names = [c for c in chosen if (kind, c) in BUILDERS]
    if kind == "tsp" and arg > pyqubo_max_n and "pyqubo" in names:
        names.remove("pyqubo")
    if kind == "tsp" and "corvane" in names:
        names.append("corvane-matrix")
    return names


def summarise(runs):
    ok = [r for r in runs if "error" not in r]
    if not ok:
        return {"error": runs[-1]["error"]}
    stages = {}
    for r in ok:
        for k, v in r["stages"].items():
            stages.setdefault(k, []).append(v)
    return {
        "seconds": statistics.median(r["seconds"] for r in ok),
        "peak_mb": statistics.median(r["peak_kb"] for r in ok) / 1024,
        "baseline_mb": statistics.median(r["baseline_kb"] for r in ok) / 1024,
        "entries": ok[-1]["entries"],
        "stages": {k: statistics.median(v) for k, v in stages.items()},
        "rounds": len(ok),
    }


def print_case(case, table):
    print(f"\n== {case}")
    print(f"{'contender':<16}{'median s':>10}{'peak MB':>10}{'imports MB':>12}{'entries':>12}{'ns/entry':>10}"
          f"{'time / corvane':>16}{'mem / corvane':>15}")
    base = table.get("corvane", {})
    for name, r in table.items():
        if "error" in r:
            print(f"{name:<16}  failed: {r['error']}")
            continue
        t_ratio = r["seconds"] / base["seconds"] if "seconds" in base and name != "corvane-matrix" else float("nan")
        m_ratio = r["peak_mb"] / base["peak_mb"] if "peak_mb" in base and name != "corvane-matrix" else float("nan")
        print(f"{name:<16}{r['seconds']:>10.3f}{r['peak_mb']:>10.0f}{r['baseline_mb']:>12.0f}{r['entries']:>12,}"
              f"{r['seconds'] / max(r['entries'], 1) * 1e9:>10.0f}{t_ratio:>16.2f}{m_ratio:>15.2f}")
    for name, r in table.items():
        if "stages" in r:
            stages = ", ".join(f"{k} {v * 1e3:.0f} ms" for k, v in r["stages"].items())
            print(f"  {name} stages: {stages}")


def check_goals(results):
    print("\n== goals")

    def get(case, name, key):
        return results.get(case, {}).get(name, {}).get(key)

    def line(text, value, ok):
        if value is None:
            print(f"  {text}: not measured")
        else:
            print(f"  {text}: {value:.2f} {'met' if ok(value) else 'NOT MET'}")

    c, d, p = (get("tsp-100", n, "seconds") for n in ("corvane", "dimod", "pyqubo"))
    line("TSP-100 dimod time / corvane time (>= 2.5)", d / c if c and d else None, lambda v: v >= 2.5)
    line("TSP-100 pyqubo time / corvane time (>= 25)", p / c if c and p else None, lambda v: v >= 25)
    cm, dm = get("tsp-100", "corvane", "peak_mb"), get("tsp-100", "dimod", "peak_mb")
    line("TSP-100 corvane peak / dimod peak (<= 1.2)", cm / dm if cm and dm else None, lambda v: v <= 1.2)
    stages = get("tsp-100", "corvane-matrix", "stages") or {}
    if stages:
        line("TSP-100 logical_model_matrix / zero-fill (<= 1.3)",
             stages["logical_model_matrix"] / stages["allocate and zero-fill"], lambda v: v <= 1.3)
    per = {n: get(f"tsp-{n}", "corvane", "seconds") / get(f"tsp-{n}", "corvane", "entries")
           for n in (50, 150) if get(f"tsp-{n}", "corvane", "seconds")}
    line("corvane time per entry, TSP-150 / TSP-50 (<= 1.0)", per[150] / per[50] if len(per) == 2 else None,
         lambda v: v <= 1.0)
    for m in METHODS:
        c, d, p = (get(f"knapsack-{m}", n, "seconds") for n in ("corvane", "dimod", "pyqubo"))
        line(f"knapsack {m}: dimod time / corvane time (>= 1.5)", d / c if c and d else None, lambda v: v >= 1.5)
        line(f"knapsack {m}: pyqubo time / corvane time (>= 10)", p / c if c and p else None, lambda v: v >= 10)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--worker", nargs=2, metavar=("CASE", "CONTENDER"), help=argparse.SUPPRESS)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cases", nargs="+",
                        default=[f"tsp-{n}" for n in TSP_SIZES] + [f"knapsack-{m}" for m in METHODS])
    parser.add_argument("--contenders", nargs="+", default=list(CONTENDERS), choices=CONTENDERS)
    parser.add_argument("--pyqubo-max-n", type=int, default=100,
                        help="largest TSP given to PyQUBO (TSP-150 takes it minutes and gigabytes)")
    parser.add_argument("--timeout", type=float, default=900, help="seconds one child may take")
    parser.add_argument("--json", help="also write the medians to this file")
    args = parser.parse_args()
    if args.worker:
        worker(*args.worker)
        return

    results = {}
    for case in args.cases:
        names = contenders_for(case, args.contenders, args.pyqubo_max_n)
        runs = {name: [] for name in names}
        for round_ in range(args.rounds):
            # Each round starts with another contender, so none always runs
            # first (or always right after the largest one).
            order = names[round_ % len(names):] + names[:round_ % len(names)]
            for name in order:
                runs[name].append(child_peak_kb(case, name, args.timeout))
        results[case] = {name: summarise(r) for name, r in runs.items()}
        print_case(case, results[case])
        sys.stdout.flush()
    check_goals(results)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
