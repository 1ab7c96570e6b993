// The fake's table of real classes (darwintest::AppleClasses) covers every
// selector the backend sends: read from the backend's own sources, each
// selector in a sending position is declared by a class of the table, and
// one sent to a class the send names (a class method, or the instance an
// alloc of it makes) by that class. Sends through a variable the strict
// runtime judges as they run; this catches the ones no test runs.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/inputcore.h"

namespace velk::darwin {
namespace {

namespace fs = std::filesystem;

// The table, by class, with each class's superclass.
class table {
 public:
  table() {
    for (const auto& d : darwintest::AppleClasses()) {
      auto& c = classes_[d.Name];
      c.super = d.Super;
      c.selectors.insert(d.Selectors.begin(), d.Selectors.end());
      for (const auto& s : d.Selectors) anywhere_.insert(s.starts_with("+") ? s.substr(1) : s);
    }
  }
  bool knows(const std::string& cls) const { return classes_.contains(cls); }
  // Whether `cls` or a superclass declares `key` ("+name" for a class method).
  bool declares(std::string cls, const std::string& key) const {
    while (!cls.empty()) {
      auto it = classes_.find(cls);
      if (it == classes_.end()) return false;
      if (it->second.selectors.contains(key)) return true;
      cls = it->second.super;
    }
    return false;
  }
  // Whether any class declares `name`, as an instance or a class method.
  bool declaresAnywhere(const std::string& name) const { return anywhere_.contains(name); }

 private:
  struct entry {
    std::string super;
    std::set<std::string> selectors;
  };
  std::map<std::string, entry> classes_;
  std::set<std::string> anywhere_;
};

struct token {
  enum kind { Ident, String, Punct } k;
  std::string text;
  int line;
};

// C++ source as identifiers, string literals (adjacent ones joined, as the
// compiler joins them) and punctuation; comments and character literals
// dropped.
std::vector<token> tokenize(const std::string& src) {
  std::vector<token> out;
  int line = 1;
  for (size_t i = 0; i < src.size();) {
    const char c = src[i];
    if (c == '\n') ++line;
    if (src.compare(i, 2, "//") == 0) {
      i = src.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (src.compare(i, 2, "/*") == 0) {
      const size_t end = src.find("*/", i + 2);
      for (size_t j = i; j < end && j < src.size(); ++j) line += src[j] == '\n';
      i = end == std::string::npos ? src.size() : end + 2;
      continue;
    }
    if (c == 'R' && src.compare(i, 2, "R\"") == 0) {
      const size_t open = src.find('(', i);
      const std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
      const size_t end = src.find(close, open);
      for (size_t j = i; j < end && j < src.size(); ++j) line += src[j] == '\n';
      out.push_back({token::String, "", line});
      i = end == std::string::npos ? src.size() : end + close.size();
      continue;
    }
    if (c == '"' || c == '\'') {
      std::string text;
      size_t j = i + 1;
      for (; j < src.size() && src[j] != c; ++j) {
        if (src[j] == '\\') ++j;
        text += src[j];
      }
      if (c == '"') {
        if (!out.empty() && out.back().k == token::String) out.back().text += text;
        else out.push_back({token::String, text, line});
      }
      i = j + 1;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < src.size() && (std::isalnum(static_cast<unsigned char>(src[j])) || src[j] == '_')) ++j;
      out.push_back({token::Ident, src.substr(i, j - i), line});
      i = j;
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      while (i < src.size() && (std::isalnum(static_cast<unsigned char>(src[i])) || src[i] == '.' || src[i] == '\''))
        ++i;
      continue;
    }
    if (!std::isspace(static_cast<unsigned char>(c))) out.push_back({token::Punct, std::string(1, c), line});
    ++i;
  }
  return out;
}

bool selectorShaped(const std::string& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':')) return false;
  return true;
}

// One selector in a sending position.
struct sent {
  std::string selector, where;
  std::string cls;  // the class the send names, "" when the receiver is a variable
  bool classMethod = false, super = false;
};

