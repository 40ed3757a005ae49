import gc

import numpy as np
import pytest

import corvane
from corvane import BinaryPoly, BinaryPolyArray


def var(i):
    return BinaryPoly((i, 1.0))


def variables(*shape):
    """An array of the given shape whose element k (row-major) is q_k."""
    a = BinaryPolyArray(*shape)
    flat = [var(k) for k in range(a.size)]
    return BinaryPolyArray(np.array(flat, dtype=object).reshape(shape)) if shape else a


def names(seq):
    return [str(p) for p in seq]


# ---- construction and attributes -------------------------------------------------


def test_module_constants():
    assert corvane.MAX_VIEW_NEST_DEPTH == 3
    assert corvane.newaxis is None
    for cls in (BinaryPolyArray, corvane.BinaryPolyArrayView1, corvane.BinaryPolyArrayView2,
                corvane.BinaryPolyArrayView3):
        assert cls.__array_priority__ == 10


@pytest.mark.parametrize("make, shape, strides", [
    (lambda: BinaryPolyArray(), (), ()),
    (lambda: BinaryPolyArray(3), (3,), (1,)),
    (lambda: BinaryPolyArray(2, 3), (2, 3), (3, 1)),
    (lambda: BinaryPolyArray((2, 3)), (2, 3), (3, 1)),
    (lambda: BinaryPolyArray(shape=(3, 1)), (3, 1), (1, 0)),
    (lambda: BinaryPolyArray(2, 0, 3), (2, 0, 3), (0, 3, 1)),
])
def test_shapes_and_strides(make, shape, strides):
    a = make()
    assert a.shape == shape and a.strides == strides
    assert type(a.shape) is tuple and type(a.strides) is tuple
    assert a.ndim == len(shape) and a.size == int(np.prod(shape)) and a.itemsize == 80
    assert a.isview is False


def test_constructor_dispatch():
    data = BinaryPolyArray([2, 3])
    assert data.shape == (2,) and names(data.tolist()) == ["2", "3"]
    assert BinaryPolyArray(object=(2, 3)).shape == (2,)
    with pytest.raises(TypeError):
        BinaryPolyArray(shape=[2, 3])
    for bad in [(var(0), var(1)), -1, 2.0, var(0)]:
        with pytest.raises(RuntimeError):
            BinaryPolyArray(bad)
    empty = BinaryPolyArray(0)
    assert empty.shape == (0,) and empty.data is None


def test_copy_constructor_is_deep_and_views_take_the_iterable_path():
    a = variables(2, 3)
    b = BinaryPolyArray(a)
    b[0, 0] = 7
    assert str(a[0, 0]) == "q_0"
    row = BinaryPolyArray(a[1])
    assert type(row) is BinaryPolyArray and names(row.tolist()) == ["q_3", "q_4", "q_5"]


def test_shape_assignment():
    a = variables(6)
    a.shape = [2, -1]
    assert a.shape == (2, 3) and names(a[1].tolist()) == ["q_3", "q_4", "q_5"]
    a.shape = (3, 2)
    assert a.shape == (3, 2)
    with pytest.raises(RuntimeError, match="Negative axis size cannot be inferred. Shape mismatch."):
        a.shape = [4]
    with pytest.raises(RuntimeError, match="Cannot reshape with incorrect number of elements"):
        a.shape = []
    for not_a_list in ("32", a[0], np.array([3, 2])):
        with pytest.raises(TypeError):
            a.shape = not_a_list
    assert a.shape == (3, 2)
    with pytest.raises(AttributeError):
        a.view().shape = [6]


def test_data_refers_to_the_first_element_and_survives_the_array():
    a = variables(2)
    d = a.data
    assert str(d) == "q_0"
    del a
    gc.collect()
    assert str(d) == "q_0"
    v = variables(2, 2)
    assert str(v[1].data) == "q_2"


# ---- element access ------------------------------------------------------------------------


