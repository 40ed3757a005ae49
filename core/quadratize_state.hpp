// The state that reducing polynomials to degree two carries across calls: the
// method, the counter that hands out every new variable index, the map from
// input to logical indices and the pairs already replaced by one variable.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/poly.hpp"

namespace libkavit {

// Values outside 1 to 4 act as ISHIKAWA_KZFD.
enum class QuadratizationMethod : std::int32_t {
  ISHIKAWA_KZFD = 0,
  SUBSTITUTION = 1,
  SUBSTITUTION_KZFD = 2,
  ISHIKAWA = 3,
  SUBSTITUTION_FIFO = 4,
  DEFAULT = 0,
};

// Weight factor of the substitution penalties, read each time a pair is
// penalised (a process-wide setting, exposed to Python on the model classes).
inline double substituion_multiplier = 1.01;

class Quadratizer {
 public:
  // An ordered pair of variables; (i, j) and (j, i) are different keys.
  struct PairKey {
    std::uint32_t first;
    std::uint32_t second;
    friend bool operator==(const PairKey& a, const PairKey& b) noexcept {
      return a.first == b.first && a.second == b.second;
    }
  };
  struct PairKeyHash {
    static std::uint64_t Mix(std::uint64_t x) noexcept {
      std::uint64_t y = x * 0xff51afd7ed558ccdULL;
      return y ^ (y >> 33);
    }
    std::size_t operator()(const PairKey& k) const noexcept {
      std::uint64_t h = Mix(k.first);
      h ^= Mix(k.second) + 0x9e3779b9ULL + (h << 6) + (h >> 2);
      return static_cast<std::size_t>(h);
    }
  };
  using IndexMap = boost::unordered_flat_map<std::uint32_t, std::uint32_t>;
  using SubstitutionMap = boost::unordered_flat_map<PairKey, std::uint32_t, PairKeyHash>;

  QuadratizationMethod method;
  // The next free variable index; it only grows.
  std::uint32_t variable_count = 0;
  IndexMap index_map;
  SubstitutionMap substitution_map;

  explicit Quadratizer(QuadratizationMethod m = QuadratizationMethod::DEFAULT) noexcept : method(m) {}

  // Hands out the next variable index. Index 4294967295 is never handed out:
  // the counter would have to pass 2^32 - 1 and start reusing indices.
  std::uint32_t NewVariable() {
    if (variable_count == std::numeric_limits<std::uint32_t>::max())
      throw std::overflow_error("too many variables: the variable counter would pass 4294967295");
    return variable_count++;
  }

  // The polynomial rewritten in logical indices: every input index met for
  // the first time (in ascending order) takes the next free index.
  template <class V, class C>
  Poly<V, C> RenumberVariables(const Poly<V, C>& p) {
    std::vector<std::uint32_t> seen;
    for (const auto& [t, c] : p.terms) seen.insert(seen.end(), t.indices.begin(), t.indices.end());
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    for (std::uint32_t i : seen)
      if (!index_map.contains(i)) index_map.emplace(i, NewVariable());

    Poly<V, C> r;
    r.Reserve(p.size());
    std::vector<std::uint32_t> buf;
    for (const auto& [t, c] : p.terms) {
      buf.clear();
      for (std::uint32_t i : t.indices) buf.push_back(index_map.at(i));
      r.AddTerm(MakeTerm<V>(buf.begin(), buf.end()), c);
    }
    return r;
  }
};

}  // namespace libkavit
