// The quadratic model: an objective (a polynomial, or a matrix with a
// constant) joined with weighted constraints, and the same problem over
// logical variables that solvers take.
//
// QuadraticModel<V, C, CC, W>: V the variable kind, C the coefficient type of
// the objective, CC that of the constraints, W that of their multipliers. The
// four user-facing models have C == CC == W; the others exist to build a
// model in the coefficient types of its inputs before converting it to real
// coefficients (<Binary, double, int, double> is also solved as it is).
//
// Construction numbers every variable eagerly: the objective's variables in
// ascending input index, then the auxiliary variables of the objective's
// reduction to degree two, then for each constraint term in order its
// variables not numbered yet (ascending) and the encoding and auxiliary
// variables of its penalty. A matrix objective of size n keeps its rows 0 to
// n - 1 as logical variables 0 to n - 1. Constraints appended later continue
// the numbering. Each term's penalty is built once, over logical indices,
// without its multiplier; the multipliers are applied by the readers of the
// logical model, so a multiplier changed in place needs no rebuild.
//
// What enters a model is checked where it enters, and a refusal leaves the
// model as it was: no coefficient, nor any sum of weighted coefficients, that
// is not finite (core/model_checks.hpp), and in an integer model no weight
// whose weighted penalty does not fit 32 bits (ModelMultiplier). The ranges
// of coefficients these checks need are read once, on the walk that
// renumbers the objective and from each penalty as it is built, so weights
// and sums are checked later without reading the terms again. An integer
// model's sum of the objective and the weighted penalties is exact, so its
// readers refuse only a final coefficient that does not fit 32 bits.
//
// The model keeps to itself what it builds for each term (BuiltPenalty):
// the constraints it holds and hands out are the ones the user wrote, and
// what it hands out otherwise (polynomials, matrices, mappings) is its own
// value, never a view into the model.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/coefficient.hpp"
#include "core/coefficient_range.hpp"
#include "core/constraint.hpp"
#include "core/constraint_builders.hpp"
#include "core/constraint_facts.hpp"
#include "core/constraint_penalty.hpp"
#include "core/constraint_term.hpp"
#include "core/exact_terms.hpp"
#include "core/matrix.hpp"
#include "core/matrix_convert.hpp"
#include "core/model_checks.hpp"
#include "core/model_matrix.hpp"
#include "core/model_renumber.hpp"
#include "core/parallel.hpp"
#include "core/penalty_arithmetic.hpp"
#include "core/poly.hpp"
#include "core/poly_ops.hpp"
#include "core/quadratize.hpp"
#include "core/quadratize_batch.hpp"
#include "core/quadratize_state.hpp"
#include "core/slot_order.hpp"

namespace libkavit {

template <class V, class C, class CC = C, class W = CC>
class QuadraticModel;

// The refusal of an integer model's coefficient that does not fit, once the
// objective and the weighted penalties are added up.
inline constexpr const char* kModelSumOverflow = "model coefficient does not fit a 32-bit integer";

inline constexpr const char* kSubstitutionMultiplierRange =
    "substituion_multiplier must be a finite number of at least 1";

// The weight factor of the pair-substitution penalties. Below 1 a wrong
// auxiliary value could cost less than it gains, and the reduced model would
// no longer have the minimum of the original, so such values are refused.
inline void SetSubstitutionMultiplier(double value) {
  if (!std::isfinite(value) || value < 1.0) throw std::invalid_argument(kSubstitutionMultiplierRange);
  substituion_multiplier = value;
}

namespace model_detail {

template <class C>
inline constexpr bool kReal = std::is_same_v<C, double>;

// A value of coefficient type R: taken over when it already has that type,
// else converted exactly (integers to reals; nothing is ever narrowed).
template <class R, class V, class C>
Poly<V, R> ValueAs(const Poly<V, C>& p) {
  if constexpr (std::is_same_v<R, C>) return p;
  else return ToReal(p);
}
template <class R, class V>
Poly<V, R> ValueAs(Poly<V, R>&& p) {
  return std::move(p);
}
template <class R, class V, class C>
CoefficientMatrix<V, R> ValueAs(const CoefficientMatrix<V, C>& m) {
  if constexpr (std::is_same_v<R, C>) return m;
  else return CoefficientMatrix<V, R>(m);
}
template <class R, class V>
CoefficientMatrix<V, R> ValueAs(CoefficientMatrix<V, R>&& m) {
  return std::move(m);
}

template <class R, class Optional>
auto OptionalAs(Optional&& o) {
  using Value = decltype(ValueAs<R>(*std::forward<Optional>(o)));
  if (!o) return std::optional<Value>();
  return std::optional<Value>(ValueAs<R>(*std::forward<Optional>(o)));
}

// The real form of what a model built for a term: the same polynomials,
// converted exactly.
template <class V, class C>
std::shared_ptr<const BuiltPenalty<V, double>> BuiltAsReal(const std::shared_ptr<const BuiltPenalty<V, C>>& b) {
  if constexpr (kReal<C>) {
    return b;
  } else {
    auto r = std::make_shared<BuiltPenalty<V, double>>();
    if (b->poly) r->poly = ToReal(*b->poly);
    r->penalty = ToReal(b->penalty);
    r->range = b->range;
    return r;
  }
}

// c times w in the coefficient type R of the polynomial that receives it.
template <class R, class CC, class W>
R ScaledCoefficient(CC c, W w) {
  if constexpr (kReal<R>) return static_cast<double>(c) * static_cast<double>(w);
  else return MulCoef(static_cast<int>(c), static_cast<int>(w));
}

// True when a multiplier makes its penalty vanish: zero by the zero rule.
// NaN is not zero (and a model refuses it, and infinities: ModelMultiplier).
template <class W>
bool DropsPenalty(W w) {
  if constexpr (std::is_floating_point_v<W>) return IsZero(w);
  else return w == 0;
}

// acc += p * w with real coefficients, term by term; large polynomials in
// batches, which keeps many table misses in flight. (Integer sums are made
// exactly, in an ExactSum.)
template <class V, class R, class CC, class W>
void AddScaled(Poly<V, R>& acc, const Poly<V, CC>& p, W w) {
  static_assert(kReal<R>, "integer sums are exact: ExactSum");
  if (DropsPenalty(w)) return;
  if (p.size() < 4096) {
    for (const auto& [t, c] : p.terms) acc.AddTerm(t, ScaledCoefficient<R>(c, w));
    return;
  }
  BatchedTerms<V, R> sink(acc);
  for (const auto& [t, c] : p.terms) sink.AddTerm(t, ScaledCoefficient<R>(c, w));
  sink.Flush();
}

}  // namespace model_detail

template <class V, class C, class CC, class W>
class QuadraticModel {
 public:
  using Variable = V;
  using Coefficient = C;
  using PolyType = Poly<V, C>;
  using MatrixType = CoefficientMatrix<V, C>;
  using ConstraintType = Constraint<V, CC>;
  using Term = ConstraintTerm<V, CC, W>;
  using TermList = std::vector<Term>;
  using TermRef = ConstraintTermRef<V, CC, W>;

