// Docstrings of the matrix classes and of convert_to_matrix.
//
// The method texts are Boost.Format templates filled with twelve values per
// class; a template names only some of them, the others are dropped.
#include <boost/format.hpp>

#include <array>
#include <iostream>
#include <string>

#include "python/bind_matrix.hpp"

namespace corvane::bind {

namespace {

using libkavit::client::DocKey;
using libkavit::client::DocstringTable;
using Values = std::array<std::string, 12>;

// Builds a class text by plain concatenation rather than through Boost.Format, so a percent sign
// in it would need no escaping. The matrix and vector letters are wrapped once in the math role
// and reused, which keeps the introduction and the first note in agreement. The summary starts at
// column zero and the paragraphs after it are indented by four spaces.
std::string ClassText(const std::string& summary, const std::string& form, const char* matrix, const char* vector) {
  const std::string m = std::string(":math:`") + matrix + "`";
  const std::string v = std::string(":math:`") + vector + "`";
  return summary +
         "\n"
         "\n"
         "    The " + form + ", where " + v + " is a vector of\n"
         "    variables and " + m + " is a square matrix.\n"
         "\n"
         "    This class denotes the upper triangular matrix representation of " + m + ".\n"
         "\n"
         "    Note:\n"
         "        In the descriptions of class methods, " + m + " and " + v +
         " are the matrix and the vector this class represents, respectively.\n"
         "\n"
         "    Note:\n"
         "        The following operators are defined for the class.\n"
         "            * Indexing: ``a[slices]`` (:func:`__getitem__`, :func:`__setitem__`)\n"
         "            * Equality: ``a == b`` (:func:`__eq__`)\n"
         "            * Inequality: ``a != b`` (:func:`__ne__`)\n"
         "            * Addition: ``a + b`` (:func:`__add__`, :func:`__radd__`, :func:`__iadd__`)\n"
         "            * Subtraction: ``a - b`` (:func:`__sub__`, :func:`__rsub__`, :func:`__isub__`)\n"
         "            * Multiplication: ``a * b`` (:func:`__mul__`, :func:`__rmul__`, :func:`__imul__`)\n"
         "            * Division: ``a / b`` (:func:`__truediv__`, :func:`__rtruediv__`, :func:`__itruediv__`)\n"
         "            * Floor Division: ``a // b`` (:func:`__floordiv__`, :func:`__rfloordiv__`, :func:`__ifloordiv__`)\n";
}

// Both forms are inserted between "The " and ", where", so they begin with the model's name and
// carry no closing full stop. Raw literals keep the LaTeX backslashes from being read as C++
// escapes.
const char* const kQuboForm = R"(QUBO model will be the form of :math:`y = \min_q q^{T} Q q`)";
const char* const kIsingForm =
    R"(Ising model will be the form of :math:`H = s^{\mathrm{T}} J s  - \mathrm{Tr}J + s^{\mathrm{T}} \cdot \operatorname{diag} J`)";

// The example shared by most method texts: a 3 x 3 matrix with three cells set.
#define CORVANE_MATRIX_EXAMPLE                \
  ".. admonition:: Example\n"                 \
  "\n"                                        \
  "    >>> from corvane import %1%%2%Matrix\n" \
  "    >>> m = %1%%2%Matrix(3)\n"              \
  "    >>> m[0, 1] = 1\n"                      \
  "    >>> m[0, 2] = 2\n"                      \
  "    >>> m[1, 2] = 3\n"                      \
  "    >>> m\n"                                \
  "    [[0, 1, 2],\n"                          \
  "     [0, 0, 3],\n"                          \
  "     [0, 0, 0]]\n"

// One method text before its values are filled in. The fields are plain pointers to string
// literals, so nothing here owns memory, and the order of the fields is the order of the
// initializers in kMethodTemplates.
struct DocTemplate {
  const char* name;
  const char* signature;  // empty when the text has no signature line
  const char* text;
};

// A placeholder picks a value by its position in Values, so one text serves four classes:
// %1%%2%Matrix becomes BinaryIntMatrix for one and IsingMatrix for another. The shared example is
// joined on as an adjacent literal, so its placeholders are filled in the same pass. A literal
// percent sign in a text has to be written twice, and a number above %12% would find no value.
const DocTemplate kMethodTemplates[] = {
    {"__init__", "__init__(size)",
     "Returns a zero-matirx with specified size.\n"
     "\n"
     "Args:\n"
     "    size (:obj:`int`): Size of the matrix.\n"
     "\n" CORVANE_MATRIX_EXAMPLE},
    {"evaluate", "evaluate(self , object)",
     "Evaluates the matrix with array `%3%`.\n"
     "\n"
     "Args:\n"
     "    object: array-like.\n"
     "        The size of arary `object` should be equal to the matrix size.\n"
     "\n"
     "Returns:\n"
     "    %5%\n"
     "\n" CORVANE_MATRIX_EXAMPLE
     "    >>> m.evaluate([0, 1, 1])\n"
     "    3%6%\n"},
    {"to_IsingMatrix", "",
     "Converts the matrix to :class:`Ising%2%Matrix`.\n"
     "\n"
     "%11%\n"
     "\n"
     "This function returns the pair of the converted :class:`Ising%2%Matrix` :math:`J` and the constant term "
     ":math:`c` in the converted Ising model formulation.\n"
     "\n"
     "Returns:\n"
     "    :math:`(J, c)`\n"
     "\n" CORVANE_MATRIX_EXAMPLE
     "    >>> m.to_IsingMatrix()\n"
     "    %7%\n"},
    {"to_Poly", "",
     "Converts the matrix to :class:`%1%%2%Poly`.\n"
     "\n"
     "Returns:\n"
     "    :class:`%1%%2%Poly`: polynomial expression of the matrix\n"
     "\n" CORVANE_MATRIX_EXAMPLE
     "    >>> m.to_Poly()\n"
     "    %3%_0 %3%_1 + 2%4% %3%_0 %3%_2 + 3%4% %3%_1 %3%_2\n"},
    {"to_BinaryMatrix", "",
     "Converts the matrix to :class:`Binary%2%Matrix`.\n"
     "\n"
     "%12%\n"
     "\n"
     "This function returns the pair of the converted :class:`Binary%2%Matrix` :math:`Q` and the constant term "
     ":math:`c` in the converted QUBO formulation.\n"
     "\n"
     "Returns:\n"
     "    :math:`(Q, c)`\n"
     "\n" CORVANE_MATRIX_EXAMPLE
     "    >>> m.to_BinaryMatrix()\n"
     "    %8%\n"},
    {"resize", "",
     "Resizes the matrix.\n"
     "\n"
     ".. admonition:: Example\n"
     "\n"
     "    >>> from corvane import %1%%2%Matrix\n"
     "    >>> m = %1%%2%Matrix(2)\n"
     "    >>> m[0, 1] = 1\n"
     "    >>> m\n"
     "    [[0, 1],\n"
     "     [0, 0]]\n"
     "    >>> m.resize(3)\n"
     "    >>> m\n"
     "    [[0, 1, 0],\n"
     "     [0, 0, 0],\n"
     "     [0, 0, 0]]\n"},
    {"size", "",
     "Returns the matrix size.\n"
     "\n"
     "Returns:\n"
     "    :obj:`int`: size of the matrix\n"
     "\n"
     ".. admonition:: Example\n"
     "\n"
     "    >>> from corvane import %1%%2%Matrix\n"
     "    >>> m = %1%%2%Matrix(3)\n"
     "    >>> m.size()\n"
     "    3\n"},
};

#undef CORVANE_MATRIX_EXAMPLE

// Unlike kQuboForm this has no minimum, because evaluate reports the value for one given vector.
const char* const kQuboFormula = ":math:`q^{T} Q q`";
// With every s_i at -1 or 1, the diagonal part of the first term adds up to the trace, so
// subtracting the trace removes it and the last term leaves the diagonal cells as linear
// coefficients. For a single cell J = 5 and s = -1 this gives 5 - 5 - 5 = -5.
const char* const kIsingFormula =
    R"(:math:`s^{\mathrm{T}} J s  - \mathrm{Tr}J + s^{\mathrm{T}} \cdot \operatorname{diag} J`)";
const char* const kQuboDomain = R"(:math:`q \in \{0, 1\}^n`)";
const char* const kIsingDomain = R"(:math:`s \in \{-1, 1\}^n`)";
const char* const kQuboToIsing =
    R"(By this function, the QUBO formulation :math:`q^T Q q` would be transformed to the Ising model formulation :math:s^{\mathrm{T}} J s  - \mathrm{Tr}J + s^{\mathrm{T}} \cdot \operatorname{diag} J`, where :math:`s` is a vector of variables and :math:`J` is an upper triangular square matrix. The conversion is along :math:`s = 2q - \left\{1 \right\}`.)";
const char* const kIsingToQubo =
    R"(By this function, the Ising model formulation :math:`s^{\mathrm{T}} J s  - \mathrm{Tr}J + s^{\mathrm{T}} \cdot \operatorname{diag} J` would be transformed to the QUBO formulation :math:`q^T Q q`, where :math:`q` is a vector of variables and :math:`Q` is an upper triangular square matrix. The conversion is along :math:`s = 2q - \left\{1 \right\}`.)";

// Example results, rows after the first under the first at indent 5.
std::string ExampleMatrix(const char* row0, const char* row1, const char* row2, const char* constant) {
  // The outer bracket and the parentheses of the pair are added here, so a caller passes each row
  // with its own brackets only.
  return std::string("([") + row0 + ",\n     " + row1 + ",\n     " + row2 + "], " + constant + ")";
}

// The twelve values of each class: kind prefix, coefficient suffix, variable
// letter, digits of real coefficients in the polynomial example, the model
// formula, fraction of the energy example, the two conversion examples, the
// coefficient word, the variable domain and the two conversion notes.
Values BinaryValues() {
  // The order is fixed by the placeholder numbers, so a value inserted in the middle would shift
  // all later ones in every template. The first matrix follows from q = (s + 1) / 2, where a cell
  // w between two variables gives w/4 to their product, to each variable and to the constant.
  // Cells 1, 2 and 3 thus become 0.25, 0.5 and 0.75, the diagonal is 3/4, 4/4 and 5/4, and the
  // constant is 6/4 = 1.5.
  return {"Binary", "", "q", ".000000", kQuboFormula, ".0",
          ExampleMatrix("[0.75, 0.25, 0.5]", "[0, 1, 0.75]", "[0, 0, 1.25]", "1.5"),
          ExampleMatrix("[0, 1, 2]", "[0, 0, 3]", "[0, 0, 0]", "0.0"), "real", kQuboDomain, kQuboToIsing, ""};
}
Values BinaryIntValues() {
  // The zeros agree with cutting 1/4, 2/4 and 3/4 down to integers before they are added up.
  // Adding first would give 4/4 = 1 in the middle of the diagonal, so this example cannot be
  // derived by rounding the real one.
  return {"Binary", "Int", "q", "", kQuboFormula, "",
          ExampleMatrix("[0, 0, 0]", "[0, 0, 0]", "[0, 0, 0]", "0"),
          ExampleMatrix("[0, 1, 2]", "[0, 0, 3]", "[0, 0, 0]", "0"), "integer", kQuboDomain, kQuboToIsing, ""};
}
Values IsingValues() {
  // The second matrix follows from s = 2q - 1, where a cell w gives 4w to the product, -2w to each
  // variable and w to the constant. Cells 1, 2 and 3 become 4, 8 and 12, the diagonal is -2 times
  // 3, 4 and 5, and the constant is 1 + 2 + 3 = 6.
  return {"Ising", "", "s", ".000000", kIsingFormula, ".0",
          ExampleMatrix("[0, 1, 2]", "[0, 0, 3]", "[0, 0, 0]", "0.0"),
          ExampleMatrix("[-6, 4, 8]", "[0, -8, 12]", "[0, 0, -10]", "6.0"), "real", kIsingDomain, "", kIsingToQubo};
}
Values IsingIntValues() {
  // The factors 4, -2 and 1 are whole numbers, so the integer class shows the same cells as the
  // real one and differs only in how the constant is printed.
  return {"Ising", "Int", "s", "", kIsingFormula, "",
          ExampleMatrix("[0, 1, 2]", "[0, 0, 3]", "[0, 0, 0]", "0"),
          ExampleMatrix("[-6, 4, 8]", "[0, -8, 12]", "[0, 0, -10]", "6"), "integer", kIsingDomain, "", kIsingToQubo};
}

// The template with the values bound in order. Values beyond what the
// template names are dropped; a template that cannot take them is reported
// and used as far as it got.
boost::format FormatDoc(const std::string& text, const Values& values) {
  // The constructor parses the text and stands outside the try block, so a malformed template
  // throws to the caller instead of being reported below.
  boost::format f(text);
  // The full mask contains this bit, so the exclusive or switches off that single error and leaves
  // the others throwing. The __init__ text names nothing above %2%, for example, so its values
  // three to twelve are discarded without an exception.
  f.exceptions(boost::io::all_error_bits ^ boost::io::too_many_args_bit);
  try {
    // Each % stores its argument in f itself, so the result of the expression need not be kept.
    // Values are inserted as they are and not parsed as templates, which lets them carry LaTeX.
    for (const std::string& v : values) f % v;
  } catch (...) {
    std::cerr << "too many arguments: format-string referred to fewer arguments than were passed\n"
              << text << std::endl;
  }
  return f;
}

// V and C appear only in the key and cannot be deduced, so the caller names them. They must belong
// to the same class as the values: a mismatched pair still compiles and files one class's text
// under another.
template <class V, class C>
void AddMethodDocs(DocstringTable& table, const DocTemplate& entry, const Values& values) {
  const std::string text = FormatDoc(entry.text, values).str();
  const std::string signature = entry.signature;
  // An entry without a signature is stored through the same call as the class texts, since
  // AddMember expects a signature line next to the text. The key is built the same way in both
  // branches.
  if (signature.empty()) table.AddClass(DocKey<V, C>(entry.name), text);
  else table.AddMember(DocKey<V, C>(entry.name), signature, text);
}

}  // namespace

// Collects four class texts and then 7 x 4 = 28 rendered method texts in one table, which is
// returned by value and so belongs to the caller. The key combines the class's type pair with the
// member name, which keeps the four texts of a name such as resize apart.
DocstringTable make_matrix_doc_table() {
  using libkavit::Binary;
  using libkavit::Ising;
  DocstringTable table;
  table.AddClass(DocKey<Binary, double>("__class__"),
                 ClassText("Upper triangular matrix representation of QUBO model with real coefficients.", kQuboForm, "Q", "q"));
  table.AddClass(DocKey<Binary, int>("__class__"),
                 ClassText("Upper triangular matrix representation of QUBO model with integer coefficients.", kQuboForm, "Q", "q"));
  table.AddClass(DocKey<Ising, double>("__class__"),
                 ClassText("Upper triangular matrix representation of the Ising model with real coefficients.", kIsingForm, "J", "s"));
  table.AddClass(DocKey<Ising, int>("__class__"),
                 ClassText("Upper triangular matrix representation of the Ising model with integer coefficients.", kIsingForm, "J", "s"));
  // The values do not depend on the template, so they are built once and reused on each pass of
  // the loop.
  const Values binary = BinaryValues(), binary_int = BinaryIntValues(), ising = IsingValues(),
               ising_int = IsingIntValues();
  // A new entry in kMethodTemplates reaches all four classes through this loop without further
  // changes, whereas a new class needs its own Values and its own line here.
  for (const DocTemplate& entry : kMethodTemplates) {
    AddMethodDocs<Binary, double>(table, entry, binary);
    AddMethodDocs<Binary, int>(table, entry, binary_int);
    AddMethodDocs<Ising, double>(table, entry, ising);
    AddMethodDocs<Ising, int>(table, entry, ising_int);
  }
  return table;
}

// The text is stored once although the function has two overloads for each of four polynomial
// classes, and the single signature with size = None describes both forms. It does not pass
// through FormatDoc, so it is kept exactly as written. The name used as key must stay equal to the
// one def_convert_to_matrix looks up.
DocstringTable make_convert_to_matrix_doc_table() {
  DocstringTable table;
  table.AddMember("convert_to_matrix", "convert_to_matrix(poly, size = None)",
                  "Converts Poly class to Matrix class.\n"
                  "\n"
                  "    Args:\n"
                  "        poly: Poly class.\n"
                  "        size (:obj:`int`, optional): matrix size.\n"
                  "\n"
                  "    Returns:\n"
                  "        matrix class\n"
                  "\n"
                  "    Note:\n"
                  "        The correspondence between Poly class and Matrix class is described as follows.\n"
                  "\n"
                  "        ===================== =====================\n"
                  "        poly                   matrix\n"
                  "        ===================== =====================\n"
                  "        :obj:`BinaryPoly`      :obj:`BinaryMatrix`\n"
                  "        :obj:`BinaryIntPoly`   :obj:`BinaryIntMatrix`\n"
                  "        :obj:`IsingPoly`       :obj:`IsingMatrix`\n"
                  "        :obj:`IsingIntPoly`    :obj:`IsingIntMatrix`\n"
                  "        ===================== =====================\n"
                  "\n");
  return table;
}

}  // namespace corvane::bind
