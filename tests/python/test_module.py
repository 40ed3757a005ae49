import os
import subprocess
import sys
import textwrap

import corvane


def test_module_attributes_and_submodules():
    assert corvane.__version__ == "0.7.0"
    assert type(corvane.__version__) is str
    assert corvane.__doc__ is None
    for name in ("constraint", "client"):
        sub = getattr(corvane, name)
        assert sub.__doc__ is None
        assert sys.modules["corvane." + name] is sub


def run_python(code):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                          capture_output=True, text=True, check=True).stdout


def test_failure_during_registration_becomes_import_error():
    # A submodule entry that refuses attributes makes the submodule step fail.
    out = run_python("""
        import sys, types

        class Locked(types.ModuleType):
            def __setattr__(self, name, value):
                raise RuntimeError("locked: " + name)

        sys.modules["corvane.constraint"] = Locked("corvane.constraint")
        try:
            import corvane
        except ImportError as e:
            print(repr(str(e)))
            print("corvane" in sys.modules)
        else:
            print("imported")
    """)
    message, still_loaded = out.splitlines()
    assert message.startswith("'RuntimeError: locked: ")
    assert still_loaded == "False"