  // The objective as given (polynomial models; a matrix model gets it on
  // first request), over the user's indices and with the user's symbol.
  std::optional<PolyType> input_poly;
  // The objective over logical indices, reduced to degree two. An objective
  // that needs neither renumbering nor reduction (its variables are already
  // 0, 1, 2, ... and it is quadratic) is not copied here until a reader asks
  // for it with EnsureLogicalPoly: input_poly serves as its terms meanwhile
  // (see LogicalObjective), which saves a copy of a large objective.
  std::optional<PolyType> logical_poly;
  // The objective as a matrix over logical indices: given (matrix models) or
  // made from logical_poly on first request; grown as variables are added.
  std::optional<MatrixType> input_matrix;
  // The constant that goes with input_matrix.
  C constant = C(0);
  TermList input_constraints;
  Quadratizer quadratizer;
  bool matrix_input = false;

  // ---- construction ---------------------------------------------------------

  // The empty objective and no constraints.
  QuadraticModel() : input_poly(std::in_place) { BuildLogicalPoly(); }

  explicit QuadraticModel(PolyType objective, QuadratizationMethod method = QuadratizationMethod::DEFAULT)
      : QuadraticModel(std::move(objective), TermList(), method) {}
  // The polynomial and the list are taken by value: callers that no longer
  // need theirs move them in.
  QuadraticModel(PolyType objective, TermList terms, QuadratizationMethod method = QuadratizationMethod::DEFAULT)
      : input_poly(std::move(objective)), input_constraints(std::move(terms)), quadratizer(method) {
    BuildLogicalPoly();
    BuildPenalties(0);
  }
  QuadraticModel(PolyType objective, const ConstraintType& c,
                 QuadratizationMethod method = QuadratizationMethod::DEFAULT)
      : QuadraticModel(std::move(objective), OneTerm(c), method) {}
  QuadraticModel(PolyType objective, const Term& t, QuadratizationMethod method = QuadratizationMethod::DEFAULT)
      : QuadraticModel(std::move(objective), TermList{t}, method) {}

  // Matrix objectives: the matrix is copied; its rows are logical variables.
  QuadraticModel(const MatrixType& matrix, C constant_, TermList terms,
                 QuadratizationMethod method = QuadratizationMethod::DEFAULT)
      : constant(constant_), input_constraints(std::move(terms)), quadratizer(method) {
    input_matrix = CopyWithRange(matrix, objective_range_);
    objective_range_.Take(constant);
    if (!objective_range_.finite) RefuseNonFinite(*input_matrix, constant);
    MapMatrixVariables();
    BuildPenalties(0);
  }
  QuadraticModel(const MatrixType& matrix, C constant_, const ConstraintType& c,
                 QuadratizationMethod method = QuadratizationMethod::DEFAULT)
      : QuadraticModel(matrix, constant_, OneTerm(c), method) {}
  QuadraticModel(const MatrixType& matrix, C constant_, const Term& t,
                 QuadratizationMethod method = QuadratizationMethod::DEFAULT)
      : QuadraticModel(matrix, constant_, TermList{t}, method) {}
  QuadraticModel(const MatrixType& matrix, C constant_, QuadratizationMethod method = QuadratizationMethod::DEFAULT)
      : QuadraticModel(matrix, constant_, TermList(), method) {}
  explicit QuadraticModel(const MatrixType& matrix, QuadratizationMethod method = QuadratizationMethod::DEFAULT)
      : QuadraticModel(matrix, C(0), TermList(), method) {}

