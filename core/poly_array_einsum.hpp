// Einstein summation over arrays of polynomials.
//
// The subscripts language: every byte is a label except ',' between operand
// groups and the "->" before the output; no ellipsis; axes under one label
// must have the same non-zero length; without "->" every label is summed.
// For every element of the result and every combination of the summed
// labels, the product of the addressed operand elements is added into the
// element.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/poly_array.hpp"

namespace libkavit {

template <class V, class C>
struct EinsumOperand {
  // An array made for the call (by conversion), or empty.
  std::shared_ptr<const PolyContainer<Poly<V, C>>> owner;
  // The array read: the operand's own, or the one held by owner.
  const PolyContainer<Poly<V, C>>* array = nullptr;
};

namespace detail {

struct EinsumPlan {
  std::vector<std::size_t> sizes;  // per label: output labels first, then summed
  std::size_t outputs = 0;
  // Per operand, per label: the sum of the strides of the operand's axes
  // that carry the label (two axes under one label walk a diagonal).
  std::vector<std::vector<std::ptrdiff_t>> strides;
};

template <class A>
EinsumPlan PlanEinsum(const std::string& subscripts, const std::vector<const A*>& arrays) {
  const auto arrow = subscripts.find("->");
  const std::string input = arrow == std::string::npos ? subscripts : subscripts.substr(0, arrow);
  const std::string output = arrow == std::string::npos ? std::string() : subscripts.substr(arrow + 2);

  std::string sorted = output;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i] == sorted[i - 1])
      throw std::invalid_argument("einstein sum subscripts string includes output subscript '" +
                                  std::string(1, sorted[i]) + "' multiple times");

  std::string labels = output;
  for (char c : input)
    if (c != ',' && labels.find(c) == std::string::npos) labels.push_back(c);

  EinsumPlan plan;
  plan.outputs = output.size();
  plan.sizes.assign(labels.size(), 0);
  plan.strides.assign(arrays.size(), std::vector<std::ptrdiff_t>(labels.size(), 0));

  std::size_t group = 0, axis = 0;
  auto end_group = [&] {
    if (axis != arrays[group]->dimension())
      throw std::invalid_argument("dimension of array does not match the number of indices in equation");
  };
  auto start_group = [&] {
    if (group >= arrays.size())
      throw std::invalid_argument("fewer operands provided to einstein sum function than specified in the subscripts string");
    axis = 0;
  };
  start_group();
  for (char c : input) {
    if (c == ',') {
      end_group();
      ++group;
      start_group();
      continue;
    }
    const A& a = *arrays[group];
    if (axis >= a.dimension())
      throw std::invalid_argument("dimension of array does not match the number of indices in equation");
    const std::size_t label = labels.find(c);
    const std::size_t n = a.shape()[axis];
    if (n == 0 || (plan.sizes[label] != 0 && plan.sizes[label] != n))
      throw std::invalid_argument("operands could not be broadcast together with remapped shapes");
    plan.sizes[label] = n;
    plan.strides[group][label] += a.strides()[axis];
    ++axis;
  }
  end_group();
  if (group + 1 < arrays.size())
    throw std::invalid_argument("more operands provided to einstein sum function than specified in the subscripts string");
  return plan;
}

// An odometer over a list of labels that keeps each operand's element
// offset in step with the label indices.
struct EinsumCounter {
  std::vector<std::size_t> index;
  std::vector<std::size_t> size;
  std::vector<std::size_t> label;

  // Advances by one; returns false after the last combination (all indices
  // back at 0). Offsets are updated with the label strides.
  bool Next(const EinsumPlan& plan, std::vector<std::ptrdiff_t>& offsets) {
    for (std::size_t k = index.size(); k-- > 0;) {
      const std::size_t l = label[k];
      if (++index[k] < size[k]) {
        for (std::size_t o = 0; o < offsets.size(); ++o) offsets[o] += plan.strides[o][l];
        return true;
      }
      for (std::size_t o = 0; o < offsets.size(); ++o)
        offsets[o] -= static_cast<std::ptrdiff_t>(size[k] - 1) * plan.strides[o][l];
      index[k] = 0;
    }
    return false;
  }
};

// Adds the product of the polynomials into `into`. Products of polynomials
// of at most one term each (variables and constants, nearly always) are one
// term and are formed without building intermediate polynomials.
template <class V, class C>
void AddProduct(Poly<V, C>& into, const Poly<V, C>* const* factors, std::size_t count) {
  bool single = true;
  for (std::size_t k = 0; k < count && single; ++k) single = factors[k]->size() <= 1;
  if (single) {
    C c = C(1);
    Term t;
    for (std::size_t k = 0; k < count; ++k) {
      if (factors[k]->empty()) return;
      const auto& [ft, fc] = *factors[k]->terms.begin();
      c = MulCoef(c, fc);
      if (IsZero(c)) return;
      if (!ft.empty()) t = MergeIndices<V>(t, ft);
    }
    into.AddTerm(std::move(t), c);
    return;
  }
  Poly<V, C> product = Poly<V, C>::one;
  for (std::size_t k = 0; k < count; ++k) product *= *factors[k];
  into += std::move(product);
}

}  // namespace detail

template <class V, class C>
PolyContainer<Poly<V, C>> einsum_core(std::string subscripts, const std::vector<EinsumOperand<V, C>>& operands) {
  using P = Poly<V, C>;
  std::vector<const PolyContainer<P>*> arrays;
  arrays.reserve(operands.size());
  for (const auto& o : operands) arrays.push_back(o.array);
  const detail::EinsumPlan plan = detail::PlanEinsum(subscripts, arrays);

  ArrayShape shape(plan.sizes.begin(), plan.sizes.begin() + static_cast<std::ptrdiff_t>(plan.outputs));
  PolyContainer<P> result = PolyContainer<P>::from_shape(shape);
  if (result.size() == 0) return result;

  detail::EinsumCounter outer, inner;
  for (std::size_t l = 0; l < plan.sizes.size(); ++l) {
    auto& counter = l < plan.outputs ? outer : inner;
    counter.index.push_back(0);
    counter.size.push_back(plan.sizes[l]);
    counter.label.push_back(l);
  }
  std::vector<std::ptrdiff_t> offsets(arrays.size(), 0);
  std::vector<const P*> factors(arrays.size());
  P* out = result.data();
  do {
    P& element = *out++;
    do {
      for (std::size_t o = 0; o < arrays.size(); ++o) factors[o] = arrays[o]->data() + offsets[o];
      detail::AddProduct(element, factors.data(), factors.size());
    } while (inner.Next(plan, offsets));
  } while (outer.Next(plan, offsets));
  return result;
}

}  // namespace libkavit
