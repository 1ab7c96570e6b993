// The compiler: turns a cascaded element tree into the drawable tree of a
// document (drawable.h). It resolves styles, nested viewports, use
// references, shapes and their paints, gradients, clip paths and masks;
// whatever cannot be drawn is dropped here, so the renderer never meets an
// element it cannot draw or a broken reference. Compiling never fails.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "velk/internal/svg/drawable.h"
#include "velk/internal/svg/xml.h"

namespace velk::svg {

// Hostile-input limits of the compiler.
// Elements compiled (drawables and clip children, once per use that reaches them).
inline constexpr int kMaxCompilations = 131072;
// Path points held by compiled shapes, a shared outline counted per shape.
inline constexpr size_t kMaxShapePoints = 16'777'216;
// Bytes of attribute and declaration text read by compilations in all
// (outlines and transforms are read once per element and not counted): a
// long value under many uses is not read again and again without end.
inline constexpr size_t kMaxCompiledText = size_t{256} << 20;
// Use references expanded inside one another.
inline constexpr size_t kMaxUseNesting = 64;
// Clip paths referenced from clip paths, masks from mask content.
inline constexpr int kMaxRefNesting = 16;
// Elements compiled inside one another, through use and masks included (as
// deep as the reader keeps elements); it bounds the depth of the drawable
// tree, and so the stack of whoever walks it.
inline constexpr int kMaxNesting = 256;

// Compiles the tree under `root`, whose Props the cascade filled.
std::unique_ptr<Doc> Compile(const Elem& root);

// Reads a document, runs the cascade and compiles it: ParseXML's errors, or
// the document.
base::Result<std::unique_ptr<Doc>> ParseAndCompile(std::string_view data);

// The id an element's href names ("#id"); empty for none or another document.
std::string_view HrefID(const Elem& e);

}  // namespace velk::svg
