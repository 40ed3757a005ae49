"""Cells, size, resizing, text form and numpy export of the matrix classes."""

import numpy as np
import pytest

from corvane import BinaryIntMatrix, BinaryMatrix, IsingIntMatrix, IsingMatrix

CLASSES = [BinaryMatrix, BinaryIntMatrix, IsingMatrix, IsingIntMatrix]
REAL = [BinaryMatrix, IsingMatrix]
INTEGER = [BinaryIntMatrix, IsingIntMatrix]


def example(cls):
    m = cls(3)
    m[0, 1] = 1
    m[0, 2] = 2
    m[1, 2] = 3
    return m


@pytest.mark.parametrize("cls", CLASSES)
def test_both_index_orders_name_one_cell(cls):
    m = cls(3)
    m[2, 0] = 5
    assert m[0, 2] == 5 and m[2, 0] == 5
    assert m[1, 2] == 0
    m[1, 1] = 2
    assert m[1, 1] == 2
    assert m[np.int64(0), True] == m[0, 1]
    assert m.to_numpy()[0, 2] == 5 and m.to_numpy()[2, 0] == 0


@pytest.mark.parametrize("cls", CLASSES)
def test_key_refusals_leave_the_matrix_unchanged(cls):
    m = example(cls)
    with pytest.raises(RuntimeError, match="^tuple size error$"):
        m[1, 1, 0] = 1
    with pytest.raises(RuntimeError, match="^tuple size error$"):
        m[1, 1, 0]
    with pytest.raises(TypeError):
        m[1] = 1
    with pytest.raises(TypeError):
        m[1]
    for key in [(0, -1), (0.0, 1), ("0", 1)]:
        with pytest.raises(RuntimeError):
            m[key]
        with pytest.raises(RuntimeError):
            m[key] = 1
    # Indices at or beyond the size never reach storage.
    for key in [(0, 3), (3, 0), (3, 3), (2**40, 0)]:
        with pytest.raises(IndexError):
            m[key]
        with pytest.raises(IndexError):
            m[key] = 1
    assert m == example(cls)


@pytest.mark.parametrize("cls", REAL)
def test_real_cells_take_any_number(cls):
    m = cls(2)
    m[0, 1] = 3
    assert m[0, 1] == 3.0 and type(m[0, 1]) is float
    m[0, 0] = np.float32(0.5)
    assert m[0, 0] == 0.5


@pytest.mark.parametrize("cls", INTEGER)
def test_integer_cells_take_32_bit_ints_only(cls):
    m = cls(2)
    m[0, 1] = -2**31
    assert m[0, 1] == -2147483648
    m[1, 1] = np.int16(7)
    assert m[1, 1] == 7
    with pytest.raises(TypeError):
        m[0, 1] = 2.0
    for value in (2**31, -2**31 - 1, 2**70):
        with pytest.raises(TypeError):
            m[0, 1] = value
    assert m[0, 1] == -2147483648


@pytest.mark.parametrize("cls", CLASSES)
def test_resize_keeps_the_overlap(cls):
    m = cls(2)
    m[0, 1] = 1
    m.resize(3)
    assert str(m) == "[[0, 1, 0],\n [0, 0, 0],\n [0, 0, 0]]"
    m[2, 2] = 4
    m[1, 2] = 5
    m.resize(size=2)
    m.resize(3)
    assert m[0, 1] == 1 and m[1, 2] == 0 and m[2, 2] == 0
    m.resize(1)
    assert m.size() == 1 and m[0, 0] == 0
    m.resize(0)
    assert m.size() == 0 and str(m) == "[]"
    for bad in (-1, 1.5, None):
        with pytest.raises(TypeError):
            m.resize(bad)


@pytest.mark.parametrize("cls", CLASSES)
def test_text_form(cls):
    text = "[[0, 1, 2],\n [0, 0, 3],\n [0, 0, 0]]"
    assert str(example(cls)) == text and repr(example(cls)) == text
    assert str(cls(0)) == "[]"


@pytest.mark.parametrize("cls", REAL)
def test_real_text_uses_six_significant_digits(cls):
    m = cls(2)
    m[0, 0], m[0, 1], m[1, 1] = -2.5, 1e-07, 1 / 3
    assert str(m) == "[[-2.5, 1e-07],\n [0, 0.333333]]"
    m[0, 0] = 1234567.0
    assert str(m).startswith("[[1.23457e+06,")


@pytest.mark.parametrize("cls", CLASSES)
def test_to_numpy_is_a_fresh_upper_triangle(cls):
    m = example(cls)
    a = m.to_numpy()
    assert a.dtype == np.float64 and a.shape == (3, 3) and a.flags.c_contiguous
    assert a.tolist() == [[0, 1, 2], [0, 0, 3], [0, 0, 0]]
    a[0, 1] = 9
    assert m[0, 1] == 1
    assert cls(0).to_numpy().shape == (0, 0)
    assert cls(a) == cls(a.tolist())


@pytest.mark.parametrize("cls", CLASSES)
def test_matrices_are_unhashable(cls):
    with pytest.raises(TypeError):
        hash(cls(1))
