"""Docstrings of the matrix classes and of convert_to_matrix."""

import pytest

from corvane import (BinaryIntMatrix, BinaryIntPoly, BinaryMatrix, BinaryPoly, IsingIntMatrix, IsingIntPoly,
                     IsingMatrix, IsingPoly, convert_to_matrix)

CLASSES = [BinaryMatrix, BinaryIntMatrix, IsingMatrix, IsingIntMatrix]
ISING_FORMULA = r":math:`s^{\mathrm{T}} J s  - \mathrm{Tr}J + s^{\mathrm{T}} \cdot \operatorname{diag} J`"

EXAMPLE = (".. admonition:: Example\n"
           "\n"
           "    >>> from corvane import {name}\n"
           "    >>> m = {name}(3)\n"
           "    >>> m[0, 1] = 1\n"
           "    >>> m[0, 2] = 2\n"
           "    >>> m[1, 2] = 3\n"
           "    >>> m\n"
           "    [[0, 1, 2],\n"
           "     [0, 0, 3],\n"
           "     [0, 0, 0]]\n")


def user_text(method):
    """The docstring after the generated signature line(s)."""
    doc = method.__doc__
    _, _, rest = doc.partition("\n\n")
    return rest


@pytest.mark.parametrize("cls, first_line", [
    (BinaryMatrix, "Upper triangular matrix representation of QUBO model with real coefficients."),
    (BinaryIntMatrix, "Upper triangular matrix representation of QUBO model with integer coefficients."),
    (IsingMatrix, "Upper triangular matrix representation of the Ising model with real coefficients."),
    (IsingIntMatrix, "Upper triangular matrix representation of the Ising model with integer coefficients."),
])
def test_class_texts(cls, first_line):
    lines = cls.__doc__.split("\n")
    assert lines[0] == first_line and len(lines) == 21 and lines[20] == ""
    assert lines[12] == "            * Indexing: ``a[slices]`` (:func:`__getitem__`, :func:`__setitem__`)"
    if cls in (IsingMatrix, IsingIntMatrix):
        assert lines[2] == ("    The Ising model will be the form of :math:`H = s^{\\mathrm{T}} J s  - \\mathrm{Tr}J + "
                            "s^{\\mathrm{T}} \\cdot \\operatorname{diag} J`, where :math:`s` is a vector of")
    else:
        assert lines[2] == ("    The QUBO model will be the form of :math:`y = \\min_q q^{T} Q q`, where :math:`q` "
                            "is a vector of")


@pytest.mark.parametrize("cls", CLASSES)
def test_init_text(cls):
    assert cls.__init__.__doc__ == ("__init__(size)\n"
                                    "Returns a zero-matirx with specified size.\n"
                                    "\n"
                                    "Args:\n"
                                    "    size (:obj:`int`): Size of the matrix.\n"
                                    "\n" + EXAMPLE.format(name=cls.__name__))


@pytest.mark.parametrize("cls, letter, formula, result", [
    (BinaryMatrix, "q", ":math:`q^{T} Q q`", "3.0"),
    (BinaryIntMatrix, "q", ":math:`q^{T} Q q`", "3"),
    (IsingMatrix, "s", ISING_FORMULA, "3.0"),
    (IsingIntMatrix, "s", ISING_FORMULA, "3"),
])
def test_evaluate_text(cls, letter, formula, result):
    assert cls.evaluate.__doc__ == ("evaluate(self , object)\n"
                                    f"Evaluates the matrix with array `{letter}`.\n"
                                    "\n"
                                    "Args:\n"
                                    "    object: array-like.\n"
                                    "        The size of arary `object` should be equal to the matrix size.\n"
                                    "\n"
                                    "Returns:\n"
                                    f"    {formula}\n"
                                    "\n" + EXAMPLE.format(name=cls.__name__) +
                                    "    >>> m.evaluate([0, 1, 1])\n"
                                    f"    {result}\n")


