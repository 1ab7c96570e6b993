#include "velk/internal/svg/xml.h"

namespace velk::svg {

const std::string* Elem::Get(std::string_view) const noexcept { return nullptr; }

Elem& Tree::Add(std::string name, Elem* parent) {
  Elem& e = elems_.emplace_back();
  e.Name = std::move(name);
  e.Parent = parent;
  if (parent != nullptr) {
    parent->Kids.push_back(&e);
  } else if (root_ == nullptr) {
    root_ = &e;
  }
  return e;
}

base::Result<Tree> ParseXML(std::string_view) { return std::unexpected(ErrNoSVG); }
std::optional<std::string> CharsetReader(std::string_view, std::string_view) { return std::nullopt; }

struct Tokenizer::Impl {};
Tokenizer::Tokenizer(std::string_view) : impl_(std::make_unique<Impl>()) {}
Tokenizer::~Tokenizer() = default;
base::Error Tokenizer::Next(Token& tok) {
  tok = Token{};
  return {};
}

}  // namespace velk::svg
