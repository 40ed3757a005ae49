// Docstring pieces several clients share word for word: members added with
// their whole text, the texts of the ClientSolution class, and the start of
// the "solve" text (overloads and arguments).
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "client/docstring.hpp"

namespace corvane::bind {

// Each member with its whole text and no summary line.
inline void AddMembers(libkavit::client::DocstringTable& table,
                       std::initializer_list<std::pair<const char*, std::string>> members) {
  for (const auto& [name, text] : members) table.AddMember(name, "", text);
}

// ClientSolution: the class text and values, energy, frequency.
inline void AddClientSolutionDocs(libkavit::client::DocstringTable& table) {
  table.AddClass("__class__",
                 "A class that provides infomation about the physical model solution obtained by the client.");
  AddMembers(table,
             {{"values",
               "A list of the values of variables for the solution.\nThe index of the list corresponds to the index "
               "of the input variables.\n\n:type: :obj:`list`\n"},
              {"energy", "The energy value of the solution.\n\n:type: :obj:`float`\n"},
              {"frequency", "The number of identical solutions.\n\n:type: :obj:`int`\n"}});
}

// The "solve" text up to its "Returns:" section, for clients whose solve
// takes `poly`, or `matrix` with `constant`.
inline constexpr const char* kSolveOverloadsAndArgs =
    "Solves a given polynomial or matrix model.\n\n"
    ".. rubric:: Overloads\n\n"
    "#. .. method:: solve(poly)\n"
    "#. .. method:: solve(matrix, constant)\n\n"
    "Args:\n"
    "    poly (:obj:`~corvane.BinaryPoly`, :obj:`~corvane.BinaryIntPoly`, :obj:`~corvane.IsingPoly` or "
    ":obj:`~corvane.IsingIntPoly`): \n"
    "        * Input polynomial model\n"
    "    matrix (:obj:`~corvane.BinaryMatrix`, :obj:`~corvane.BinaryIntMatrix`, :obj:`~corvane.IsingMatrix` or "
    ":obj:`~corvane.IsingIntMatrix`): \n"
    "        * Input matrix model\n"
    "    constant (:obj:`int` or :obj:`float`, optional): \n"
    "        * A constant value to be added to the above matrix. The type is set in accordance with the "
    "coefficients of the matrix.\n\n";

}  // namespace corvane::bind
