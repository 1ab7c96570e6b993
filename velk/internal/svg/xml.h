// Reading SVG documents' XML into a tree of elements.
//
// The tokenizer is lenient the way browsers' SVG loaders of old and Go's
// encoding/xml without Strict are: an end tag closes the elements still open
// inside the one it names, unknown entities stay as written, an attribute may
// be unquoted (a run of name characters) or bare (its own name as value).
// A DOCTYPE is skipped, never expanded: only the five predefined entities and
// character references are decoded, so entity bombs are inert.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velk::svg {

// Hostile-input limits of the reader: elements kept, elements open at once.
inline constexpr size_t kMaxElements = 262144;
inline constexpr size_t kMaxDepth = 256;

inline const base::Error ErrTooManyElements = base::Error::New("svg: too many elements");
inline const base::Error ErrNoSVG = base::Error::New("svg: no svg element");

// The payload of a malformed-XML error: its text is
// "XML syntax error on line <Line>: <Msg>", and ParseXML's error wraps it
// behind "svg: ".
struct SyntaxError {
  std::string Msg;
  int Line = 0;
};

// One property declaration of an element, in cascade order.
struct Decl {
  std::string Name;
  std::string Value;
  friend bool operator==(const Decl&, const Decl&) = default;
};

struct Attr {
  std::string Name;  // local name; a prefixed attribute other than href is dropped
  std::string Value;
  friend bool operator==(const Attr&, const Attr&) = default;
};

struct Elem {
  std::string Name;          // local name, prefix dropped
  std::vector<Attr> Attrs;   // sorted by name, one per name
  std::vector<Elem*> Kids;   // child elements in document order
  Elem* Parent = nullptr;    // null on the root
  std::string Text;          // a style element's character data; else empty
  std::vector<Decl> Props;   // filled by the cascade

  // The attribute's value, or null when absent.
  const std::string* Get(std::string_view name) const noexcept;
};

// The element tree of one document; it owns every element.
class Tree {
 public:
  Tree() = default;
  Tree(Tree&&) noexcept = default;
  Tree& operator=(Tree&&) noexcept = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  Elem* Root() const noexcept { return root_; }
  size_t Size() const noexcept { return size_; }
  // A new element, a kid of `parent` (the root when parent is null and there
  // is no root yet).
  Elem& Add(std::string name, Elem* parent);

 private:
  // Elements live in chunks that never move, so that pointers stay valid.
  std::vector<std::unique_ptr<Elem[]>> chunks_;
  size_t size_ = 0;
  Elem* root_ = nullptr;
};

// Reads a document into its element tree and checks that the root is named
// svg. Errors: ErrTooManyElements, ErrNoSVG, or "svg: " and the tokenizer's
// message wrapping a SyntaxError. The cascade (filling Props) is the next
// stage's; this leaves Props empty.
base::Result<Tree> ParseXML(std::string_view data);

// The text of a document whose XML declaration names `label`, as UTF-8: the
// ISO 8859-1 labels (windows-1252 among them) map each byte to the character
// of that number; none for every other label, whose bytes are read as UTF-8.
std::optional<std::string> CharsetReader(std::string_view label, std::string_view input);

// Calls fn on e, then walks each kid in order (pre-order, depth first).
template <class Fn>
void Walk(Elem& e, Fn&& fn) {
  fn(e);
  for (Elem* k : e.Kids) Walk(*k, fn);
}
template <class Fn>
void Walk(const Elem& e, Fn&& fn) {
  fn(e);
  for (const Elem* k : e.Kids) Walk(*k, fn);
}

// The lenient tokenizer itself, as the reader uses it (and benchmarks and
// fuzz targets compare it with other parsers).
struct XMLName {
  std::string_view Space;  // resolved namespace; an unbound prefix stays as is
  std::string_view Local;
};
struct XMLAttr {
  XMLName Name;
  std::string_view Value;
};
enum class TokenKind : uint8_t { End, StartElement, EndElement, CharData, Comment, ProcInst, Directive };
// One token; its views stay valid until the next call of Next.
struct Token {
  TokenKind Kind = TokenKind::End;
  XMLName Name;                    // start and end elements
  std::span<const XMLAttr> Attrs;  // start elements
  std::string_view Target;         // processing instructions
  std::string_view Data;           // character data, comments, directives, instructions
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view input);
  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // The next token into tok; Kind End at the end of input. An error (with a
  // SyntaxError payload) for malformed input, after which Next fails again.
  base::Error Next(Token& tok);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velk::svg
