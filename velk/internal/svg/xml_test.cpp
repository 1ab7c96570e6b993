/*
 * Tests the lenient tokenizer and the tree reader. The tokenizer's token stream is checked against
 * recorded Go encoding/xml output, and its errors must carry a sticky SyntaxError payload.
 * ParseXML is checked for its depth and element limits, its error texts, the shape and attributes
 * of the tree it builds, and pre-order walking. CharsetReader is checked for which labels it maps
 * and which it refuses.
 */
#include "velk/internal/svg/xml.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings.h"

namespace velk::svg {
namespace {

// --- The tokenizer against Go's encoding/xml ---------------------------------
//
// testdata/xml_vectors.txt holds Go's token stream for each document of
// testdata/xml_cases.txt; regenerate it with
//   (cd tools/svgxml && go run . ../../velk/internal/svg/testdata/xml_cases.txt ../../velk/internal/svg/testdata/xml_vectors.txt)

std::string unescape(std::string_view s) {
  // A backslash pair becomes one backslash, and a backslash, x and two hex digits become the one
  // byte they spell. Any other backslash, or one too close to the end, is copied unchanged.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      if (s[i + 1] == '\\') {
        out += '\\';
        ++i;
        continue;
      }
      // The bound ensures both hex digits exist; i advances by three here and by one more in the
      // loop, skipping all four characters.
      if (s[i + 1] == 'x' && i + 3 < s.size()) {
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 2, 2)), nullptr, 16));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Named sections of a case or vector file: "=== name" then lines.
std::vector<std::pair<std::string, std::vector<std::string>>> sections(const std::string& path) {
  // Binary mode keeps carriage returns in the cases intact, so line-ending behaviour can be
  // tested.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // One trailing newline is dropped so that Split does not add an empty last line to the final
  // section.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (std::string_view line : base::Split(text, "\n")) {
    if (line.starts_with("=== ")) {
      out.emplace_back(std::string(line.substr(4)), std::vector<std::string>{});
    } else if (!out.empty()) {
      out.back().second.emplace_back(line);
    }
  }
  return out;
}

// Renders each token as one line in the vector file's format, quoting every field. An error ends
// the list with an ERR line instead of EOF, so the error text is compared too.
std::vector<std::string> goTokens(std::string_view doc) {
  std::vector<std::string> lines;
  Tokenizer tz(doc);
  Token t;
  for (;;) {
    if (base::Error err = tz.Next(t)) {
      lines.push_back("ERR " + base::Quote(err.Text()));
      return lines;
    }
    std::string l;
    switch (t.Kind) {
      case TokenKind::End:
        lines.push_back("EOF");
        return lines;
      case TokenKind::StartElement:
        l = "S " + base::Quote(t.Name.Space) + " " + base::Quote(t.Name.Local);
        for (const XMLAttr& a : t.Attrs) {
          l += " " + base::Quote(a.Name.Space) + " " + base::Quote(a.Name.Local) + " " + base::Quote(a.Value);
        }
        break;
      case TokenKind::EndElement:
        l = "E " + base::Quote(t.Name.Space) + " " + base::Quote(t.Name.Local);
        break;
      case TokenKind::CharData:
        l = "C " + base::Quote(t.Data);
        break;
      case TokenKind::Comment:
        l = "M " + base::Quote(t.Data);
        break;
      case TokenKind::ProcInst:
        l = "P " + base::Quote(t.Target) + " " + base::Quote(t.Data);
        break;
      case TokenKind::Directive:
        l = "D " + base::Quote(t.Data);
        break;
    }
    lines.push_back(std::move(l));
  }
}

TEST(Tokenizer, MatchesGoVectors) {
  auto cases = sections("testdata/xml_cases.txt");
  auto vectors = sections("testdata/xml_vectors.txt");
  // The floor guards against a missing or truncated case file silently passing with few or no
  // cases.
  ASSERT_GE(cases.size(), 100u);
  ASSERT_EQ(cases.size(), vectors.size()) << "regenerate testdata/xml_vectors.txt";
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    // Cases and vectors are paired by position, so their names must line up one to one.
    ASSERT_EQ(cases[i].first, vectors[i].first);
    std::string doc;
    // A case's lines are joined with newlines, so a document's own line breaks come from the
    // file's layout before escapes are decoded.
    for (size_t j = 0; j < cases[i].second.size(); ++j) {
      if (j > 0) doc += '\n';
      doc += cases[i].second[j];
    }
    EXPECT_EQ(goTokens(unescape(doc)), vectors[i].second);
  }
}

TEST(Tokenizer, SyntaxErrorPayload) {
  Tokenizer tz("<svg>\n<g a=\"<\"/></svg>");
  Token t;
  base::Error err;
  // Reads until the tokenizer either fails or reaches the end; only failure is expected here.
  while (!(err = tz.Next(t)) && t.Kind != TokenKind::End) {
  }
  ASSERT_TRUE(err);
  const SyntaxError* se = base::As<SyntaxError>(err);
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Line, 2);
  EXPECT_EQ(se->Msg, "unescaped < inside quoted string");
  // The error is sticky.
  EXPECT_TRUE(tz.Next(t));
}