  // Constraints alone: the objective is the empty polynomial.
  explicit QuadraticModel(TermList terms, QuadratizationMethod method = QuadratizationMethod::DEFAULT)
      : QuadraticModel(PolyType(), std::move(terms), method) {}
  explicit QuadraticModel(const ConstraintType& c, QuadratizationMethod method = QuadratizationMethod::DEFAULT)
      : QuadraticModel(PolyType(), OneTerm(c), method) {}
  explicit QuadraticModel(const Term& t, QuadratizationMethod method = QuadratizationMethod::DEFAULT)
      : QuadraticModel(PolyType(), TermList{t}, method) {}

  QuadraticModel(const QuadraticModel&) = default;
  QuadraticModel(QuadraticModel&&) noexcept = default;
  QuadraticModel& operator=(const QuadraticModel&) = default;
  QuadraticModel& operator=(QuadraticModel&&) noexcept = default;

  // The real model of a finished model of other coefficient types, as it is:
  // numbering, logical polynomial and penalties are carried over, never
  // recomputed. What already has the real types is moved out of an rvalue
  // source; integer parts are converted exactly.
  template <class C2, class CC2, class W2>
    requires(model_detail::kReal<C> && model_detail::kReal<CC> && model_detail::kReal<W> &&
             !(std::is_same_v<C2, C> && std::is_same_v<CC2, CC> && std::is_same_v<W2, W>))
  explicit QuadraticModel(const QuadraticModel<V, C2, CC2, W2>& source) {
    TakeFrom(source);
  }
  template <class C2, class CC2, class W2>
    requires(model_detail::kReal<C> && model_detail::kReal<CC> && model_detail::kReal<W> &&
             !(std::is_same_v<C2, C> && std::is_same_v<CC2, CC> && std::is_same_v<W2, W>))
  explicit QuadraticModel(QuadraticModel<V, C2, CC2, W2>&& source) {
    TakeFrom(std::move(source));
  }

  // ---- build steps -----------------------------------------------------------

  // logical_poly from input_poly: renumbered, then reduced to degree two.
  void BuildLogicalPoly() {
    if (!input_poly) throw std::bad_optional_access();
    renumber_detail::VariableTable table(*input_poly);
    objective_range_ = table.coefficients();
    if (!objective_range_.finite) RefuseNonFinite(*input_poly, "of the objective");
    const bool identity = table.Assign(quadratizer);
    if (identity && quadratize_detail::IsAlreadyQuadraticOfDegree<V>(table.max_degree(), quadratizer)) {
      logical_poly.reset();
      logical_is_input_ = true;
      return;
    }
    logical_poly = Quadratize(Renumbered(table, identity, *input_poly), quadratizer);
    logical_is_input_ = false;
    // The reduction adds terms of its own, whose coefficients are read here;
    // below degree three it only renumbers.
    if (table.max_degree() > 2) {
      objective_range_ = CoefficientRange::Of(logical_poly->terms);
      if (!objective_range_.finite) RefuseNonFinite(*logical_poly, "of the objective reduced to degree two");
    }
  }

  // Rows 0 to n - 1 of the matrix are logical variables 0 to n - 1.
  void MapMatrixVariables() {
    if (!input_matrix) throw std::bad_optional_access();
    const std::size_t n = input_matrix->size();
    while (quadratizer.variable_count < n) {
      const std::uint32_t k = quadratizer.variable_count;
      quadratizer.index_map.try_emplace(k, k);
      quadratizer.NewVariable();
    }
    matrix_input = true;
  }

  // The penalty of a term over the model's logical indices is built in two
  // halves: the numbering of the constraint's variables (its polynomial
  // renumbered into `b`), then the penalty. The renumbered polynomial is kept
  // only while it is quadratic (clients that send constraints as such read
  // it). The constraint itself is left as the user wrote it.
  static void RenumberTerm(const ConstraintType& c, BuiltPenalty<V, CC>& b, Quadratizer& q) {
    CoefficientRange range;
    b.poly = Renumber(q, c.poly, &range);
    if (!range.finite) RefuseNonFinite(c.poly, "in the constraint " + QuotedConstraint(c));
    if (!c.penalty_func) throw MissingPenalty(QuotedConstraint(c));
  }
  static void FinishTermPenalty(const ConstraintType& c, BuiltPenalty<V, CC>& b, Quadratizer& q) {
    try {
      b.penalty = c.penalty_func(*b.poly, q);
    } catch (const std::overflow_error& e) {
      if (std::string_view(e.what()).starts_with(kPenaltyOverflow))
        throw std::overflow_error(std::string(e.what()) + ", in the penalty (over logical indices) of the constraint " +
                                  QuotedConstraint(c));
      throw;
    }
    b.range = CoefficientRange::Of(b.penalty.terms);
    if (!b.range.finite)
      RefuseNonFinite(b.penalty, "of the penalty (over logical indices) of the constraint " + QuotedConstraint(c));
    for (const auto& [t, coefficient] : b.poly->terms) {
      if (t.size() > 2) {
        b.poly.reset();
        break;
      }
    }
  }

