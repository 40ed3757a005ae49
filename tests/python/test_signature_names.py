"""Signatures name Python classes, never C++ types: in help() of every public
class and function, and in the error of a call that no overload takes."""

import pydoc
import re
import types

import pytest

import corvane

# A C++ qualified name (the docstrings' reStructuredText "code-block::" has
# no word right after the colons).
CPP_NAME = re.compile(r"\b\w+::\w")


def public_callables(scope=corvane, seen=None):
    seen = set() if seen is None else seen
    for name, value in sorted(vars(scope).items()):
        if name.startswith("_") or id(value) in seen:
            continue
        seen.add(id(value))
        if isinstance(value, types.ModuleType):
            if value.__name__.startswith("corvane."):
                yield from public_callables(value, seen)
        elif callable(value):
            yield f"{scope.__name__}.{name}", value


CALLABLES = list(public_callables())


def test_the_walk_reaches_every_area():
    names = {name for name, _ in CALLABLES}
    assert {"corvane.BinaryPoly", "corvane.Solver", "corvane.SolverResult", "corvane.constraint.clamp",
            "corvane.client.FujitsuDA3SolverClient", "corvane.client.HitachiClient"} <= names
    assert len(CALLABLES) > 100


@pytest.mark.parametrize("name, value", CALLABLES, ids=[name for name, _ in CALLABLES])
def test_help_names_no_cpp_type(name, value):
    text = pydoc.render_doc(value, renderer=pydoc.plaintext)
    assert [line.strip() for line in text.splitlines() if CPP_NAME.search(line)] == []


@pytest.mark.parametrize("call, names", [
    (lambda: corvane.Solver(1), ["corvane.client.FujitsuDASolverClient", "corvane.client.ocean.DWaveSamplerClient"]),
    (lambda: corvane.Solver().solve(1), ["corvane.BinaryMatrix", "corvane.IsingIntMatrix", "corvane.BinaryConstraints"]),
    (lambda: corvane.BinaryQuadraticModel(1, 2, 3), ["corvane.BinaryConstraintTerm", "corvane.BinaryMatrix"]),
], ids=["Solver", "Solver.solve", "BinaryQuadraticModel"])
def test_a_call_no_overload_takes_lists_python_classes(call, names):
    with pytest.raises(TypeError) as info:
        call()
    message = str(info.value)
    assert CPP_NAME.search(message) is None, message
    assert all(name in message for name in names), message


def test_result_classes_name_their_solutions():
    assert corvane.SolverResult.__getitem__.__doc__.rstrip().endswith("-> corvane.SolverSolution")
    assert corvane.LogicalResultInt.__getitem__.__doc__.rstrip().endswith("-> corvane.LogicalSolutionInt")