def test_integer_and_tuple_access():
    a = variables(2, 3)
    assert str(a[1, -1]) == "q_5" and str(a.__getitem__(1, 2)) == "q_5"
    assert str(a[0, None, 1]) == "q_1" and str(a[..., 0, 1]) == "q_1"
    assert a[None, :].shape == (1, 2, 3)
    assert a[()].shape == (2, 3)
    row = a[1]
    assert type(row) is corvane.BinaryPolyArrayView1 and row.shape == (3,)
    row[0] = var(9)
    assert str(a[1, 0]) == "q_9"
    copy = a[0, 0]
    copy += 1
    assert str(a[0, 0]) == "q_0"
    assert len(a) == 2 and len(BinaryPolyArray()) == 0


@pytest.mark.parametrize("key, error, message", [
    (lambda a: a[0, 0, 0], IndexError, "too many indices for array: array is 2-dimensional, but 3 were indexed"),
    (lambda a: a.__getitem__(0, 0, 0), IndexError,
     "IndexError: too many indices for array: array is 2-dimensional, but 3 were indexed"),
    (lambda a: a[2], IndexError, "index 2 is out of bounds for axis 0 with size 2"),
    (lambda a: a[0, -4], IndexError, "index -4 is out of bounds for axis 1 with size 3"),
    (lambda a: a[..., ...], IndexError, r"an index can only have a single ellipsis \('...'\)"),
    (lambda a: a["x", "y", "z"], IndexError, "too many indices"),
    (lambda a: a[0, "x"], ValueError, "Invalid index/slice"),
    (lambda a: a[0, var(1)], ValueError, "Invalid index/slice"),
    (lambda a: a[::0], ValueError, "slice step cannot be zero"),
    (lambda a: a[0:2**40], ValueError, "Invalid index/slice"),
    (lambda a: a[...], TypeError, None),
    (lambda a: a[None], TypeError, None),
    (lambda a: a[1.5], TypeError, None),
])
def test_key_errors(key, error, message):
    with pytest.raises(error, match=message):
        key(variables(2, 3))


def test_zero_dimensional_keys():
    a = BinaryPolyArray()
    with pytest.raises(IndexError, match="IndexError: too many indices for array: array is 0-dimensional"):
        a[0]
    with pytest.raises(IndexError, match="^too many indices"):
        a[:]
    assert str(a[()]) == "0" and str(a[(None,)]) == "0"


@pytest.mark.parametrize("key, expected", [
    (slice(1, 3, 1), [1, 2]), (slice(3, 1, -1), [3, 2]), (slice(3, 1, 1), []),
    (slice(1, 3, -1), []), (slice(2, -3, 1), []), (slice(None, None, -2), [4, 2, 0]),
])
def test_slices(key, expected):
    a = variables(5)
    assert names(a[key].tolist()) == [f"q_{k}" for k in expected]


def test_views_nest_to_the_maximum_depth():
    a = variables(2, 3)
    v3 = a.view().view().view()
    assert type(v3) is corvane.BinaryPolyArrayView3 and v3.isview
    with pytest.raises(RuntimeError, match="Nested array view too deep"):
        v3.view()
    with pytest.raises(RuntimeError, match="Nested array view too deep"):
        v3[0]
    assert str(v3[1, 2]) == "q_5"
    t = v3.T
    assert type(t) is BinaryPolyArray and t.shape == (3, 2)
    t[0, 0] = 5
    assert str(a[0, 0]) == "q_0"
    assert v3.transpose(1, 0).shape == (3, 2)


def test_views_keep_their_base_alive():
    t = variables(2, 3).T
    gc.collect()
    assert names(t[0].tolist()) == ["q_0", "q_3"]
    chain = variables(2, 3)[0:2].view()[1]
    gc.collect()
    assert names(chain.tolist()) == ["q_3", "q_4", "q_5"]


def test_views_stay_valid_when_the_array_is_reshaped():
    a = variables(6)
    v = a[1:4]
    a.shape = [2, 3]
    assert names(v.tolist()) == ["q_1", "q_2", "q_3"]


# ---- transposition, copies, reshapes -------------------------------------------------------


