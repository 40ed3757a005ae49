"""== and != of the matrix classes against matrices, arrays, lists and sequences."""

import itertools
import math

import numpy as np
import pytest

from corvane import BinaryIntMatrix, BinaryMatrix, IsingIntMatrix, IsingMatrix

CLASSES = [BinaryMatrix, BinaryIntMatrix, IsingMatrix, IsingIntMatrix]
REAL = [BinaryMatrix, IsingMatrix]
TWIN = {BinaryMatrix: BinaryIntMatrix, BinaryIntMatrix: BinaryMatrix, IsingMatrix: IsingIntMatrix,
        IsingIntMatrix: IsingMatrix}
DTYPES = [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64, np.float32,
          np.float64]


def matrix(cls, rows):
    return cls([list(r) for r in rows])


def equal(a, b):
    """a == b, checking that != answers the opposite."""
    eq, ne = a == b, a != b
    assert eq is (not ne)
    return eq


@pytest.mark.parametrize("cls", CLASSES)
def test_matrix_operands(cls):
    m = matrix(cls, [[1, 2], [0, 3]])
    assert equal(m, matrix(cls, [[1, 2], [0, 3]]))
    assert equal(m, matrix(TWIN[cls], [[1, 2], [0, 3]]))
    assert not equal(m, matrix(cls, [[1, 2], [0, 4]]))
    assert not equal(cls(2), cls(3))
    assert equal(cls(0), cls(0))


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("dtype", DTYPES)
def test_arrays_of_every_element_type(cls, dtype):
    m = matrix(cls, [[1, 2], [0, 3]])
    assert equal(m, np.array([[1, 2], [0, 3]], dtype=dtype))
    assert not equal(m, np.array([[1, 2], [1, 3]], dtype=dtype))   # nonzero below the diagonal
    assert not equal(m, np.array([[1, 2], [0, 4]], dtype=dtype))
    assert equal(m, np.array([[1, 0], [2, 3]], dtype=dtype).T)     # any layout
    for shape in [(2, 3), (3, 3), (3, 2)]:
        assert not equal(m, np.zeros(shape, dtype=dtype))
    for shape in [(4,), (2, 2, 1)]:
        with pytest.raises(RuntimeError, match="^Number of dimensions must be two$"):
            m == np.zeros(shape, dtype=dtype)


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("rows, expected", [
    ([[1, 2], [0, 3]], True),
    (((1, 2), (0, 3)), True),
    ([[1.0, 2.0], [0.0, 3.0]], True),
    ([[1, 2.0], [0, 3]], True),
    ([[1, 2], [5, 3]], False),
    ([[1, 2], [0]], False),
    ([[1, 2]], False),
    ([[1, 2], [0, 3], [0, 0]], False),
    ([[2, "x"], [0, 3]], False),   # decided at (0, 0): the string is never read
])
def test_nested_sequences(cls, rows, expected):
    assert equal(matrix(cls, [[1, 2], [0, 3]]), rows) is expected


@pytest.mark.parametrize("cls", CLASSES)
def test_sequence_errors_and_other_operands(cls):
    m = cls(2)
    with pytest.raises(RuntimeError):
        m == [[0, "x"], [0, 0]]
    with pytest.raises(RuntimeError):
        m == [[0, 0], ["x", 0]]
    with pytest.raises(TypeError, match="^Object of type 'float' is not an instance of 'sequence'$"):
        m == [1.0, 2.0]
    assert not equal(cls(3), [1.0, 2.0])
    with pytest.raises(RuntimeError, match="^Number of dimensions must be two$"):
        m == 5
    with pytest.raises(RuntimeError, match="^Number of dimensions must be two$"):
        m != 5
    assert not equal(m, object())
    assert not equal(m, None)
    assert equal(cls(0), []) and equal(cls(0), np.zeros((0, 5))) and equal(cls(0), "")
    assert not equal(cls(0), [[]])


def test_matrices_of_the_other_kind_are_refused():
    # They have item access but no length.
    with pytest.raises(TypeError):
        IsingMatrix(2) == BinaryMatrix(2)
    with pytest.raises(TypeError):
        BinaryIntMatrix(2) == IsingIntMatrix(2)


@pytest.mark.parametrize("cls", REAL)
def test_tolerance_between_matrices_and_data(cls):
    m = cls(1)
    m[0, 0] = 1e-10
    # A difference of exactly 1e-10 separates two matrices but not a matrix and data.
    assert not equal(m, cls(1))
    assert not equal(m, TWIN[cls](1))
    assert equal(m, np.zeros((1, 1))) and equal(m, [[0.0]]) and equal(m, [[0]])
    m[0, 0] = 5e-11
    assert equal(m, cls(1))
    m[0, 0] = 2e-10
    assert not equal(m, cls(1)) and not equal(m, [[0.0]])
    z = cls(2)
    assert equal(z, np.array([[0, 0], [1e-11, 0]])) and not equal(z, np.array([[0, 0], [1, 0]], dtype=np.int8))