  // True when the constraint's penalty is made by one of the common
  // builders (the polynomial, an equality's difference or its square) and
  // comes out quadratic by itself: it then neither reads nor changes the
  // numbering, and only reads the quadratization settings, so it can be
  // made later, or beside others, with the same result. Renumbered already.
  static bool PenaltyLeavesModelAlone(const ConstraintType& c, const BuiltPenalty<V, CC>& b, const Quadratizer& q) {
    if (quadratize_detail::PairReuseMayApply<V>(q)) return false;
    std::size_t degree = 0;
    for (const auto& [t, coefficient] : b.poly->terms) degree = std::max(degree, t.size());
    const auto& f = c.penalty_func;
    if (f.template target<constraint_detail::SquaredEquality<V, CC>>()) return degree <= 1;
    return degree <= 2 && (f.template target<constraint_detail::LinearEquality<V, CC>>() ||
                           f.template target<constraint_detail::PlainPenalty<V, CC>>());
  }

  // ---- growth ------------------------------------------------------------------

  // Appends a constraint (multiplier 1), a term or a list's terms, converting
  // integer operands of a real model, and builds their penalties in order. A
  // failure part-way leaves the model as it was before the call.
  template <class X>
  QuadraticModel& Append(const X& x) {
    const std::size_t first = input_constraints.size();
    const std::uint32_t counter = quadratizer.variable_count;
    const double bound = penalty_bound_;
    const bool handed_out = weights_handed_out_;
    try {
      AppendTerms(x);
      BuildPenalties(first);
    } catch (...) {
      Rollback(first, counter);
      penalty_bound_ = bound;
      weights_handed_out_ = handed_out;
      throw;
    }
    return *this;
  }

  // The stored term i, with the penalty built for it, for a reference held
  // outside the model (none once there is no term i). Its multiplier may be
  // written through the reference, which the model cannot see: it counts its
  // weights anew before it next grows.
  std::optional<TermRef> HandedOutTerm(std::size_t i) noexcept {
    weights_handed_out_ = true;
    if (i >= input_constraints.size()) return std::nullopt;
    return TermRef(input_constraints[i], built_[i].get());
  }

  // What the model built for term i: its penalty (without the multiplier)
  // and its polynomial over logical indices.
  const BuiltPenalty<V, CC>& Built(std::size_t i) const { return *built_.at(i); }

  // The terms as a client sends them with the logical objective: the
  // constraints with their polynomials and penalties over logical indices,
  // and the multipliers as they are now.
  SentConstraints<V, CC, W> LogicalConstraints() const {
    SentConstraints<V, CC, W> out;
    out.reserve(input_constraints.size());
    for (std::size_t i = 0; i < input_constraints.size(); ++i) {
      const BuiltPenalty<V, CC>& b = *built_[i];
      out.push_back({&input_constraints[i].constraint(), b.poly ? &*b.poly : nullptr, &b.penalty,
                     input_constraints[i].second});
    }
    return out;
  }

  // ---- queries -------------------------------------------------------------------

  std::size_t NumInputVars() const noexcept { return quadratizer.index_map.size(); }
  std::uint32_t NumLogicalVars() const noexcept { return quadratizer.variable_count; }

  // The objective over the user's indices; a matrix model's is its logical
  // polynomial, or the matrix's polynomial plus the constant.
  const PolyType& InputPoly() {
    if (!input_poly) {
      if (logical_poly) input_poly = *logical_poly;
      else if (input_matrix) input_poly = PolyFromMatrix(*input_matrix, constant);
      else throw std::bad_optional_access();
    }
    return *input_poly;
  }

  void EnsureLogicalPoly() {
    if (logical_poly) return;
    if (input_poly) {
      PolyType copy;
      copy.terms = input_poly->terms;
      logical_poly = std::move(copy);
    } else if (input_matrix) {
      logical_poly = PolyFromMatrix(*input_matrix, constant);
    } else {
      throw std::bad_optional_access();
    }
  }

  // The terms of the logical objective without copying them: logical_poly,
  // or input_poly when that is the logical objective as it stands (its
  // symbol is the user's). A matrix model without a logical polynomial has
  // it made first.
  const PolyType& LogicalObjective() {
    if (logical_poly) return *logical_poly;
    if (logical_is_input_ && input_poly) return *input_poly;
    EnsureLogicalPoly();
    return *logical_poly;
  }

  // Makes input_matrix hold the objective over every logical variable: grown
  // with zero cells when constraints added variables, or made once from the
  // logical polynomial (whose constant then becomes `constant`).
  void EnsureLogicalMatrix() {
    const std::size_t n = quadratizer.variable_count;
    if (input_matrix) {
      if (input_matrix->size() < n) input_matrix->Resize(n);
      return;
    }
    auto [matrix, c] = ConvertToMatrix(LogicalObjective(), n);
    input_matrix = std::move(matrix);
    constant = c;
  }

  // input_matrix as EnsureLogicalMatrix makes it, and its constant, to be
  // handed out: a matrix of its own, which shares the model's cells until
  // either side writes to them, so that reading it copies nothing and
  // writing to it never reaches the model.
  std::pair<MatrixType, C> LogicalMatrix() {
    EnsureLogicalMatrix();
    return {*input_matrix, constant};
  }

