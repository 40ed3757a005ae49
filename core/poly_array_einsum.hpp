// Einstein summation over arrays of polynomials.
//
// The subscripts language: every byte is a label except ',' between operand
// groups and the "->" before the output; no ellipsis; axes under one label
// must have the same non-zero length; without "->" every label is summed.
// For every element of the result and every combination of the summed
// labels, the product of the addressed operand elements is added into the
// element.
#pragma once

#include <boost/unordered/unordered_flat_set.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/parallel.hpp"
#include "core/poly_array.hpp"
#include "core/quadratize_batch.hpp"
#include "core/slot_order.hpp"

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

// The text of a label whose axes cannot be bound: the shapes of the operand
// that gave the label its length and of the one that differs (one shape when
// an axis of length 0 is the fault).
template <class A>
std::string RemappedShapesText(char label, std::size_t first, std::size_t second, const std::vector<const A*>& arrays) {
  std::string text = "operands could not be broadcast together with remapped shapes (label '" + std::string(1, label) +
                     "': operand " + std::to_string(first) + " of shape " + ShapeText(arrays[first]->shape());
  if (first != second)
    text += " and operand " + std::to_string(second) + " of shape " + ShapeText(arrays[second]->shape());
  return text + ")";
}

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

  // An output axis needs an operand axis to take its length from.
  for (char c : output)
    if (c == ',' || input.find(c) == std::string::npos)
      throw std::invalid_argument("einstein sum subscripts string included output subscript '" + std::string(1, c) +
                                  "' which never appeared in an input");

  std::string labels = output;
  for (char c : input)
    if (c != ',' && labels.find(c) == std::string::npos) labels.push_back(c);

  EinsumPlan plan;
  plan.outputs = output.size();
  plan.sizes.assign(labels.size(), 0);
  plan.strides.assign(arrays.size(), std::vector<std::ptrdiff_t>(labels.size(), 0));

  // Per label, the operand whose axis gave it its length, for the mismatch
  // error's text.
  std::vector<std::size_t> sized_by(labels.size(), 0);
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
      throw std::invalid_argument(RemappedShapesText(c, n == 0 ? group : sized_by[label], group, arrays));
    plan.sizes[label] = n;
    sized_by[label] = group;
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

// An operand element of at most one term, copied out of its table: read in
// the inner loop, a flat array of these stays in cache where thousands of
// small tables would not.
template <class C>
struct SingleFactor {
  Term term;
  C coefficient = C(0);
  bool present = false;
};

// Sets the counter to the `position`-th combination of its labels (the last
// label fastest) and moves the operands' offsets there from those of the
// first combination.
inline void SeekEinsum(EinsumCounter& counter, const EinsumPlan& plan, std::size_t position,
                       std::vector<std::ptrdiff_t>& offsets) {
  for (std::size_t q = counter.index.size(); q-- > 0;) {
    counter.index[q] = position % counter.size[q];
    position /= counter.size[q];
    for (std::size_t o = 0; o < offsets.size(); ++o)
      offsets[o] += static_cast<std::ptrdiff_t>(counter.index[q]) * plan.strides[o][counter.label[q]];
  }
}

