"""Arithmetic of the matrix classes: result classes, sizes, in-place identity, refusals."""

import math

import pytest

from corvane import BinaryIntMatrix, BinaryMatrix, IsingIntMatrix, IsingMatrix

CLASSES = [BinaryMatrix, BinaryIntMatrix, IsingMatrix, IsingIntMatrix]
REAL = [BinaryMatrix, IsingMatrix]
INTEGER = [BinaryIntMatrix, IsingIntMatrix]
TWIN = {BinaryMatrix: BinaryIntMatrix, BinaryIntMatrix: BinaryMatrix, IsingMatrix: IsingIntMatrix,
        IsingIntMatrix: IsingMatrix}
REAL_OF = {BinaryMatrix: BinaryMatrix, BinaryIntMatrix: BinaryMatrix, IsingMatrix: IsingMatrix,
           IsingIntMatrix: IsingMatrix}
OTHER_KIND = {BinaryMatrix: IsingMatrix, BinaryIntMatrix: IsingIntMatrix, IsingMatrix: BinaryMatrix,
              IsingIntMatrix: BinaryIntMatrix}


def filled(cls, n, start=1):
    m = cls(n)
    v = start
    for i in range(n):
        for j in range(i, n):
            m[i, j] = v
            v += 1
    return m


def cells(m):
    n = m.size()
    return [m[i, j] for i in range(n) for j in range(i, n)]


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("expression, result_of", [
    (lambda a, b: a + b, lambda cls: cls),
    (lambda a, b: a - b, lambda cls: cls),
    (lambda a, b: a + TWIN[type(a)](b), lambda cls: REAL_OF[cls]),
    (lambda a, b: a * 2, lambda cls: cls),
    (lambda a, b: 2 * a, lambda cls: cls),
    (lambda a, b: a * 2.0, lambda cls: REAL_OF[cls]),
    (lambda a, b: 0.5 * a, lambda cls: REAL_OF[cls]),
    (lambda a, b: a * 2**31, lambda cls: REAL_OF[cls]),
    (lambda a, b: a / 2, lambda cls: REAL_OF[cls]),
])
def test_result_classes(cls, expression, result_of):
    assert type(expression(filled(cls, 2), filled(cls, 2))) is result_of(cls)


@pytest.mark.parametrize("cls", CLASSES)
def test_values(cls):
    a = filled(cls, 2)            # cells 1, 2, 3
    assert cells(a + a) == [2, 4, 6]
    assert cells(a - filled(cls, 2, start=2)) == [-1, -1, -1]
    assert cells(a * 2) == cells(2 * a) == cells(a * 2.0) == cells(2.0 * a) == [2, 4, 6]
    assert cells(a / 2) == cells(a * 0.5) == [0.5, 1.0, 1.5]
    assert cells(a * 2**31) == [2.0**31, 2.0**32, 3 * 2.0**31]


@pytest.mark.parametrize("cls", CLASSES)
def test_sums_of_different_sizes_keep_every_cell(cls):
    a, b = filled(cls, 3), filled(cls, 2, start=10)   # a: 1..6, b: 10, 11, 12
    for result in (a + b, b + a):
        assert result.size() == 3
        assert cells(result) == [11, 13, 3, 16, 5, 6]
    assert cells(b - a) == [9, 9, -3, 8, -5, -6]
    assert cells(a + TWIN[cls](2)) == cells(a)
    c = filled(cls, 2)
    c += a
    assert c.size() == 3 and cells(c) == [2, 4, 3, 7, 5, 6]
    assert (cls(0) + cls(0)).size() == 0


@pytest.mark.parametrize("cls", CLASSES)
def test_in_place_operators_return_the_same_object(cls):
    a = filled(cls, 2)
    alias = a
    a += filled(cls, 2)
    a -= cls(2)
    a *= 3
    assert a is alias and cells(alias) == [6, 12, 18]
    if cls in REAL:
        a += TWIN[cls](2)
        a *= 0.5
        a /= 3
        assert a is alias and cells(alias) == [1, 2, 3]
    else:
        a //= 2
        assert a is alias and cells(alias) == [3, 6, 9]
    a -= a
    assert a is alias and cells(alias) == [0, 0, 0]


@pytest.mark.parametrize("cls", REAL)
def test_real_classes_refuse_floor_division(cls):
    a = filled(cls, 2)
    with pytest.raises(RuntimeError, match="^not implemented$"):
        a // 2
    with pytest.raises(RuntimeError, match="^not implemented$"):
        a //= 2
    assert cells(a) == [1, 2, 3]
    with pytest.raises(TypeError):
        a // 2.5


@pytest.mark.parametrize("cls", INTEGER)
def test_integer_classes_refuse_real_operands_in_place(cls):
    a = filled(cls, 2)
    for act in (lambda: a.__iadd__(TWIN[cls](2)), lambda: a.__isub__(TWIN[cls](2)),
                lambda: a.__imul__(0.5), lambda: a.__imul__(2**31),
                lambda: a.__itruediv__(2), lambda: a.__itruediv__(2.0)):
        with pytest.raises(RuntimeError, match="^not implemented$"):
            act()
    assert type(a) is cls and cells(a) == [1, 2, 3]
    with pytest.raises(TypeError):
        a //= 2.5
    with pytest.raises(TypeError):
        a // 2**31


@pytest.mark.parametrize("cls", INTEGER)
def test_integer_floor_division_truncates_toward_zero(cls):
    m = cls(2)
    m[0, 0], m[1, 1] = -7, 7
    assert cells(m // 2) == [-3, 0, 3]
    assert cells(m // -2) == [3, 0, -3]
    with pytest.raises(ZeroDivisionError):
        m // 0
    with pytest.raises(ZeroDivisionError):
        m //= 0
    assert cells(cls(0) // 0) == []
    m[0, 1] = -2**31
    with pytest.raises(OverflowError):
        m //= -1
    assert cells(m) == [-7, -2**31, 7]


@pytest.mark.parametrize("cls", INTEGER)
def test_integer_cells_wrap_like_the_polynomials(cls):
    m = cls(1)
    m[0, 0] = 2**31 - 1
    one = cls(1)
    one[0, 0] = 1
    assert (m + one)[0, 0] == -2**31
    m *= 2
    assert m[0, 0] == -2


@pytest.mark.parametrize("cls", REAL)
def test_real_division_by_zero_gives_ieee_values(cls):
    m = cls(2)
    m[0, 0], m[1, 1] = 1, -1
    q = m / 0.0
    assert q[0, 0] == math.inf and q[1, 1] == -math.inf and math.isnan(q[0, 1])


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("expression", [
    lambda a: a + 1, lambda a: 1 + a, lambda a: 1 - a, lambda a: 1 / a, lambda a: a * a, lambda a: -a,
    lambda a: a + None, lambda a: a + OTHER_KIND[type(a)](2), lambda a: a * None,
])
def test_unsupported_operands(cls, expression):
    with pytest.raises(TypeError):
        expression(cls(2))