// --- The element tree ---------------------------------------------------------

std::string nested(int depth, std::string_view inner = "") {
  // Builds depth levels in total: svg plus depth-1 nested g elements, with inner placed in the
  // innermost one. For example, nested(3) is "<svg><g><g></g></g></svg>".
  std::string s = "<svg>";
  for (int i = 1; i < depth; ++i) s += "<g>";
  s += inner;
  for (int i = 1; i < depth; ++i) s += "</g>";
  return s + "</svg>";
}

// Counts levels including e itself, so a lone element has depth 1.
int depthOf(const Elem& e) {
  int d = 0;
  for (const Elem* k : e.Kids) d = std::max(d, depthOf(*k));
  return d + 1;
}

TEST(ParseXML, DepthBeyondTheLimitIsDropped) {
  // Here svg, 299 g elements and the rect make 301 levels. Only the first 256 are kept, and the
  // deeper ones are dropped rather than failing the parse.
  base::Result<Tree> t = ParseXML(nested(300, "<rect/>"));
  ASSERT_TRUE(t.has_value()) << t.error().Text();
  EXPECT_EQ(depthOf(*t->Root()), 256);
  EXPECT_EQ(t->Size(), 256u);
  // Text inside a dropped style element is dropped with it.
  t = ParseXML(nested(256, "<style>rect{}</style>"));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Size(), 256u);
}

TEST(ParseXML, ElementLimit) {
  {
    std::string s = "<svg>";
    // The root plus kMaxElements-1 flat children gives exactly the limit, which must still parse.
    for (size_t i = 1; i < kMaxElements; ++i) s += "<g/>";
    s += "</svg>";
    base::Result<Tree> t = ParseXML(s);
    ASSERT_TRUE(t.has_value()) << t.error().Text();
    EXPECT_EQ(t->Size(), kMaxElements);
  }
  {
    std::string s = "<svg>";
    // One child more than the case above exceeds the limit by one element.
    for (size_t i = 0; i < kMaxElements; ++i) s += "<g/>";
    s += "</svg>";
    base::Result<Tree> t = ParseXML(s);
    ASSERT_FALSE(t.has_value());
    EXPECT_TRUE(base::Is(t.error(), ErrTooManyElements));
    EXPECT_EQ(t.error().Text(), "svg: too many elements");
  }
  {
    // Exactly the limit kept, and 100 more levels dropped for depth.
    std::string s = "<svg>";
    // This makes kMaxElements-256 flat children, plus the root. Of the 355 nested levels, those at
    // depths 2 to 256 (255 elements) are kept. That gives kMaxElements in total, so elements
    // dropped for depth must not count toward the element limit.
    for (size_t i = 1; i < kMaxElements - 255; ++i) s += "<g/>";
    for (int i = 0; i < 355; ++i) s += "<g>";
    for (int i = 0; i < 355; ++i) s += "</g>";
    s += "</svg>";
    base::Result<Tree> t = ParseXML(s);
    ASSERT_TRUE(t.has_value()) << t.error().Text();
    EXPECT_EQ(t->Size(), kMaxElements);
  }
}

TEST(ParseXML, Outcomes) {
  struct row {
    const char* name;
    std::string doc;
    std::string err;  // empty: parses
  };
  const row rows[] = {
      {"junk after the root is never read", "<svg></svg><<<junk&", ""},
      {"stray end tag closes to the root", "<svg><g></foo><rect/></svg>", ""},
      {"root named html", "<html/>", "svg: no svg element"},
      {"no element", "<!-- nothing -->", "svg: no svg element"},
      {"empty document", "", "svg: no svg element"},
      {"prefixed root", "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\"/>", ""},
      {"root in another namespace", "<svg xmlns=\"urn:other\"/>", ""},
      {"unclosed root", "<svg><g>", "svg: XML syntax error on line 1: unexpected EOF"},
      {"unquoted colour", "<svg fill=#f00/>", "svg: XML syntax error on line 1: expected attribute name in element"},
      {"unquoted number", "<svg width=1.5/>", "svg: XML syntax error on line 1: invalid XML name: .5"},
      {"invalid utf-8", "<svg a=\"\xff\"/>", "svg: XML syntax error on line 1: invalid UTF-8"},
      {"entity bomb stays inert",
       "<!DOCTYPE s [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><svg><style>&b;&b;</style></svg>", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Reading stops once the root closes, which is why trailing junk in the first row never causes
    // an error.
    base::Result<Tree> t = ParseXML(r.doc);
    if (r.err.empty()) {
      EXPECT_TRUE(t.has_value()) << t.error().Text();
    } else {
      ASSERT_FALSE(t.has_value());
      EXPECT_EQ(t.error().Text(), r.err);
    }
  }
  // A NUL (the table's literals would stop at it).
  base::Result<Tree> t = ParseXML(std::string("<svg>\0</svg>", 12));
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().Text(), "svg: XML syntax error on line 1: illegal character code U+0000");
  // The SyntaxError payload stays reachable through the "svg: " wrapping.
  ASSERT_NE(base::As<SyntaxError>(t.error()), nullptr);
}

