/*
 * Error is a shared_ptr to an immutable Node, so copies share one identity and operator== compares
 * that identity, not the text. Is searches an error's also-sentinel, then its cause chain, then
 * each joined error, recursively. Misuse reports interface misuse and aborts.
 */
#include "base/error.h"

#include <cstdio>
#include <cstdlib>

namespace base {

struct Error::Node {
  std::string text;
  Error cause;
  std::vector<Error> joined;
  std::any payload;
  Error also;
};

Error::Error(std::string text, Error cause, std::vector<Error> joined, std::any payload, Error also)
    : node_(std::make_shared<const Node>(
          Node{std::move(text), std::move(cause), std::move(joined), std::move(payload), std::move(also)})) {}

Error Error::New(std::string text) { return Error(std::move(text), {}, {}, {}, {}); }

Error Error::Wrap(std::string text, Error cause) { return Error(std::move(text), std::move(cause), {}, {}, {}); }

Error Error::Join(std::vector<Error> errs) {
  // Success entries are dropped before the text is built, so Joined() holds only set errors.
  std::erase_if(errs, [](const Error& e) { return !e; });
  if (errs.empty()) return {};
  std::string text;
  for (size_t i = 0; i < errs.size(); ++i) {
    // A newline is placed between texts, not after the last: "one", "two" gives "one\ntwo".
    if (i) text += '\n';
    text += errs[i].Text();
  }
  return Error(std::move(text), {}, std::move(errs), {}, {});
}

Error Error::Also(const Error& sentinel) const {
  if (!node_) return {};
  // The copy is a new node with the same fields, so it no longer compares equal to this error; Is
  // finds the sentinel through also instead.
  return Error(node_->text, node_->cause, node_->joined, node_->payload, sentinel);
}

const std::string& Error::Text() const noexcept {
  // Function-local statics give success a stable empty value to return by reference.
  static const std::string empty;
  return node_ ? node_->text : empty;
}

const Error& Error::Cause() const noexcept {
  static const Error none;
  return node_ ? node_->cause : none;
}

const std::vector<Error>& Error::Joined() const noexcept {
  static const std::vector<Error> none;
  return node_ ? node_->joined : none;
}

const std::any* Error::Payload() const noexcept {
  if (!node_ || !node_->payload.has_value()) return nullptr;
  return &node_->payload;
}

bool Is(const Error& err, const Error& target) noexcept {
  // Two successes match each other; a success never matches a set error.
  if (!err || !target) return !err && !target;
  if (err == target) return true;
  if (err.node_->also && Is(err.node_->also, target)) return true;
  if (Is(err.Cause(), target)) return true;
  for (const Error& e : err.Joined()) {
    if (Is(e, target)) return true;
  }
  return false;
}

void Misuse(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  // Flushing before abort makes sure the message reaches stderr.
  std::fflush(stderr);
  std::abort();
}

}  // namespace base
