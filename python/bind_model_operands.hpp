// Constraint operands of the model-making operators, shared by the model
// classes, the polynomial classes and the constraint classes: a term object
// stands for its term, every other operand for itself.
#pragma once

#include <pybind11/pybind11.h>

#include "core/constraint_term.hpp"
#include "core/model_join.hpp"
#include "python/bind_constraint_types.hpp"

namespace corvane::bind::model {

using cons::Unwrap;

// objective + operand: the model of the two, integer sides promoted.
template <class Objective, class X>
auto JoinedWith() {
  return [](const Objective& objective, Operand<X> x) { return libkavit::ModelFrom(objective, Unwrap(*x)); };
}
// operand + objective as a method of the operand: the same model.
template <class Self, class Objective>
auto JoiningSelf() {
  return [](const Self& self, Operand<Objective> objective) { return libkavit::ModelFrom(*objective, Unwrap(self)); };
}

}  // namespace corvane::bind::model
