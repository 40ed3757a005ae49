"""Integer values read back from polynomials, matrices, models and solver
results are exact: building keeps 32-bit coefficients, but a sum past 2^31 is
handed out as the Python int it is, never wrapped into another number."""
import os
import sys

import numpy as np
import pytest

import corvane
from corvane import (BinaryIntPoly, BinaryIntPolyArray, BinaryIntQuadraticModel, IsingIntPoly, IsingIntQuadraticModel,
                     Solver)
from corvane.client import ExternalProcessClient
from corvane.constraint import penalty

MAX = 2**31 - 1
COMMANDS = os.path.join(os.path.dirname(os.path.dirname(__file__)), "commands")


def two_large(cls):
    return cls(((0,), MAX)) + cls(((1,), MAX))


def model_of(cls):
    return (BinaryIntQuadraticModel if cls is BinaryIntPoly else IsingIntQuadraticModel)(two_large(cls))


READS = {
    "decode list": lambda q: q.decode([1, 1]),
    "decode dict": lambda q: q.decode({0: 1, 1: 1}),
    "decode default": lambda q: q.decode({}),
    "decode callable": lambda q: q.decode(lambda i: 1),
    "decode dict None": lambda q: q.decode({0: 1, 1: 1}, None),
    "replace_all method": lambda q: q.replace_all([1, 1]),
    "replace_all list": lambda q: corvane.replace_all(q, [1, 1]),
    "replace_all dict": lambda q: corvane.replace_all(q, {0: 1, 1: 1}),
    "replace_all callable": lambda q: corvane.replace_all(q, lambda i: 1),
    "decode_solution": lambda q: corvane.decode_solution([q], {0: 1, 1: 1})[0],
    "logical poly": lambda q: model_of(type(q)).logical_model_poly.decode([1, 1]),
    "logical matrix": lambda q: sum_matrix(model_of(type(q)).logical_model_matrix, [1, 1]),
    "matrix": lambda q: sum_matrix(q.to_Matrix(), [1, 1]),
}


def sum_matrix(matrix_and_constant, x):
    matrix, constant = matrix_and_constant
    return matrix.evaluate(x) + constant


@pytest.mark.parametrize("cls", [BinaryIntPoly, IsingIntPoly])
@pytest.mark.parametrize("read", sorted(READS))
def test_every_read_of_an_integer_value_is_exact(cls, read):
    value = READS[read](two_large(cls))
    assert value == 2 * MAX and type(value) is int


def test_integer_matrix_energy_is_exact_for_spins_and_binaries():
    q = corvane.BinaryIntMatrix([[MAX, MAX], [0, MAX]])
    assert q.evaluate([1, 1]) == 3 * MAX
    j = corvane.IsingIntMatrix([[MAX, MAX], [0, MAX]])
    assert j.evaluate([-1, -1]) == -MAX and j.evaluate([1, 1]) == 3 * MAX
    assert type(j.evaluate([1, 1])) is int


def test_a_value_past_64_bits_is_refused_and_the_array_keeps_its_int32_result():
    q = BinaryIntPoly(((0, 1, 2), MAX))
    assert q.decode([65536, 65536, 1]) == MAX << 32
    with pytest.raises(OverflowError, match="^decoded value does not fit a 64-bit integer$"):
        q.decode([MAX] * 3)
    a = BinaryIntPolyArray([two_large(BinaryIntPoly)])
    with pytest.raises(OverflowError, match="^decoded value does not fit a 32-bit integer$"):
        a.decode([1, 1])
    assert a.decode([1, 0]).dtype == np.int32


def test_substitution_still_builds_a_32_bit_polynomial():
    q = two_large(BinaryIntPoly) + BinaryIntPoly(((2,), 1))
    assert str(q.replace({0: 1, 1: 1})) == "q_2 - 2"
    assert str(q.decode({0: 1, 1: 1}, None)) == "q_2 - 2"
    assert q.decode({0: 1, 1: 1, 2: 0}, None) == 2 * MAX


