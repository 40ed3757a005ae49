"""One batch of random calls into the public surface of corvane, run in a
child interpreter by test_random_calls.py so that a crash is seen as a
signal rather than taking the test run down.

    python random_calls_child.py SEED COUNT LOG

Each call is described on a line of LOG, written and flushed before the call
is made, so the last line names the call that crashed or hung. Python
exceptions are expected (the arguments are wrong on purpose); the summary
printed at the end counts them. Only exceptions that are no Exception (such
as a SystemExit out of the module) are reported as faults."""

import inspect
import json
import math
import os
import random
import resource
import sys

# Bound the address space first, so that a call asking for gigabytes meets a
# MemoryError instead of the machine's OOM killer. AddressSanitizer reserves
# terabytes of address space for its shadow and cannot start under such a
# bound; there the parent caps each allocation through ASAN_OPTIONS instead.
MEMORY_LIMIT = 4 << 30
if "libasan" not in os.environ.get("LD_PRELOAD", ""):
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))

import numpy as np  # noqa: E402

import corvane  # noqa: E402
import corvane.client  # noqa: E402
import corvane.constraint  # noqa: E402

# Callables that talk to a service, start a command, solve or tune: a random
# argument could make them reach beyond this machine or run for long. The
# clients' own parsing of answers is exercised by the fakes' hostile modes.
EXCLUDED_NAMES = {"solve", "tune", "version", "solver_names"}


class Raises:
    """A number-like object whose conversions all fail."""

    def __init__(self, error):
        self.error = error

    def _fail(self, *args):
        raise self.error

    __index__ = __int__ = __float__ = __complex__ = __len__ = __iter__ = __bool__ = _fail

    def __repr__(self):
        return f"Raises({type(self.error).__name__})"


def deep_list(depth, leaf=1):
    value = leaf
    for _ in range(depth):
        value = [value]
    return value


def ragged():
    return [[1, 2], [3], [[4]]]


def arguments():
    """(label, factory) of every argument the calls draw from. Factories make
    a fresh value for every call, since callees may change their arguments."""
    P = corvane
    table = {
        "None": lambda: None,
        "nan": lambda: math.nan,
        "inf": lambda: math.inf,
        "-inf": lambda: -math.inf,
        "2**70": lambda: 2**70,
        "-2**70": lambda: -2**70,
        "2**31": lambda: 2**31,
        "-2**31-1": lambda: -2**31 - 1,
        "2**64-1": lambda: 2**64 - 1,
        "-1": lambda: -1,
        "0": lambda: 0,
        "1": lambda: 1,
        "3": lambda: 3,
        "0.5": lambda: 0.5,
        "-0.0": lambda: -0.0,
        "True": lambda: True,
        "1e308": lambda: 1e308,
        "5e-324": lambda: 5e-324,
        "''": lambda: "",
        "'q_0'": lambda: "q_0",
        "'\\udcff'": lambda: "\udcff",
        "'\\x00'": lambda: "\x00",
        "'ij,jk->ik'": lambda: "ij,jk->ik",
        "b'\\xff\\x00'": lambda: b"\xff\x00",
        "[]": lambda: [],
        "()": lambda: (),
        "{}": lambda: {},
        "[0, 1]": lambda: [0, 1],
        "[[0, 1], [1, 0]]": lambda: [[0, 1], [1, 0]],
        "ragged": ragged,
        "deep(64)": lambda: deep_list(64),
        "deep(100000)": lambda: deep_list(100000),
        "[None, nan]": lambda: [None, math.nan],
        "[2**70]": lambda: [2**70],
        "(0, 1, 2.0)": lambda: (0, 1, 2.0),
        "((2**70,), 1)": lambda: ((2**70,), 1),
        "{(0,): 1}": lambda: {(0,): 1},
        "{(0, 1): nan}": lambda: {(0, 1): math.nan},
        "{None: 1}": lambda: {None: 1},
        "{(-1,): 1}": lambda: {(-1,): 1},
        "{0: 1, 1: -1}": lambda: {0: 1, 1: -1},
        "lambda: raise": lambda: (lambda *a, **k: 1 / 0),
        "lambda: 1": lambda: (lambda *a, **k: 1),
        "Raises(ValueError)": lambda: Raises(ValueError("no")),
        "Raises(OverflowError)": lambda: Raises(OverflowError("no")),
        "object()": lambda: object(),
        "np.array(0)": lambda: np.array(0),
        "np.empty(0)": lambda: np.empty(0),
        "np.zeros((0, 3))": lambda: np.zeros((0, 3)),
        "np.ones((1,2,1,2,1))": lambda: np.ones((1, 2, 1, 2, 1)),
        "np.array([1, None], object)": lambda: np.array([1, None], dtype=object),
        "np.array([[1j, 2]])": lambda: np.array([[1j, 2]]),
        "np.array([True, False])": lambda: np.array([True, False]),
        "np.array([2**64-1], uint64)": lambda: np.array([2**64 - 1], dtype=np.uint64),
        "np.array([nan, inf], float16)": lambda: np.array([np.nan, np.inf], dtype=np.float16),
        "np.array([['a', 'b']])": lambda: np.array([["a", "b"]]),
        "np.array([b'x'])": lambda: np.array([b"x"]),
        "np.eye(3)": lambda: np.eye(3),
        "np.arange(6).reshape(2,3)[:, ::2]": lambda: np.arange(6).reshape(2, 3)[:, ::2],
        "np.int64(-1)": lambda: np.int64(-1),
        "np.float64(nan)": lambda: np.float64(math.nan),
        # Values of the module itself, so that calls get past the first checks.
        "BinaryPoly": lambda: P.BinaryPoly,
        "IsingIntPoly": lambda: P.IsingIntPoly,
        "q_0 q_1 + 2": lambda: P.BinaryPoly(((0, 1), 1.0)) + 2,
        "int s_0 - s_2": lambda: P.IsingIntPoly(((0,), 1)) - P.IsingIntPoly(((2,), 1)),
        "cubic": lambda: P.BinaryPoly(((0, 1, 2), 1.0)) - P.BinaryPoly(((3,), 1.0)),
        "array(2, 3)": lambda: P.gen_symbols(P.BinaryPoly, 2, 3),
        "int array(3)": lambda: P.gen_symbols(P.BinaryIntPoly, 3),
        "view": lambda: P.gen_symbols(P.IsingPoly, 2, 2)[0],
        "BinaryMatrix(2)": lambda: P.BinaryMatrix(2),
        "one_hot": lambda: corvane.constraint.one_hot(P.gen_symbols(P.BinaryPoly, 3).sum()),
        "constraints": lambda: (corvane.constraint.one_hot(P.gen_symbols(P.BinaryPoly, 3).sum())
                                + corvane.constraint.less_equal(P.gen_symbols(P.BinaryPoly, 2).sum(), 1)),
        "model": lambda: P.BinaryQuadraticModel(P.BinaryPoly(((0, 1, 2), 1.0))),
        "method": lambda: P.QuadratizationMethod.SUBSTITUTION,
        "encoding": lambda: P.IntegerEncodingMethod.Unary,
        "ExternalProcessClient": lambda: corvane.client.ExternalProcessClient("corvane-no-such-command"),
    }
    return list(table.items())