// The argument that holds the selector in each sending call of the backend,
// its helpers' included.
const std::map<std::string, int> kSelectorArgument = {
    {"send", 1},        {"sendBool", 1},      {"sendInt", 1},        {"sel", 0},
    {"registerName", 0}, {"respondsTo", 2},   {"sendSuper", 2},      {"sendSuperSize", 2},
    {"sendSuperPoint", 2}, {"setObj", 0},     {"setWord", 0},        {"feature", 2},
};

struct scan {
  std::vector<sent> sends;
  std::set<std::string> own;  // the program's own methods (Method<...>("name"))
  std::map<std::string, std::string> programSuper;  // classDef(b, "VeLkX", "NSY", ...)
};

void scanFile(const fs::path& path, scan& out) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::vector<token> t = tokenize(ss.str());
  struct frame {
    std::string name;
    int arg = 0;
    std::vector<std::vector<size_t>> args;  // token indexes of each argument
  };
  std::vector<frame> stack;
  const auto is = [&](size_t i, token::kind k, const char* text = nullptr) {
    return i < t.size() && t[i].k == k && (text == nullptr || t[i].text == text);
  };
  // Each frame keeps the token indexes of its arguments, nested calls'
  // tokens included.
  const auto record = [&stack](size_t i, size_t frames) {
    for (size_t k = 0; k < frames; ++k) stack[k].args.back().push_back(i);
  };
  for (size_t i = 0; i < t.size(); ++i) {
    const token& tok = t[i];
    if (tok.k == token::Punct && (tok.text == "(" || tok.text == "[" || tok.text == "{")) {
      record(i, stack.size());
      frame f;
      if (tok.text == "(" && i > 0 && t[i - 1].k == token::Ident) f.name = t[i - 1].text;
      if (tok.text == "(" && i > 0 && t[i - 1].text == ">") {  // Method<&fn>("name")
        int depth = 0;
        for (size_t j = i - 1; j > 0; --j) {
          if (t[j].text == ">") ++depth;
          if (t[j].text == "<" && --depth == 0) {
            if (t[j - 1].k == token::Ident) f.name = t[j - 1].text + "<>";
            break;
          }
        }
      }
      f.args.emplace_back();
      stack.push_back(std::move(f));
      continue;
    }
    if (tok.k == token::Punct && (tok.text == ")" || tok.text == "]" || tok.text == "}")) {
      if (!stack.empty()) stack.pop_back();
      record(i, stack.size());
      continue;
    }
    if (tok.k == token::Punct && tok.text == "," && !stack.empty()) {
      record(i, stack.size() - 1);
      stack.back().arg++;
      stack.back().args.emplace_back();
      continue;
    }
    record(i, stack.size());
    if (tok.k != token::String || !selectorShaped(tok.text)) continue;
    const std::string where = fmt::format("{}:{}", path.filename().string(), tok.line);
    // constexpr char kMouseMoved[] = "mouseMoved:": the selectors the
    // backend's templates send.
    if (i >= 4 && t[i - 1].text == "=" && t[i - 2].text == "]" && t[i - 3].text == "[" &&
        is(i - 4, token::Ident) && t[i - 4].text.starts_with("k") &&
        std::islower(static_cast<unsigned char>(tok.text[0]))) {
      out.sends.push_back({tok.text, where, "", false, false});
      continue;
    }
    if (stack.empty()) continue;
    const frame& f = stack.back();
    if (f.name == "Method<>" && f.arg == 0) {
      out.own.insert(tok.text);
      continue;
    }
    if (f.name == "classDef" && f.arg == 2 && f.args.size() == 3) {
      const auto& name_arg = f.args[1];
      if (name_arg.size() == 1 && t[name_arg[0]].k == token::String) out.programSuper[t[name_arg[0]].text] = tok.text;
      continue;
    }
    auto role = kSelectorArgument.find(f.name);
    if (role == kSelectorArgument.end() || role->second != f.arg) continue;
    sent s{tok.text, where, "", false, f.name.starts_with("sendSuper")};
    // The receiver: cls("X") makes a class send, send(cls("X"), "alloc")
    // an instance of X.
    if (f.name == "send" || f.name == "sendBool" || f.name == "sendInt") {
      std::vector<const token*> r;
      for (size_t k : f.args[0]) r.push_back(&t[k]);
      const size_t n = r.size();
      if (n >= 4 && r[n - 4]->text == "cls" && r[n - 3]->text == "(" && r[n - 2]->k == token::String &&
          r[n - 1]->text == ")") {
        s.cls = r[n - 2]->text;
        s.classMethod = true;
      } else if (n >= 7 && r[n - 7]->text == "cls" && r[n - 5]->k == token::String && r[n - 3]->text == "," &&
                 r[n - 2]->k == token::String && r[n - 2]->text == "alloc" && r[n - 1]->text == ")") {
        s.cls = r[n - 5]->text;
      }
    }
    out.sends.push_back(std::move(s));
  }
}

