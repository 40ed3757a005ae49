// Per-class docstring tables: texts keyed by member name, handed out once.
#pragma once

#include <map>
#include <set>
#include <string>
#include <type_traits>

namespace libkavit {
struct Binary;
struct Ising;
}  // namespace libkavit

namespace libkavit::client {

template <class T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, libkavit::Binary>) return "libkavit::Binary";
  else if constexpr (std::is_same_v<T, libkavit::Ising>) return "libkavit::Ising";
  else if constexpr (std::is_same_v<T, double>) return "double";
  else if constexpr (std::is_same_v<T, int>) return "int";
  else static_assert(sizeof(T) == 0, "no type name");
}

// Key of a name for a class with type parameters Ts: the name followed by
// each type parameter's name, without separators.
template <class... Ts>
std::string DocKey(const std::string& name) {
  std::string key = name;
  ((key += TypeName<Ts>()), ...);
  return key;
}

inline constexpr const char* kNoDocstring = "no docstring";

class DocstringTable {
 public:
  std::set<std::string> used;
  std::map<std::string, std::string> texts;

  // A key already present keeps its first text.
  DocstringTable& AddClass(const std::string& key, const std::string& text) {
    texts.emplace(key, text);
    return *this;
  }
  DocstringTable& AddMember(const std::string& key, const std::string& summary, const std::string& type_line) {
    texts.emplace(key, summary.empty() ? type_line : summary + "\n" + type_line);
    return *this;
  }

  // The text for the first overload of a name; "" for every later lookup of
  // the same key, so only the first overload carries the text.
  std::string Lookup(const std::string& key) {
    if (!used.insert(key).second) return "";
    auto it = texts.find(key);
    return it == texts.end() ? kNoDocstring : it->second;
  }
};

}  // namespace libkavit::client
