// Docstrings of the four quadratic model classes: one template per member,
// filled with fifteen values per class (Boost.Format; a template names only
// some of them and the others are dropped).
#include <boost/format.hpp>

#include <array>
#include <iostream>
#include <string>

#include "client/docstring.hpp"
#include "core/poly.hpp"
#include "python/bind_model.hpp"

namespace corvane::bind {

namespace {

using libkavit::client::DocKey;
using libkavit::client::DocstringTable;
using Values = std::array<std::string, 15>;

// Pairs a member name with the Boost.Format text of its docstring. Both pointers refer to string
// literals, so a Template owns nothing and the table can stay a plain constant array.
struct Template {
  // The Python member name. AddFlavour passes it to DocKey and also compares it with "__init__" to
  // choose how the entry is added.
  const char* name;
  // A placeholder %n% takes the n-th entry of Values, counted from one, and may occur as often as
  // needed. A literal percent sign has to be written twice, because Boost.Format parses the whole
  // text.
  const char* text;
};

// Lines shared by several examples.
#define CORVANE_MODEL_OF_POLY_EXAMPLE                  \
  ".. admonition:: Example\n"                          \
  "\n"                                                 \
  "    >>> from corvane import (%1%%2%Poly,\n"         \
  "    ... %1%%2%QuadraticModel)\n"                    \
  "    >>> poly = %1%%2%Poly({(0, 1, 2) : 1})\n"       \
  "    >>> model = %1%%2%QuadraticModel(poly)\n"
// The surrounding template must already have imported the matrix class. The cells 1, 2 and 3 set
// here, and the constant 4 the templates add, reappear in the printed results %4% and %10%, so a
// change here means changing those values in all four classes.
#define CORVANE_MODEL_MATRIX_CELLS \
  "    >>> mat = %1%%2%Matrix(3)\n" \
  "    >>> mat[0, 1] = 1\n"         \
  "    >>> mat[0, 2] = 2\n"         \
  "    >>> mat[1, 2] = 3\n"

// The templates, in the order they are added. Only "__init__" has a summary
// line (kInitSummary).
const Template kTemplates[] = {
    {"__class__",
      "Is the quadratic model which represents the %8% model with %11% coefficients.\n"
      "\n"
      "The class abstracts a \"logical model\" from multivariate polynomial, matrix, and constraints.\n"
      "The \"logical model\" is a formulation for inputting into the ising machines.\n"
      "This class generates a logical model by reducing the order of multivariate polynomial to quadratic and reallocating variable index.\n"
      "\n"
      "The class converts to a logical model from the below objects.\n"
      "\n"
      "    * Multivariate polynomial\n"
      "\n"
      "        * Includes polynomial with the order greater than three.\n"
      "\n"
      "    * Matrix\n"
      "    * Constraint\n"
      "\n"
      "        * Includes multiple constraints\n"
      "\n"
      "Note:\n"
      "    For more details of the conversion source, see :func:`__init__` and its examples.\n"
      "\n"
      "Through attributes of this class, you can get a raw input model, a converted logical model, and mapping from an input model to a logical model.\n"
      "\n"
      "Note:\n"
      "    The following operators are defined for the class.\n"
      "        * Addition:  ``a + b`` (:func:`__add__`, :func:`__radd__`, :func:`__iadd__`)\n"},
    {"__init__",
      "Returns the %8% quadratic model initialized by input and constraints.\n"
      "\n"
      ".. rubric:: Overloads\n"
      "\n"
      "#. .. method:: __init__(poly, constraints)\n"
      "#. .. method:: __init__(matrix, constant, constraints)\n"
      "\n"
      "Args:\n"
      "    poly (:class:`%1%%2%Poly`%12%) :\n"
      "        * polynomial of the %8% model.\n"
      "    matrix (:class:`%1%%2%Matrix`%13%) :\n"
      "        * the %8% matrix of the %8% model\n"
      "    constant (:obj:`int`%15%, optional):\n"
      "        * a constant term of the %8% model\n"
      "    constraints (:class:`%1%%2%Constraint`, :class:`%1%%2%Constraints`%14%, optional):\n"
      "        * constraints of the %8% model\n"
      "\n"
      ".. admonition:: Example\n"
      "\n"
      "    >>> from corvane import (gen_symbols,\n"
      "    ... %1%%2%QuadraticModel)\n"
      "    >>> from corvane.constraint import equal_to\n"
      "    >>> %7% = gen_symbols(%1%%2%QuadraticModel, 3)\n"
      "    >>> model = %1%%2%QuadraticModel(%7%[0] + %7%[1] + %7%[2], equal_to(%7%[0], 1))\n"
      "    >>> model.input_poly\n"
      "    %7%_0 + %7%_1 + %7%_2\n"
      "\n"
      "    >>> from corvane import (%1%%2%Matrix,\n"
      "    ... %1%%2%QuadraticModel)\n"
      CORVANE_MODEL_MATRIX_CELLS
      "    >>> model = %1%%2%QuadraticModel(mat, 4)\n"
      "    >>> model.input_matrix\n"
      "    %4%\n"},
    {"input_constraints",
      "Returns the constraints of the %8% quadratic model.\n"
      "\n"
      ".. admonition:: Example\n"
      "\n"
      "    >>> from corvane import (gen_symbols,\n"
      "    ... %1%%2%Poly,\n"
      "    ... %1%%2%QuadraticModel)\n"
      "    >>> from corvane.constraint import equal_to\n"
      "    >>> %7% = gen_symbols(%1%%2%Poly, 1)\n"
      "    >>> model = %1%%2%QuadraticModel(equal_to(%7%[0], 1))\n"
      "    >>> eq = model.input_constraints.pop()\n"
      "    >>> eq.is_satisfied([%6%])\n"
      "    False\n"
      "    >>> eq.is_satisfied([1])\n"
      "    True\n"},
    {"input_poly",
      "Returns the input :class:`%1%%2%Poly`.\n"
      "\n"
      CORVANE_MODEL_OF_POLY_EXAMPLE
      "    >>> model.input_poly\n"
      "    %7%_0 %7%_1 %7%_2\n"},
    {"logical_mapping",
      "Returns the mapping from input varieties to logical varieties.\n"
      "\n"
      ".. admonition:: Example\n"
      "\n"
      "    >>> from corvane import (%1%%2%Matrix,\n"
      "    ... %1%%2%QuadraticModel)\n"
      "    >>> mat = %1%%2%Matrix(3)\n"
      "    >>> model = %1%%2%QuadraticModel(mat)\n"
      "    >>> model.logical_mapping\n"
      "    {2: 2, 0: 0, 1: 1}\n"},
    {"logical_matrix",
      "Returns the pair of :class:`%1%%2%Matrix` and the constant term of the %8% quadratic model.\n"
      "\n"
      ".. admonition:: Example\n"
      "\n"
      "    >>> from corvane import (%1%%2%Matrix,\n"
      "    ... %1%%2%QuadraticModel)\n"
      CORVANE_MODEL_MATRIX_CELLS
      "    >>> poly = mat.to_Poly()\n"
      "    >>> poly += 4\n"
      "    >>> model = %1%%2%QuadraticModel(poly)\n"
      "    >>> model.logical_matrix\n"
      "    %4%\n"},
    {"logical_model_matrix",
      "Is almost same as :class:`logical_matrix`, but includes the constraint terms.\n"
      "\n"
      ".. admonition:: Example\n"
      "\n"
      "    >>> from corvane import (%1%%2%Matrix,\n"
      "    ... %1%%2%QuadraticModel)\n"
      "    >>> from corvane.constraint import equal_to\n"
      CORVANE_MODEL_MATRIX_CELLS
      "    >>> poly = mat.to_Poly()\n"
      "    >>> poly += 4\n"
      "    >>> model = %1%%2%QuadraticModel(poly, equal_to(%7%[0], 1))\n"
      "    >>> model.logical_model_matrix\n"
      "    %10%\n"},
    {"logical_model_poly",
      "Is almost same as :class:`logical_poly`, but includes the constraint terms.\n"
      "\n"
      ".. admonition:: Example\n"
      "\n"
      "    >>> from corvane import (gen_symbols,\n"
      "    ... %1%%2%QuadraticModel)\n"
      "    >>> from corvane.constraint import equal_to\n"
      "    >>> %7% = gen_symbols(%1%%2%QuadraticModel, 3)\n"
      "    >>> model = %1%%2%QuadraticModel(%7%[0] + %7%[1] + %7%[2], equal_to(%7%[0], 1))\n"
      "    >>> model.logical_model_poly\n"
      "    %9%\n"},
    {"logical_poly",
      "Returns :class:`%1%%2%Poly`, which represents the %8% quadratic model.\n"
      "\n"
      ".. admonition:: Note\n"
      "\n"
      "    The :class:`logical_poly` variables don't always correspond to the :class:`input_poly` variables, even if :class:`input_poly` is quadratic.\n"
      "\n"
      CORVANE_MODEL_OF_POLY_EXAMPLE
      "    >>> model.logical_poly\n"
      "    %5%\n"},
    {"num_input_vars",
      "Returns the number of variables in the input %8% quadratic model.\n"
      "\n"
      CORVANE_MODEL_OF_POLY_EXAMPLE
      "    >>> model.num_input_vars\n"
      "    3\n"},
    {"num_logical_vars",
      "Returns the number of variables in the converted %8% quadratic model.\n"
      "\n"
      CORVANE_MODEL_OF_POLY_EXAMPLE
      "    >>> model.num_logical_vars\n"
      "    4\n"},
};

#undef CORVANE_MODEL_OF_POLY_EXAMPLE
#undef CORVANE_MODEL_MATRIX_CELLS

// The generic signature covers both overloads, which the "__init__" template then lists in its own
// text.
constexpr const char* kInitSummary = "__init__(*args, **kwargs)";

// The examples' outputs and the alternatives a real class also accepts.
Values BinaryReal() {
  // Position is meaning: the first entry fills %1%, the last %15%. Leaving one out still compiles,
  // shifts the later ones and ends the array with an empty string. %5% is the cubic q_0 q_1 q_2
  // made quadratic with the extra variable q_3: with all three at 1 it gives 3 - 2 q_3, whose
  // minimum is 1, and with two at 1 it gives 1 - q_3, whose minimum is 0. That fourth variable is
  // why the num_logical_vars example prints 4.
  return {"Binary",
          "",
          "float",
          "([[0, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 4.0)",
          "q_0 q_1 + q_0 q_2 - q_0 q_3 + q_1 q_2 - q_1 q_3 - q_2 q_3 + q_3",
          "0",
          "q",
          "QUBO",
          "q_0 + q_1 + 1.000000",
          "([[-1, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 5.0)",
          "real",
          " or :class:`BinaryIntPoly`",
          " or :class:`BinaryIntMatrix`",
          ", :class:`BinaryIntConstraint`, or :class:`BinaryIntConstraints`",
          ", :obj:`float`"};
}
Values BinaryInteger() {
  // The second entry turns the names into BinaryIntPoly, BinaryIntMatrix and so on. %10% follows
  // from %4% by adding the constraint q_0 = 1 as (q_0 - 1)^2, which is -q_0 + 1 for a binary
  // variable: the first diagonal cell becomes -1 and the constant 4 + 1 = 5. The last four entries
  // are empty, so the argument list names just the integer class's own types.
  return {"Binary",
          "Int",
          "int",
          "([[0, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 4)",
          "q_0 q_1 + q_0 q_2 - q_0 q_3 + q_1 q_2 - q_1 q_3 - q_2 q_3 + q_3",
          "0",
          "q",
          "QUBO",
          "q_0 + q_1 + 1",
          "([[-1, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 5)",
          "integer",
          "",
          "",
          "",
          ""};
}
Values IsingReal() {
  // Spins take -1 and 1, so %6%, the value that violates the example's constraint, is -1 instead
  // of 0. Squares are 1 here, so (s_0 - 1)^2 becomes -2 s_0 + 2, which gives the -2 and the
  // constant 4 + 2 = 6 in %10%. The last four entries begin with their own separator, because the
  // templates put them directly behind the preceding type.
  return {"Ising",
          "",
          "float",
          "([[0, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 4.0)",
          "s_0 s_1 + s_0 s_2 - 2.000000 s_0 s_3 + s_1 s_2 - 2.000000 s_1 s_3 - 2.000000 s_2 s_3 + s_0 + s_1 + s_2 - "
          "2.000000 s_3 + 3.000000",
          "-1",
          "s",
          "Ising",
          "s_0 + s_1 - s_2 + 2.000000",
          "([[-2, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 6.0)",
          "real",
          " or :class:`IsingIntPoly`",
          " or :class:`IsingIntMatrix`",
          ", :class:`IsingIntConstraint`, or :class:`IsingIntConstraints`",
          ", :obj:`float`"};
}
Values IsingInteger() {
  // Same results as the real Ising class with coefficients printed as integers. In %9% the minus
  // sign stands on s_2 although the constraint is on input variable 0: the logical polynomial has
  // its own numbering, as the note in the logical_poly template warns.
  return {"Ising",
          "Int",
          "int",
          "([[0, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 4)",
          "s_0 s_1 + s_0 s_2 - 2 s_0 s_3 + s_1 s_2 - 2 s_1 s_3 - 2 s_2 s_3 + s_0 + s_1 + s_2 - 2 s_3 + 3",
          "-1",
          "s",
          "Ising",
          "s_0 + s_1 - s_2 + 2",
          "([[-2, 1, 2],\n     [0, 0, 3],\n     [0, 0, 0]], 6)",
          "integer",
          "",
          "",
          "",
          ""};
}

// The template with the fifteen values; values it does not name are dropped.
// Should feeding still fail, the template is reported and the text made from
// what was fed so far.
std::string FormatDocstring(const std::string& templ, const Values& values) {
  // The constructor parses the template outside the try block, so a malformed placeholder throws
  // to the caller and is not reported below.
  boost::format f(templ);
  // The xor clears a bit that is set in all_error_bits, so surplus values are ignored while the
  // other format errors still throw.
  f.exceptions(boost::io::all_error_bits ^ boost::io::too_many_args_bit);
  try {
    // Each % feeds the next value in order, and f keeps the state between the steps. The highest
    // placeholder decides how many are used: num_input_vars stops at %8%, so the last seven values
    // are ignored.
    for (const std::string& v : values) f % v;
  } catch (const boost::io::format_error&) {
    std::cerr << "too many arguments: format-string referred to fewer arguments than were passed\n" << templ
              << std::endl;
  }
  return f.str();
}

// Adds every template for one class. The caller must pass the values that belong to V and C, since
// nothing ties the two together at compile time.
template <class V, class C>
void AddFlavour(DocstringTable& table, const Values& values) {
  for (const Template& t : kTemplates) {
    const std::string text = FormatDocstring(t.text, values);
    // The key is built from V and C as well as the name, because the four classes put the same
    // member names into one table.
    const std::string key = DocKey<V, C>(t.name);
    // The conversion to std::string makes this compare characters; two const char pointers would
    // compare addresses. The other names, members included, go through AddClass, which takes no
    // summary.
    if (std::string(t.name) == "__init__") table.AddMember(key, kInitSummary, text);
    else table.AddClass(key, text);
  }
}

}  // namespace

// Builds the table afresh on each call and returns it by value: eleven templates for each of four
// classes, then one fixed entry.
libkavit::client::DocstringTable make_quadratic_model_doc_table() {
  DocstringTable table;
  // The template arguments and the value function must name the same class: double goes with the
  // Real values, int with the Integer ones.
  AddFlavour<libkavit::Binary, double>(table, BinaryReal());
  AddFlavour<libkavit::Binary, int>(table, BinaryInteger());
  AddFlavour<libkavit::Ising, double>(table, IsingReal());
  AddFlavour<libkavit::Ising, int>(table, IsingInteger());
  // This text has no placeholders and is the same for all classes, so it bypasses FormatDocstring
  // and is added once under the bare name, without DocKey.
  table.AddMember("input_matrix", "", "Equivalent to :class:`logical_matrix`.");
  return table;
}

}  // namespace corvane::bind
