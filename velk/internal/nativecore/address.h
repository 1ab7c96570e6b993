// Addresses as the web engines write them back.
#pragma once

#include <deque>
#include <string>
#include <string_view>

namespace velk::nativecore {

// Whether two URLs name the same address as WebKit writes it: scheme and
// web host in any case, a web host's letters beyond ASCII in their "xn--"
// form, a default port or an empty web path left out, "." and ".." path
// segments resolved, and what WebKit escapes (letters beyond ASCII, spaces,
// quotes in a path, a query or a fragment) escaped. A text whose form this
// cannot tell is the same only as itself.
bool sameAddress(std::string_view a, std::string_view b);

// The addresses a page view's navigations were allowed to (the listeners
// allowed them, or the program loaded them), the newest 256. A reload or a
// move back or forward goes unasked only to one of them: WebKit asks about a
// redirect of such a move, and about a move to an address a page wrote into
// its history (pushState, replaceState), with the move's own type.
class AllowedAddresses {
 public:
  void Add(std::string_view url);
  bool Has(std::string_view url) const;

 private:
  std::deque<std::string> urls_;  // as WebKit writes them, where that can be told
};

}  // namespace velk::nativecore