def test_transpose_forms():
    a = variables(2, 3)
    for t in (a.T, a.transpose(), a.transpose((1, 0)), a.transpose(axes=(1, 0)), a.transpose(1, 0)):
        assert type(t) is corvane.BinaryPolyArrayView1 and t.shape == (3, 2)
        assert str(t[2, 1]) == "q_5"
    a.T[0, 1] = 8
    assert str(a[1, 0]) == "8"
    with pytest.raises(RuntimeError):
        a.transpose([1, 0])
    with pytest.raises(TypeError):
        a.transpose(axes=[1, 0])
    with pytest.raises(RuntimeError, match="Permutation does not have the same size as shape"):
        a.transpose(0)
    for bad in [(0, 2), (-1, 0)]:
        with pytest.raises(RuntimeError, match="Permutation contains wrong axis"):
            a.transpose(*bad)
    with pytest.raises(RuntimeError, match="more than once"):
        a.transpose(0, 0)


def test_diagonal():
    a = variables(2, 3)
    assert names(a.diagonal().tolist()) == ["q_0", "q_4"]
    assert names(a.diagonal(offset=1, axis1=0, axis2=1).tolist()) == ["q_1", "q_5"]
    assert names(a.diagonal(-1).tolist()) == ["q_3"]
    b = variables(2, 3, 4)
    assert b.diagonal(0, 1, 2).shape == (2, 3)
    with pytest.raises(TypeError):
        a.diagonal(axis1=-1)
    for bad in [dict(axis1=1, axis2=1), dict(axis2=2), dict(offset=4)]:
        with pytest.raises(ValueError):
            a.diagonal(**bad)
    with pytest.raises(ValueError):
        variables(3).diagonal()


def test_fill_flatten_ravel_roll():
    a = variables(2, 3)
    a[:, 1].fill(0)
    assert names(a.flatten().tolist()) == ["q_0", "0", "q_2", "q_3", "0", "q_5"]
    assert names(a.T.ravel().tolist()) == ["q_0", "q_3", "0", "0", "q_2", "q_5"]
    a.fill(1e-11)
    assert names(a.flatten().tolist()) == ["0"] * 6
    x = variables(3)
    assert names(x.roll(1).tolist()) == ["q_2", "q_0", "q_1"]
    assert names(x.roll(shift=-1).tolist()) == ["q_1", "q_2", "q_0"]
    m = variables(2, 2)
    assert names(m.roll(1, axis=-1).flatten().tolist()) == ["q_1", "q_0", "q_3", "q_2"]
    with pytest.raises(RuntimeError, match="axis is no within shape dimension."):
        m.roll(1, 2)
    with pytest.raises(RuntimeError):
        BinaryPolyArray(2, 0).roll(1, 1)


@pytest.mark.parametrize("args, shape", [((2, 3), (2, 3)), (([2, 3],), (2, 3)), (((2, 3),), (2, 3)),
                                         ((-1, 3), (2, 3)), ((-1,), (6,))])
def test_reshape(args, shape):
    a = variables(6)
    r = a.reshape(*args)
    assert r.shape == shape and a.shape == (6,)
    assert names(r.flatten().tolist()) == names(a.tolist())


def test_reshape_errors():
    a = variables(6)
    for bad in [(4,), (12,)]:
        with pytest.raises(RuntimeError, match="Negative axis size cannot be inferred"):
            a.reshape(*bad)
    with pytest.raises(RuntimeError, match="Cannot reshape with incorrect number"):
        a.reshape(3)
    with pytest.raises(RuntimeError):
        a.reshape([2.0, 3])
    assert variables(1).reshape().shape == ()


# ---- reductions and export --------------------------------------------------------------------