@pytest.mark.parametrize("cls", CLASSES)
def test_nan_never_compares_equal(cls):
    z = cls(2)
    for data in ([[0.0, math.nan], [0.0, 0.0]], [[0.0, 0.0], [math.nan, 0.0]],
                 np.array([[0, math.nan], [math.nan, 0]])):
        assert not equal(z, data)
    if cls in REAL:
        m = cls(2)
        m[0, 1] = math.nan
        assert not equal(m, m)
        assert not equal(m, cls(m))
        assert not equal(m, m.to_numpy())


@pytest.mark.parametrize("cls", [BinaryIntMatrix, IsingIntMatrix])
def test_integer_cells_compare_by_value(cls):
    m = cls(1)
    m[0, 0] = -1
    assert not equal(m, np.array([[2**32 - 1]], dtype=np.uint32))
    assert not equal(m, np.array([[2**64 - 1]], dtype=np.uint64))
    assert not equal(m, np.array([[2**32 - 1]], dtype=np.int64))
    assert equal(m, np.array([[-1]], dtype=np.int8))
    m[0, 0] = 2**24 + 1
    assert equal(m, np.array([[2.0**24]], dtype=np.float32))   # single precision
    assert not equal(m, np.array([[2**24]], dtype=np.int64))
    assert not equal(m, np.array([[2.0**24]]))
    z = cls(2)
    assert not equal(z, [[0, 0], [-2**31, 0]])
    z[0, 0] = -2**31
    assert not equal(z, np.zeros((2, 2), dtype=np.int32))
    assert not equal(cls(1), np.array([[-2**63]], dtype=np.int64))


@pytest.mark.parametrize("cls", REAL)
def test_float32_data_is_widened_against_real_cells(cls):
    m = cls(1)
    m[0, 0] = 0.1
    assert not equal(m, np.array([[0.1]], dtype=np.float32))
    assert equal(m, np.array([[0.1]]))


# ---- Python code that changes the matrix while its rows are read ---------------------------------

class Number:
    """A number that is neither an int nor a float: read through __float__."""
    def __init__(self, value, change=None):
        self.value, self.change = value, change

    def __float__(self):
        change, self.change = self.change, None
        if change:
            change()
        return float(self.value)


class Fetching:
    """A sequence whose item `at` runs `change` when it is first fetched."""
    def __init__(self, items, at, change):
        self.items, self.at, self.change = items, at, change

    def __len__(self):
        return len(self.items)

    def __getitem__(self, k):
        if k == self.at and self.change:
            change, self.change = self.change, None
            change()
        return self.items[k]


DATA = [[1, 2, 0], [0, 3, 4], [0, 0, 5]]
# What the code does to the matrix, and what the matrix shows afterwards.
CHANGES = {
    "grow": (lambda m: m.resize(50), lambda m: m.size() == 50 and m[1, 2] == 4),
    "shrink": (lambda m: m.resize(1), lambda m: m.size() == 1 and m[0, 0] == 1),
    "empty": (lambda m: m.resize(0), lambda m: m.size() == 0),
    "write": (lambda m: m.__setitem__((1, 2), 9), lambda m: m.size() == 3 and m[1, 2] == 9),
}
# Where it runs: an item's __float__, a row's __getitem__, the rows' own
# __getitem__. The first item is a Number, so no overload taking a list of
# ints or floats reads the rows before the comparison does.
WHERE = {
    "item": lambda rows, change: [[Number(1), Number(2, change), 0], rows[1], rows[2]],
    "row": lambda rows, change: [[Number(1), 2, 0], Fetching(rows[1], 1, change), rows[2]],
    "rows": lambda rows, change: Fetching([[Number(1), 2, 0], rows[1], rows[2]], 1, change),
}


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("change", CHANGES)
@pytest.mark.parametrize("where", WHERE)
def test_rows_that_change_the_matrix_compare_with_it_as_it_was(cls, change, where):
    do, after = CHANGES[change]
    for last, negate in itertools.product([5, 6], [False, True]):
        m = matrix(cls, DATA)
        rows = WHERE[where]([list(r) for r in DATA[:2]] + [[0, 0, last]], lambda: do(m))
        answer = (m != rows) if negate else (m == rows)
        assert answer is ((last == 5) != negate), (last, negate)
        assert after(m)
