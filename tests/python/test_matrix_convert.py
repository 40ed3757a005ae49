"""Energies, binary/spin conversions of matrices, and polynomial <-> matrix conversions."""

import itertools
import math
import random

import numpy as np
import pytest

from corvane import (BinaryIntMatrix, BinaryIntPoly, BinaryMatrix, BinaryPoly, IsingIntMatrix, IsingIntPoly,
                     IsingMatrix, IsingPoly, convert_to_matrix)

CLASSES = [BinaryMatrix, BinaryIntMatrix, IsingMatrix, IsingIntMatrix]
REAL = [BinaryMatrix, IsingMatrix]
INTEGER = [BinaryIntMatrix, IsingIntMatrix]
SPIN = [IsingMatrix, IsingIntMatrix]
DTYPES = [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64, np.float32,
          np.float64]
# matrix class -> (the other kind's class, polynomial class)
FORMS = {BinaryMatrix: (IsingMatrix, BinaryPoly), BinaryIntMatrix: (IsingIntMatrix, BinaryIntPoly),
         IsingMatrix: (BinaryMatrix, IsingPoly), IsingIntMatrix: (BinaryIntMatrix, IsingIntPoly)}


def example(cls):
    m = cls(3)
    m[0, 1] = 1
    m[0, 2] = 2
    m[1, 2] = 3
    return m


def random_matrix(cls, n, rng, diagonal_step=1, upper_step=1):
    m = cls(n)
    for i in range(n):
        for j in range(i, n):
            m[i, j] = rng.randint(-5, 5) * (diagonal_step if i == j else upper_step)
    return m


def energy(m, x):
    """The energy by its definition, from the dense upper triangle."""
    a = m.to_numpy()
    n = len(a)
    quadratic = sum(a[i, j] * x[i] * x[j] for i in range(n) for j in range(i + 1, n))
    if type(m) in SPIN:
        return quadratic + sum(a[i, i] * x[i] for i in range(n))
    return quadratic + sum(a[i, i] * x[i] * x[i] for i in range(n))


def assignments(cls, n):
    values = (-1, 1) if cls in SPIN else (0, 1)
    return [list(x) for x in itertools.product(values, repeat=n)]


# ---- energy ------------------------------------------------------------------

@pytest.mark.parametrize("cls", CLASSES)
def test_documented_energy(cls):
    e = example(cls).evaluate([0, 1, 1])
    assert e == 3 and type(e) is (float if cls in REAL else int)
    assert example(cls).evaluate(object=np.array([0, 1, 1])) == 3
    assert cls(0).evaluate([]) == 0


@pytest.mark.parametrize("cls", CLASSES)
def test_energy_of_every_assignment(cls):
    rng = random.Random(5)
    for _ in range(3):
        m = random_matrix(cls, 4, rng)
        for x in assignments(cls, 4):
            assert m.evaluate(x) == pytest.approx(energy(m, x))
            assert m.evaluate(np.array(x, dtype=np.float64)) == pytest.approx(energy(m, x))


def test_spin_and_diagonal_details():
    s = IsingMatrix([[1, 2], [0, -1]])
    assert s.evaluate([1, -1]) == 0.0
    assert s.evaluate([1, -1, 5]) == 0.0     # values beyond the size are ignored
    q = BinaryIntMatrix([[5]])
    assert q.evaluate([2]) == 20 and q.evaluate([-1]) == 5


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("dtype", DTYPES)
def test_energy_from_every_element_type_and_layout(cls, dtype):
    m = example(cls)
    assert m.evaluate(np.array([0, 1, 1], dtype=dtype)) == 3
    assert m.evaluate(np.array([1, 1, 0], dtype=dtype)[::-1]) == 3
    assert m.evaluate(np.array([0, 9, 1, 9, 1], dtype=dtype)[::2]) == 3


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("solution, error", [
    ([1, 1], ValueError),                          # shorter than the matrix: no partial energy
    ([0, 0.5, 1], ValueError),                     # fractional values are not truncated
    ([0.0, 1.0, 0.5], ValueError),
    (np.array([0.9, 1.7, 0.0]), ValueError),
    (np.array([0, 0.5, 1], dtype=np.float16), ValueError),
    ([0, math.nan, 1], ValueError),
    ([0, math.inf, 1], ValueError),
    (np.zeros((1, 3)), RuntimeError),
    (5, RuntimeError),
    ({0: 1}, TypeError),
    (["a", "b", "c"], TypeError),
])
def test_energy_refusals(cls, solution, error):
    with pytest.raises(error):
        example(cls).evaluate(solution)


