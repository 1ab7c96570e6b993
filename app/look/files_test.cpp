/*
 * Table-driven tests for the theme file readers: colour texts, the TOML subset and its helpers,
 * family lists, and whole JSON and ".quibtheme" themes. Each table row holds either the expected
 * formatted result or the exact error text, and one expectation compares against whichever the
 * call produced. JSON themes are decoded against a catalog of only the built-in themes. Quib
 * themes are read either from fixture files under testdata/themes, with the path relative to the
 * working directory, or from an empty temporary directory that no parent file can be found in.
 */
#include "app/look/files.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/look/catalog.h"
#include "app/look/fixture_test.h"
#include "base/strings.h"

namespace app::look {
namespace {

// The rows pin down the numeric rules. Channels are clamped to 0..255 and truncated: 300 gives ff,
// -5 gives 00, 12.9 gives 0c. Opacity is clamped to 0..1 and rounded: 0.5*255=127.5 gives 80, and
// 0.05*255=12.75 gives 0d. Items after the opacity are ignored. NaN, infinities, out-of-range
// numbers, empty items and doubled signs are errors, as is an upper-case "RGB(". The quoted text
// in the error is trimmed and written with "rgb(", so "  rgba(1,2)  " reports "rgb(1,2)".
TEST(ParseColor, Table) {
  struct Row {
    const char* in;
    const char* want;  // "#rrggbbaa", or the error
  };
  const Row rows[] = {
      {"#fff", "#ffffffff"},
      {" #10203040 ", "#10203040"},
      {"#abcdef", "#abcdefff"},
      {"rgba(255, 0, 0, 0.5)", "#ff000080"},
      {"rgb(10,20,30", "#0a141eff"},
      {"rgb( +1 , 2.9 , 3 )", "#010203ff"},
      {"rgb(300, -5, 12.9)", "#ff000cff"},
      {"rgb(1,2,3,2)", "#010203ff"},
      {"rgb(1,2,3,-1)", "#01020300"},
      {"rgb(1,2,3,0.5,junk)", "#01020380"},
      {"rgba(0,0,0,0.05)", "#0000000d"},
      {"rgb(1,2)", "invalid color \"rgb(1,2)\""},
      {"  rgba(1,2)  ", "invalid color \"rgb(1,2)\""},
      {"rgb(nan, 0, 0)", "invalid color \"rgb(nan, 0, 0)\""},
      {"rgb(1e400, 0, 0)", "invalid color \"rgb(1e400, 0, 0)\""},
      {"rgb(inf,0,0)", "invalid color \"rgb(inf,0,0)\""},
      {"rgb(1,2,3,NaN)", "invalid color \"rgb(1,2,3,NaN)\""},
      {"rgb(1,,3)", "invalid color \"rgb(1,,3)\""},
      {"rgb(+-1,2,3)", "invalid color \"rgb(+-1,2,3)\""},
      {"RGB(1,2,3)", "invalid color \"RGB(1,2,3)\""},
      {"red", "invalid color \"red\""},
      {"", "invalid color \"\""},
      {"#ggg", "invalid color \"#ggg\""},
      {"none", "invalid color \"none\""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    base::Result<ui::Color> c = ParseColor(r.in);
    // Success is printed as "#rrggbbaa" and compared to the same column as the error text, so a
    // row that expects an error fails visibly if parsing succeeds.
    EXPECT_EQ(c ? hex(*c) : c.error().Text(), r.want);
  }
}

// The tables as one text: "[table] key=value; ..." with texts quoted, lists
// in brackets and numbers as %g.
std::string dump(const TOMLTables& tables) {
  std::string out;
  // The tables are std::map, so table and key names come out sorted, which is why the "tables" row
  // lists [] before [a.b], [meta] and [x].
  for (const auto& [name, table] : tables) {
    out += "[" + name + "]";
    for (const auto& [key, v] : table) {
      out += " " + key + "=";
      if (const auto* s = std::get_if<std::string>(&v)) out += base::Quote(*s);
      // "{:g}" prints the parsed value, not the source text, so "1e3" shows as 1000 and "+3" as 3.
      if (const auto* n = std::get_if<double>(&v)) out += fmt::format("{:g}", *n);
      if (const auto* b = std::get_if<bool>(&v)) out += *b ? "true" : "false";
      if (const auto* l = std::get_if<std::vector<std::string>>(&v)) {
        out += "[";
        for (size_t i = 0; i < l->size(); ++i) out += (i ? "," : "") + base::Quote((*l)[i]);
        out += "]";
      }
      out += ";";
    }
    out += " ";
  }
  return out;
}

TEST(ParseTOML, Table) {
  struct Row {
    const char* name;
    const char* in;
    const char* want;  // dump, or the error
  };
  const Row rows[] = {
      {"comments and quotes", "a = \"x # y\" # c\n# whole line\n  b = 'it''s' \n", "[] a=\"x # y\"; b=\"it''s\"; "},
      {"tables", "top = 1\n[meta]\nname='n'\n[[x]]\nk=true\n[ a.b ]\nk=false\n[meta]\nmode=\"light\"\n",
       "[] top=1; [a.b] k=false; [meta] mode=\"light\"; name=\"n\"; [x] k=true; "},
      {"multi-line array with comments", "p = [\n  \"a\", # one, [two]\n  'b,c' ,\n\n  3 ]\nq = 1\n",
       "[] p=[\"a\",\"b,c\",\"3\"]; q=1; "},
      {"an array with brackets in its items", "p = [\"[x\", \"y]\"]\n", "[] p=[\"[x\",\"y]\"]; "},
      {"repeated keys", "k = 1\nk = \"two\"\n", "[] k=\"two\"; "},
      {"quoted key", "\"font-ui\" = \"x\"\n", "[] font-ui=\"x\"; "},
      {"escapes", "s = \"a\\tb\\u00e9\"\nt = \"bad \\q\"\nu = 'raw\\n'\n",
       "[] s=\"a\\tbé\"; t=\"bad \\\\q\"; u=\"raw\\\\n\"; "},
      {"numbers", "n = 1e3\nm = -2.5\np = +3\nz = 0\n", "[] m=-2.5; n=1000; p=3; z=0; "},
      {"a triple-quoted text stays text", "x = \"\"\"abc\"\"\"\n", "[] x=\"\\\"\\\"abc\\\"\\\"\"; "},
      {"CRLF", "[t]\r\na = true\r\n", "[t] a=true; "},
      {"an empty table name", "[]\na = 1\n", "[] a=1; "},
      {"a line without =", "[t]\n\nradius 4\n", "line 3: no ="},
      {"a word", "x = abc\n", "line 1: \"abc\" is no value"},
      {"NaN", "\n\nx = nan\n", "line 3: \"nan\" is no value"},
      {"infinity", "x = inf\n", "line 1: \"inf\" is no value"},
      {"out of range", "x = 1e400\n", "line 1: \"1e400\" is no value"},
      {"an inline table", "x = {a = 1}\n", "line 1: \"{a = 1}\" is no value"},
      {"a date", "x = 1979-05-27\n", "line 1: \"1979-05-27\" is no value"},
      {"an error after a list counts its lines", "p = [\n1,\n2]\nx = y\n", "line 4: \"y\" is no value"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A parse error is compared by its full text, including the "line %d:" prefix.
    base::Result<TOMLTables> t = ParseTOML(r.in);
    EXPECT_EQ(t ? dump(*t) : t.error().Text(), r.want);
  }
}

TEST(ParseTOML, ItemsAndQuotes) {
  // Items keep their own quotes, a comma inside quotes does not split, and the empty item between
  // ",," is dropped; an empty body gives an empty list.
  EXPECT_EQ(splitItems(" a , 'b,c', \"d,e\" ,, "), (std::vector<std::string>{"a", "'b,c'", "\"d,e\""}));
  EXPECT_EQ(splitItems(""), std::vector<std::string>{});
  // unquote strips only a matching outer pair: "\"a\"b\"" keeps its inner quote, a lone "\"" is
  // too short to be a pair and stays, mismatched quotes and backticks stay, and only double quotes
  // decode "\n".
  const struct {
    const char *in, *want;
  } rows[] = {
      {"\"a\\nb\"", "a\nb"}, {"'a\\nb'", "a\\nb"}, {"\"a\"b\"", "a\"b"}, {"\"", "\""},
      {"'x\"", "'x\""},      {"abc", "abc"},      {"\"\"", ""},         {"`a`", "`a`"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(unquote(r.in), r.want);
  }
}

// Per these rows, a stack of platform names ending in sans-serif yields "", and ui-monospace maps
// to monospace. In a list, each item is unquoted and trimmed, and serif is dropped. A number, a
// lone "system-ui" and a null pointer all give "".
TEST(Faces, Table) {
  const TOMLValue system = std::string("-apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif");
  const TOMLValue menlo = std::string("'Menlo', ui-monospace");
  const TOMLValue list = std::vector<std::string>{"\"Inter\"", " system-ui ", "serif"};
  const TOMLValue number = 3.0;
  const TOMLValue lone = std::string("system-ui");
  EXPECT_EQ(Faces(&system), "") << "keeps the theme's interface family";
  EXPECT_EQ(Faces(&menlo), "Menlo, monospace");
  EXPECT_EQ(Faces(&list), "Inter, system-ui");
  EXPECT_EQ(Faces(&number), "");
  EXPECT_EQ(Faces(&lone), "");
  EXPECT_EQ(Faces(nullptr), "");
}

// Only the built-in themes are in this catalog, so a JSON file can inherit only a built-in name;
// this is why inheriting "Quib Base" or "Dracula" fails below.
Catalog builtinsOnly() {
  Catalog c;
  for (const Theme& t : Builtins()) c.add(t);
  return c;
}

TEST(ReadTheme, Files) {
  const Catalog so_far = builtinsOnly();
  // only-name.json must equal this first built-in in everything the check compares except its name
  // and source.
  const Theme& plain = Builtins()[0];
  struct Row {
    const char* file;
    std::string err;
    std::function<void(const Theme&)> check;
  };
  const Row rows[] = {
      {"only-name.json", "",
       [&](const Theme& t) {
         EXPECT_EQ(t.Name, "我的主题");
         EXPECT_EQ(t.Source, "自定义");
         Theme want = plain;
         want.Name = t.Name, want.Source = t.Source;
         EXPECT_EQ(hex(t.UI.Background), hex(want.UI.Background));
         EXPECT_EQ(t.Work, want.Work);
         EXPECT_EQ(t.Radius, want.Radius);
       }},
      {"Dusk.json", "",
       [&](const Theme& t) {
         EXPECT_EQ(t.Name, "Dusk");
         EXPECT_EQ(t.Source, "自定义");
         EXPECT_TRUE(t.Dark());
         EXPECT_EQ(hex(t.UI.Text), "#c0caf5ff");
         EXPECT_EQ(hex(t.Term.Palette[1]), "#f7768eff");
         EXPECT_EQ(hex(t.UI.Accent), "#7aa2f7ff");
         EXPECT_EQ(t.FontUI, "Avenir Next");
         EXPECT_EQ(t.FontMono, "JetBrains Mono, Menlo");
         EXPECT_EQ(t.FontName, "");
         EXPECT_EQ(t.Radius, 10);
         EXPECT_FALSE(t.Float);
         EXPECT_EQ(t.Pattern, GridLines);
         EXPECT_TRUE(t.March);
         EXPECT_FALSE(t.Square) << "absent shape members keep the start";
         EXPECT_EQ(t.NameSize, 15);
       }},
      {"a.b.json", "",
       [&](const Theme& t) {
         EXPECT_EQ(t.Name, "a.b");
         EXPECT_EQ(hex(t.UI.Accent), "#ff0000ff");
         // "text" is applied before "accent", whose pressed shade leans to it.
         EXPECT_EQ(t.UI.AccentPressed, ui::Hex("#ff0000").Mix(ui::Hex("#101010"), 0.2f));
       }},
      {"paper.json", "",
       [&](const Theme& t) {
         const Theme& paper = Builtins()[2];
         EXPECT_EQ(t.Name, "Paper Ink");
         EXPECT_EQ(t.FontName, "Kaiti SC");
         EXPECT_EQ(t.NameSize, 18);
         EXPECT_TRUE(t.IDCaps);
         EXPECT_EQ(t.Radius, 64) << "a radius is kept within 0 to 64";
         EXPECT_EQ(t.UI.Radius, paper.UI.Radius);
         EXPECT_FALSE(t.Ruled);
         EXPECT_TRUE(t.Square);
         EXPECT_EQ(t.Pattern, GridNone) << "an unknown grid keeps the start";
         EXPECT_EQ(hex(t.UI.Surface), "#fffef9ff");
         // The hover shade is the file's surface mixed 5% toward the built-in paper theme's text,
         // so a derived shade combines a colour from the file with one it starts from.
         EXPECT_EQ(t.UI.SurfaceHover, ui::Hex("#fffef9").Mix(paper.UI.Text, 0.05f));
         EXPECT_EQ(hex(t.UI.Accent), "#2b4c8cff");
         EXPECT_EQ(hex(t.UI.Warning), "#c4502bff");
         EXPECT_EQ(hex(t.Inset), "#0000000d");
       }},
      {"palette20.json", "",
       [&](const Theme& t) {
         EXPECT_EQ(t.Name, "Twenty");
         EXPECT_FALSE(t.Dark());
         EXPECT_EQ(hex(t.Term.Palette[0]), "#000001ff");
         // The palette holds 16 entries, so items 17 to 20 of the file have no effect and entry 15
         // keeps the file's sixteenth value.
         EXPECT_EQ(hex(t.Term.Palette[15]), "#000010ff") << "entries past 16 are not read";
       }},
      {"idle.json", "idle.json: no color \"idle\"", nullptr},
      {"inherit-quib.json", "inherit-quib.json: no theme \"Quib Base\" to inherit", nullptr},
      {"inherit-ghostty.json", "inherit-ghostty.json: no theme \"Dracula\" to inherit", nullptr},
      {"bad-terminal.json", "bad-terminal.json: invalid color \"blue\"", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    base::Result<Theme> t = ReadTheme(std::string("testdata/themes/") + r.file, so_far);
    if (!r.err.empty()) {
      ASSERT_FALSE(t.has_value());
      EXPECT_EQ(t.error().Text(), r.err);
    } else {
      ASSERT_TRUE(t.has_value()) << t.error().Text();
      r.check(*t);
    }
  }
}

// Every error starts with the file name. A bad colour is reported even under an unknown key,
// whereas a valid colour under an unknown or differently cased key is "no color". In the
// "terminal" rows, the reported colour follows the member order of the object, and the upper-case
// "TERMINAL" member is still read. With "inherits" present, the bad terminal background produces
// no error.
TEST(ReadTheme, Errors) {
  const Catalog so_far = builtinsOnly();
  struct Row {
    const char* name;
    const char* json;
    const char* want;
  };
  const Row rows[] = {
      {"bad colour", R"({"colors": {"text": "nope"}})", "x.json: text: invalid color \"nope\""},
      {"bad colour on an unknown key", R"({"colors": {"idle": "nope"}})", "x.json: idle: invalid color \"nope\""},
      {"keys are matched exactly", R"({"colors": {"Text": "#fff"}})", "x.json: no color \"Text\""},
      {"terminal foreground first", R"({"terminal": {"foreground": "x", "background": "y"}})",
       "x.json: invalid color \"x\""},
      {"terminal background first", R"({"TERMINAL": {"background": "y", "foreground": "x"}})",
       "x.json: invalid color \"y\""},
      {"inherits wins over terminal", R"({"inherits": "蓝图", "terminal": {"background": "y"}})", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    base::Result<Theme> t = DecodeTheme(r.json, "x.json", so_far);
    EXPECT_EQ(t ? std::string() : t.error().Text(), r.want);
  }
  // Malformed JSON and a wrongly typed member are checked only for the file-name prefix, since the
  // rest of the text comes from the JSON decoder.
  base::Result<Theme> t = DecodeTheme("{", "x.json", so_far);
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(t.error().Text().starts_with("x.json: ")) << t.error().Text();
  t = DecodeTheme(R"({"name": 5})", "x.json", so_far);
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(t.error().Text().starts_with("x.json: ")) << t.error().Text();
  t = ReadTheme("testdata/themes/none.json", so_far);
  ASSERT_FALSE(t.has_value());
  // A file that cannot be opened is reported as "open <path>: ..." instead of with the bare
  // file-name prefix.
  EXPECT_EQ(t.error().Text(), "open testdata/themes/none.json: no such file or directory");
}

TEST(ReadQuibTheme, Files) {
  struct Row {
    const char* file;
    std::string err;
    std::function<void(const Theme&)> check;
  };
  const Row rows[] = {
      {"base.quibtheme", "",
       [](const Theme& t) {
         EXPECT_EQ(t.Name, "Quib Base");
         EXPECT_EQ(t.Source, "Quib");
         EXPECT_TRUE(t.Dark());
         EXPECT_EQ(hex(t.UI.Background), "#21252bff");
         EXPECT_EQ(hex(t.UI.Surface), "#2c313aff");
         EXPECT_EQ(hex(t.Term.Background), "#2c313aff") << "terminals sit on the surface";
         EXPECT_EQ(hex(t.UI.Border), "#3e4451ff");
         EXPECT_EQ(hex(t.UI.Text), "#abb2bfff");
         EXPECT_EQ(hex(t.UI.TextMuted), "#7f848eff");
         EXPECT_EQ(hex(t.Term.Cursor), "#528bffff");
         // The derived shades are mixes, shown as (from, toward, fraction): hover is surface to
         // text at 0.05, pressed is surface to text at 0.09, inset is background to black at 0.12,
         // edge is border to text at 0.10, and idle is border to muted text at 0.25.
         EXPECT_EQ(t.UI.SurfaceHover, ui::Hex("#2c313a").Mix(ui::Hex("#abb2bf"), 0.05f));
         EXPECT_EQ(t.UI.SurfacePressed, ui::Hex("#2c313a").Mix(ui::Hex("#abb2bf"), 0.09f));
         EXPECT_EQ(t.Inset, ui::Hex("#21252b").Mix(ui::Hex("#000000"), 0.12f));
         EXPECT_EQ(t.Edge, ui::Hex("#3e4451").Mix(ui::Hex("#abb2bf"), 0.10f));
         EXPECT_EQ(t.Idle, ui::Hex("#3e4451").Mix(ui::Hex("#7f848e"), 0.25f));
         EXPECT_EQ(hex(t.UI.Accent), "#61afefff");
         EXPECT_EQ(hex(t.Work), "#61afefff");
         EXPECT_EQ(hex(t.Wait), "#d19a66ff");
         EXPECT_EQ(hex(t.UI.Warning), "#d19a66ff");
         EXPECT_EQ(hex(t.Done), "#98c379ff");
         EXPECT_EQ(t.UI.Radius, 4);
         EXPECT_EQ(t.Radius, 10);
         EXPECT_TRUE(t.Float);
         EXPECT_EQ(t.FontUI, "");
         EXPECT_EQ(t.FontMono, "Menlo, monospace");
       }},
      {"child.quibtheme", "",
       [](const Theme& t) {
         EXPECT_EQ(t.Name, "Quib Child");
         EXPECT_EQ(hex(t.Term.Cursor), "#528bffff") << "the parent's terminal colours";
         EXPECT_EQ(hex(t.UI.Text), "#eeeeeeff") << "text beats primary";
         EXPECT_EQ(hex(t.UI.Accent), "#98c379ff");
         EXPECT_EQ(hex(t.Done), "#00ff00ff") << "success is applied after the accent rule";
         EXPECT_EQ(t.UI.Radius, 64) << "a radius is kept within 0 to 64";
         EXPECT_EQ(t.Radius, 16);
         EXPECT_EQ(t.FontMono, "Menlo, monospace");
       }},
      {"chain1.quibtheme", "",
       [](const Theme& t) {
         EXPECT_EQ(t.Name, "Chain 1");
         EXPECT_FALSE(t.Dark()) << "the fourth parent's light terminal";
         EXPECT_EQ(hex(t.UI.TextMuted), "#010101ff");
       }},
      {"self.quibtheme", "", [](const Theme& t) { EXPECT_EQ(t.Name, "self"); }},
      {"shadow-false.quibtheme", "",
       [](const Theme& t) {
         EXPECT_TRUE(t.Float);
         EXPECT_TRUE(t.Dark());
         EXPECT_EQ(hex(t.UI.Text), "#333333ff");
       }},
      {"multiline.quibtheme", "",
       [](const Theme& t) {
         EXPECT_EQ(t.Name, "Multi # not a comment");
         EXPECT_EQ(hex(t.Term.Palette[1]), "#aa0000ff");
         EXPECT_EQ(hex(t.Term.Palette[3]), "#aaaa00ff");
         // A palette entry that the file does not set keeps the value from the dark terminal
         // theme.
         EXPECT_EQ(t.Term.Palette[4], terminal::DarkTheme()->Palette[4]);
         EXPECT_EQ(t.FontUI, "Inter, system-ui");
         // Radii are floats, so fractional values such as 2.5 and 6.25 survive unrounded.
         EXPECT_EQ(t.UI.Radius, 2.5f);
         EXPECT_EQ(t.Radius, 6.25f);
       }},
      {"none-bg.quibtheme", "none-bg.quibtheme: [panel] background: invalid color \"none\"", nullptr},
      {"broken.quibtheme", "broken.quibtheme: line 3: no =", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    base::Result<Theme> t = ReadQuibTheme(std::string("testdata/themes/") + r.file);
    if (!r.err.empty()) {
      ASSERT_FALSE(t.has_value());
      EXPECT_EQ(t.error().Text(), r.err);
    } else {
      ASSERT_TRUE(t.has_value()) << t.error().Text();
      r.check(*t);
    }
  }
}

TEST(ReadQuibTheme, Errors) {
  // Parents are looked up in this empty directory, so "nope" becomes d.dir + "/nope.quibtheme" and
  // the open error is nested after `inherits "nope"`.
  TempDir d;
  struct Row {
    const char* name;
    const char* toml;
    std::string want;
  };
  const Row rows[] = {
      {"missing parent", "inherits = \"nope\"\n",
       "x.quibtheme: inherits \"nope\": open " + d.dir + "/nope.quibtheme: no such file or directory"},
      {"no terminal, no parent", "[token]\naccent = \"#fff\"\n", "x.quibtheme: no terminal colors"},
      {"bad background", "[terminal]\nbackground = \"#zz\"\n", "x.quibtheme: background: invalid color \"#zz\""},
      {"an empty palette entry", "[terminal]\npalette = [\"#000\", \"\"]\n", "x.quibtheme: invalid color \"\""},
      {"bad token", "[terminal]\n[token]\naccent = \"bad\"\n", "x.quibtheme: [token] accent: invalid color \"bad\""},
      {"bad foreground", "[terminal]\nforeground = \"bad\"\n",
       "x.quibtheme: [terminal] foreground: invalid color \"bad\""},
      {"a colour that is no text is ignored", "[terminal]\n[token]\naccent = 5\nradius = \"4\"\n", ""},
      {"bad value", "[terminal]\nx = nan\n", "x.quibtheme: line 2: \"nan\" is no value"},
  };
  // These rows show the following rules. A file needs a [terminal] table or a parent. A bad
  // palette entry is reported without a table or key, unlike a bad [terminal] foreground or
  // [token] colour. A number given as a colour and a text given as a radius are both ignored. TOML
  // errors keep their line number behind the file name.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // depth takes its default of 0, as for a file the catalog names.
    base::Result<Theme> t = DecodeQuibTheme(r.toml, "x.quibtheme", d.dir);
    EXPECT_EQ(t ? std::string() : t.error().Text(), r.want);
  }
}

}  // namespace
}  // namespace app::look