  // The sum of every term's penalty times its multiplier (default symbol).
  PolyType PenaltyPart() {
    PolyType sum;
    if constexpr (kRealSums) {
      AddPenalties(sum);
    } else {
      sum.Reserve(PenaltyTermCount());
      ExactSum<V> exact(sum, nullptr);
      AddPenaltiesExactly(exact);
      if (auto refused = exact.Settle()) RefuseIntegerSum(kPenaltiesAddUpTo, refused->first, refused->second);
    }
    return sum;
  }

  // The logical objective plus the weighted penalties: the whole problem as
  // one polynomial over logical indices, with the default symbol. The result
  // is sized once for every term and the objective and the penalties are
  // added into it (the same sum as the penalty part plus the objective, up
  // to the order of real additions; integer sums are exact in any order).
  PolyType LogicalModelPoly() {
    const PolyType& objective = LogicalObjective();
    PolyType r;
    r.Reserve(objective.size() + PenaltyTermCount());
    if constexpr (model_detail::kReal<C> && std::is_same_v<CC, C>) {
      // A table is walked in the order of its slots, and the result takes
      // its slots from the same hash bits: a part of a good share of the
      // result goes in front to back as it is walked. Runs of smaller parts
      // (many small penalties) are dealt into the result's slot order
      // together. Parts keep their order either way.
      std::vector<std::pair<const PolyType*, W>> parts;
      parts.reserve(input_constraints.size() + 1);
      parts.emplace_back(&objective, W(1));
      std::size_t total = objective.size();
      for (std::size_t i = 0; i < input_constraints.size(); ++i) {
        const W w = input_constraints[i].second;
        if (model_detail::DropsPenalty(w)) continue;
        parts.emplace_back(&built_[i]->penalty, w);
        total += built_[i]->penalty.size();
      }
      std::size_t run_start = 0, run_terms = 0;
      auto deal_run = [&](std::size_t end) {
        AddBorrowedInSlotOrder(r, end - run_start, run_terms, [&](std::size_t k, auto& sink) {
          const auto& [p, w] = parts[run_start + k];
          for (const auto& [t, c] : p->terms) sink.AddTerm(t, model_detail::ScaledCoefficient<C>(c, w));
        });
      };
      for (std::size_t k = 0; k < parts.size(); ++k) {
        const auto& [p, w] = parts[k];
        if (p->size() < total / 8) {
          run_terms += p->size();
          continue;
        }
        deal_run(k);
        slot_order_detail::FetchAhead ahead(r, p->size());
        for (const auto& [t, c] : p->terms) ahead.Inserted(r.AddTermAt(t, model_detail::ScaledCoefficient<C>(c, w)));
        run_start = k + 1;
        run_terms = 0;
      }
      deal_run(parts.size());
      return r;
    } else if constexpr (kRealSums) {
      model_detail::AddScaled(r, objective, C(1));
      AddPenalties(r);
      return r;
    } else {
      ExactSum<V> exact(r, nullptr);
      for (const auto& [t, c] : objective.terms) exact.AddTerm(t, c);
      AddPenaltiesExactly(exact);
      if (auto refused = exact.Settle()) RefuseIntegerSum(kModelAddsUpTo, refused->first, refused->second);
      return r;
    }
  }

  // The same as a matrix of size num_logical_vars and its constant. The
  // penalties are added into a copy of input_matrix; a model whose objective
  // was never asked for as a matrix converts its logical polynomial straight
  // into the result instead, and keeps no matrix (a dense matrix of a large
  // model is big, and one would be a wasted copy); with real coefficients it
  // writes the penalties straight into the result too (ModelMatrix).
  std::pair<MatrixType, C> LogicalModelMatrix() {
    const std::size_t n = quadratizer.variable_count;
    if constexpr (model_detail::kReal<C>) {
      // Written straight into the matrix: no polynomial of all the penalties.
      if (!input_matrix) {
        PenaltyTermCount();
        std::vector<std::pair<const Poly<V, CC>*, W>> parts;
        parts.reserve(input_constraints.size());
        for (std::size_t i = 0; i < input_constraints.size(); ++i)
          if (!model_detail::DropsPenalty(input_constraints[i].second))
            parts.emplace_back(&built_[i]->penalty, input_constraints[i].second);
        return ModelMatrix(LogicalObjective(), parts, n);
      }
    }
    if constexpr (kRealSums) {
      PolyType penalties = PenaltyPart();
      if (!input_matrix) {
        auto [matrix, c] = ConvertToMatrix(LogicalObjective(), n);
        if (penalties.empty()) return {std::move(matrix), c};
        auto [sum, pc] = ConvertToMatrix(penalties, n, std::move(matrix));
        return {std::move(sum), SumOfConstants<V>(c, pc)};
      }
      EnsureLogicalMatrix();
      if (penalties.empty()) return {*input_matrix, constant};
      auto [sum, pc] = ConvertToMatrix(penalties, n, *input_matrix);
      return {std::move(sum), SumOfConstants<V>(constant, pc)};
    } else {
      return IntegerModelMatrix();
    }
  }