@pytest.mark.parametrize("cls, poly, result", [
    (BinaryMatrix, "BinaryPoly", "q_0 q_1 + 2.000000 q_0 q_2 + 3.000000 q_1 q_2"),
    (BinaryIntMatrix, "BinaryIntPoly", "q_0 q_1 + 2 q_0 q_2 + 3 q_1 q_2"),
    (IsingMatrix, "IsingPoly", "s_0 s_1 + 2.000000 s_0 s_2 + 3.000000 s_1 s_2"),
    (IsingIntMatrix, "IsingIntPoly", "s_0 s_1 + 2 s_0 s_2 + 3 s_1 s_2"),
])
def test_to_poly_text(cls, poly, result):
    assert user_text(cls.to_Poly) == (f"Converts the matrix to :class:`{poly}`.\n"
                                      "\n"
                                      "Returns:\n"
                                      f"    :class:`{poly}`: polynomial expression of the matrix\n"
                                      "\n" + EXAMPLE.format(name=cls.__name__) +
                                      "    >>> m.to_Poly()\n"
                                      f"    {result}\n\n")


def test_conversion_texts():
    to_ising = user_text(BinaryMatrix.to_IsingMatrix)
    assert to_ising.startswith("Converts the matrix to :class:`IsingMatrix`.\n\n"
                               "By this function, the QUBO formulation :math:`q^T Q q` would be transformed")
    assert to_ising.endswith(">>> m.to_IsingMatrix()\n    ([[0.75, 0.25, 0.5],\n     [0, 1, 0.75],\n"
                             "     [0, 0, 1.25]], 1.5)\n\n")

    to_binary = user_text(IsingIntMatrix.to_BinaryMatrix)
    assert to_binary.count(":class:`BinaryIntMatrix`") == 2
    assert to_binary.endswith(">>> m.to_BinaryMatrix()\n    ([[-6, 4, 8],\n     [0, -8, 12],\n"
                              "     [0, 0, -10]], 6)\n\n")
    # The paragraph that explains the other direction is empty here.
    assert user_text(IsingMatrix.to_IsingMatrix).startswith("Converts the matrix to :class:`IsingMatrix`.\n\n\n\nThis")
    assert user_text(BinaryIntMatrix.to_BinaryMatrix).startswith(
        "Converts the matrix to :class:`BinaryIntMatrix`.\n\n\n\nThis")


@pytest.mark.parametrize("cls", CLASSES)
def test_size_and_resize_texts(cls):
    name = cls.__name__
    assert user_text(cls.size) == ("Returns the matrix size.\n\nReturns:\n    :obj:`int`: size of the matrix\n\n"
                                   f".. admonition:: Example\n\n    >>> from corvane import {name}\n"
                                   f"    >>> m = {name}(3)\n    >>> m.size()\n    3\n\n")
    assert user_text(cls.resize).startswith("Resizes the matrix.\n\n.. admonition:: Example\n")
    assert user_text(cls.resize).endswith("    >>> m.resize(3)\n    >>> m\n    [[0, 1, 0],\n     [0, 0, 0],\n"
                                          "     [0, 0, 0]]\n\n")


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("name", ["__add__", "__getitem__", "to_numpy", "__repr__", "__eq__", "__imul__"])
def test_members_without_text(cls, name):
    doc = getattr(cls, name).__doc__
    assert doc.count("no docstring") == 1


@pytest.mark.parametrize("cls", CLASSES)
def test_text_of_mul_is_on_its_int_overload(cls):
    doc = cls.__mul__.__doc__
    assert doc.index("2. __mul__") < doc.index("no docstring")


def test_to_matrix_of_the_polynomial_classes_has_no_text():
    for poly in (BinaryPoly, BinaryIntPoly, IsingPoly, IsingIntPoly):
        assert poly.to_Matrix.__doc__.count("no docstring") == 1


def test_convert_to_matrix_text():
    doc = convert_to_matrix.__doc__
    assert doc.startswith("convert_to_matrix(poly, size = None)\nConverts Poly class to Matrix class.\n")
    assert doc.count("Converts Poly class to Matrix class.") == 1
    lines = doc.split("\n")
    table = lines[lines.index("        ===================== =====================") + 1:]
    assert table[0] == "        poly                   matrix"
    for line, left, right in zip(table[2:6], ["BinaryPoly", "BinaryIntPoly", "IsingPoly", "IsingIntPoly"],
                                 ["BinaryMatrix", "BinaryIntMatrix", "IsingMatrix", "IsingIntMatrix"]):
        text = line[8:]
        assert text.startswith(f":obj:`{left}`") and text.index(f":obj:`{right}`") == 23
    assert doc.endswith("        ===================== =====================\n\n")
