#include "python/signature_names.hpp"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "python/bound_members.hpp"

namespace corvane::bind {
namespace {

namespace detail = py::detail;

struct Rename {
  std::string cpp;     // as the binding library writes an unregistered type
  std::string python;  // as it writes a registered one
};

void AddRename(std::vector<Rename>& out, const detail::type_info* info) {
  if (info == nullptr || info->type == nullptr || info->cpptype == nullptr) return;
  py::handle cls(reinterpret_cast<PyObject*>(info->type));
  out.push_back({detail::clean_type_id(info->cpptype->name()),
                 py::str(cls.attr("__module__")).cast<std::string>() + "." +
                     py::str(cls.attr("__qualname__")).cast<std::string>()});
}

// Every registered type, longest C++ name first, so that a name containing
// another (a template argument) is replaced whole.
std::vector<Rename> RegisteredTypes() {
  std::vector<Rename> renames;
  for (const auto& entry : detail::get_internals().registered_types_cpp) AddRename(renames, entry.second);
  for (const auto& entry : detail::get_local_internals().registered_types_cpp) AddRename(renames, entry.second);
  std::sort(renames.begin(), renames.end(),
            [](const Rename& a, const Rename& b) { return a.cpp.size() > b.cpp.size(); });
  return renames;
}

bool InName(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':'; }

// `text` with every whole occurrence of a C++ name replaced; false when
// nothing changed. Python names never hold "::", so a text without it is
// left alone.
bool RenameIn(std::string& text, const std::vector<Rename>& renames) {
  if (text.find("::") == std::string::npos) return false;
  bool changed = false;
  for (const Rename& r : renames) {
    for (std::size_t at = text.find(r.cpp); at != std::string::npos; at = text.find(r.cpp, at)) {
      const std::size_t end = at + r.cpp.size();
      // Not the tail of a longer name, nor the head of one or of a template.
      const bool whole =
          (at == 0 || !InName(text[at - 1])) && (end == text.size() || (!InName(text[end]) && text[end] != '<'));
      if (!whole) {
        ++at;
        continue;
      }
      text.replace(at, r.cpp.size(), r.python);
      at += r.python.size();
      changed = true;
    }
  }
  return changed;
}

// Replaces a string the binding library allocated (and frees with free()).
template <class CharPtr>
void Replace(CharPtr& slot, const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, text.c_str(), text.size() + 1);
  std::free(const_cast<char*>(slot));
  slot = copy;
}

void RenameFunction(py::handle fn, const std::vector<Rename>& renames) {
  bool changed = false;
  for (detail::function_record* rec = detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(fn.ptr()));
       rec != nullptr; rec = rec->next) {
    if (rec->signature == nullptr) continue;
    std::string text = rec->signature;
    if (!RenameIn(text, renames)) continue;
    Replace(rec->signature, text);
    changed = true;
  }
  PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(fn.ptr())->m_ml;
  if (!changed || def->ml_doc == nullptr) return;
  std::string doc = def->ml_doc;
  if (RenameIn(doc, renames)) Replace(def->ml_doc, doc);
}

}  // namespace

void name_classes_in_signatures(py::module_& m) {
  const std::vector<Rename> renames = RegisteredTypes();
  visit_bound_members(m, {.on_class = [](py::handle) {},
                          .on_function = [&](py::handle fn) { RenameFunction(fn, renames); }});
}

}  // namespace corvane::bind
