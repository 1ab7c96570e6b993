// Differential test against libcmark on the subset both read alike: ATX
// headings, fences without an info string, rules, paragraphs with code
// spans, one-word emphasis and strong emphasis, inline and angle links with
// safe URLs, tight bullet lists and quotes, each block after a blank line.
#include <gtest/gtest.h>

#include <cmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include "velk/plugins/updater/internal/markdown/markdown.h"

namespace velk::markdown {
namespace {

// cmark's HTML in our form: newlines between tags dropped, soft breaks as
// spaces, "<hr />" as "<hr>", "&quot;" as "&#34;", the apostrophe as
// "&#39;", and no final newline in code.
std::string normalise(std::string_view html) {
  std::string s;
  bool pre = false;
  for (size_t i = 0; i < html.size(); ++i) {
    std::string_view rest = html.substr(i);
    if (rest.starts_with("<pre>")) pre = true;
    if (rest.starts_with("</pre>")) pre = false;
    if (rest.starts_with("<hr />")) {
      s += "<hr>";
      i += 5;
      continue;
    }
    if (rest.starts_with("&quot;")) {
      s += "&#34;";
      i += 5;
      continue;
    }
    char c = html[i];
    if (c == '\'') {
      s += "&#39;";
      continue;
    }
    if (c == '\n') {
      if (pre) {
        if (!rest.starts_with("\n</code>")) s += c;
        continue;
      }
      bool after_tag = !s.empty() && s.back() == '>';
      bool before_tag = i + 1 >= html.size() || html[i + 1] == '<';
      if (!(after_tag && before_tag)) s += ' ';
      continue;
    }
    s += c;
  }
  return s;
}

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  std::string Document() {
    std::string doc;
    int blocks = pick(1, 8);
    for (int b = 0; b < blocks; ++b) {
      if (b > 0) doc += "\n";
      // Two lists a blank line apart are one loose list to cmark.
      int kind = pick(0, 6);
      while (kind == 3 && last_ == 3) kind = pick(0, 6);
      last_ = kind;
      doc += block(kind);
    }
    return doc;
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  std::string word() {
    static const char* words[] = {"alpha", "beta", "gamma", "fix", "crash", "speed", "notes", "update", "a&b",
                                  "x<y",   "\"q\"", "it's", "版本", "ünï"};
    return words[pick(0, 13)];
  }

  std::string inlineRun() {
    switch (pick(0, 7)) {
      case 0: return "`" + word() + " " + word() + "`";
      case 1: return "*" + plainWord() + "*";
      case 2: return "**" + plainWord() + "**";
      case 3: return "_" + plainWord() + "_";
      case 4: return "[" + plainWord() + "](https://example.test/" + plainWord() + ")";
      case 5: return "<https://example.test/" + plainWord() + ">";
      default: return word();
    }
  }

  std::string plainWord() {
    static const char* words[] = {"alpha", "beta", "gamma", "fix", "speed"};
    return words[pick(0, 4)];
  }

  std::string line() {
    std::string s = word();
    int n = pick(0, 6);
    for (int i = 0; i < n; ++i) s += " " + inlineRun();
    return s;
  }

  std::string paragraph() {
    std::string s = line();
    int extra = pick(0, 2);
    for (int i = 0; i < extra; ++i) s += "\n" + line();
    return s + "\n";
  }

  std::string block(int kind) {
    switch (kind) {
      case 0: return std::string(static_cast<size_t>(pick(1, 6)), '#') + " " + line() + "\n";
      case 1: {
        std::string s = "```\n";
        int n = pick(1, 3);
        for (int i = 0; i < n; ++i) s += word() + " *" + word() + "* `x`\n";
        return s + "```\n";
      }
      case 2: return pick(0, 1) ? "***\n" : "- - -\n";
      case 3: {
        std::string s;
        int n = pick(1, 4);
        for (int i = 0; i < n; ++i) s += "- " + line() + "\n";
        return s;
      }
      case 4: {
        std::string s;
        int n = pick(1, 3);
        for (int i = 0; i < n; ++i) s += "> " + line() + "\n";
        return s;
      }
      default: return paragraph();
    }
  }

  std::mt19937 rng_;
  int last_ = -1;
};

TEST(MarkdownCmark, AgreesOnTheSharedSubset) {
  int differ = 0;
  for (unsigned seed = 1; seed <= 1500 && differ < 5; ++seed) {
    std::string doc = Generator(seed).Document();
    char* theirs = cmark_markdown_to_html(doc.data(), doc.size(), CMARK_OPT_DEFAULT);
    std::string want = normalise(theirs);
    std::free(theirs);
    std::string got;
    writeBlocks(got, Parse(doc), false);
    if (got != want) {
      ++differ;
      ADD_FAILURE() << "seed " << seed << "\n--- notes\n" << doc << "--- ours\n" << got << "\n--- cmark\n" << want;
    }
  }
}

TEST(MarkdownCmark, Normalisation) {
  EXPECT_EQ(normalise("<ul>\n<li>a\nb</li>\n</ul>\n<hr />\n<pre><code>x\ny\n</code></pre>\n<p>&quot;it's&quot;</p>\n"),
            "<ul><li>a b</li></ul><hr><pre><code>x\ny</code></pre><p>&#34;it&#39;s&#34;</p>");
}

}  // namespace
}  // namespace velk::markdown
