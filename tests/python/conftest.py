"""Shared helpers for the polynomial class tests."""

# Fixtures shared by the fakes of the web services (a test CA for HTTPS).
pytest_plugins = ("fakes.tls",)

import itertools
import os
import signal

import pytest
from hypothesis import HealthCheck, settings

from corvane import BinaryIntPoly, BinaryPoly, IsingIntPoly, IsingPoly

# A shell without job control starts its background jobs with Ctrl-C
# ignored, and the interpreter then gives SIGINT no handler, nor do the
# child interpreters that inherit the setting: the suite run that way sees
# Ctrl-C as it is at a terminal.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)

POLY_CLASSES = [BinaryPoly, BinaryIntPoly, IsingPoly, IsingIntPoly]
INTEGER_CLASSES = {BinaryIntPoly, IsingIntPoly}
BINARY_CLASSES = {BinaryPoly, BinaryIntPoly}
TWIN = {BinaryPoly: BinaryIntPoly, BinaryIntPoly: BinaryPoly, IsingPoly: IsingIntPoly, IsingIntPoly: IsingPoly}
REAL = {BinaryPoly: BinaryPoly, BinaryIntPoly: BinaryPoly, IsingPoly: IsingPoly, IsingIntPoly: IsingPoly}


# Property tests: CI runs a small, fixed set of examples so that a run is
# stable and short; CORVANE_HYPOTHESIS_PROFILE=long (scripts/fuzz.sh python)
# searches far wider.
settings.register_profile("ci", max_examples=60, deadline=None, derandomize=True, print_blob=True,
                          suppress_health_check=[HealthCheck.too_slow])
settings.register_profile("long", max_examples=10_000, deadline=None, print_blob=True,
                          suppress_health_check=[HealthCheck.too_slow])
settings.load_profile(os.environ.get("CORVANE_HYPOTHESIS_PROFILE", "ci"))


def default_symbol(cls):
    return "q" if cls in BINARY_CLASSES else "s"


def var(cls, *indices, coefficient=1):
    """The monomial of the given variables."""
    return cls((indices, coefficient))


def domain(cls):
    return (0, 1) if cls in BINARY_CLASSES else (-1, 1)


def assignments(cls, n):
    """Every assignment of n variables of cls's kind."""
    return [list(a) for a in itertools.product(domain(cls), repeat=n)]


@pytest.fixture(params=POLY_CLASSES, ids=lambda c: c.__name__)
def poly_class(request):
    return request.param