def is_public(name):
    return not name.startswith("_") and name not in EXCLUDED_NAMES


# Operator methods worth calling with wrong operands. Not __reduce__ and
# __reduce_ex__: called directly with protocol 0 or 1 they still abort inside
# the binding library (a known fault, kept as an expected failure in
# test_random_calls.py).
DUNDERS = {"__init__", "__call__", "__getitem__", "__setitem__", "__delitem__", "__add__", "__radd__", "__iadd__",
           "__sub__", "__rsub__", "__isub__", "__mul__", "__rmul__", "__imul__", "__truediv__", "__itruediv__",
           "__floordiv__", "__pow__", "__ipow__", "__eq__", "__ne__", "__lt__", "__contains__", "__iter__",
           "__len__", "__neg__", "__int__", "__float__", "__matmul__", "__array__", "__copy__", "__deepcopy__",
           "__setstate__", "__bool__", "__hash__", "__str__", "__repr__"}


def surface():
    """(label, kind, target, name) of every callable: module functions,
    constructors, methods (bound to a fresh instance per call) and property
    setters."""
    entries = []
    for module in (corvane, corvane.constraint, corvane.client):
        for name in sorted(dir(module)):
            if not is_public(name):
                continue
            obj = getattr(module, name)
            label = f"{module.__name__}.{name}"
            if inspect.isclass(obj):
                entries.append((label, "construct", obj, None))
                for attr in sorted(dir(obj)):
                    if attr in ("__init__", "__new__") or not (is_public(attr) or attr in DUNDERS):
                        continue
                    member = inspect.getattr_static(obj, attr, None)
                    if isinstance(member, property):
                        if member.fset is not None:
                            entries.append((f"{label}.{attr} =", "set", obj, attr))
                    elif callable(getattr(obj, attr, None)) and not inspect.isclass(getattr(obj, attr)):
                        static = isinstance(member, staticmethod) or type(member).__name__ == "builtin_function_or_method"
                        entries.append((f"{label}.{attr}", "static" if static else "method", obj, attr))
            elif callable(obj) and not isinstance(obj, type(sys)):
                entries.append((label, "function", obj, None))
    return entries


