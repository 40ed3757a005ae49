// The accessor members of client settings: a getter and a checking setter
// bound to the object that stores the value, so the binding layer can expose
// each setting as one property.
#pragma once

#include <functional>
#include <optional>
#include <utility>

namespace libkavit::client {

// `get` returns the stored value (a std::optional for an optional setting);
// `set` takes the plain value, checks it and stores it. The closures hold the
// owner's address, so an owner never copies its accessors: its copy
// constructor builds fresh ones bound to the copy and copies only the values.
template <class Stored, class Value = Stored>
struct Accessor {
  std::function<const Stored&()> get;
  std::function<void(const Value&)> set;
};

// A setting that stays unset until its setter is called once.
template <class T>
using OptionalAccessor = Accessor<std::optional<T>, T>;

// Accessor of a plain setting stored in `value`, taking any value.
template <class T>
Accessor<T> BindAccessor(T& value) {
  return {[&value]() -> const T& { return value; }, [&value](const T& v) { value = v; }};
}

// Accessor of an optional setting stored in `value`; `check` throws to refuse
// a value and leaves the stored one unchanged.
template <class T, class Check>
OptionalAccessor<T> BindOptionalAccessor(std::optional<T>& value, Check check) {
  return {[&value]() -> const std::optional<T>& { return value; },
          [&value, check = std::move(check)](const T& v) {
            check(v);
            value = v;
          }};
}

template <class T>
OptionalAccessor<T> BindOptionalAccessor(std::optional<T>& value) {
  return BindOptionalAccessor(value, [](const T&) {});
}

}  // namespace libkavit::client
