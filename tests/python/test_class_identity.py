"""An instance stays an instance of a class holding its own C++ type: no
`__class__` assignment makes it another bound class, and the bound classes'
common base makes no instance holding no C++ type at all. Either mistake
read a value as the wrong type (or aborted the process), so each case runs in
a child interpreter, where a crash fails one test and names the call."""

import os
import subprocess
import sys

import pytest

import corvane

BASE = corvane.BinaryPoly.__mro__[-2]


def run_child(code):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), PYTHONFAULTHANDLER="1")
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-3000:]
    return done.stdout.splitlines()


def test_a_polynomial_keeps_its_class_and_value():
    out = run_child("""
import corvane
p = corvane.BinaryPoly(((0,), 1.5), ((1, 2), -2.0))
for target in (corvane.BinaryIntPoly, corvane.IsingPoly, corvane.BinaryMatrix, corvane.BinaryQuadraticModel):
    try:
        p.__class__ = target
        print("accepted", target.__name__)
    except TypeError as e:
        print(e)
print(type(p).__name__, p.__class__.__name__, p + p)
""")
    assert out == [
        "__class__ assignment: 'corvane.BinaryIntPoly' object layout differs from 'corvane.BinaryPoly'",
        "__class__ assignment: 'corvane.IsingPoly' object layout differs from 'corvane.BinaryPoly'",
        "__class__ assignment: 'corvane.BinaryMatrix' object layout differs from 'corvane.BinaryPoly'",
        "__class__ assignment: 'corvane.BinaryQuadraticModel' object layout differs from 'corvane.BinaryPoly'",
        "BinaryPoly BinaryPoly - 4 q_1 q_2 + 3 q_0",
    ]


def test_no_bound_class_changes_into_another():
    # Every ordered pair of bound classes, on instances made by __new__ alone
    # (most classes need arguments to be built; the assignment does not
    # read the value).
    out = run_child("""
import types
import corvane

base = corvane.BinaryPoly.__mro__[-2]
classes, seen = [], set()

def walk(scope):
    for value in vars(scope).values():
        if isinstance(value, types.ModuleType) and value.__name__.startswith("corvane") and value not in seen:
            seen.add(value)
            walk(value)
        elif isinstance(value, type) and issubclass(value, base) and value not in seen:
            seen.add(value)
            classes.append(value)
            walk(value)

walk(corvane)
print(len(classes))
for a in classes:
    for b in classes:
        if a is b:
            continue
        blank = a.__new__(a)
        try:
            blank.__class__ = b
            print(a.__qualname__, "->", b.__qualname__)
        except TypeError:
            pass
""")
    assert int(out[0]) > 100
    assert out[1:] == []


def test_python_subclasses_of_one_bound_class_still_trade_places():
    # Both hold a BinaryPoly: the interpreter's own rules decide, as before.
    class First(corvane.BinaryPoly):
        pass

    class Second(corvane.BinaryPoly):
        pass

    class Other(corvane.BinaryIntPoly):
        pass

    p = First(((0,), 2.0))
    p.__class__ = Second
    assert type(p) is Second and str(p + p) == "4 q_0"
    with pytest.raises(TypeError):
        p.__class__ = Other
    with pytest.raises(TypeError, match="must be set to a class"):
        p.__class__ = 3
    with pytest.raises(TypeError):
        del p.__class__
    assert isinstance(p, corvane.BinaryPoly) and p.__class__ is Second


@pytest.mark.parametrize("call", ["base()", "base.__new__(base)", "type.__call__(base)", "type('Bare', (base,), {})()"])
def test_the_common_base_makes_no_instance(call):
    # Each aborted the process (the reductions that reach the base run in
    # test_random_calls.py).
    out = run_child(f"""
import corvane
base = corvane.BinaryPoly.__mro__[-2]
try:
    {call}
except TypeError as e:
    print(e)
""")
    assert out in (["cannot create 'pybind11_object' instances"], ["cannot create 'Bare' instances"])


def test_new_of_the_base_still_makes_bound_instances():
    # Pickling (protocol 2) and copy make instances through it.
    blank = BASE.__new__(corvane.BinaryPoly)
    assert type(blank) is corvane.BinaryPoly
    with pytest.raises(RuntimeError, match=r"__init__\(\) was not called"):
        str(blank)
    with pytest.raises(TypeError, match="is not a subtype"):
        BASE.__new__(int)
    with pytest.raises(TypeError, match="is not a type object"):
        BASE.__new__(3)
    with pytest.raises(TypeError, match="not enough arguments"):
        BASE.__new__()