  // Whether each term's constraint holds at the given values (a value list
  // indexed by input variable, a map from input variable to value, or a
  // callable giving the value of an input variable), in term order.
  template <class Values>
  std::vector<std::pair<TermRef, bool>> CheckConstraints(const Values& values) {
    if constexpr (std::is_same_v<Values, std::vector<std::int32_t>>) RefuseShortList(values.size());
    std::vector<std::pair<TermRef, bool>> out;
    out.reserve(input_constraints.size());
    for (std::size_t i = 0; i < input_constraints.size(); ++i) {
      Term& t = input_constraints[i];
      out.emplace_back(TermRef(t, built_[i].get()), t.constraint().IsSatisfied(values));
    }
    return out;
  }

  // Whether each term's constraint holds, in term order, with a callable that
  // may change this model while it runs (the caller's code): adding
  // constraints moves the list the loop stands on. The terms there when the
  // call began are read, each constraint through a copy of its term (which
  // shares the constraint, left as it is while shared), and its test is
  // found again by position once the value is known.
  template <class F>
  std::vector<bool> SatisfiedByCallback(F&& value_of) {
    const std::size_t count = input_constraints.size();
    std::vector<bool> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const Term held = input_constraints[i];
      const auto value = ValueOfTerms<CC>(held.constraint().poly.terms, value_of);
      out.push_back(input_constraints.at(i).constraint().eval_func(value));
    }
    return out;
  }

 private:
  template <class V2, class C2, class CC2, class W2>
  friend class QuadraticModel;

  // A value list that some constraint reads past: the first such constraint
  // is named, with the length every constraint needs.
  void RefuseShortList(std::size_t have) const {
    for (const Term& t : input_constraints) {
      const auto& p = t.constraint().poly;
      const std::uint32_t m = p.MaxIndex();
      if (m < have || p.Degree() <= 0) continue;
      std::uint32_t largest = m;
      for (const Term& other : input_constraints) largest = std::max(largest, other.constraint().poly.MaxIndex());
      ThrowModelListTooSmall(m, largest, have);
    }
  }

  static TermList OneTerm(const ConstraintType& c) {
    TermList l;
    l.emplace_back(c, W(1));
    return l;
  }

  // Builds the penalties of the terms from `first` on, in order. Variables
  // are numbered term after term; the penalties that leave the model alone
  // are put off and made on several threads just before the next penalty
  // that does not (or at the end). A failure is the one the term-by-term
  // build meets first.
  void BuildPenalties(std::size_t first) {
    for (std::size_t i = first; i < input_constraints.size(); ++i) ModelMultiplier(input_constraints[i].second);
    std::vector<std::shared_ptr<BuiltPenalty<V, CC>>> fresh(input_constraints.size() - first);
    for (auto& b : fresh) b = std::make_shared<BuiltPenalty<V, CC>>();
    std::vector<std::size_t> put_off;
    std::size_t work = 0;
    auto make_put_off = [&] {
      if (put_off.empty()) return;
      std::vector<std::exception_ptr> failures(put_off.size());
      const unsigned tasks = static_cast<unsigned>(std::min<std::size_t>(put_off.size(), TasksFor(work)));
      ParallelTasks(tasks, [&](unsigned k) {
        for (std::size_t j = k; j < put_off.size(); j += tasks) {
          const std::size_t i = put_off[j];
          try {
            FinishTermPenalty(input_constraints[i].constraint(), *fresh[i - first], quadratizer);
          } catch (...) {
            failures[j] = std::current_exception();
          }
        }
      });
      put_off.clear();
      work = 0;
      for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    };
    for (std::size_t i = first; i < input_constraints.size(); ++i) {
      const ConstraintType& c = input_constraints[i].constraint();
      BuiltPenalty<V, CC>& b = *fresh[i - first];
      try {
        RenumberTerm(c, b, quadratizer);
      } catch (...) {
        make_put_off();
        throw;
      }
      if (PenaltyLeavesModelAlone(c, b, quadratizer)) {
        put_off.push_back(i);
        const std::size_t n = b.poly->size();
        work += n * n;
        continue;
      }
      make_put_off();
      FinishTermPenalty(c, b, quadratizer);
    }
    make_put_off();
    built_.resize(first);
    built_.insert(built_.end(), fresh.begin(), fresh.end());
    for (std::size_t i = first; i < input_constraints.size(); ++i)
      ModelMultiplier(input_constraints[i].constraint(), built_[i].get(), input_constraints[i].second);
    if constexpr (kRealSums) {
      // The weights of the terms before `first` are the ones counted, unless
      // a reference may have changed them.
      if (weights_handed_out_) {
        first = 0;
        penalty_bound_ = 0.0;
        weights_handed_out_ = false;
      }
      for (std::size_t i = first; i < input_constraints.size(); ++i) penalty_bound_ += WeightedMagnitude(i);
      CheckSums(penalty_bound_);
    }
  }

  // The penalty's largest magnitude times the weight: the most term i adds
  // to a coefficient of the model.
  double WeightedMagnitude(std::size_t i) const {
    const W w = input_constraints[i].second;
    if (model_detail::DropsPenalty(w)) return 0.0;
    return std::fabs(static_cast<double>(w)) * built_[i]->range.Magnitude();
  }