def test_integer_constraint_checks_compare_the_exact_value():
    # 2 (2^31 - 1) > 0: the wrapped value -2 would pass.
    c = penalty(two_large(BinaryIntPoly), le=0)
    for values in ([1, 1], {0: 1, 1: 1}, lambda i: 1):
        assert not c.is_satisfied(values)
    assert c.is_satisfied([0, 0])
    # 2^30 q_0 + 2^30 q_1 at (1, 1) is 2^31, which wraps to -2^31.
    half = BinaryIntPoly(((0,), 2**30)) + BinaryIntPoly(((1,), 2**30))
    model = BinaryIntQuadraticModel(BinaryIntPoly(((0,), 1)), penalty(half, le=0))
    assert [ok for _, ok in model.check_constraints({0: 1, 1: 1})] == [False]
    solver = solver_answering("1 1\n")
    solver.filter_solution = False
    [solution] = solver.solve(model)
    assert not solution.is_feasible


def solver_answering(answer):
    words = [sys.executable, os.path.join(COMMANDS, "echo_answer.py"), answer]
    client = ExternalProcessClient(" ".join(f'"{w}"' for w in words))
    client.parameters.timeout = 20000
    return Solver(client)


@pytest.mark.parametrize("cls", [BinaryIntPoly, IsingIntPoly])
def test_the_solver_reports_and_ranks_exact_energies(cls):
    # Wrapped, the worse answer's energy would be -2 and rank first.
    q = two_large(cls)
    spins = cls is IsingIntPoly
    if spins:
        # The command takes the binary form, which for two_large does not fit
        # 32 bits and is refused: this one's does, and its value at (+1, +1),
        # 2^31 + 2^29 - 3, does not (wrapped, it would rank first).
        q = (2**30 - 1) * (cls(((0,), 1)) + cls(((1,), 1))) + (2**29 - 1) * cls(((0, 1), 1))
    worse, better = "1 1", "0 0"
    energies = {}
    for answer in (worse, better):
        solver = solver_answering(answer + "\n")
        [solution] = solver.solve(q)
        energies[answer] = solution.energy
        assert type(solution.energy) is int
        if cls is BinaryIntPoly:  # the command's QUBO of a spin model is a converted one
            assert solver.logical_result[0].energy == solution.energy
    assert energies[worse] == (2**31 + 2**29 - 3 if spins else 2 * MAX)
    assert energies[better] == (2**29 - 2**31 + 1 if spins else 0)
    assert min(energies, key=energies.get) == better


def term(cls, indices, coefficient):
    return cls((tuple(indices), coefficient))


def five(cls, coefficient=MAX):
    """`coefficient` (2^31 - 1) times five variables, plus 7."""
    return term(cls, range(5), coefficient) + 7


def cancelling(cls, coefficient=MAX):
    """Two terms whose products of 2^31 - 1 pass 128 bits and cancel, plus 7."""
    return term(cls, range(5), coefficient) - term(cls, range(5, 10), coefficient) + 7


# A model reduces its constraints' penalties to degree two, which a
# coefficient of 2^31 - 1 on five variables does not fit (the reduction is
# refused). 2^10 fits it, and times four values of 2^31 - 1 still passes
# 128 bits before a zero fifth value, so the checks read that coefficient.
CHECKED = 2**10


def with_zero_at(k):
    values = [MAX] * 5
    values[k] = 0
    return values


def constrained_model(cls, p, le):
    model = (BinaryIntQuadraticModel if cls is BinaryIntPoly else IsingIntQuadraticModel)(cls(((0,), 1)))
    model += penalty(p, le=le)
    return model


