"""Docstrings of the quadratic model classes: one set of templates filled per
class, each member's text on its first overload only."""

import pytest

from corvane import BinaryIntQuadraticModel, BinaryQuadraticModel, IsingIntQuadraticModel, IsingQuadraticModel

CLASSES = {
    BinaryQuadraticModel: ("Binary", "", "QUBO", "real", "q"),
    BinaryIntQuadraticModel: ("Binary", "Int", "QUBO", "integer", "q"),
    IsingQuadraticModel: ("Ising", "", "Ising", "real", "s"),
    IsingIntQuadraticModel: ("Ising", "Int", "Ising", "integer", "s"),
}


@pytest.fixture(params=list(CLASSES), ids=lambda c: c.__name__)
def cls(request):
    return request.param


def test_class_and_init_texts(cls):
    kind, integer, model, word, symbol = CLASSES[cls]
    assert cls.__doc__.startswith(f"Is the quadratic model which represents the {model} model with {word} "
                                  "coefficients.\n\nThe class abstracts a \"logical model\" from")
    assert cls.__doc__.endswith("        * Addition:  ``a + b`` (:func:`__add__`, :func:`__radd__`, :func:`__iadd__`)\n")
    init = cls.__init__.__doc__
    # The text alone: no generated signature lines, no overload listing.
    assert init.startswith(f"__init__(*args, **kwargs)\nReturns the {model} quadratic model initialized by input "
                           "and constraints.\n\n.. rubric:: Overloads\n")
    assert "Overloaded function" not in init and init.count("__init__(") == 3
    alternative = "" if integer else f" or :class:`{kind}IntPoly`"
    assert f"    poly (:class:`{kind}{integer}Poly`{alternative}) :\n" in init
    assert f"    constant (:obj:`int`{'' if integer else ', :obj:`float`'}, optional):\n" in init
    assert f"    >>> {symbol} = gen_symbols({kind}{integer}QuadraticModel, 3)\n" in init
    assert init.endswith("    >>> model.input_matrix\n    ([[0, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], "
                         + ("4)\n" if integer else "4.0)\n"))


def test_property_texts(cls):
    kind, integer, model, word, symbol = CLASSES[cls]
    assert cls.input_matrix.__doc__ == "Equivalent to :class:`logical_matrix`."
    assert cls.num_input_vars.__doc__.startswith(f"Returns the number of variables in the input {model} quadratic "
                                                 "model.\n")
    assert f"    >>> poly = {kind}{integer}Poly({{(0, 1, 2) : 1}})\n" in cls.num_input_vars.__doc__
    assert cls.logical_poly.__doc__.startswith(f"Returns :class:`{kind}{integer}Poly`, which represents the {model}")
    assert cls.logical_mapping.__doc__.endswith("    >>> model.logical_mapping\n    {2: 2, 0: 0, 1: 1}\n")
    assert cls.logical_model_poly.__doc__.startswith("Is almost same as :class:`logical_poly`, but includes")
    assert cls.input_constraints.__doc__.endswith(f"    >>> eq.is_satisfied([{'0' if kind == 'Binary' else '-1'}])\n"
                                                  "    False\n    >>> eq.is_satisfied([1])\n    True\n")
    assert cls.substituion_multiplier is not None  # a plain value on the class
    for name in ("input_poly", "logical_matrix", "logical_model_matrix", "num_logical_vars"):
        assert getattr(cls, name).__doc__.endswith("\n")


def test_only_the_first_overload_of_a_name_has_a_text(cls):
    assert cls.check_constraints.__doc__.count("no docstring") == 1
    for name in ("__iadd__", "__add__", "__radd__"):
        assert getattr(cls, name).__doc__.count("no docstring") == 1


def test_integer_and_spin_examples_differ():
    assert IsingIntQuadraticModel.logical_matrix.__doc__.endswith("([[0, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 4)\n")
    assert IsingQuadraticModel.logical_matrix.__doc__.endswith(
        "([[0, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 4.0)\n")
    assert IsingQuadraticModel.logical_model_poly.__doc__.endswith("    s_0 + s_1 - s_2 + 2.000000\n")
    assert BinaryIntQuadraticModel.logical_model_matrix.__doc__.endswith(
        "([[-1, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 5)\n")
