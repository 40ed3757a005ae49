"""Instances made by __new__ alone: every function refuses them, none reads
their storage (which would crash the interpreter)."""
import types

import pytest

import corvane


def bound_classes(scope=corvane, seen=None):
    """Every class the module registers, through submodules and nested classes."""
    seen = set() if seen is None else seen
    for value in vars(scope).values():
        if isinstance(value, type) and value.__module__.startswith("corvane") and value not in seen:
            seen.add(value)
            yield value
            yield from bound_classes(value, seen)
        elif isinstance(value, types.ModuleType) and value.__name__.startswith("corvane.") and value not in seen:
            seen.add(value)
            yield from bound_classes(value, seen)


CLASSES = sorted(bound_classes(), key=lambda c: c.__module__ + "." + c.__qualname__)
# __setstate__ (of the enumerations) builds the blank instance, as __init__ does.
SKIPPED = {"__init__", "__setstate__", "__new__", "__class__", "__doc__", "__module__", "__dict__", "__weakref__", "__hash__"}


def call_with_some_arity(fn, cls, name):
    """Calls with 0, 1, ... placeholder arguments until an overload takes the
    count; the refusal comes before any argument is converted."""
    for n in range(8):
        try:
            result = fn(*([None] * n))
        except TypeError as e:
            if "incompatible" in str(e) or "argument" in str(e):
                continue
            raise
        except RuntimeError as e:
            return str(e)
        if result is NotImplemented:  # an operator that no overload took
            continue
        pytest.fail(f"{name} accepted an uninitialised {cls.__name__}")
    pytest.fail(f"{name}: no argument count reached it")


def test_the_module_registers_the_modelling_and_client_classes():
    names = {c.__name__ for c in CLASSES}
    assert {"BinaryPoly", "IsingIntPolyArrayView3", "BinaryConstraintTermRef", "IsingQuadraticModel",
            "BinaryIntMatrix", "SolverResult", "QuadratizationMethod", "IntegerEncodingMethod"} <= names
    assert len(CLASSES) > 70


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__qualname__)
def test_every_member_refuses_an_instance_whose_init_never_ran(cls):
    blank = cls.__new__(cls)
    expected = cls.__module__ + "." + cls.__name__ + ".__init__() was not called"
    checked = 0
    for name, attr in vars(cls).items():
        if name in SKIPPED or isinstance(attr, (staticmethod, classmethod, type)):
            continue
        if isinstance(attr, property):
            if type(attr) is not property:  # a static property reads no instance
                continue
            with pytest.raises(RuntimeError) as e:
                getattr(blank, name)
            assert str(e.value) == expected, name
            if attr.fset is not None:
                with pytest.raises(RuntimeError) as e:
                    setattr(blank, name, None)
                assert str(e.value) == expected, name
        elif callable(attr):
            assert call_with_some_arity(getattr(blank, name), cls, name) == expected, name
        else:
            continue
        checked += 1
    assert checked > 0


def test_protocols_and_operands_refuse_it_too():
    c = corvane
    cases = [
        lambda: c.BinaryConstraint.__new__(c.BinaryConstraint).is_satisfied([]),
        lambda: c.BinaryConstraintTermRef.__new__(c.BinaryConstraintTermRef)[1],
        lambda: str(c.IsingIntConstraint.__new__(c.IsingIntConstraint)),
        lambda: c.BinaryQuadraticModel.__new__(c.BinaryQuadraticModel).num_logical_vars,
        lambda: len(c.BinaryPolyArray.__new__(c.BinaryPolyArray)),
        # as an operand or argument, not only as self
        lambda: c.BinaryPoly(1) + c.BinaryPoly.__new__(c.BinaryPoly),
        lambda: c.BinaryPoly(c.BinaryPoly.__new__(c.BinaryPoly)),
        lambda: c.BinaryQuadraticModel(c.BinaryPoly.__new__(c.BinaryPoly)),
    ]
    for case in cases:
        with pytest.raises(RuntimeError, match=r"^corvane\.\w+\.__init__\(\) was not called$"):
            case()


def test_a_constructed_instance_and_a_python_subclass_still_work():
    class Mine(corvane.BinaryPoly):
        pass

    p = Mine((0,), 2)
    assert str(p + 1) == str(corvane.BinaryPoly((0,), 2) + 1)
    blank = Mine.__new__(Mine)
    with pytest.raises(RuntimeError, match=r"^Mine\.__init__\(\) was not called$"):
        blank + 1

    # Deriving from two bound classes lays the instance out differently.
    class Both(corvane.BinaryPoly, corvane.BinaryMatrix):
        pass

    both = Both.__new__(Both)
    for use in (lambda: both + 1, lambda: both.size()):
        with pytest.raises(RuntimeError, match=r"^Both\.__init__\(\) was not called$"):
            use()