@pytest.mark.parametrize("cls", CLASSES)
def test_integral_reals_are_accepted(cls):
    assert example(cls).evaluate([0.0, 1.0, 1.0]) == 3
    assert example(cls).evaluate(np.array([False, True, True])) == 3


@pytest.mark.parametrize("cls", INTEGER)
def test_integer_energy_refuses_values_outside_32_bits(cls):
    with pytest.raises(OverflowError):
        cls([[1]]).evaluate(np.array([2**32 + 1], dtype=np.int64))
    with pytest.raises(OverflowError):
        cls([[1]]).evaluate([2**32 + 1])


# ---- binary and spin forms ----------------------------------------------------

def test_documented_conversions():
    j, c = example(BinaryMatrix).to_IsingMatrix()
    assert type(j) is IsingMatrix and c == 1.5
    assert j == [[0.75, 0.25, 0.5], [0, 1, 0.75], [0, 0, 1.25]]
    for cls, constant in [(IsingMatrix, 6.0), (IsingIntMatrix, 6)]:
        q, c = example(cls).to_BinaryMatrix()
        assert type(q) is FORMS[cls][0] and c == constant and type(c) is type(constant)
        assert q == [[-6, 4, 8], [0, -8, 12], [0, 0, -10]]
        assert example(cls).to_BinaryMatrix(False) == (q, c)   # zero diagonal: either way


@pytest.mark.parametrize("ascending, expected", [
    (True, ([[-2, 8], [0, -6]], 2)),
    (False, ([[-6, 8], [0, -2]], 2)),
])
@pytest.mark.parametrize("cls", SPIN)
def test_spin_to_binary_flag(cls, ascending, expected):
    q, c = cls([[1, 2], [0, -1]]).to_BinaryMatrix(ascending=ascending)
    assert (q, c) == (FORMS[cls][0](expected[0]), expected[1])


@pytest.mark.parametrize("cls", [BinaryMatrix, BinaryIntMatrix])
def test_binary_to_spin_flag(cls):
    assert BinaryMatrix([[1]]).to_IsingMatrix() == (IsingMatrix([[0.5]]), 0.5)
    assert BinaryMatrix([[1]]).to_IsingMatrix(False) == (IsingMatrix([[-0.5]]), 0.5)
    m = cls([[4, 8], [0, -6]])
    assert m.to_IsingMatrix() == (FORMS[cls][0]([[4, 2], [0, -1]]), 1)
    assert m.to_IsingMatrix(ascending=False) == (FORMS[cls][0]([[-4, 2], [0, 1]]), 1)


