"""Construction of the four matrix classes: sizes, copies, flat data, rows."""

import math

import numpy as np
import pytest

from corvane import BinaryIntMatrix, BinaryMatrix, IsingIntMatrix, IsingMatrix

CLASSES = [BinaryMatrix, BinaryIntMatrix, IsingMatrix, IsingIntMatrix]
REAL = [BinaryMatrix, IsingMatrix]
INTEGER = [BinaryIntMatrix, IsingIntMatrix]
TWIN = {BinaryMatrix: BinaryIntMatrix, BinaryIntMatrix: BinaryMatrix, IsingMatrix: IsingIntMatrix,
        IsingIntMatrix: IsingMatrix}
DTYPES = [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64, np.float32,
          np.float64]


def cells(m):
    """Stored cells (i <= j) in storage order."""
    n = m.size()
    return [m[i, j] for i in range(n) for j in range(i, n)]


@pytest.mark.parametrize("cls", CLASSES)
def test_zero_matrix_of_a_size(cls):
    m = cls(3)
    assert m.size() == 3
    assert cells(m) == [0] * 6
    assert type(m[0, 1]) is (float if cls in REAL else int)
    assert cls(size=2).size() == 2
    assert cls(0).size() == 0


@pytest.mark.parametrize("cls", CLASSES)
def test_copies_are_independent(cls):
    a = cls(2)
    a[0, 1] = 3
    b = cls(a)
    b[0, 1] = 4
    assert a[0, 1] == 3 and b[0, 1] == 4


@pytest.mark.parametrize("cls", REAL)
def test_real_from_integer_twin_is_exact(cls):
    i = TWIN[cls](2)
    i[0, 0], i[0, 1], i[1, 1] = 1, -2, 2147483647
    assert cells(cls(i)) == [1.0, -2.0, 2147483647.0]


@pytest.mark.parametrize("cls", INTEGER)
def test_integer_from_real_twin_truncates_and_refuses_what_does_not_fit(cls):
    r = TWIN[cls](2)
    r[0, 0], r[0, 1], r[1, 1] = 1.7, -1.7, 0.4
    assert cells(cls(r)) == [1, -1, 0]
    assert cells(r) == [1.7, -1.7, 0.4]
    r[0, 1] = math.nan
    with pytest.raises(ValueError):
        cls(r)
    for big in (3e9, -3e9, math.inf):
        r[0, 1] = big
        with pytest.raises(OverflowError):
            cls(r)


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("values, expected", [
    ([1, 2, 3, 4], [1, 2, 4]),        # full layout: the 3 left of the diagonal is skipped
    ([1, 2, 3], [1, 2, 3]),           # packed layout
    ((1, 2, "x", 4), [1, 2, 4]),      # a skipped value is never read
])
def test_size_and_flat_values(cls, values, expected):
    assert cells(cls(2, values)) == expected


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("dtype", DTYPES)
def test_size_and_flat_array_of_every_element_type(cls, dtype):
    assert cells(cls(2, np.array([1, 2, 3, 4], dtype=dtype))) == [1, 2, 4]
    assert cells(cls(2, np.array([1, 2, 3], dtype=dtype))) == [1, 2, 3]
    assert cells(cls(1, np.array([7], dtype=dtype))) == [7]


@pytest.mark.parametrize("cls", CLASSES)
def test_flat_array_views_are_read_in_index_order(cls):
    assert cells(cls(2, np.arange(4.0)[::-1])) == [3, 2, 0]
    assert cells(cls(2, np.arange(8.0)[::2])) == [0, 2, 6]
    assert cells(cls(2, np.array([1, 9, 2, 9, 3, 9], dtype=np.int16)[::2])) == [1, 2, 3]
    assert cells(cls(2, np.eye(2).ravel())) == [1, 0, 1]