def test_sums():
    a = variables(2, 3)
    assert str(a.sum()) == str(a.sum(axis=(0, 1)))
    assert names(a.sum(axis=0).tolist()) == ["q_0 + q_3", "q_1 + q_4", "q_2 + q_5"]
    assert names(a.sum(axis=-1).tolist()) == names(a.sum(axis=1).tolist())
    assert isinstance(variables(3).sum(axis=0), BinaryPoly)
    assert a.sum(axis=()).shape == (2, 3)
    assert str(BinaryPolyArray(0).sum()) == "0"
    assert a.sum(axis=(0, -1)) is not None
    for bad in [(1, 0), (0, 0), (-1, 0), (5, 0)]:
        with pytest.raises(RuntimeError, match="Reducing axes should be sorted"):
            a.sum(axis=bad)
    with pytest.raises(RuntimeError, match="Axis 5 out of bounds for reduction."):
        a.sum(axis=(0, 5))
    with pytest.raises(RuntimeError, match="Axis 2 out of bounds for reduction."):
        a.sum(axis=2)
    for axis in (0, (0,)):
        with pytest.raises(ValueError):
            BinaryPolyArray().sum(axis=axis)
    with pytest.raises(TypeError):
        a.sum(axis=[0])


def test_tolist_and_numpy():
    assert BinaryPolyArray().tolist() == []
    assert BinaryPolyArray(2, 0).tolist() == []
    assert [len(r) for r in BinaryPolyArray(3, 1).tolist()] == [1, 1, 1]
    c = BinaryPolyArray([1.5, 0])
    n = c.numpy()
    assert n.dtype == np.float64 and list(n) == [1.5, 0.0]
    assert BinaryPolyArray().numpy().shape == ()
    with pytest.raises(RuntimeError):
        variables(2).numpy()


# ---- element assignment -------------------------------------------------------------------------


def test_assign_polynomials_and_numbers():
    a = BinaryPolyArray(2, 3)
    p, q = var(0), var(1)
    assert str(a.__setitem__((0, 1), p)) == "q_0"
    view = a.__setitem__(0, q)
    assert type(view) is corvane.BinaryPolyArrayView1 and view.shape == (3,)
    a[:] = 2.5
    assert names(a.flatten().tolist()) == ["2.5"] * 6
    a[0, 0] = 1e-11
    a[0, 1] = True
    a[0, 2] = 2**40
    assert names(a[0].tolist()) == ["0", "1", "1.09951e+12"]
    with pytest.raises(TypeError):
        a[0] = None


def test_assign_arrays_broadcast():
    p, q = var(0), var(1)
    a = BinaryPolyArray(2, 3)
    a[:, 0] = [p, q]
    assert names(a[:, 0].tolist()) == ["q_0", "q_1"]
    a[:] = [[p], [q]]
    assert names(a.flatten().tolist()) == ["q_0"] * 3 + ["q_1"] * 3
    with pytest.raises(RuntimeError, match="Incompatible dimension of arrays"):
        a[:] = [p, q]
    with pytest.raises(RuntimeError, match="Broadcast shape has fewer elements than original expression."):
        a[0] = [[p, q, p], [q, p, q]]
    b = variables(2, 3)
    a[:] = b[0]
    assert names(a.flatten().tolist()) == ["q_0", "q_1", "q_2"] * 2
    a[:] = [[[q]]]
    assert names(a.flatten().tolist()) == ["q_1"] * 6
    with pytest.raises(IndexError, match="the number of arguments exceeds the dimension of array"):
        a[0, 0, 0] = [p]
    with pytest.raises(TypeError):
        a[0] = "pq"  # text is no array


def test_assign_overlapping_values():
    a = variables(5)
    a[1:] = a[:-1]
    assert names(a.tolist()) == ["q_0", "q_0", "q_1", "q_2", "q_3"]
    b = variables(5)
    b[:] = b[2:3]
    assert names(b.tolist()) == ["q_2"] * 5


# ---- conversions ----------------------------------------------------------------------------------


@pytest.mark.parametrize("source, shape", [
    ([[1, 2], [3, 4]], (2, 2)), (((1, 2), (3, 4)), (2, 2)), ([range(2), range(2)], (2, 2)),
    ((r for r in [[1], [2]]), (2, 1)), ([], (0,)), ([[]], (1, 0)), ([[], []], (2, 0)), ([[[]]], (1, 1, 0)),
    (np.ones((3, 0)), (3, 0)), (np.arange(6).reshape(2, 3).T, (3, 2)),
])
def test_conversion_shapes(source, shape):
    # By keyword, so that a tuple is read as data rather than as a shape.
    assert BinaryPolyArray(object=source).shape == shape