def receivers():
    """How to make an instance of each class whose no-argument constructor is
    not enough, for its methods and setters."""
    P, C = corvane, corvane.constraint
    made = {
        "ExternalProcessClient": lambda: corvane.client.ExternalProcessClient("corvane-no-such-command"),
    }
    for flavour in ("Binary", "BinaryInt", "Ising", "IsingInt"):
        poly = getattr(P, flavour + "Poly")
        made[flavour + "Matrix"] = lambda m=getattr(P, flavour + "Matrix"): m(2)
        for depth in (1, 2, 3):
            made[f"{flavour}PolyArrayView{depth}"] = (
                lambda p=poly, d=depth: eval("a" + "[0]" * d, {"a": P.gen_symbols(p, 2, 2, 2, 2)}))
        lo = 0 if flavour.startswith("Binary") else -2
        made[flavour + "Constraint"] = lambda p=poly, lo=lo: C.equal_to(P.gen_symbols(p, 2).sum(), lo + 1)
        made[flavour + "ConstraintTerm"] = lambda p=poly, lo=lo: C.equal_to(P.gen_symbols(p, 2).sum(), lo + 1) * 2
        made[flavour + "Constraints"] = lambda p=poly, lo=lo: (C.equal_to(P.gen_symbols(p, 2).sum(), lo + 1)
                                                             + C.less_equal(P.gen_symbols(p, 3).sum(), lo + 1))
        made[flavour + "ConstraintTermRef"] = lambda f=flavour: made[f + "Constraints"]()[0]
    for enum in (P.QuadratizationMethod, P.IntegerEncodingMethod):
        made[enum.__name__] = lambda e=enum: e(0)
    # Parameter objects live in their client.
    for name in dir(corvane.client):
        if name.endswith("Client") and name != "ExternalProcessClient":
            client = getattr(corvane.client, name)
            made[name + "Parameters"] = lambda c=client: c().parameters
            made[name + "ParametersOutputs"] = lambda c=client: c().parameters.outputs
    made["ExternalProcessClientParameters"] = lambda: made["ExternalProcessClient"]().parameters
    return made


def instance(cls, known):
    factory = known.get(cls.__name__)
    return factory() if factory is not None else cls()


def reachable(entries, known):
    """The entries that need no instance, or whose class can be made."""
    makeable = {}
    out = []
    for entry in entries:
        _, kind, target, _ = entry
        if kind in ("method", "set"):
            if target not in makeable:
                makeable[target] = makes(lambda: instance(target, known))
            if not makeable[target]:
                continue
        out.append(entry)
    return out


def makes(factory):
    try:
        factory()
        return True
    except Exception:
        return False


# Keyword names the module's functions take, for calls that pass one.
KEYWORDS = ["axis", "method", "label", "shape", "ascending", "eq", "le", "ge", "poly", "start", "constant"]


def draw_args(rng, pool):
    count = rng.choice([0, 1, 1, 2, 2, 3, 4])
    picks = [rng.choice(pool) for _ in range(count)]
    labels, args = [label for label, _ in picks], [factory() for _, factory in picks]
    kwargs = {}
    if rng.random() < 0.2:
        name = rng.choice(KEYWORDS)
        label, factory = rng.choice(pool)
        labels.append(f"{name}={label}")
        kwargs[name] = factory()
    return labels, args, kwargs


def run(seed, count, log_path):
    rng = random.Random(seed)
    pool = [(label, factory) for label, factory in arguments() if makes(factory)]
    known = receivers()
    everything = surface()
    entries = reachable(everything, known)
    counts = {"calls": 0, "returned": 0, "raised": 0, "no_receiver": 0}
    faults = []
    with open(log_path, "w", buffering=1) as log:
        for k in range(count):
            label, kind, target, name = rng.choice(entries)
            labels, args, kwargs = draw_args(rng, pool)
            text = f"{k}: {label}({', '.join(labels)})"
            try:
                if kind == "construct" or kind == "function":
                    call = target
                elif kind == "static":
                    call = getattr(target, name)
                else:
                    receiver = instance(target, known)
                    call = (lambda *a, **k: setattr(receiver, name, a[0] if a else None)) if kind == "set" \
                        else getattr(receiver, name)
            except Exception:
                counts["no_receiver"] += 1
                continue
            log.write(text + "\n")
            log.flush()  # on the way to the kernel before the call, so a crash keeps it
            counts["calls"] += 1
            try:
                call(*args, **kwargs)
                counts["returned"] += 1
            except Exception:
                counts["raised"] += 1
            except BaseException as e:  # noqa: B036 - what escapes here is the fault we look for
                faults.append(f"{text} -> {type(e).__name__}: {e}")
    # Results of a solve cannot be made without solving: their members are
    # left out (counted here).
    counts["surface"] = len(entries)
    counts["unreachable"] = len(everything) - len(entries)
    print(json.dumps({"counts": counts, "faults": faults}))


if __name__ == "__main__":
    run(int(sys.argv[1]), int(sys.argv[2]), sys.argv[3])
