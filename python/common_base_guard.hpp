// Guards on the binding library's common base class, the one class every
// bound class derives from, so that they hold for every bound class at once,
// including Python subclasses and classes bound later.
//
// - `__class__` assignment. The interpreter lets an instance change its
//   class to any class of the same layout, and all bound classes share one
//   (the C++ value lives behind a pointer). `p.__class__ = BinaryIntPoly` on
//   a BinaryPoly would then read its value as the wrong C++ type. The
//   assignment is refused with TypeError unless both classes hold the same
//   C++ types (a bound class and its Python subclasses, say), in which case
//   the interpreter's own checks decide as before.
// - Instances of the base itself. Calling the base (`type(p).__mro__[-2](p)`,
//   or copyreg for `p.__reduce_ex__(1)`) asked the binding library for an
//   instance holding no C++ type at all; it threw from a type slot, where
//   nothing catches, and the process aborted. Making an instance of a class
//   that holds no C++ type now raises TypeError "cannot create '<class>'
//   instances".
#pragma once

namespace corvane::bind {

// Installs both guards; once all classes of the module are registered (a
// class bound later reaches the binding library's instance maker through the
// guard, which costs it one lookup per new instance).
void guard_common_base();

}  // namespace corvane::bind
