// The fact behind an integer setter that no overload takes: a cell of an
// integer matrix (`m[i, j] = v`) or the weight of an integer term or term
// reference (`t[1] = v`) given an integer past 32 bits. The binding library's
// TypeError names the accepted types and the arguments given, but not that
// the value is out of range; a line after its text says so, with the value
// and where such a value can go.
#pragma once

namespace corvane::bind {

// Once the matrix and constraint classes are registered.
void add_integer_setter_facts();

}  // namespace corvane::bind
