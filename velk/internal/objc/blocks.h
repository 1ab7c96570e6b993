// Blocks, in the layout of the Block ABI that Apple's compilers produce:
// NewBlock wraps a C++ function in a heap block to hand to the system (a
// completion handler), CallBlock calls a block the system handed over.
//
// A block made here owns its function through its copy and dispose helpers:
// the first _Block_copy (from the literal on the stack to the heap) moves
// the function into the heap block, later copies only count, and the last
// _Block_release disposes of it once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "velk/internal/objc/classes.h"
#include "velk/internal/objc/objc.h"

namespace velk::objc {

// The descriptor of a block with copy and dispose helpers and a signature.
struct BlockDescriptor {
  unsigned long reserved;
  unsigned long size;
  void (*copy)(void* dst, const void* src);
  void (*dispose)(const void* block);
  const char* signature;
};

// A block literal as the ABI lays it out; the invoke function is the third
// pointer-sized field, at offset 16 on 64-bit systems.
struct BlockLiteral {
  void* isa;
  int flags;
  int reserved;
  void* invoke;
  const BlockDescriptor* descriptor;
  void* payload;  // our blocks: the function they call
};
static_assert(offsetof(BlockLiteral, invoke) == 16);

inline constexpr int kBlockHasCopyDispose = 1 << 25;
inline constexpr int kBlockHasSignature = 1 << 30;

namespace detail {

template <class R, class... Args>
struct blockOf {
  using Fn = std::function<R(Args...)>;
  static R invoke(void* block, Args... args) noexcept {
    auto* fn = static_cast<Fn*>(static_cast<BlockLiteral*>(block)->payload);
    try {
      return (*fn)(args...);
    } catch (const std::exception& e) {
      escaped("a block", e.what());
    } catch (...) {
      escaped("a block", "unknown exception");
    }
  }
  // The heap copy takes the function over from the literal, which is never
  // disposed of; nothing to do.
  static void copy(void*, const void*) {}
  static void dispose(const void* block) {
    delete static_cast<Fn*>(static_cast<const BlockLiteral*>(block)->payload);
  }
  static constexpr BlockDescriptor descriptor{0, sizeof(BlockLiteral), &copy, &dispose,
                                              BlockEncoding<R, Args...>.data()};
};

template <class F>
struct callable : callable<decltype(&F::operator())> {};
template <class C, class R, class... Args>
struct callable<R (C::*)(Args...) const> {
  template <template <class, class...> class T>
  using apply = T<R, Args...>;
};
template <class C, class R, class... Args>
struct callable<R (C::*)(Args...)> : callable<R (C::*)(Args...) const> {};
template <class R, class... Args>
struct callable<R (*)(Args...)> {
  template <template <class, class...> class T>
  using apply = T<R, Args...>;
};

[[noreturn]] void noBlocks();

}  // namespace detail

// A heap block calling `fn` (a function object of fixed signature). The
// caller owns one reference: release it with ReleaseBlock right after
// handing the block to the method that takes it, which copies what it keeps.
template <class F>
Handle NewBlock(const Runtime& rt, F fn) {
  if (!rt.HasBlocks()) detail::noBlocks();
  using B = typename detail::callable<std::decay_t<F>>::template apply<detail::blockOf>;
  BlockLiteral literal{rt.stackBlockClass, kBlockHasCopyDispose | kBlockHasSignature, 0,
                       reinterpret_cast<void*>(&B::invoke), &B::descriptor, new typename B::Fn(std::move(fn))};
  void* heap = rt.blockCopy(&literal);
  if (heap == nullptr) {
    B::dispose(&literal);
    detail::noBlocks();
  }
  return reinterpret_cast<Handle>(heap);
}

// Gives up one reference to a block; 0 is ignored.
inline void ReleaseBlock(const Runtime& rt, Handle block) {
  if (block != 0) rt.blockRelease(reinterpret_cast<const void*>(block));
}

// Calls a block (one the system handed over, or one of ours) with `args`,
// through the invoke function its layout holds.
template <class R, class... Args>
R CallBlock(Handle block, Args... args) {
  auto* literal = reinterpret_cast<BlockLiteral*>(block);
  auto invoke = reinterpret_cast<R (*)(void*, Args...)>(literal->invoke);
  return invoke(literal, args...);
}

}  // namespace velk::objc
