// The reader beside expat: on well-formed documents without a DOCTYPE both
// must see the same elements, attributes and style text.
#include <expat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/svg/xml.h"

namespace velk::svg {
namespace {

// What a reader saw, one line per element (depth, name, attributes) and per
// piece of style text, made comparable: attribute values with XML's
// normalization of white space, which expat applies and the lenient reader
// does not.
struct seen {
  std::vector<std::string> lines;
};

// Each tab, newline and carriage return becomes one space, character for character, so the length
// never changes. It is applied to both readers' values, so only expat's own attribute
// normalization needs matching.
std::string normalized(std::string_view v) {
  std::string out(v);
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// expat names a namespaced name "uri local"; the local part is after the space.
std::string_view localOf(std::string_view n) {
  // A name with no space, meaning no namespace, is returned whole; "urn:a rect" yields "rect".
  size_t sp = n.rfind(' ');
  return sp == std::string_view::npos ? n : n.substr(sp + 1);
}
// expat adds a space only to names it resolved to a namespace. Marking those "ns:" mirrors the
// tokenizer side, where a non-empty Space gets the same mark.
bool spaced(std::string_view n) { return n.find(' ') != std::string_view::npos; }

// Records the same lines as withTokenizer, but from expat's callbacks. It returns nullopt when
// expat rejects the document, so the test can flag a bad case instead of reporting a mismatch.
std::optional<std::vector<std::string>> withExpat(const std::string& doc) {
  struct state {
    std::vector<std::string> lines;
    std::vector<std::string> open;
    std::string style;
  } st;
  // The space separator makes expanded names read "uri local", which is what localOf and spaced
  // rely on.
  XML_Parser p = XML_ParserCreateNS(nullptr, ' ');
  XML_SetUserData(p, &st);
  XML_SetElementHandler(
      p,
      [](void* ud, const XML_Char* name, const XML_Char** attrs) {
        auto& s = *static_cast<state*>(ud);
        // The depth is the number of elements open before this one is pushed, so the root is at 0.
        std::string l = std::to_string(s.open.size()) + " " + std::string(localOf(name));
        // expat passes attributes as a null-terminated array of alternating names and values,
        // hence the step of two.
        for (int i = 0; attrs[i] != nullptr; i += 2) {
          l += " " + std::string(spaced(attrs[i]) ? "ns:" : "") + std::string(localOf(attrs[i])) + "=" + normalized(attrs[i + 1]);
        }
        s.lines.push_back(l);
        s.open.emplace_back(localOf(name));
      },
      [](void* ud, const XML_Char*) {
        auto& s = *static_cast<state*>(ud);
        // Style text is flushed at whatever end tag comes next. This is done identically in
        // withTokenizer, so the two outputs stay comparable.
        if (!s.style.empty()) s.lines.push_back("style " + s.style);
        s.style.clear();
        s.open.pop_back();
      });
  XML_SetCharacterDataHandler(p, [](void* ud, const XML_Char* data, int len) {
    auto& s = *static_cast<state*>(ud);
    // expat may split one run of text over several callbacks, so pieces are appended and compared
    // only once joined.
    if (!s.open.empty() && s.open.back() == "style") s.style.append(data, static_cast<size_t>(len));
  });
  // XML_TRUE marks this as the final buffer, so the whole document is checked in one call.
  bool ok = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(p);
  if (!ok) return std::nullopt;
  return st.lines;
}

// Any tokenizer error collapses into a single "error" line, which can never equal expat's output.
std::vector<std::string> withTokenizer(const std::string& doc) {
  std::vector<std::string> lines;
  std::vector<std::string> open;
  std::string style;
  Tokenizer tz(doc);
  Token t;
  for (;;) {
    if (tz.Next(t)) return {"error"};
    switch (t.Kind) {
      case TokenKind::End:
        return lines;
      case TokenKind::StartElement: {
        std::string l = std::to_string(open.size()) + " " + std::string(t.Name.Local);
        for (const XMLAttr& a : t.Attrs) {
          // expat reports namespace declarations apart from attributes.
          if (a.Name.Space == "xmlns" || (a.Name.Space.empty() && a.Name.Local == "xmlns")) continue;
          // Declarations skipped just above are reported by expat apart from its attribute list,
          // so they are left out here to match.
          l += " " + std::string(a.Name.Space.empty() ? "" : "ns:") + std::string(a.Name.Local) + "=" + normalized(a.Value);
        }
        lines.push_back(l);
        open.emplace_back(t.Name.Local);
        break;
      }
      case TokenKind::EndElement:
        if (!style.empty()) lines.push_back("style " + style);
        style.clear();
        open.pop_back();
        break;
      case TokenKind::CharData:
        // Comments inside style arrive as Comment tokens and reach the default case, so only the
        // text around them collects.
        if (!open.empty() && open.back() == "style") style.append(t.Data);
        break;
      default:
        break;
    }
  }
}

TEST(Expat, SameElementsAttributesAndStyleText) {
  const std::vector<std::string> docs = {
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\"><rect x=\"1\" y='2'/></svg>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><svg a=\"caf\xe9\"><style>\xe9</style></svg>",
      "<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\"><use xlink:href=\"#a\" href=\"#b\"/></svg>",
      "<svg><style>a{}<!-- c -->b{}<![CDATA[c{} <x> &amp;]]></style><title>t</title></svg>",
      "<svg a=\"&lt;&gt;&amp;&apos;&quot;&#65;&#x1F600;\">text &amp; more</svg>",
      "<svg a=\"one\ntwo\tthree\r\nfour\"/>",
      "<svg><style>a\r\nb\rc</style></svg>",
      "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\"><svg:g xml:space=\"preserve\"><svg:rect/></svg:g></svg:svg>",
      "<svg xmlns=\"urn:a\"><g xmlns=\"urn:b\" xmlns:p=\"urn:c\" p:q=\"1\"><rect/></g><?pi data?></svg>",
      "<svg>\n  <g>\n    <path d=\"M0 0L10 10\"/>\n  </g>\n</svg>\n<!-- trailing -->",
      "\xef\xbb\xbf<svg><\xc3\xa9lan \xc3\xa9=\"\xe2\x82\xac\"/></svg>",
  };
  for (const std::string& d : docs) {
    SCOPED_TRACE(d);
    std::optional<std::vector<std::string>> want = withExpat(d);
    // Each document must be well-formed for expat, otherwise the comparison would mean nothing.
    ASSERT_TRUE(want.has_value()) << "not well-formed for expat";
    EXPECT_EQ(withTokenizer(d), *want);
  }
}

}  // namespace
}  // namespace velk::svg