# Every road that reads the exact value of an integer polynomial at a list of
# values, as a Python int (the array as its int32 element).
VALUE_READS = {
    "decode list": lambda p, v: p.decode(v),
    "decode dict": lambda p, v: p.decode(dict(enumerate(v))),
    "decode default": lambda p, v: p.decode({i: x for i, x in enumerate(v) if x != MAX}, MAX),
    "decode callable": lambda p, v: p.decode(lambda i: v[i]),
    "decode dict None": lambda p, v: p.decode(dict(enumerate(v)), None),
    "replace_all method": lambda p, v: p.replace_all(v),
    "replace_all list": lambda p, v: corvane.replace_all(p, v),
    "replace_all dict": lambda p, v: corvane.replace_all(p, dict(enumerate(v))),
    "replace_all callable": lambda p, v: corvane.replace_all(p, lambda i: v[i]),
    "decode_solution": lambda p, v: corvane.decode_solution([p], dict(enumerate(v)))[0],
    "array decode": lambda p, v: int(corvane.BinaryIntPolyArray([p]).decode(v)[0]) if isinstance(p, BinaryIntPoly)
    else int(corvane.IsingIntPolyArray([p]).decode(v)[0]),
}
# ... and every road that compares it with a bound: 7 <= 7 holds, 7 <= 6 does not.
CHECKS = {
    "is_satisfied list": lambda p, v, le: penalty(p, le=le).is_satisfied(v),
    "is_satisfied dict": lambda p, v, le: penalty(p, le=le).is_satisfied(dict(enumerate(v))),
    "is_satisfied callable": lambda p, v, le: penalty(p, le=le).is_satisfied(lambda i: v[i]),
    "check_constraints": lambda p, v, le: [ok for _, ok in constrained_model(type(p), p, le).check_constraints(v)][0],
}


@pytest.mark.parametrize("cls", [BinaryIntPoly, IsingIntPoly])
def test_a_zero_factor_makes_its_term_zero_wherever_it_stands_on_every_road(cls):
    p = five(cls)
    for k in range(5):
        values = with_zero_at(k)
        for name, read in VALUE_READS.items():
            assert read(p, values) == 7, (name, k)
        for name, check in CHECKS.items():
            q = five(cls, CHECKED)
            assert check(q, values, 7) and not check(q, values, 6), (name, k)


@pytest.mark.parametrize("cls", [BinaryIntPoly, IsingIntPoly])
def test_terms_past_128_bits_that_cancel_give_their_value_and_only_a_value_too_large_is_refused(cls):
    for name, read in VALUE_READS.items():
        assert read(cancelling(cls), [MAX] * 10) == 7, name
        with pytest.raises(OverflowError, match="^decoded value does not fit a (64|32)-bit integer$"):
            read(five(cls), [MAX] * 5)
    for name, check in CHECKS.items():
        assert check(cancelling(cls, CHECKED), [MAX] * 10, 7), name
        with pytest.raises(OverflowError, match="^decoded value does not fit a 64-bit integer$"):
            check(five(cls, CHECKED), [MAX] * 5, 7)


@pytest.mark.parametrize("cls", [BinaryIntPoly, IsingIntPoly])
def test_a_partial_decode_that_leaves_no_variable_is_a_number_as_for_the_real_classes(cls):
    x, y = (term(cls, [i], 1) for i in range(2))
    p = x * y - y + 5
    assert p.decode({0: 1}, None) == 5 and type(p.decode({0: 1}, None)) is int
    assert (p * 1.0).decode({0: 1}, None) == 5.0 and type((p * 1.0).decode({0: 1}, None)) is float
    # The terms left cancel exactly while the rest sums past 32 bits.
    big = term(cls, [0, 1], MAX) - term(cls, [1], MAX) + term(cls, [2], MAX) + term(cls, [3], MAX)
    assert big.decode({0: 1, 2: 1, 3: 1}, None) == 2 * MAX
    # 2^30 q_0 q_1 at q_1 = 4 is 2^32 q_0, not a number: the substitution,
    # as built in 32 bits, stays a polynomial.
    wrapped = term(cls, [0, 1], 2**30).decode({1: 4}, None)
    assert type(wrapped) is cls and wrapped.is_number()
