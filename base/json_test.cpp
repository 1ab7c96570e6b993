/*
 * Checks the json library's writing and reading against fixed expectations. The Describe
 * specializations bind each test struct's members to JSON names and flags. Values built by the go*
 * helpers are marshalled and compared byte for byte with golden files, and the indented golden
 * text is read back and written again. Writer tests cover float forms, layout and the calls that
 * abort on misuse. Reader tests run tables of inputs over a preset Item to show which members
 * change and which errors name which path, and how Strict, ExactNames and nesting depth change the
 * outcome.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "base/json_read.h"
#include "base/strings.h"

// The golden files testdata/json_<name>.json (MarshalIndent) and
// json_<name>.compact.json (Marshal) are written by Go's encoding/json from
// the same values as below; regenerate with
//   (cd tools/govectors && go run . ../../base/testdata)

namespace base {
namespace {

// ---- The records of tools/govectors, in C++.

struct Strings {
  // Each member carries one kind of text whose escaping the golden files pin down; std::map keeps
  // Keys in byte order, so their written order does not depend on insertion.
  std::string Plain, HTML, Seps, Chinese, Controls, Invalid, Emoji;
  std::map<std::string, std::string> Keys;
};

struct Numbers {
  std::vector<double> Floats;
  std::vector<int64_t> Ints;
  std::vector<uint64_t> Uints;
  // goNumbers sets this to -128, the lowest int8.
  int8_t Small = 0;
};

struct Inner {
  std::string Name;
  std::vector<std::string> Tags;
};

struct Embedded {
  std::string ID, Created;
};

struct Empty {};

// Many members come in pairs or triples that differ only by kOmitEmpty or by being optional, so
// one golden file shows how each empty form is written.
struct Record {
  Embedded Base;
  std::string Title, Note;
  int Count = 0, Zero = 0;
  bool Flag = false;
  double Ratio = 0;
  std::optional<int> OptInt, OmitOpt;
  // A plain empty vector is written as null and an engaged optional holding an empty one as [], as
  // the Layout test shows; OmitList adds kOmitEmpty on top.
  std::vector<std::string> NilList;
  std::optional<std::vector<std::string>> EmptyList;
  std::vector<std::string> OmitList;
  // The maps repeat the split the lists use: plain, optional, and omitted when empty.
  std::map<std::string, int> NilMap;
  std::optional<std::map<std::string, int>> EmptyMap;
  std::map<std::string, int> OmitMap;
  std::optional<Inner> Ptr, OmitPtr;
  Inner In;
  std::vector<Inner> Items;
  // A struct with no fields is written as {} (see Layout), so E and each element of Empties comes
  // out as an empty object.
  Empty E;
  std::vector<Empty> Empties;
  std::map<std::string, std::vector<int>> Nested;
  std::vector<std::vector<int>> Matrix;
  std::map<std::string, std::string> Labels;
};

struct WithRaw {
  std::string Name;
  // Each Raw holds JSON text in its text member; goRaw leaves Empty and Omit default-constructed,
  // and only Omit carries kOmitEmpty.
  json::Raw Data, Empty, Omit;
  std::vector<json::Raw> List;
};

}  // namespace

using json::F;
using json::kEmbed;
using json::kOmitEmpty;

// Each Describe specialization lists the members as F(name, member pointer, optional flags) in a
// tuple that Marshal and Unmarshal use to map JSON member names to struct members.
template <>
struct json::Describe<Strings> {
  static constexpr auto fields = std::tuple{
      F("plain", &Strings::Plain),       F("html", &Strings::HTML),       F("seps", &Strings::Seps),
      F("chinese", &Strings::Chinese),   F("controls", &Strings::Controls), F("invalid", &Strings::Invalid),
      F("emoji", &Strings::Emoji),       F("keys", &Strings::Keys)};
};
template <>
struct json::Describe<Numbers> {
  static constexpr auto fields = std::tuple{F("floats", &Numbers::Floats), F("ints", &Numbers::Ints),
                                            F("uints", &Numbers::Uints), F("small", &Numbers::Small)};
};
template <>
struct json::Describe<Inner> {
  static constexpr auto fields = std::tuple{F("name", &Inner::Name), F("tags", &Inner::Tags)};
};
template <>
struct json::Describe<Embedded> {
  // kOmitEmpty drops created when it is empty: goRecord leaves Created empty and goRecordFull sets
  // it.
  static constexpr auto fields = std::tuple{F("id", &Embedded::ID), F("created", &Embedded::Created, kOmitEmpty)};
};
template <>
struct json::Describe<Empty> {
  static constexpr auto fields = std::tuple{};
};
template <>
struct json::Describe<Record> {
  // kEmbed with an empty name writes Base's id and created directly into the record's own object,
  // and on reading finds them there, as the embedded row of the Rules test shows for Item.
  static constexpr auto fields = std::tuple{
      F("", &Record::Base, kEmbed),
      F("title", &Record::Title),
      F("note", &Record::Note, kOmitEmpty),
      F("count", &Record::Count, kOmitEmpty),
      F("zero", &Record::Zero),
      F("flag", &Record::Flag, kOmitEmpty),
      F("ratio", &Record::Ratio, kOmitEmpty),
      F("optInt", &Record::OptInt, kOmitEmpty),
      F("omitOpt", &Record::OmitOpt, kOmitEmpty),
      F("nilList", &Record::NilList),
      F("emptyList", &Record::EmptyList),
      F("omitList", &Record::OmitList, kOmitEmpty),
      F("nilMap", &Record::NilMap),
      F("emptyMap", &Record::EmptyMap),
      F("omitMap", &Record::OmitMap, kOmitEmpty),
      F("ptr", &Record::Ptr),
      F("omitPtr", &Record::OmitPtr, kOmitEmpty),
      F("inner", &Record::In),
      F("items", &Record::Items),
      F("empty", &Record::E),
      F("empties", &Record::Empties),
      F("nested", &Record::Nested),
      F("matrix", &Record::Matrix),
      F("labels", &Record::Labels, kOmitEmpty)};
};
template <>
struct json::Describe<WithRaw> {
  // List holds several Raw values as one array, each with different spacing inside.
  static constexpr auto fields =
      std::tuple{F("name", &WithRaw::Name), F("data", &WithRaw::Data), F("empty", &WithRaw::Empty),
                 F("omit", &WithRaw::Omit, kOmitEmpty), F("list", &WithRaw::List)};
};

namespace {

// Opened in binary mode so the bytes compare exactly; EXPECT rather than ASSERT because gtest's
// ASSERT cannot be used in a function returning a value, so a missing file gives an empty string
// and the comparison after it fails too.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "missing " << path;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// These values must match those in tools/govectors byte for byte, or the golden comparison fails
// for reasons that have nothing to do with the writer.
Strings goStrings() {
  return {.Plain = "hello, world/ok",
          .HTML = R"(<a href="x">&amp;</a>)",
          .Seps = "a\u2028b\u2029c",
          .Chinese = "任务：完成",
          .Controls = std::string("\x00\x01\x07\b\t\n\v\f\r\x1b\x1f\x7f\"\\", 14),
          .Invalid = "a\xff"
                     "b\xc3(\xe2\x82\xed\xa0\x80z\xf4\x90\x80\x80",
          .Emoji = "😀\U0010FFFF\uFFFD",
          .Keys = {{"b<", "1"}, {"a&", "2"}, {"中", "3"}, {"A", "4"}, {"\u2028", "5"}, {"", "6"}}};
}

// The floats straddle the switch points between plain and exponent form (1e20 and 1e21, 1e-6 and
// 1e-7) and include the smallest subnormal, the largest double and the smallest normal; the
// integer lists reach both ends of int64 and uint64.
Numbers goNumbers() {
  return {.Floats = {0, -0.0, 1, -1.5, 0.1, 0.30000000000000004, 100, 1e20, 1e21, 1e-6, 1e-7, 9.99e-7, 123456789.0,
                     123456789012345680000.0, 5e-324, 1.7976931348623157e308, 2.2250738585072014e-308, 1e100,
                     12345.678, 3.14159, 1e15, 1e16, 0.000001234, -1e-7, -2e21, 4.940656458412465e-320, 1.5e300,
                     33.333333333333336},
          .Ints = {0, -1, 1, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()},
          .Uints = {0, std::numeric_limits<uint64_t>::max()},
          .Small = -128};
}

// Leaves most members at their defaults so the golden file shows each empty form: OptInt holds 0,
// the optional list and map are engaged but empty, and the plain ones stay empty.
Record goRecord() {
  Record r;
  r.Base.ID = "r1";
  r.Title = "标题 <b>";
  r.OptInt = 0;
  r.EmptyList.emplace();
  r.EmptyMap.emplace();
  r.In.Name = "in";
  // The second item is a default Inner, so its name is empty and its tags an empty vector.
  r.Items = {{.Name = "a", .Tags = {"x", "y"}}, {}};
  r.Empties = {{}, {}};
  // std::map orders these keys a, m, z whatever order they are given in.
  r.Nested = {{"z", {1, 2}}, {"a", {}}, {"m", {3}}};
  r.Matrix = {{1, 2}, {}, {3}};
  r.Labels = {{"k", "v"}};
  return r;
}

// Sets every kOmitEmpty member to something non-empty so each should appear; OmitMap holds a zero
// value, OmitPtr an engaged but empty Inner and In.Tags one empty string, which test whether a
// zero inside a set value is taken as empty.
Record goRecordFull() {
  Record r;
  r.Base = {.ID = "r2", .Created = "2024-01-02T03:04:05Z"};
  r.Title = "full";
  r.Note = "note";
  r.Count = -3;
  r.Flag = true;
  r.Ratio = 0.25;
  r.OptInt = 7;
  r.OmitOpt = 7;
  r.NilList = {"a"};
  r.OmitList = {"b"};
  r.NilMap = {{"one", 1}, {"two", 2}};
  r.OmitMap = {{"x", 0}};
  r.Ptr = Inner{.Name = "p", .Tags = {"t"}};
  r.OmitPtr = Inner{};
  r.In = {.Name = "in", .Tags = {""}};
  return r;
}

// Data mixes spacing, escapes, an exponent and -0 inside one object so the golden files pin down
// how raw text is emitted in both compact and indented output.
WithRaw goRaw() {
  return {.Name = "raw",
          .Data = {" { \"b\" : [1, 2.50, -0, 1E+2, {\"c\":\"<x> & \\u2028 literal: \u2028\u2029\"}],\n\t\"a\":{}, "
                   "\"e\":[ ],\r\n \"n\":null, \"t\":true, \"f\" : false, \"s\":\"\\u00e9\\/\\\"\" } "},
          .Empty = {},
          .Omit = {},
          .List = {{"1"}, {R"( "x" )"}, {"{ }"}, {R"([ [ ] , {"k" :[]}])"}}};
}

// Compact output is compared with the .compact.json file and indented output with the .json file;
// SCOPED_TRACE names the case in any failure.
template <class T>
void expectGolden(const std::string& name, const T& v) {
  SCOPED_TRACE(name);
  EXPECT_EQ(json::Marshal(v), readFile("testdata/json_" + name + ".compact.json"));
  EXPECT_EQ(json::MarshalIndent(v), readFile("testdata/json_" + name + ".json"));
}

TEST(JSONWriteTest, GoldenBytes) {
  expectGolden("strings", goStrings());
  expectGolden("numbers", goNumbers());
  expectGolden("record", goRecord());
  expectGolden("record_full", goRecordFull());
  expectGolden("raw", goRaw());
}

// What is written reads back to a value that is written the same again.
TEST(JSONReadTest, GoldenRoundTrip) {
  // The value is taken by copy so each call starts from a default record; reading then writing
  // must give back the indented golden text byte for byte.
  auto again = [](const std::string& name, auto value) {
    SCOPED_TRACE(name);
    const std::string text = readFile("testdata/json_" + name + ".json");
    ASSERT_FALSE(json::Unmarshal(text, value));
    EXPECT_EQ(json::MarshalIndent(value), text);
  };
  // Only the records round-trip exactly: strings and numbers lose invalid bytes and the sign of
  // -0, so they are compared below against adjusted values.
  again("record", Record{});
  again("record_full", Record{});
  // An invalid byte was written as \ufffd and reads back as U+FFFD.
  Strings s;
  ASSERT_FALSE(json::Unmarshal(readFile("testdata/json_strings.json"), s));
  Strings want_s = goStrings();
  want_s.Invalid = ToValidUTF8(want_s.Invalid);
  // Strings has no equality operator, so the two values are compared through their compact output.
  EXPECT_EQ(json::Marshal(s), json::Marshal(want_s));
  Numbers n;
  ASSERT_FALSE(json::Unmarshal(readFile("testdata/json_numbers.json"), n));
  Numbers want = goNumbers();
  want.Floats[1] = 0;  // "-0" is read as an integer literal: its sign is lost
  EXPECT_EQ(json::Marshal(n), json::Marshal(want));
}

TEST(JSONWriteTest, FloatsReadBack) {
  // Any finite double is written in a form that reads back exactly.
  std::mt19937_64 rng(42);
  std::string out;
  // Even iterations reinterpret 64 random bits as a double, reaching every exponent; odd ones
  // build a value near the plain and exponent boundaries.
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // NaN and infinities are skipped since Float aborts on them (see the Misuse test).
    if (!std::isfinite(v)) continue;
    // bits >> 11 keeps a 53-bit integer and bits % 140 - 70 gives an exponent from -70 to 69; for
    // example an integer of 2^52 scaled by 2^-70 is about 3.8e-6, inside the plain range.
    if (i % 2) v = std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(bits % 140) - 70);
    json::Writer w(false);
    w.Float(v);
    std::string s = w.Take();
    SCOPED_TRACE(s);
    // Exact equality after strtod means the written digits pick out this very double.
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v);
    // The text has no exponent exactly when v is zero or its magnitude lies in [1e-6, 1e21): 1e21
    // itself is written as 1e+21.
    EXPECT_EQ(s.find_first_of("e") == std::string::npos, v == 0 || (std::fabs(v) >= 1e-6 && std::fabs(v) < 1e21));
  }
}

TEST(JSONWriteTest, Float32) {
  // A float field is written as Go writes a float32: its own shortest digits.
  const struct {
    float v;
    const char* want;
  } rows[] = {{13.1f, "13.1"},   {16.25f, "16.25"},       {0.1f, "0.1"},     {1e-7f, "1e-7"},
              {1e-6f, "0.000001"}, {1e21f, "1e+21"},     {123456789.0f, "123456790"},
              {-2.5f, "-2.5"},   {3.4028235e38f, "3.4028235e+38"}, {0.0f, "0"}};
  // 123456789.0f is stored as 123456792, and 123456790 is the shortest text that reads back to
  // that float.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.want);
    // Marshal of a float takes the float32 path, so 0.1f gives 0.1 rather than the longer digits
    // of its double value.
    EXPECT_EQ(json::Marshal(r.v), r.want);
  }
}

TEST(JSONWriteTest, Layout) {
  // Writer(true) indents by two spaces with a space after each colon; an empty array or object
  // stays on one line as [] or {}.
  json::Writer w(true);
  w.BeginObject();
  w.Key("a");
  w.BeginArray();
  w.EndArray();
  w.Key("b");
  w.BeginArray();
  w.BeginObject();
  w.EndObject();
  w.Int(-1);
  w.Uint(2);
  w.Bool(false);
  w.Null();
  w.EndArray();
  w.EndObject();
  EXPECT_EQ(w.Take(), "{\n  \"a\": [],\n  \"b\": [\n    {},\n    -1,\n    2,\n    false,\n    null\n  ]\n}");
  EXPECT_EQ(json::MarshalIndent(Empty{}), "{}");
  // An empty vector is written as null; wrapping it in an engaged optional gives [] instead.
  EXPECT_EQ(json::MarshalIndent(std::vector<int>{}), "null");
  EXPECT_EQ(json::Marshal(std::optional<std::vector<int>>(std::vector<int>{})), "[]");
  std::string s = "x";
  json::AppendString(s, "\b\f<\xe2\x80\xa8");
  EXPECT_EQ(s, R"(x"\b\f\u003c\u2028")");
}

TEST(JSONWriteDeathTest, Misuse) {
  // Each call runs in the death test's child process; RawValue validates its text and aborts on
  // failure.
  auto raw = [](const char* text) {
    json::Writer w(false);
    w.RawValue(text);
  };
  // The texts below are an unclosed object, a trailing comma, a leading zero, a raw control byte
  // inside a string, two values and a truncated literal.
  EXPECT_DEATH(raw("{"), "RawValue holds no valid JSON");
  EXPECT_DEATH(raw("[1,]"), "RawValue holds no valid JSON");
  EXPECT_DEATH(raw("01"), "RawValue holds no valid JSON");
  EXPECT_DEATH(raw("\"a\x01\""), "RawValue holds no valid JSON");
  EXPECT_DEATH(raw("{} {}"), "RawValue holds no valid JSON");
  EXPECT_DEATH(raw("nul"), "RawValue holds no valid JSON");
  EXPECT_DEATH(json::Writer(false).Float(std::nan("")), "not a JSON number");
  {
    // Refused instead: null in its place, the first refusal named.
    json::Writer w(false);
    // RefuseUnsupported(true) writes null for a number JSON cannot hold instead of aborting, and
    // Refused keeps the message of the first one, here -Inf rather than the NaN after it.
    w.RefuseUnsupported(true);
    w.BeginArray();
    w.Float(1);
    w.Float32(-std::numeric_limits<float>::infinity());
    w.Float(std::nan(""));
    w.EndArray();
    EXPECT_EQ(w.Take(), "[1,null,null]");
    EXPECT_EQ(w.Refused(), "json: unsupported value: -Inf");
  }
  // These calls break the nesting order: a key with no open object, a close with no open array,
  // and a value inside an object before its key.
  EXPECT_DEATH(json::Writer(false).Key("k"), "Key outside an object");
  EXPECT_DEATH(json::Writer(false).EndArray(), "does not close");
  EXPECT_DEATH(
      {
        json::Writer w(false);
        w.BeginObject();
        w.Int(1);
      },
      "without its key");
}

// ---- Reading

struct Opts {
  std::string Mode;
  int Level = 0;
};

// The member types give the range checks their bounds: int8 from -128 to 127, uint16 up to 65535,
// and int64.
struct Item {
  Embedded Meta;
  std::string Name;
  int8_t Small = 0;
  uint16_t Port = 0;
  int64_t Big = 0;
  double Ratio = 0;
  bool On = false;
  std::optional<int> Opt;
  std::vector<std::string> Tags;
  std::map<std::string, int> Counts;
  std::optional<Opts> Options;
  json::Raw Extra;
};

}  // namespace

template <>
struct json::Describe<Opts> {
  static constexpr auto fields = std::tuple{F("mode", &Opts::Mode), F("level", &Opts::Level)};
};
template <>
struct json::Describe<Item> {
  static constexpr auto fields = std::tuple{
      F("meta", &Item::Meta, kEmbed), F("name", &Item::Name),     F("small", &Item::Small),
      F("port", &Item::Port),         F("big", &Item::Big),       F("ratio", &Item::Ratio),
      F("on", &Item::On),             F("opt", &Item::Opt),       F("tags", &Item::Tags),
      F("counts", &Item::Counts),     F("opts", &Item::Options),  F("extra", &Item::Extra)};
};

namespace {

// Every member a row might touch starts at a non-default value, so a check can tell a member left
// alone from one that was reset.
Item preset() {
  Item it;
  it.Name = "keep";
  it.Small = 5;
  it.Port = 80;
  it.Opt = 3;
  it.Tags = {"old"};
  it.Counts = {{"old", 1}};
  it.Options = Opts{.Mode = "m", .Level = 1};
  return it;
}

TEST(JSONReadTest, Rules) {
  struct Row {
    const char* label;
    std::string text;
    std::function<void(const Item&)> check;
    const char* error = nullptr;  // part of the expected error text
  };
  // Keys match exactly or with case folded, and every match is assigned in text order, so when two
  // keys reach one member the last one wins.
  const std::vector<Row> rows = {
      {"exact key", R"({"NAME":"a","name":"b"})", [](const Item& i) { EXPECT_EQ(i.Name, "b"); }},
      {"later key wins", R"({"name":"b","NAME":"a"})", [](const Item& i) { EXPECT_EQ(i.Name, "a"); }},
      {"duplicate key", R"({"name":"a","name":"c"})", [](const Item& i) { EXPECT_EQ(i.Name, "c"); }},
      {"folded key", R"({"NaMe":"x","PORT":8080})",
       [](const Item& i) {
         EXPECT_EQ(i.Name, "x");
         EXPECT_EQ(i.Port, 8080);
       }},
      {"unknown keys", R"({"nope":[1,{"x":2}],"name":"n"})", [](const Item& i) { EXPECT_EQ(i.Name, "n"); }},
      {"missing keys", R"({})",
       [](const Item& i) {
         EXPECT_EQ(i.Name, "keep");
         EXPECT_EQ(i.Opt, 3);
       }},
      {"null", R"({"name":null,"small":null,"tags":null,"opt":null,"opts":null})",
       [](const Item& i) {
         // null leaves the string, the integer and the vector as preset but disengages both
         // optionals.
         EXPECT_EQ(i.Name, "keep");
         EXPECT_EQ(i.Small, 5);
         EXPECT_EQ(i.Tags, std::vector<std::string>{"old"});
         EXPECT_FALSE(i.Opt.has_value());
         EXPECT_FALSE(i.Options.has_value());
       }},
      {"optional into existing", R"({"opt":9,"opts":{"level":2}})",
       [](const Item& i) {
         // Reading into an engaged optional updates it in place, so Mode keeps its preset m.
         EXPECT_EQ(i.Opt, 9);
         ASSERT_TRUE(i.Options.has_value());
         EXPECT_EQ(i.Options->Mode, "m");
         EXPECT_EQ(i.Options->Level, 2);
       }},
      {"vector replaced, map merged", R"({"tags":["a","b"],"counts":{"new":2}})",
       [](const Item& i) {
         // A vector is replaced as a whole while a map keeps its old entries and gains the new
         // ones.
         EXPECT_EQ(i.Tags, (std::vector<std::string>{"a", "b"}));
         EXPECT_EQ(i.Counts, (std::map<std::string, int>{{"old", 1}, {"new", 2}}));
       }},
      {"embedded", R"({"id":"e1","CREATED":"c"})",
       [](const Item& i) {
         // Members of the embedded Meta are found at the item's own level, with case folding too.
         EXPECT_EQ(i.Meta.ID, "e1");
         EXPECT_EQ(i.Meta.Created, "c");
       }},
      {"numbers", R"({"small":-128,"port":65535,"big":-9223372036854775808,"ratio":1,"on":true})",
       [](const Item& i) {
         EXPECT_EQ(i.Small, -128);
         EXPECT_EQ(i.Port, 65535);
         EXPECT_EQ(i.Big, std::numeric_limits<int64_t>::min());
         EXPECT_EQ(i.Ratio, 1.0);
         EXPECT_TRUE(i.On);
       }},
      {"raw", R"({"extra": {"a": [1, 2.5, "\u00e9"]}})",
       [](const Item& i) { EXPECT_EQ(i.Extra.text, R"({"a":[1,2.5,"é"]})"); }},
      {"raw null", R"({"extra":null})", [](const Item& i) { EXPECT_EQ(i.Extra.text, "null"); }},
      {"invalid UTF-8", "{\"name\":\"a\xff\xe4\xb8z\"}",
       [](const Item& i) { EXPECT_EQ(i.Name, "a\uFFFD\uFFFD\uFFFDz"); }},  // each bad byte
      {"surrogates", R"({"name":"\ud83d\ude00|\ud800x|\udc00\ud800|\ud800\u0041"})",
       [](const Item& i) { EXPECT_EQ(i.Name, "😀|\uFFFDx|\uFFFD\uFFFD|\uFFFDA"); }},
      {"int8 too big", R"({"small":128,"name":"still"})",
       [](const Item& i) {
         // A member whose value fails keeps its preset, and reading goes on: name, after it in the
         // text, is still set.
         EXPECT_EQ(i.Small, 5);
         EXPECT_EQ(i.Name, "still");
       },
       "json: cannot unmarshal number 128 into field small of type integer in range"},
      {"int8 too small", R"({"small":-129})", [](const Item& i) { EXPECT_EQ(i.Small, 5); }, "field small"},
      {"unsigned negative", R"({"port":-1})", [](const Item& i) { EXPECT_EQ(i.Port, 80); }, "field port"},
      {"uint16 too big", R"({"port":65536})", [](const Item& i) { EXPECT_EQ(i.Port, 80); }, "field port"},
      {"int64 too big", R"({"big":9223372036854775808})", [](const Item&) {}, "field big"},
      {"fraction into integer", R"({"small":1.5})", [](const Item&) {}, "of type integer"},
      {"exponent into integer", R"({"small":1e2})", [](const Item&) {}, "of type integer"},
      {"string expected", R"({"name":1})", [](const Item&) {}, "cannot unmarshal number 1 into field name"},
      {"bool expected", R"({"on":"true"})", [](const Item&) {}, "cannot unmarshal string into field on of type bool"},
      {"array expected", R"({"tags":"a"})", [](const Item&) {}, "field tags"},
      {"element path", R"({"tags":["a",2]})",
       [](const Item& i) { EXPECT_EQ(i.Tags.size(), 2u); }, "field tags[1]"},
      {"nested path", R"({"opts":{"level":"x"}})", [](const Item&) {}, "field opts.level"},
      {"object expected", R"([])", [](const Item&) {}, "cannot unmarshal array into a value of type object"},
      {"syntax", R"({"name":)", [](const Item&) {}, "json: "},
      {"trailing text", R"({} x)", [](const Item&) {}, "json: "},
      // The parser underneath stops at a NUL as at the end of a C string.
      {"NUL after the value", std::string("{\"name\":\"n\"}\0junk", 17),
       [](const Item& i) { EXPECT_EQ(i.Name, "keep"); }, "invalid character '\\x00' at offset 12"},
      {"NUL before the value", std::string("\0{}", 3), [](const Item&) {}, "json: "},
      {"empty input", "", [](const Item&) {}, "json: "},
  };
  // Each row starts from a fresh preset, and an expected error is matched as a substring of the
  // error text.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Item item = preset();
    Error err = json::Unmarshal(row.text, item);
    if (row.error) {
      ASSERT_TRUE(err);
      EXPECT_NE(err.Text().find(row.error), std::string::npos) << err.Text();
    } else {
      EXPECT_FALSE(err) << err.Text();
    }
    // The check runs on failing rows as well, so they also show what reading changed or left
    // alone.
    row.check(item);
  }
}

TEST(JSONReadTest, StrictRules) {
  struct Row {
    const char* label;
    std::string text;
    const char* error;  // part of the expected error text; null when it reads
  };
  // Strict matches names only exactly, refuses any repeated member even an unknown or identical
  // one, and refuses invalid UTF-8 with its byte offset: in {"name":"a\xffz"} the bad byte sits at
  // offset 10.
  const Row rows[] = {
      {"exact keys", R"({"name":"n","opts":{"level":2}})", nullptr},
      {"folded key ignored", R"({"NAME":"x","Opts":{"level":9}})", nullptr},
      {"unknown keys", R"({"nope":1,"name":"n"})", nullptr},
      {"duplicate member", R"({"name":"a","name":"a"})", "json: duplicate member \"name\""},
      {"duplicate nested", R"({"opts":{"mode":"a","level":1,"mode":"b"}})", "duplicate member \"mode\""},
      {"duplicate unknown", R"({"x":1,"x":2})", "duplicate member \"x\""},
      {"invalid UTF-8 in a string", "{\"name\":\"a\xffz\"}", "json: invalid UTF-8 at offset 10"},
      {"invalid UTF-8 in a key", "{\"n\xc3\":1}", "invalid UTF-8 at offset 3"},
      {"types still checked", R"({"small":1.0})", "of type integer"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Item item;
    Error err = json::Unmarshal(row.text, item, {.Strict = true});
    if (row.error) {
      ASSERT_TRUE(err);
      EXPECT_NE(err.Text().find(row.error), std::string::npos) << err.Text();
      continue;
    }
    EXPECT_FALSE(err) << err.Text();
  }
  Item item;
  // Folded keys are skipped under Strict, so only the exact name is assigned and Options stays
  // unset.
  ASSERT_FALSE(json::Unmarshal(R"({"NAME":"x","name":"n","Opts":{"level":9}})", item, {.Strict = true}));
  EXPECT_EQ(item.Name, "n");
  EXPECT_FALSE(item.Options.has_value());
}

// The page bridge's settings: empty lists and maps written as [] and {},
// member names matched exactly, durations as integer nanoseconds.
TEST(JSONBridgeSettingsTest, EmptyCollectionsExactNamesDurations) {
  Item empty;
  json::Writer w(false);
  // SetEmptyCollections writes empty vectors and maps as [] and {}; an unset optional still comes
  // out as null.
  w.SetEmptyCollections(true);
  // Encode writes into the caller's writer, so its settings apply; Marshal uses a writer with
  // default settings.
  json::Encode(w, empty);
  std::string text = w.Take();
  EXPECT_NE(text.find(R"("tags":[],"counts":{})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("opt":null)"), std::string::npos) << "optionals stay null: " << text;
  EXPECT_EQ(json::Marshal(empty).find("[]"), std::string::npos) << "the plain writer keeps null";

  Item item;
  // ExactNames skips folded and unknown keys, so NAME and Opts leave Name and Options untouched
  // and only name is assigned.
  ASSERT_FALSE(json::Unmarshal(R"({"NAME":"x","Opts":{"level":9},"nope":1,"name":"n"})", item, {.ExactNames = true}));
  EXPECT_EQ(item.Name, "n");
  EXPECT_FALSE(item.Options.has_value());
  EXPECT_FALSE(json::Unmarshal(R"({"name":"a","name":"b"})", item, {.ExactNames = true}))
      << "unlike Strict, a repeated member is read";

  struct Row {
    const char* label;
    const char* text;
    bool ok;
    std::int64_t want;  // nanoseconds
  };
  // A duration is read and written as whole nanoseconds; a fraction, a string or a count past
  // int64 is an error.
  const Row rows[] = {
      {"whole nanoseconds", "1500000000", true, 1500000000},
      {"negative", "-5", true, -5},
      {"fraction", "1.5", false, 0},
      {"text", R"("1s")", false, 0},
      {"past int64", "9223372036854775808", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::chrono::nanoseconds d{};
    Error err = json::Unmarshal(row.text, d);
    if (!row.ok) {
      EXPECT_TRUE(err);
      continue;
    }
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(d.count(), row.want);
    // Writing the read duration gives back the same text.
    EXPECT_EQ(json::Marshal(d), row.text);
  }
}

TEST(JSONReadTest, ParseKeepsOrder) {
  Result<json::Value> v = json::Parse(" {\"b\":1,\"a\":{\"z\":1,\"y\":2}} \n");
  ASSERT_TRUE(v.has_value());
  // Members keep their text order, b before a, and the surrounding whitespace is dropped.
  EXPECT_EQ(v->dump(), R"({"b":1,"a":{"z":1,"y":2}})");
}

// Runs `fn` on a thread with a 512 KiB stack, the size of a secondary
// thread's stack on macOS.
void onSmallStack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
  pthread_t t;
  // A lambda without captures converts to the plain function pointer pthread_create needs.
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // fn is passed through void*; it outlives the thread because pthread_join below waits for it
  // before this function returns.
  ASSERT_EQ(pthread_create(&t, &attr, run, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_attr_destroy(&attr);
  pthread_join(t, nullptr);
}

// Builds depth copies of open, then inner, then depth copies of close: nested(2, "[", "1", "]")
// gives [[1]].
std::string nested(size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string s;
  s.reserve(depth * (open.size() + close.size()) + inner.size());
  for (size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// Go's decoder refuses nesting deeper than 10,000 levels; up to that depth
// every reader works on a 512 KiB stack, and deeper text is an error, never a
// crash.
TEST(JSONReadTest, NestingDepth) {
  onSmallStack([] {
    struct Row {
      const char* label;
      std::string text;
      bool ok;
    };
    // The record itself is one level: the nested value adds the rest.
    const std::vector<Row> rows = {
        {"arrays at the limit", R"({"x":)" + nested(9999, "[", "1", "]") + R"(,"name":"T1"})", true},
        {"objects at the limit", R"({"x":)" + nested(9999, R"({"a":)", "1", "}") + R"(,"name":"T1"})", true},
        {"arrays one past", R"({"x":)" + nested(10000, "[", "", "]") + R"(,"name":"T1"})", false},
        {"objects one past", R"({"x":)" + nested(10000, R"({"a":)", "{}", "}") + "}", false},
        {"very deep", R"({"x":)" + nested(100000, "[", "", "]") + R"(,"name":"T1"})", false},
        {"very deep, unclosed", nested(100000, "[", "", ""), false},
        {"brackets in strings", R"({"x":")" + std::string(20000, '[') + R"(","name":"T1"})", true},
    };
    // With the record as one level, 9999 nested values make 10000 and read, while 10000 make 10001
    // and fail with the depth error even when unclosed; brackets inside a string do not count.
    for (const Row& row : rows) {
      SCOPED_TRACE(row.label);
      Item item;
      Error err = json::Unmarshal(row.text, item);
      if (row.ok) {
        EXPECT_FALSE(err) << err.Text();
        EXPECT_EQ(item.Name, "T1");
      } else {
        ASSERT_TRUE(err);
        EXPECT_NE(err.Text().find("exceeded max depth"), std::string::npos) << err.Text();
      }
    }

    // A value kept as its text reads, writes and re-indents at the limit.
    const std::string deep = nested(9999, "[", "", "]");
    // The record adds one level, so 9999 arrays inside data sit exactly at the limit.
    WithRaw r;
    ASSERT_FALSE(json::Unmarshal(R"({"data":)" + deep + "}", r));
    // The raw text comes back unchanged since it has no whitespace to drop.
    EXPECT_EQ(r.Data.text, deep);
    EXPECT_NE(json::Marshal(r).find(deep), std::string::npos);
    // Indenting 9999 levels of raw text must finish on the small stack; only a non-empty result is
    // checked.
    EXPECT_NE(json::MarshalIndent(r).size(), 0u);
  });
}

TEST(JSONReadTest, EqualFoldKey) {
  EXPECT_TRUE(json::EqualFoldKey("name", "NAME"));
  EXPECT_TRUE(json::EqualFoldKey("kind", "\u212Aind"));  // Kelvin sign folds to k
  // Keys of different lengths never match, and _ and - are not folded together.
  EXPECT_FALSE(json::EqualFoldKey("name", "names"));
  EXPECT_FALSE(json::EqualFoldKey("a_b", "a-b"));
}

}  // namespace
}  // namespace base