  // Refuses a model some sum of whose coefficients is not finite, given the
  // penalties' bound: by the bound alone where it is small enough, else by
  // forming the sums.
  void CheckSums(double penalties) {
    if (objective_range_.Magnitude() + penalties <= kSafeSumBound) return;
    std::vector<Poly<V, double>> forms;
    if (logical_poly) forms.push_back(model_detail::ValueAs<double>(*logical_poly));
    else if (logical_is_input_ && input_poly) forms.push_back(model_detail::ValueAs<double>(*input_poly));
    if (input_matrix) forms.push_back(model_detail::ValueAs<double>(PolyFromMatrix(*input_matrix, constant)));
    std::vector<const Poly<V, double>*> objectives;
    for (const auto& f : forms) objectives.push_back(&f);
    std::vector<WeightedPart<V, CC, W>> parts;
    for (std::size_t i = 0; i < input_constraints.size(); ++i)
      if (!model_detail::DropsPenalty(input_constraints[i].second))
        parts.push_back({&built_[i]->penalty, input_constraints[i].second});
    RefuseOverflowingSums(objectives, parts);
  }

  // The number of penalty terms that count. Every reader of the penalties
  // comes here first, so a multiplier stored past the model's own checks (a
  // NaN, one whose weighted penalty does not fit, weights written through
  // references whose sums overflow) is refused too.
  std::size_t PenaltyTermCount() {
    std::size_t total = 0;
    double bound = 0.0;
    for (std::size_t i = 0; i < input_constraints.size(); ++i) {
      const Term& t = input_constraints[i];
      ModelMultiplier(t.constraint(), built_[i].get(), t.second);
      if (!model_detail::DropsPenalty(t.second)) total += built_[i]->penalty.size();
      if constexpr (kRealSums) bound += WeightedMagnitude(i);
    }
    if constexpr (kRealSums) CheckSums(bound);
    return total;
  }

  template <class R>
  void AddPenalties(Poly<V, R>& sum) {
    sum.Reserve(sum.size() + PenaltyTermCount());
    for (std::size_t i = 0; i < input_constraints.size(); ++i)
      model_detail::AddScaled(sum, built_[i]->penalty, input_constraints[i].second);
  }

  // ---- integer sums ------------------------------------------------------------
  // The objective and the weighted penalties of an integer model are summed
  // exactly, in 128 bits: a sum on the way may leave 32 bits, whatever order
  // the terms come in, and only a final coefficient that does not fit is
  // refused. Every reader refuses the same one (the first in the text of the
  // sum), named in the user's variables where all of its variables are the
  // user's.

  static constexpr const char* kModelAddsUpTo = "the objective and the weighted penalties add up to ";
  static constexpr const char* kPenaltiesAddUpTo = "the weighted penalties add up to ";

  void AddPenaltiesExactly(ExactSum<V>& sum) const {
    for (std::size_t i = 0; i < input_constraints.size(); ++i) {
      const W w = input_constraints[i].second;
      if (model_detail::DropsPenalty(w)) continue;
      for (const auto& [t, c] : built_[i]->penalty.terms) sum.AddTerm(t, static_cast<Wide>(c) * static_cast<Wide>(w));
    }
  }

  [[noreturn]] void RefuseIntegerSum(const char* what, const libkavit::Term& t, Wide value) const {
    std::string at = TermText<V>(t);
    if (!t.empty()) {
      constexpr std::uint32_t kNone = 0xffffffffu;
      std::vector<std::uint32_t> input_of(quadratizer.variable_count, kNone);
      for (const auto& [input, logical] : quadratizer.index_map)
        if (logical < input_of.size()) input_of[logical] = input;
      std::vector<std::uint32_t> user;
      for (const std::uint32_t l : t.indices) {
        if (l >= input_of.size() || input_of[l] == kNone) break;
        user.push_back(input_of[l]);
      }
      at = user.size() == t.size() ? TermText<V>(MakeTermFrom<V>(user)) : at + " (logical indices)";
    }
    throw std::overflow_error(std::string(kModelSumOverflow) + ": " + what + exact::Text(value) + " at " + at);
  }

  // The integer model as a matrix: the objective's matrix (input_matrix, or
  // the logical objective converted), each cell plus the exact sum of the
  // weighted penalties' coefficients there.
  std::pair<MatrixType, C> IntegerModelMatrix() {
    const std::size_t n = quadratizer.variable_count;
    PolyType penalties;
    penalties.Reserve(PenaltyTermCount());
    std::vector<std::pair<libkavit::Term, Wide>> beyond;
    {
      ExactSum<V> exact(penalties, nullptr);
      AddPenaltiesExactly(exact);
      exact.Drain([&](const libkavit::Term& t, Wide v) { beyond.emplace_back(t, v); });
    }
    auto check = [n](const libkavit::Term& t) {
      if (t.size() > 2) throw std::invalid_argument(kNotQuadratic);
      if (!t.empty() && t.indices.back() >= n) throw std::out_of_range(kIndexBeyondSize);
    };
    for (const auto& [t, c] : penalties.terms) check(t);
    for (const auto& [t, v] : beyond) check(t);
    std::pair<MatrixType, C> out;
    if (input_matrix) {
      EnsureLogicalMatrix();
      out = {*input_matrix, constant};
    } else {
      out = ConvertToMatrix(LogicalObjective(), n);
    }
    auto& [matrix, total] = out;
    std::optional<std::pair<libkavit::Term, Wide>> refused;
    auto add = [&](const libkavit::Term& t, Wide v) {
      C& cell = t.empty() ? total : matrix(t.indices[0], t.indices.back());
      const Wide sum = static_cast<Wide>(cell) + v;
      if (FitsInt32(sum)) {
        cell = static_cast<C>(sum);
        return;
      }
      const std::pair<libkavit::Term, Wide> e(t, sum);
      if (!refused || TermOrder<V, int>()(&e, &*refused)) refused = e;
    };
    for (const auto& [t, c] : penalties.terms) add(t, c);
    for (const auto& [t, v] : beyond) add(t, v);
    if (refused) RefuseIntegerSum(kModelAddsUpTo, refused->first, refused->second);
    return out;
  }