// The backend's sources: this package's and the Core Text engine's.
std::vector<fs::path> backendSources() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() == ".cpp" && !name.ends_with("_test.cpp") && !name.ends_with("_fuzz.cpp"))
      out.push_back(e.path());
  }
  for (const auto& e : fs::directory_iterator("../text"))
    if (e.path().filename().string().starts_with("coretext_") && e.path().extension() == ".cpp" &&
        !e.path().filename().string().ends_with("_test.cpp"))
      out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Selectors, EverySentSelectorIsDeclaredByTheTable) {
  if (!fs::exists("backend.cpp") || !fs::exists("../text/coretext_fonts.cpp"))
    GTEST_SKIP() << "run from the package folder (as CTest does) to read the backend's sources";
  const table known;
  scan found;
  for (const auto& p : backendSources()) scanFile(p, found);
  ASSERT_GT(found.sends.size(), 500u) << "the scan found too few sends to be reading the sources";

  std::vector<std::string> missing;
  std::set<std::string> selectors;
  for (const sent& s : found.sends) {
    selectors.insert(s.selector);
    std::string cls = s.cls;
    while (found.programSuper.contains(cls)) cls = found.programSuper.at(cls);
    if (!cls.empty() && known.knows(cls)) {
      const std::string key = s.classMethod ? "+" + s.selector : s.selector;
      if (!known.declares(cls, key)) missing.push_back(fmt::format("{}: {} {}", s.where, cls, key));
      continue;
    }
    if (!cls.empty() && !cls.starts_with("VeLk")) {
      missing.push_back(fmt::format("{}: class {} is not in the table", s.where, cls));
      continue;
    }
    if (!s.super && found.own.contains(s.selector)) continue;  // the program's own, sent to its own objects
    if (!known.declaresAnywhere(s.selector)) missing.push_back(fmt::format("{}: {}", s.where, s.selector));
  }
  EXPECT_TRUE(missing.empty()) << fmt::format("sent but not declared by the table:\n{}", fmt::join(missing, "\n"));
  // Each sending shape is seen, so that a change of spelling cannot empty the scan.
  for (const char* expected : {"hasShadow", "canGoBack", "setHelpMenu:", "string", "mouseExited:", "setFrameSize:",
                               "setAccessibilityRole:", "systemFontOfSize:weight:", "integerForKey:", "width",
                               "cursorUpdate:", "setUnderPageBackgroundColor:"})
    EXPECT_TRUE(selectors.contains(expected)) << expected;
}

// The cursors come from a table of NSCursor's class methods.
TEST(Selectors, EveryCursorIsAClassMethodOfNSCursor) {
  const table known;
  for (platform::Cursor c = 0; c <= platform::kCursorHidden; ++c) {
    SCOPED_TRACE(static_cast<int>(c));
    const cursorMethods m = cursorMethodsFor(c);
    EXPECT_TRUE(known.declares("NSCursor", "+" + std::string(m.primary)));
    EXPECT_TRUE(known.declares("NSCursor", "+" + std::string(m.fallback)));
    if (auto d = diagonalFor(c)) {
      EXPECT_TRUE(known.declares("NSCursor", "+" + std::string(d->privateMethod)));
    }
  }
}

}  // namespace
}  // namespace velk::darwin