@pytest.mark.parametrize("cls", CLASSES)
def test_flat_data_refusals(cls):
    for n, values in [(2, [1, 2]), (2, [1, 2, 3, 4, 5]), (3, [0] * 7), (0, [1.0]), (3, [])]:
        with pytest.raises(ValueError, match="^matrix size is not the same$"):
            cls(n, values)
    with pytest.raises(ValueError, match="^matrix size is not the same$"):
        cls(2, np.zeros(5))
    assert cls(0, []).size() == 0 and cls(0, np.zeros(0)).size() == 0
    with pytest.raises(RuntimeError, match="^Number of dimensions must be one$"):
        cls(2, np.eye(2))
    with pytest.raises(RuntimeError, match="^Number of dimensions must be one$"):
        cls(2, 5)
    with pytest.raises(RuntimeError):  # the binding layer's cast error for an item that is no number
        cls(2, [1.0, 2.0, 4.0, "x"])
    for size in (-1, 1.0, None):
        with pytest.raises(TypeError):
            cls(size, [1.0])


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("rows", [
    [[1, 2], [3, 4]],
    [[1.0, 2.0], [3.0, 4.0]],
    [[1, 2], [4]],                    # triangular rows
    ((1, 2), (0, 4)),
    [[1, 2], ["x", 4]],               # left of the diagonal: never read
])
def test_rows(cls, rows):
    m = cls(rows)
    assert cells(m) == [1, 2, 4]
    assert m[1, 0] == 2


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("dtype", DTYPES)
def test_two_dimensional_array_of_every_element_type(cls, dtype):
    a = np.array([[1, 2], [3, 4]], dtype=dtype)
    assert cells(cls(a)) == [1, 2, 4]
    assert cells(cls(np.ascontiguousarray(a.T))) == [1, 3, 4]
    assert cells(cls(a.T)) == [1, 3, 4]  # not C-contiguous: read as it shows


@pytest.mark.parametrize("cls", CLASSES)
def test_rows_refusals(cls):
    for rows in ([[1], [2, 3]], [[1, 2], [3, 4, 5]], [[]], "abc", np.zeros((2, 3)), np.zeros((3, 0))):
        with pytest.raises(ValueError, match="^matrix size is not the same$"):
            cls(rows)
    assert cls([]).size() == 0
    assert cls(np.zeros((0, 5))).size() == 0
    for a in (np.zeros(3), np.zeros((2, 2, 1))):
        with pytest.raises(RuntimeError, match="^Number of dimensions must be two$"):
            cls(a)
    with pytest.raises(RuntimeError, match="^Number of dimensions must be two$"):
        cls(2.5)
    with pytest.raises(TypeError, match="^Object of type 'int' is not an instance of 'sequence'$"):
        cls([[1, 2], 5])
    with pytest.raises(RuntimeError):
        cls([[1, "x"], [0, 2]])
    with pytest.raises(TypeError):
        cls(None)


def test_a_matrix_of_the_other_kind_is_not_accepted():
    with pytest.raises(TypeError):
        IsingMatrix(BinaryMatrix(2))
    with pytest.raises(TypeError):
        BinaryIntMatrix(IsingIntMatrix(2))


@pytest.mark.parametrize("cls", REAL)
def test_real_cells_take_values_unchanged(cls):
    assert cls(1, np.array([2**64 - 1], dtype=np.uint64))[0, 0] == 2.0**64
    assert cls(np.array([[2**53 + 1]], dtype=np.int64))[0, 0] == 9007199254740992.0
    assert cls(1, np.array([0.1], dtype=np.float32))[0, 0] == 0.100000001490116119384765625
    assert math.isnan(cls(1, [math.nan])[0, 0])
    assert cls([[1e-12]])[0, 0] == 1e-12
    # float16 arrays are widened, not cast to integers
    assert cls(1, np.array([0.5], dtype=np.float16))[0, 0] == 0.5


@pytest.mark.parametrize("cls", INTEGER)
def test_integer_cells_truncate_reals_and_refuse_what_does_not_fit(cls):
    assert cells(cls(2, np.array([2.9, -2.9, -0.5]))) == [2, -2, 0]
    assert cells(cls(2, [0.5, 1.5, 2.5])) == [0, 1, 2]
    assert cells(cls([[1.9, 2], [3]])) == [1, 2, 3]
    assert cells(cls(np.array([[255]], dtype=np.uint8))) == [255]
    assert cells(cls(1, np.array([-2**31], dtype=np.int64))) == [-2**31]
    overflowing = [
        lambda: cls(1, np.array([2**31], dtype=np.int64)),
        lambda: cls(1, np.array([2**32 - 1], dtype=np.uint32)),
        lambda: cls(1, np.array([2**64 - 1], dtype=np.uint64)),
        lambda: cls(np.array([[2**32 + 5, 0], [0, 0]], dtype=np.int64)),
        lambda: cls(np.array([[2**32 + 5, 0], [0, 0]], dtype=np.int64).T),
        lambda: cls(1, [2**40]),
        lambda: cls(1, np.array([3e9])),
        lambda: cls([[math.inf]]),
    ]
    for build in overflowing:
        with pytest.raises(OverflowError):
            build()
    for build in (lambda: cls(1, np.array([math.nan])), lambda: cls([[math.nan]])):
        with pytest.raises(ValueError):
            build()


def test_size_too_large_for_storage():
    with pytest.raises(ValueError):
        BinaryMatrix(2**31)
    with pytest.raises(ValueError):
        IsingIntMatrix(2**40, [1.0])