@pytest.mark.parametrize("cls", CLASSES)
def test_conversions_keep_every_energy(cls):
    """Brute force: E(x) of the input equals E of the converted form plus the constant."""
    other = FORMS[cls][0]
    rng = random.Random(9)
    for ascending in (True, False):
        for _ in range(3):
            if cls is BinaryIntMatrix:
                m = random_matrix(cls, 4, rng, diagonal_step=2, upper_step=4)
            else:
                m = random_matrix(cls, 4, rng)
            converted, c = m.to_BinaryMatrix(ascending) if cls in SPIN else m.to_IsingMatrix(ascending)
            assert type(converted) is other
            for x in assignments(cls, 4):
                if cls in SPIN:
                    y = [(v + 1) // 2 if ascending else (1 - v) // 2 for v in x]
                else:
                    y = [2 * v - 1 if ascending else 1 - 2 * v for v in x]
                assert m.evaluate(x) == pytest.approx(converted.evaluate(y) + c)


@pytest.mark.parametrize("matrix", [
    BinaryIntMatrix([[1]]),                  # half of an odd diagonal cell
    BinaryIntMatrix([[-3]]),
    BinaryIntMatrix([[0, 2], [0, 0]]),       # quarter of an upper cell
    example(BinaryIntMatrix),
])
def test_integer_spin_form_must_be_exact(matrix):
    with pytest.raises(ValueError):
        matrix.to_IsingMatrix()
    with pytest.raises(ValueError):
        matrix.to_IsingMatrix(False)


@pytest.mark.parametrize("cls", CLASSES)
def test_conversion_to_the_own_form_is_a_copy(cls):
    m = example(cls)
    copy, c = m.to_IsingMatrix(False) if cls in SPIN else m.to_BinaryMatrix(False)
    assert type(copy) is cls and copy == m and c == 0 and type(c) is (float if cls in REAL else int)
    copy[0, 1] = 7
    assert m[0, 1] == 1
    empty, c0 = cls(0).to_BinaryMatrix()
    assert empty.size() == 0 and c0 == 0


@pytest.mark.parametrize("cls", CLASSES)
def test_ascending_flag_conversions(cls):
    convert = cls.to_BinaryMatrix
    m = IsingMatrix([[1]]) if cls in SPIN else BinaryMatrix([[2]])
    m = cls(m)
    for flag in (None, 0, np.bool_(False)):
        assert convert(m, flag) == convert(m, False)
    assert convert(m, 1) == convert(m, True)
    for bad in ("yes", [1]):
        with pytest.raises(TypeError):
            convert(m, bad)


# ---- polynomials ----------------------------------------------------------------

@pytest.mark.parametrize("cls", CLASSES)
def test_matrix_to_polynomial(cls):
    poly_class = FORMS[cls][1]
    p = example(cls).to_Poly()
    assert type(p) is poly_class
    assert p == poly_class({(0, 1): 1, (0, 2): 2, (1, 2): 3})
    letter = "s" if cls in SPIN else "q"
    assert str(p) == f"{letter}_0 {letter}_1 + 2 {letter}_0 {letter}_2 + 3 {letter}_1 {letter}_2"
    assert cls(2).to_Poly() == poly_class() and cls(0).to_Poly() == poly_class()
    d = cls(2)
    d[0, 0], d[1, 1] = 4, -1
    assert d.to_Poly() == poly_class({(0,): 4, (1,): -1})


@pytest.mark.parametrize("cls", REAL)
def test_negligible_cells_give_no_terms(cls):
    m = cls(3)
    m[1, 1] = 1e-11
    m[0, 2] = 2
    assert m.to_Poly() == FORMS[cls][1]({(0, 2): 2.0})


POLY_TO_MATRIX = [(BinaryPoly, BinaryMatrix, float), (BinaryIntPoly, BinaryIntMatrix, int),
                  (IsingPoly, IsingMatrix, float), (IsingIntPoly, IsingIntMatrix, int)]


@pytest.mark.parametrize("poly_class, matrix_class, constant_type", POLY_TO_MATRIX)
def test_polynomial_to_matrix(poly_class, matrix_class, constant_type):
    p = poly_class({(0, 1): 1, (0, 2): 2, (1, 2): 3, (): 4})
    for m, c in (convert_to_matrix(p), convert_to_matrix(poly=p), p.to_Matrix()):
        assert type(m) is matrix_class and type(c) is constant_type
        assert m == example(matrix_class) and c == 4
    m, c = convert_to_matrix(p, 5)
    assert m.size() == 5 and m[0, 2] == 2 and m[3, 4] == 0 and c == 4
    assert convert_to_matrix(poly=p, size=3) == (example(matrix_class), 4)

    m, c = convert_to_matrix(poly_class({(5,): 2}))
    assert m.size() == 6 and m[5, 5] == 2 and m.to_Poly() == poly_class({(5,): 2})
    assert convert_to_matrix(poly_class()) == (matrix_class(1), 0)
    assert convert_to_matrix(poly_class(5)) == (matrix_class(1), 5)
    assert convert_to_matrix(poly_class(5), 0) == (matrix_class(0), 5)
    assert convert_to_matrix(poly_class({(0,): 1, (1,): 1, (): 1}))[0] == [[1, 0], [0, 1]]


@pytest.mark.parametrize("poly_class, matrix_class, constant_type", POLY_TO_MATRIX)
def test_polynomial_to_matrix_refusals(poly_class, matrix_class, constant_type):
    cubic = poly_class({(0, 1, 2): 1, (3,): 1})
    for convert in (lambda: convert_to_matrix(cubic), lambda: convert_to_matrix(cubic, 1), cubic.to_Matrix):
        with pytest.raises(ValueError, match="^argument poly must be quadratic equation$"):
            convert()
    # A size below a variable index would need cells outside the matrix.
    with pytest.raises(IndexError):
        convert_to_matrix(poly_class({(0, 3): 1}), 3)
    with pytest.raises(IndexError):
        convert_to_matrix(poly_class({(2,): 1}), 0)
    for size in (None, 2.0, -1):
        with pytest.raises(TypeError):
            convert_to_matrix(poly_class({(0,): 1}), size)
    with pytest.raises(TypeError):
        convert_to_matrix(matrix_class(2))


@pytest.mark.parametrize("poly_class, matrix_class, constant_type", POLY_TO_MATRIX)
def test_round_trip_keeps_the_polynomial(poly_class, matrix_class, constant_type):
    rng = random.Random(3)
    terms = {(i, j): rng.randint(1, 9) for i in range(4) for j in range(i + 1, 4) if rng.random() < 0.7}
    terms.update({(i,): rng.randint(-9, -1) for i in range(4)})
    terms[()] = 6
    p = poly_class(terms)
    m, c = p.to_Matrix()
    assert m.to_Poly() + c == p