TEST(ParseXML, Tree) {
  base::Result<Tree> t = ParseXML(
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" xml:space=\"keep\">"
      "<title>Title text</title>"
      "<style>a{fill:red}<!-- c --><![CDATA[b{}]]></style>"
      "<g id=\"caf\xe9\"><use xlink:href=\"#a\" href=\"#b\"/><use href=\"#b\" xlink:href=\"#a\"/>"
      "<use xlink:href=\"#a\" foo:bar=\"1\" w=\"1\" w=\"2\"/></g>"
      "<svg:rect xmlns:svg=\"http://www.w3.org/2000/svg\"/></svg>");
  ASSERT_TRUE(t.has_value()) << t.error().Text();
  const Elem& root = *t->Root();
  EXPECT_EQ(root.Name, "svg");
  EXPECT_EQ(root.Parent, nullptr);
  // Namespaced attributes other than href are dropped; xmlns (no prefix) stays.
  ASSERT_EQ(root.Attrs.size(), 1u);
  EXPECT_EQ(root.Attrs[0].Name, "xmlns");
  ASSERT_EQ(root.Kids.size(), 4u);
  EXPECT_EQ(root.Kids[0]->Name, "title");
  // Only a style element keeps its character data, so title's text is empty.
  EXPECT_EQ(root.Kids[0]->Text, "");
  // The comment inside style is skipped, while the CDATA content joins the surrounding text.
  EXPECT_EQ(root.Kids[1]->Text, "a{fill:red}b{}");
  const Elem& g = *root.Kids[2];
  EXPECT_EQ(g.Parent, &root);
  ASSERT_NE(g.Get("id"), nullptr);
  // The windows-1252 declaration routes the raw byte through CharsetReader, so the value arrives
  // as UTF-8.
  EXPECT_EQ(*g.Get("id"), "caf\u00e9");
  ASSERT_EQ(g.Kids.size(), 3u);
  // A plain href wins over xlink:href whichever comes first. An element with only xlink:href still
  // exposes it under the name href.
  EXPECT_EQ(*g.Kids[0]->Get("href"), "#b");
  EXPECT_EQ(*g.Kids[1]->Get("href"), "#b");
  EXPECT_EQ(*g.Kids[2]->Get("href"), "#a");
  EXPECT_EQ(g.Kids[2]->Get("bar"), nullptr);
  // Of two attributes with the same name, the later value is kept.
  EXPECT_EQ(*g.Kids[2]->Get("w"), "2");
  // The svg prefix is dropped from the element's name, leaving the local name.
  EXPECT_EQ(root.Kids[3]->Name, "rect");
  EXPECT_TRUE(root.Props.empty());

  std::vector<std::string> order;
  Walk(root, [&](const Elem& e) { order.push_back(e.Name); });
  EXPECT_EQ(order, (std::vector<std::string>{"svg", "title", "style", "g", "use", "use", "use", "rect"}));
}

TEST(ParseXML, ManyAttributesOnOneElement) {
  // Too many to search one by one: the same rules through the other road.
  std::string s = "<svg xlink:href=\"#x\" xlink:space=\"s\"";
  for (int i = 0; i < 5000; ++i) {
    // Because i % 2500 repeats, each name appears twice and the later value wins, so a7 keeps
    // 2507. That makes 2500 distinct names, plus href, for 2501 attributes.
    s += " a" + std::to_string(i % 2500) + "=\"" + std::to_string(i) + "\"";
    if (i == 100) s += " href=\"#y\" xlink:href=\"#z\" xlink:other=\"\"";
  }
  s += "/>";
  base::Result<Tree> t = ParseXML(s);
  ASSERT_TRUE(t.has_value());
  ASSERT_EQ(t->Root()->Attrs.size(), 2501u);
  EXPECT_EQ(*t->Root()->Get("a7"), "2507");
  EXPECT_EQ(*t->Root()->Get("href"), "#y");
  EXPECT_EQ(t->Root()->Get("space"), nullptr);
  EXPECT_TRUE(std::is_sorted(t->Root()->Attrs.begin(), t->Root()->Attrs.end(),
                             [](const Attr& a, const Attr& b) { return a.Name < b.Name; }));
}

TEST(CharsetReader, Labels) {
  EXPECT_EQ(CharsetReader("Latin-1", "\xe9\x80"), "\u00e9\u0080");
  EXPECT_EQ(CharsetReader("ISO-8859-1", "a"), "a");
  // CP1252 is handled like Latin-1, mapping the byte to the code point of the same number instead
  // of through a separate table.
  EXPECT_EQ(CharsetReader("CP1252", "\x9f"), "\u009f");
  // Labels outside the ISO 8859-1 family give nullopt, and the bytes are then read as UTF-8.
  EXPECT_EQ(CharsetReader("us-ascii", "\xe9"), std::nullopt);
  EXPECT_EQ(CharsetReader("utf-16", "x"), std::nullopt);
}

}  // namespace
}  // namespace velk::svg