// Adds the one-term product of single-term factors into `into` (a batch of
// terms for the receiving polynomial).
template <class V, class C, class Into>
void AddSingleProduct(Into& into, const SingleFactor<C>* const* factors, std::size_t count) {
  C c = C(1);
  Term t;
  for (std::size_t k = 0; k < count; ++k) {
    const SingleFactor<C>& f = *factors[k];
    if (!f.present) return;
    c = MulCoef(c, f.coefficient);
    if (IsZero(c)) return;
    if (!f.term.empty()) t = MergeIndices<V>(t, f.term);
  }
  into.AddTerm(std::move(t), c);
}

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
  // Products of single-term elements are one term each, and an element has
  // at most as many terms as there are products and as there are choices of
  // one distinct term per operand: its table is sized for that at once (a
  // table left much larger than its terms, when products coincide, is
  // shrunk after).
  bool single = true;
  for (const auto* a : arrays)
    for (const P* e = a->data(), *end = e + a->size(); e != end && single; ++e) single = e->size() <= 1;
  std::size_t products = 1;
  for (std::size_t l = plan.outputs; l < plan.sizes.size(); ++l) products *= plan.sizes[l];
  std::vector<std::vector<detail::SingleFactor<C>>> flat(single ? arrays.size() : 0);
  const std::size_t cap = single ? std::min<std::size_t>(products, std::size_t(1) << 24) : 0;
  std::size_t reserve = cap;
  for (std::size_t o = 0; o < flat.size(); ++o) {
    flat[o].resize(arrays[o]->size());
    boost::unordered_flat_set<std::uint64_t> distinct;
    for (std::size_t k = 0; k < flat[o].size(); ++k) {
      const P& e = arrays[o]->data()[k];
      if (e.empty()) continue;
      flat[o][k] = {e.terms.begin()->first, e.terms.begin()->second, true};
      if (distinct.size() < cap) distinct.insert(flat[o][k].term.Hash());
    }
    reserve = o == 0 ? distinct.size() : std::min(cap, reserve * distinct.size());
  }

  const std::size_t elements = result.size();
  if (single && products >= slot_order_detail::kMinTerms) {
    // Many products an element: consecutive stretches of the summed labels'
    // combinations are made by threads of their own and go into the element
    // in the order of its slots (see AddInSlotOrder), a bounded stretch at
    // a time, every stretch through the same buffer.
    constexpr std::size_t kStretch = std::size_t(1) << 20;
    const std::size_t tasks = BulkThreads();
    std::vector<std::ptrdiff_t> base(arrays.size(), 0);
    SlotOrderBuffer<C> buffer;
    for (std::size_t e = 0; e < elements; ++e) {
      P& element = result.data()[e];
      element.Reserve(reserve);
      for (std::size_t first = 0; first < products; first += kStretch) {
        const std::size_t stretch = std::min(kStretch, products - first);
        AddInSlotOrder(element, tasks, stretch, [&](std::size_t k, auto& sink) {
          const std::size_t begin = first + stretch * k / tasks, end = first + stretch * (k + 1) / tasks;
          detail::EinsumCounter inner_k = inner;
          std::vector<std::ptrdiff_t> offsets = base;
          detail::SeekEinsum(inner_k, plan, begin, offsets);
          std::vector<const detail::SingleFactor<C>*> singles(arrays.size());
          for (std::size_t i = begin; i < end; ++i) {
            for (std::size_t o = 0; o < arrays.size(); ++o) singles[o] = flat[o].data() + offsets[o];
            detail::AddSingleProduct<V>(sink, singles.data(), singles.size());
            inner_k.Next(plan, offsets);
          }
        }, buffer);
      }
      if (reserve > 64 && element.size() < reserve / 8) element.terms.rehash(0);
      outer.Next(plan, base);
    }
    return result;
  }

  // Elements are independent: consecutive runs of them are built by threads
  // of their own, each element by one thread in the usual order.
  const unsigned tasks =
      static_cast<unsigned>(std::min<std::size_t>(TasksFor(elements * products), elements));
  ParallelTasks(tasks, [&](unsigned k) {
    const std::size_t begin = elements * k / tasks, end = elements * (k + 1) / tasks;
    detail::EinsumCounter outer_k = outer, inner_k = inner;
    std::vector<std::ptrdiff_t> offsets(arrays.size(), 0);
    // The output labels' indices of element `begin`.
    detail::SeekEinsum(outer_k, plan, begin, offsets);
    std::vector<const P*> factors(arrays.size());
    for (std::size_t e = begin; e < end; ++e) {
      P& element = result.data()[e];
      element.Reserve(reserve);
      if (single) {
        // Terms go in in batches, which keeps many table misses in flight.
        BatchedTerms<V, C> sink(element);
        std::vector<const detail::SingleFactor<C>*> singles(arrays.size());
        do {
          for (std::size_t o = 0; o < arrays.size(); ++o) singles[o] = flat[o].data() + offsets[o];
          detail::AddSingleProduct<V>(sink, singles.data(), singles.size());
        } while (inner_k.Next(plan, offsets));
        sink.Flush();
      } else {
        do {
          for (std::size_t o = 0; o < arrays.size(); ++o) factors[o] = arrays[o]->data() + offsets[o];
          detail::AddProduct(element, factors.data(), factors.size());
        } while (inner_k.Next(plan, offsets));
      }
      if (reserve > 64 && element.size() < reserve / 8) element.terms.rehash(0);
      outer_k.Next(plan, offsets);
    }
  });
  return result;
}

}  // namespace libkavit
