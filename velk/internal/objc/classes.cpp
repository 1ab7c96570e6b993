/*
 * Reports C++ exceptions that reach the runtime and builds classes at run time. DefineClass
 * resolves the protocols and the superclass, allocates the class pair, adds each method in order,
 * and registers the pair only after every method went in.
 */
#include "velk/internal/objc/classes.h"

#include "velk/internal/objc/blocks.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace velk::objc {

namespace detail {

// Writes the message to stderr and aborts; the method and block trampolines call it from their
// catch clauses.
void escaped(const char* where, const char* what) noexcept {
  std::fputs(fmt::format("velk: exception escaped {}: {}\n", where, what).c_str(), stderr);
  std::abort();
}

void noBlocks() {
  std::fputs("velk: the blocks runtime is not bound or cannot copy a block\n", stderr);
  std::abort();
}

}  // namespace detail

base::Result<Class> DefineClass(const Runtime& rt, std::string_view name, std::string_view super,
                                std::span<const std::string_view> protocols, std::span<const MethodDef> methods) {
  if (!rt.CanDefine()) return std::unexpected(base::Error::New("the runtime cannot define classes"));
  std::vector<uintptr_t> found;
  for (std::string_view p : protocols) {
    // Protocols are looked up before the class is allocated; one the runtime returns 0 for is
    // dropped without an error.
    if (uintptr_t proto = rt.getProtocol(std::string(p).c_str()); proto != 0) found.push_back(proto);
  }
  const std::string super_name(super);
  Class super_class = rt.getClass(super_name.c_str());
  if (super_class == 0) return std::unexpected(base::Errorf("no superclass {}", super_name));
  const std::string class_name(name);
  Class cls = rt.allocateClassPair(super_class, class_name.c_str(), 0);
  // A zero class pair is reported as the name being taken.
  if (cls == 0) return std::unexpected(base::Errorf("the name {} is taken", class_name));
  for (uintptr_t proto : found) (void)rt.addProtocol(cls, proto);
  for (const MethodDef& m : methods) {
    Sel sel = rt.registerName(m.selector.c_str());
    if (sel == 0 || rt.addMethod(cls, sel, m.imp, m.types.data()) == 0)
      return std::unexpected(base::Errorf("cannot add the method {}", m.selector));
  }
  // Registration comes last: methods are added here only before it.
  rt.registerClassPair(cls);
  return cls;
}

}  // namespace velk::objc