@pytest.mark.parametrize("source", [[[1, 2], [3]], [[1, 2, 3], [4], [5, 6]], [[1, 2], []], [1, [2, 3]],
                                    [[1], [[2]]]])
def test_ragged_sequences_are_refused(source):
    with pytest.raises(ValueError):
        BinaryPolyArray(source)


@pytest.mark.parametrize("source, error", [
    ([True], ValueError), ([None], ValueError), ([np.int64(1)], ValueError), ([2147483648], RuntimeError),
    (["ab"], TypeError), ("ab", TypeError),
])
def test_conversion_errors(source, error):
    with pytest.raises(error):
        BinaryPolyArray(source)


def test_numpy_import_follows_strides_and_types():
    base = np.arange(12, dtype=np.int64).reshape(3, 4)
    for view in (base.T, base[::-1], base[:, ::2], np.asfortranarray(base)):
        assert BinaryPolyArray(view).numpy().tolist() == view.tolist()
    bcast = np.broadcast_to(np.array([1, 2]), (3, 2))
    assert BinaryPolyArray(bcast).numpy().tolist() == [[1, 2]] * 3
    for dtype in (np.float32, np.uint64, np.bool_, np.int8, np.int16, np.int32, np.uint8, np.uint16, np.uint32):
        assert BinaryPolyArray(np.array([1, 0], dtype=dtype)).numpy().tolist() == [1.0, 0.0]
    assert BinaryPolyArray(np.array([2**53 + 1])).numpy().tolist() == [2.0**53]
    assert BinaryPolyArray(np.array([1.5], dtype=">f8")).numpy().tolist() == [1.5]
    x = var(3)
    converted = BinaryPolyArray([x, 2.5, 3])
    x += 1
    assert names(converted.tolist()) == ["q_3", "2.5", "3"]


# ---- einsum ----------------------------------------------------------------------------------------


def test_einsum_matches_direct_sums():
    A, B = variables(2, 3), variables(3, 4)
    r = corvane.einsum("ij,jk->ik", A, B)
    assert type(r) is BinaryPolyArray and r.shape == (2, 4)
    for i in range(2):
        for k in range(4):
            expected = sum((A[i, j] * B[j, k] for j in range(3)), BinaryPoly())
            assert str(r[i, k]) == str(expected)
    assert isinstance(corvane.einsum("i,i", variables(2), variables(2)), BinaryPoly)
    assert str(corvane.sum_poly("ij->", A)) == str(A.sum())
    w = corvane.einsum("ij,j->i", A, [1, 2, 3])
    assert str(w[0]) == str(A[0, 0] + 2 * A[0, 1] + 3 * A[0, 2])
    assert corvane.einsum("ij,j->i", np.ones((2, 3)), variables(3)).shape == (2,)


def test_einsum_operands_are_left_unchanged_and_views_are_copied():
    A = variables(2, 3)
    before = names(A.flatten().tolist())
    r = corvane.einsum("ij->ij", A[0:2])
    r[0, 0] = 9
    assert names(A.flatten().tolist()) == before


@pytest.mark.parametrize("call, error, message", [
    (lambda: corvane.einsum("i,i", [1, 2], [3, 4]), RuntimeError, "operand is not polynomial array"),
    (lambda: corvane.einsum("i,i", np.ones(2), np.ones(2)), RuntimeError, "operand is not polynomial array"),
    (lambda: corvane.einsum("ij"), RuntimeError, "operand is not polynomial array"),
    (lambda: corvane.einsum("i,", variables(2), var(0)), ValueError, "operand is not iterable object"),
    (lambda: corvane.einsum("i,", variables(2), 3), ValueError, "operand is not iterable object"),
    (lambda: corvane.einsum(1, variables(2)), TypeError, None),
    (lambda: corvane.einsum("ij->ii", variables(2, 2)), ValueError, "output subscript 'i' multiple times"),
    (lambda: corvane.einsum("ij,jk", variables(2, 3)), ValueError, "fewer operands"),
])
def test_einsum_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()