  template <class CC2>
  void AppendTerms(const Constraint<V, CC2>& c) {
    input_constraints.emplace_back(ConstraintAs<CC>(c), W(1));
  }
  template <class CC2, class W2>
  void AppendTerms(const ConstraintTerm<V, CC2, W2>& t) {
    if constexpr (std::is_same_v<CC2, CC>) input_constraints.emplace_back(t, static_cast<W>(t.second));
    else input_constraints.emplace_back(ConstraintAs<CC>(t.constraint()), static_cast<W>(t.second));
  }
  // Room for the whole list is made first, so a list that is the model's own
  // term list is appended once.
  template <class CC2, class W2>
  void AppendTerms(const std::vector<ConstraintTerm<V, CC2, W2>>& l) {
    const std::size_t n = l.size();
    input_constraints.reserve(input_constraints.size() + n);
    for (std::size_t i = 0; i < n; ++i) AppendTerms(l[i]);
  }

  // Forgets the terms from `first` on and every variable numbered from
  // `counter` on (variables only ever get numbers above the counter).
  void Rollback(std::size_t first, std::uint32_t counter) noexcept {
    input_constraints.erase(input_constraints.begin() + static_cast<std::ptrdiff_t>(first), input_constraints.end());
    if (built_.size() > first) built_.resize(first);
    boost::unordered::erase_if(quadratizer.index_map, [counter](const auto& e) { return e.second >= counter; });
    boost::unordered::erase_if(quadratizer.substitution_map, [counter](const auto& e) { return e.second >= counter; });
    quadratizer.variable_count = counter;
  }

  template <class Source>
  void TakeFrom(Source&& source) {
    using S = std::remove_cvref_t<Source>;
    using SourceTerm = typename S::Term;
    constexpr bool kMove = !std::is_lvalue_reference_v<Source>;
    input_poly = model_detail::OptionalAs<C>(std::forward<Source>(source).input_poly);
    logical_poly = model_detail::OptionalAs<C>(std::forward<Source>(source).logical_poly);
    input_matrix = model_detail::OptionalAs<C>(std::forward<Source>(source).input_matrix);
    constant = static_cast<C>(source.constant);
    if constexpr (std::is_same_v<SourceTerm, Term> && kMove) {
      input_constraints = std::move(source.input_constraints);
    } else {
      input_constraints.reserve(source.input_constraints.size());
      for (auto& t : source.input_constraints) {
        if constexpr (std::is_same_v<typename SourceTerm::ConstraintType, ConstraintType>) {
          input_constraints.emplace_back(t, static_cast<W>(t.second));
        } else {
          input_constraints.emplace_back(ConstraintAs<CC>(t.constraint()), static_cast<W>(t.second));
        }
      }
    }
    built_.reserve(source.built_.size());
    for (const auto& b : source.built_) built_.push_back(model_detail::BuiltAsReal(b));
    quadratizer = std::forward<Source>(source).quadratizer;
    matrix_input = source.matrix_input;
    logical_is_input_ = source.logical_is_input_;
    objective_range_ = source.objective_range_;
    penalty_bound_ = source.penalty_bound_;
    weights_handed_out_ = source.weights_handed_out_;
  }

  // Whether the sums of weighted coefficients are real, and so must stay
  // finite (integer ones are formed exactly, and refused when they do not
  // fit, by the readers).
  static constexpr bool kRealSums = model_detail::kReal<C> || model_detail::kReal<CC> || model_detail::kReal<W>;

  // What the model built for each term, in term order; shared with copies of
  // the model, and never changed once built.
  std::vector<std::shared_ptr<const BuiltPenalty<V, CC>>> built_;
  bool logical_is_input_ = false;
  // The range of the logical objective's coefficients (a matrix's with its
  // constant) as it entered.
  CoefficientRange objective_range_;
  // The sum of WeightedMagnitude over the terms, as of the last build.
  double penalty_bound_ = 0.0;
  bool weights_handed_out_ = false;
};

using BinaryQuadraticModel = QuadraticModel<Binary, double>;
using BinaryIntQuadraticModel = QuadraticModel<Binary, int>;
using IsingQuadraticModel = QuadraticModel<Ising, double>;
using IsingIntQuadraticModel = QuadraticModel<Ising, int>;
// Real objective, integer constraints, real multipliers.
using BinaryMixedQuadraticModel = QuadraticModel<Binary, double, int, double>;

}  // namespace libkavit
