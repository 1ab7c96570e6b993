/*
 * Renders the calling thread's stack as text. backtrace collects up to 64 return addresses, dladdr
 * maps each one to a symbol or a module, and each becomes one numbered line.
 */
#include "velk/stack.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <fmt/format.h>

namespace velk {

namespace {

std::string_view baseName(const char* path) {
  std::string_view p = path == nullptr ? "?" : path;
  if (size_t slash = p.rfind('/'); slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return p;
}

std::string demangled(const char* name) {
  int status = 0;
  // __cxa_demangle allocates with malloc, so free releases it. When it fails (status not 0), the
  // raw symbol name is kept, for example a C function's name.
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && d ? std::string(d.get()) : std::string(name);
}

}  // namespace

std::string threadStack() {
  std::array<void*, 64> frames{};
  const int n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  std::string out;
  // Starts at 1 to skip threadStack's own frame, and numbers from i - 1 so that the caller is #0.
  for (int i = 1; i < n; ++i) {
    const auto at = reinterpret_cast<std::uintptr_t>(frames[static_cast<size_t>(i)]);
    Dl_info info{};
    if (::dladdr(frames[static_cast<size_t>(i)], &info) == 0) {
      out += fmt::format("#{} {:#x}\n", i - 1, at);
    } else if (info.dli_sname != nullptr) {
      out += fmt::format("#{} {:#x} {}+{:#x} ({})\n", i - 1, at, demangled(info.dli_sname),
                         at - reinterpret_cast<std::uintptr_t>(info.dli_saddr), baseName(info.dli_fname));
    } else {
      // With no symbol, the offset is measured from the module's load base.
      out += fmt::format("#{} {:#x} {}+{:#x}\n", i - 1, at, baseName(info.dli_fname),
                         at - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
    }
  }
  return out;
}

}  // namespace velk
