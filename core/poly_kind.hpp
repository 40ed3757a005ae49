// The four polynomial kinds as a run-time value, and the choice of a kind
// from a class name (as Python code names a kind: `BinaryIntPoly`,
// `IsingPolyArray`, "Binary", ...).
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/poly.hpp"

namespace libkavit {

enum class PolyKind { kBinary, kBinaryInt, kIsing, kIsingInt };

template <class P>
inline constexpr PolyKind kKindOf = [] {
  using V = typename P::Variable;
  using C = typename P::Coefficient;
  if constexpr (kIsBinary<V>) return std::is_same_v<C, int> ? PolyKind::kBinaryInt : PolyKind::kBinary;
  else return std::is_same_v<C, int> ? PolyKind::kIsingInt : PolyKind::kIsing;
}();

inline constexpr bool IsBinaryKind(PolyKind k) noexcept {
  return k == PolyKind::kBinary || k == PolyKind::kBinaryInt;
}

// The kind a name begins with. Each integer prefix is tested before the real
// one it extends ("BinaryInt" before "Binary"), so "BinaryIntPoly" never
// counts as a real binary name.
inline std::optional<PolyKind> KindFromName(std::string_view name) noexcept {
  static constexpr std::pair<std::string_view, PolyKind> kPrefixes[] = {
      {"BinaryInt", PolyKind::kBinaryInt},
      {"Binary", PolyKind::kBinary},
      {"IsingInt", PolyKind::kIsingInt},
      {"Ising", PolyKind::kIsing},
  };
  for (const auto& [prefix, kind] : kPrefixes)
    if (name.starts_with(prefix)) return kind;
  return std::nullopt;
}

// Calls f(std::type_identity<Poly<V, C>>{}) for the polynomial type of a kind.
template <class F>
decltype(auto) VisitKind(PolyKind kind, F&& f) {
  switch (kind) {
    case PolyKind::kBinary: return f(std::type_identity<BinaryPoly>{});
    case PolyKind::kBinaryInt: return f(std::type_identity<BinaryIntPoly>{});
    case PolyKind::kIsing: return f(std::type_identity<IsingPoly>{});
    case PolyKind::kIsingInt: break;
  }
  return f(std::type_identity<IsingIntPoly>{});
}

}  // namespace libkavit
