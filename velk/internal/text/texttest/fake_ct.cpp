/*
 * Fakes the Core Foundation, Core Text and Core Graphics functions, plus a few Objective-C runtime
 * calls, in process and registers them on a loader, so the text engine can be tested without the
 * platform libraries. Every fake handle is an obj subclass tagged with a kind and reference
 * counted, and it stays in a shared live set until it is released, so check and as can reject
 * null, freed or wrong-kind handles. The FakeCT constructor sets the single global `current`,
 * installs the fake faces, and registers every function and exported constant; every fake function
 * reaches its state through `current`. Text flows from attributed string to typesetter, then
 * through fSuggest and fCreateLine to runs of glyph records whose positions come from a fixed
 * advance, tracking and one kerning pair. NewEngine bundles a fake with an engine built over it,
 * and the engine is destroyed first.
 */
#include "velk/internal/text/texttest/fake_ct.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "base/error.h"
#include "base/strings.h"

namespace velk::text::texttest {

namespace {

// The tag each fake object carries, so `as` can reject a handle of the wrong type; arr is reused
// for the array, set and space kinds.
enum class kind { string, number, dict, array, set, data, attributed, font, desc, para, typesetter, line, run, space,
                  context, path, delegate };

// Base of every fake handle; a cfRef points at one. refs starts at 1, so each create function
// hands its caller an owned reference. Immortal objects (the exported constants) pass check
// without being in the live set, and release leaves them alone.
struct obj {
  explicit obj(kind kk) : k(kk) {}
  virtual ~obj() = default;
  kind k;
  int refs = 1;
  bool immortal = false;
};

// Holds UTF-16 code units; every length, index and range in the fake counts these units.
struct str : obj {
  str() : obj(kind::string) {}
  std::u16string u;
};
// Both forms are filled when the number is made, so a read of either type returns a converted
// value rather than failing.
struct num : obj {
  num() : obj(kind::number) {}
  double f = 0;
  int64_t i = 0;
};
// Pairs are kept in insertion order, and each key and value is retained. Lookups in dictGet are
// linear, duplicate keys are allowed, and the first match wins.
struct dict : obj {
  dict() : obj(kind::dict) {}
  std::vector<std::pair<cfRef, cfRef>> kv;
};
// Element references are retained on insertion and released when the container is freed.
struct arr : obj {
  explicit arr(kind kk = kind::array) : obj(kk) {}
  std::vector<cfRef> v;
};
struct data : obj {
  data() : obj(kind::data) {}
  std::vector<uint8_t> b;
};
// One attribute applied over units [loc, loc+len); attrAt lets later settings override earlier
// ones.
struct setting {
  long loc = 0, len = 0;
  cfRef key = nullptr, value = nullptr;
};
// base applies to every unit, and sets overlays it in the order the settings were pushed.
struct attributed : obj {
  attributed() : obj(kind::attributed) {}
  std::u16string u;
  cfRef base = nullptr;
  std::vector<setting> sets;
};
// A descriptor resolves to a face through own (parsed font data) first, then face as an index into
// Installed; with neither it is unmatched, and lookups fall back to the attrs dictionary.
struct desc : obj {
  desc() : obj(kind::desc) {}
  cfRef attrs = nullptr;  // dict
  int face = -1;          // installed face, when matched
  std::shared_ptr<FakeFace> own;  // a face from font data
};
// cascade holds family names and features holds a count of feature settings; both feed CFEqual and
// Describe.
struct font : obj {
  font() : obj(kind::font) {}
  std::shared_ptr<FakeFace> face;
  double size = 0, weight = 0;
  cgAffineTransform m;
  std::vector<std::string> cascade;
  int features = 0;
};
// fCreateLine treats a dir of 1 as a right-to-left paragraph.
struct para : obj {
  para() : obj(kind::para) {}
  int8_t dir = 0;
};
// id is the UTF-16 unit itself, and index is the string index of the cluster the glyph belongs to.
struct glyphRec {
  uint16_t id = 0;
  cgPoint pos;
  cgSize adv;
  long index = 0;
};
// rtl is set when the run's units fall in the range isHebrew accepts, and fRunStatus reports it.
struct run : obj {
  run() : obj(kind::run) {}
  cfRange range;
  cfRef attrs = nullptr;
  bool rtl = false;
  std::vector<glyphRec> g;
};
// runs is an array of run objects owned by the line; releasing the line releases the array and,
// through it, each run.
struct line : obj {
  line() : obj(kind::line) {}
  cfRange range;
  cfRef runs = nullptr;
};
struct typesetter : obj {
  typesetter() : obj(kind::typesetter) {}
  cfRef text = nullptr;  // attributed, retained
};
// pix is the caller's pixel buffer; the context does not own it and never frees it.
struct context : obj {
  context() : obj(kind::context) {}
  uint8_t* pix = nullptr;
};
// The callbacks are copied by value, and ref is handed back to each callback call.
struct delegateObj : obj {
  delegateObj() : obj(kind::delegate) {}
  runDelegateCallbacks cb;
  void* ref = nullptr;
};

}  // namespace

// Shared state of the living fake. live holds every allocated object not yet freed; constants owns
// the immortal constant strings. constVars gives each constant a slot whose address is exported as
// the variable, and constValues maps names to the same pointers for C(). The addresses of
// callbacks act only as identities for the callback tables.
struct FakeCT::state {
  FakeCT* self = nullptr;
  std::set<const obj*> live;
  std::vector<std::unique_ptr<obj>> constants;
  std::map<std::string, cfRef> constVars;  // exported variables by name
  std::map<std::string, cfRef> constValues;
  int callbacks[4] = {};
  std::optional<int> smoothing;
  objc::Handle defaults = 0;
};

namespace {

// The single living FakeCT. S() aborts when none exists, so every fake function must run within a
// FakeCT's lifetime.
FakeCT* current = nullptr;
FakeCT::state& S() {
  if (current == nullptr) base::Misusef("texttest: a fake Core Text function called without a live FakeCT");
  return *current->s_;
}

// Allocates a fake object with one reference and records it as live; release deletes it.
template <class T, class... A>
T* make(A... a) {
  auto* p = new T(a...);
  S().live.insert(p);
  return p;
}

// Aborts, naming fn, when given null or a pointer the live set does not hold, unless the object is
// immortal.
const obj* check(cfRef p, const char* fn) {
  auto* o = static_cast<const obj*>(p);
  if (o == nullptr) base::Misusef("texttest: {} given none", fn);
  if (!o->immortal && !S().live.contains(o)) base::Misusef("texttest: {} given a released object", fn);
  return o;
}
// Adds a kind check to check and then downcasts, so each fake function aborts on a handle of
// another type.
template <class T>
T* as(cfRef p, kind k, const char* fn) {
  auto* o = const_cast<obj*>(check(p, fn));
  if (o->k != k) base::Misusef("texttest: {} given the wrong kind of object", fn);
  return static_cast<T*>(o);
}

// A null handle aborts before check runs.
cfRef retain(cfRef p) {
  if (p == nullptr) base::Misusef("texttest: CFRetain of none");
  const_cast<obj*>(check(p, "CFRetain"))->refs++;
  return p;
}
// Drops one reference. At zero the object leaves the live set, then releases every reference it
// took when it was built (dictionary entries, elements, attributes, runs, text), and is deleted.
// Immortal constants return at once.
void release(cfRef p) {
  auto* o = const_cast<obj*>(check(p, "CFRelease"));
  if (o->immortal) return;
  if (--o->refs > 0) return;
  S().live.erase(o);
  switch (o->k) {
    case kind::dict:
      for (auto& [k, v] : static_cast<dict*>(o)->kv) release(k), release(v);
      break;
    case kind::array:
    case kind::set:
      for (auto v : static_cast<arr*>(o)->v) release(v);
      break;
    case kind::attributed: {
      auto* a = static_cast<attributed*>(o);
      if (a->base) release(a->base);
      for (auto& s : a->sets) release(s.key), release(s.value);
      break;
    }
    case kind::desc:
      if (static_cast<desc*>(o)->attrs) release(static_cast<desc*>(o)->attrs);
      break;
    case kind::run:
      if (static_cast<run*>(o)->attrs) release(static_cast<run*>(o)->attrs);
      break;
    case kind::line:
      if (static_cast<line*>(o)->runs) release(static_cast<line*>(o)->runs);
      break;
    case kind::typesetter:
      // The text is never null here, because fTypesetter retains it and retain aborts on null.
      release(static_cast<typesetter*>(o)->text);
      break;
    default:
      break;
  }
  delete o;
}

// Returns a copy of the units; the caller's changes do not reach the object.
std::u16string strOf(cfRef s) { return as<str>(s, kind::string, "a string function")->u; }
std::string utf8(cfRef s) { return base::FromUTF16(strOf(s)); }

cfRef newString(std::u16string u) {
  auto* s = make<str>();
  s->u = std::move(u);
  return s;
}

// Matches a key first by identity, then by string content. That way a key built with
// CFStringCreateWithCharacters finds a constant with the same text. Returns the stored value
// without retaining it, or null when the key is missing.
cfRef dictGet(cfRef d, cfRef key) {
  auto* dd = as<dict>(d, kind::dict, "CFDictionaryGetValue");
  for (auto& [k, v] : dd->kv) {
    if (k == key) return v;
    auto* ko = static_cast<const obj*>(k);
    auto* keyo = static_cast<const obj*>(key);
    if (ko->k == kind::string && keyo->k == kind::string && strOf(k) == strOf(key)) return v;
  }
  return nullptr;
}

// at throws for a name that the constructor did not register as a constant.
cfRef C(const char* name) { return S().constValues.at(name); }

// A face's fixed value in points wins; otherwise the relative value scales with size, e.g. Ascent
// 0.8 at size 10 gives 8.
double metric(const FakeFace&, const std::optional<double>& fixed, double rel, double size) {
  return fixed ? *fixed : rel * size;
}

// ---- Core Foundation ----
unsigned long fCFHash(cfRef p) {
  auto* o = check(p, "CFHash");
  if (o->k == kind::font) {
    auto* f = static_cast<const font*>(o);
    return std::hash<std::string>{}(f->face->Family) ^ std::hash<double>{}(f->size);
  }
  if (o->k == kind::string) return std::hash<std::u16string>{}(static_cast<const str*>(o)->u);
  return std::hash<const void*>{}(p);
}
// Only strings and fonts compare by value. Fonts must share the same face pointer, so two fonts
// built from separate installed() calls are unequal even for the same face. Of the matrix, only
// its c entry is compared.
uint8_t fCFEqual(cfRef a, cfRef b) {
  if (a == b) return 1;
  auto *x = check(a, "CFEqual"), *y = check(b, "CFEqual");
  if (x->k != y->k) return 0;
  if (x->k == kind::string) return strOf(a) == strOf(b);
  if (x->k == kind::font) {
    auto *f = static_cast<const font*>(x), *g = static_cast<const font*>(y);
    return f->face == g->face && f->size == g->size && f->m.c == g->m.c && f->cascade == g->cascade &&
           f->features == g->features && f->weight == g->weight;
  }
  return 0;
}
cfRef fCFStringCreateWithCharacters(cfRef, const char16_t* u, cfIndex n) {
  return newString(std::u16string(u, static_cast<size_t>(n)));
}
// The callback pointers must be the addresses published for the key and value callback symbols, so
// callers must pass the loaded symbols. Each key and value is retained.
cfRef fCFDictionaryCreate(cfRef, const cfRef* k, const cfRef* v, cfIndex n, const void* kcb, const void* vcb) {
  auto& s = S();
  if (kcb != &s.callbacks[0] || vcb != &s.callbacks[1]) base::Misusef("texttest: CFDictionaryCreate without the type callbacks");
  auto* d = make<dict>();
  for (cfIndex i = 0; i < n; i++) {
    if (k[i] == nullptr || v[i] == nullptr) base::Misusef("texttest: CFDictionaryCreate given none as a key or value");
    d->kv.emplace_back(retain(k[i]), retain(v[i]));
  }
  return d;
}
// The container must be of kind array; a set handle aborts here.
cfIndex fCFArrayGetCount(cfRef a) { return static_cast<cfIndex>(as<arr>(a, kind::array, "CFArrayGetCount")->v.size()); }
// at throws when the index is out of range; the element is returned without a new reference.
cfRef fCFArrayGetValueAtIndex(cfRef a, cfIndex i) {
  return as<arr>(a, kind::array, "CFArrayGetValueAtIndex")->v.at(static_cast<size_t>(i));
}
// A float64 value is truncated into the integer field and an SInt32 value is widened into both
// fields. Any other type code is read as 8 bytes of integer.
cfRef fCFNumberCreate(cfRef, cfIndex type, const void* v) {
  auto* n = make<num>();
  if (type == kNumberFloat64) {
    std::memcpy(&n->f, v, 8);
    n->i = static_cast<int64_t>(n->f);
  } else if (type == kNumberSInt32) {
    int32_t x;
    std::memcpy(&x, v, 4);
    n->i = x;
    n->f = x;
  } else {
    std::memcpy(&n->i, v, 8);
    n->f = static_cast<double>(n->i);
  }
  return n;
}
// An SInt32 read narrows the stored integer. Every call reports success.
uint8_t fCFNumberGetValue(cfRef p, cfIndex type, void* out) {
  auto* n = as<num>(p, kind::number, "CFNumberGetValue");
  if (type == kNumberFloat64) std::memcpy(out, &n->f, 8);
  else if (type == kNumberSInt32) {
    auto x = static_cast<int32_t>(n->i);
    std::memcpy(out, &x, 4);
  } else std::memcpy(out, &n->i, 8);
  return 1;
}
// The attributes must be a non-null dictionary: retain aborts on null, and later attrAt and
// fCreateLine read it as one.
cfRef fCFAttributedStringCreate(cfRef, cfRef s, cfRef attrs) {
  auto* a = make<attributed>();
  a->u = strOf(s);
  a->base = retain(attrs);
  return a;
}
// Copies the text and every setting, and retains each key and value again, so the copy and the
// source can be released independently. The capacity argument is ignored.
cfRef fCFAttributedStringCreateMutableCopy(cfRef, cfIndex, cfRef src) {
  auto* o = as<attributed>(src, kind::attributed, "CFAttributedStringCreateMutableCopy");
  auto* a = make<attributed>();
  a->u = o->u;
  a->base = retain(o->base);
  for (auto& s : o->sets) a->sets.push_back({s.loc, s.len, retain(s.key), retain(s.value)});
  return a;
}
// Settings are appended, not merged, so the latest call wins on overlap. For example, a font set
// on {0,3} and then another on {2,2} leaves unit 2 with the second font.
void fCFAttributedStringSetAttribute(cfRef a, cfRange r, cfRef k, cfRef v) {
  auto* o = as<attributed>(a, kind::attributed, "CFAttributedStringSetAttribute");
  if (k == nullptr || v == nullptr) base::Misusef("texttest: CFAttributedStringSetAttribute given none");
  if (r.location < 0 || r.location + r.length > static_cast<cfIndex>(o->u.size()))
    base::Misusef("texttest: CFAttributedStringSetAttribute out of range");
  o->sets.push_back({r.location, r.length, retain(k), retain(v)});
}
cfIndex fCFDataGetLength(cfRef d) { return static_cast<cfIndex>(as<data>(d, kind::data, "CFDataGetLength")->b.size()); }
const uint8_t* fCFDataGetBytePtr(cfRef d) { return as<data>(d, kind::data, "CFDataGetBytePtr")->b.data(); }
// The bytes are copied, so the caller's buffer may go away afterwards.
cfRef fCFDataCreate(cfRef, const uint8_t* p, cfIndex n) {
  auto* d = make<data>();
  d->b.assign(p, p + n);
  return d;
}
// Invalid UTF-8 yields null rather than an abort, so callers can test their handling of a failed
// conversion.
cfRef fCFStringCreateWithBytes(cfRef, const uint8_t* p, cfIndex n, uint32_t enc, uint8_t external) {
  if (enc != kUTF8Encoding || external != 0) base::Misusef("texttest: CFStringCreateWithBytes wants UTF-8 without BOM");
  std::string_view s(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  if (!base::ValidUTF8(s)) return nullptr;
  return newString(base::ToUTF16(s));
}
cfIndex fCFStringGetLength(cfRef s) { return static_cast<cfIndex>(strOf(s).size()); }
// Copies range.length units starting at range.location into out.
void fCFStringGetCharacters(cfRef s, cfRange r, char16_t* out) {
  auto u = strOf(s);
  std::copy_n(u.begin() + r.location, r.length, out);
}
// Stored as an arr of kind set without removing duplicates; the callbacks are not checked, unlike
// in CFArrayCreate.
cfRef fCFSetCreate(cfRef, const cfRef* v, cfIndex n, const void*) {
  auto* a = make<arr>(kind::set);
  for (cfIndex i = 0; i < n; i++) a->v.push_back(retain(v[i]));
  return a;
}
// The callbacks must be the address published for the array callbacks symbol.
cfRef fCFArrayCreate(cfRef, const cfRef* v, cfIndex n, const void* cb) {
  if (cb != &S().callbacks[3]) base::Misusef("texttest: CFArrayCreate without the type callbacks");
  auto* a = make<arr>();
  for (cfIndex i = 0; i < n; i++) a->v.push_back(retain(v[i]));
  return a;
}

// ---- fonts ----
FakeFace* faceOf(cfRef f) { return as<font>(f, kind::font, "a font function")->face.get(); }
font* fontObj(cfRef f) { return as<font>(f, kind::font, "a font function"); }

// The weight starts as the face's weight; the copy functions and NSFont then overwrite it.
cfRef newFont(std::shared_ptr<FakeFace> face, double size) {
  auto* f = make<font>();
  f->face = std::move(face);
  f->size = size;
  f->weight = f->face->Weight;
  return f;
}

// Returns a fresh copy of Installed[i]. Later edits to Installed do not reach fonts already made,
// and each call yields a distinct pointer, which matters for fCFEqual.
std::shared_ptr<FakeFace> installed(size_t i) {
  return std::make_shared<FakeFace>(current->Installed.at(i));
}

double fAscent(cfRef f) { auto* o = fontObj(f); return metric(*o->face, o->face->FixedAscent, o->face->Ascent, o->size); }
double fDescent(cfRef f) { auto* o = fontObj(f); return metric(*o->face, o->face->FixedDescent, o->face->Descent, o->size); }
// Unlike the other metrics, leading has no fixed override and always scales with size.
double fLeading(cfRef f) { auto* o = fontObj(f); return o->face->Leading * o->size; }
double fSize(cfRef f) { return fontObj(f)->size; }
double fUnderlinePos(cfRef f) {
  auto* o = fontObj(f);
  return metric(*o->face, o->face->FixedUnderlinePosition, o->face->UnderlinePosition, o->size);
}
double fUnderlineThick(cfRef f) {
  auto* o = fontObj(f);
  return metric(*o->face, o->face->FixedUnderlineThickness, o->face->UnderlineThickness, o->size);
}
double fXHeight(cfRef f) { auto* o = fontObj(f); return metric(*o->face, o->face->FixedXHeight, o->face->XHeight, o->size); }
unsigned fUnitsPerEm(cfRef f) { return faceOf(f)->UnitsPerEm; }
// Only one table tag is served, and only when the face has OS2 bytes. The data object returned
// belongs to the caller.
cfRef fCopyTable(cfRef f, uint32_t tag, uint32_t) {
  auto* face = faceOf(f);
  if (tag != 0x4F532F32 || face->OS2.empty()) return nullptr;
  return fCFDataCreate(nullptr, face->OS2.data(), static_cast<cfIndex>(face->OS2.size()));
}
// Built from the face's italic, mono and color flags only.
uint32_t fSymbolicTraits(cfRef f) {
  auto* face = faceOf(f);
  return (face->Italic ? 1u : 0u) | (face->Mono ? 0x400u : 0u) | (face->Color ? 0x2000u : 0u);
}
cgAffineTransform fMatrix(cfRef f) { return fontObj(f)->m; }

// The installed face of a family nearest a weight and slant, or -1.
int match(const std::string& family, double weight, bool italic) {
  int best = -1;
  double cost = 0;
  auto& faces = current->Installed;
  for (size_t i = 0; i < faces.size(); i++) {
    if (base::ToLower(faces[i].Family) != base::ToLower(family)) continue;
    double c = std::abs(faces[i].Weight - weight) + (faces[i].Italic != italic ? 4 : 0);
    if (best < 0 || c < cost) best = static_cast<int>(i), cost = c;
  }
  return best;
}

// Retains the attributes, which must be a dictionary; the descriptor starts unmatched.
cfRef fDescCreate(cfRef attrs) {
  auto* d = make<desc>();
  d->attrs = retain(attrs);
  return d;
}
// The mandatory argument is only checked to be a set. Family, weight and bit 1 of the symbolic
// traits drive match. The result shares the source attributes and records the chosen face index. A
// missing family or no face of that family gives null.
cfRef fDescMatch(cfRef dd, cfRef mandatory) {
  auto* d = as<desc>(dd, kind::desc, "CTFontDescriptorCreateMatchingFontDescriptor");
  as<arr>(mandatory, kind::set, "CTFontDescriptorCreateMatchingFontDescriptor");
  cfRef fam = dictGet(d->attrs, C("kCTFontFamilyNameAttribute"));
  if (fam == nullptr) return nullptr;
  double w = 0;
  int64_t sym = 0;
  if (cfRef t = dictGet(d->attrs, C("kCTFontTraitsAttribute"))) {
    if (cfRef wn = dictGet(t, C("kCTFontWeightTrait"))) fCFNumberGetValue(wn, kNumberFloat64, &w);
    if (cfRef sn = dictGet(t, C("kCTFontSymbolicTrait"))) fCFNumberGetValue(sn, kNumberSInt64, &sym);
  }
  int i = match(utf8(fam), w, (sym & 1) != 0);
  if (i < 0) return nullptr;
  auto* m = make<desc>();
  m->attrs = retain(d->attrs);
  m->face = i;
  return m;
}
// With a resolved face, only the family and traits keys are answered, from the face itself; any
// other key gives null. An unmatched descriptor returns its stored attribute instead. Every
// non-null result is a new reference for the caller.
cfRef fDescCopyAttribute(cfRef dd, cfRef key) {
  auto* d = as<desc>(dd, kind::desc, "CTFontDescriptorCopyAttribute");
  std::shared_ptr<FakeFace> face = d->own ? d->own : d->face >= 0 ? installed(static_cast<size_t>(d->face)) : nullptr;
  if (face == nullptr) {
    cfRef v = dictGet(d->attrs, key);
    return v ? retain(v) : nullptr;
  }
  if (key == C("kCTFontFamilyNameAttribute")) return newString(base::ToUTF16(face->Family));
  if (key == C("kCTFontTraitsAttribute")) {
    // The color flag is not reported here, although fSymbolicTraits reports it.
    int64_t sym = (face->Italic ? 1 : 0) | (face->Mono ? 0x400 : 0);
    cfRef wn = fCFNumberCreate(nullptr, kNumberFloat64, &face->Weight);
    cfRef sn = fCFNumberCreate(nullptr, kNumberSInt64, &sym);
    cfRef k[] = {C("kCTFontWeightTrait"), C("kCTFontSymbolicTrait")};
    cfRef v[] = {wn, sn};
    auto& s = S();
    // The dictionary retains both numbers, so releasing them right after leaves it as their only
    // owner.
    cfRef d2 = fCFDictionaryCreate(nullptr, k, v, 2, &s.callbacks[0], &s.callbacks[1]);
    release(wn);
    release(sn);
    return d2;
  }
  return nullptr;
}
// An unmatched descriptor gives null. The transform is copied when one is given; otherwise the
// font keeps a default matrix.
cfRef fFontFromDesc(cfRef dd, double size, const cgAffineTransform* m) {
  auto* d = as<desc>(dd, kind::desc, "CTFontCreateWithFontDescriptor");
  std::shared_ptr<FakeFace> face = d->own ? d->own : d->face >= 0 ? installed(static_cast<size_t>(d->face)) : nullptr;
  if (face == nullptr) return nullptr;
  cfRef f = newFont(face, size);
  if (m) fontObj(f)->m = *m;
  return f;
}
// Distinct families in install order. Names compare exactly here, while match ignores case.
cfRef fFamilyNames() {
  auto* a = make<arr>();
  std::vector<std::string> seen;
  for (auto& f : current->Installed) {
    if (std::find(seen.begin(), seen.end(), f.Family) != seen.end()) continue;
    seen.push_back(f.Family);
    a->v.push_back(newString(base::ToUTF16(f.Family)));
  }
  return a;
}
// Only UI font type 2 is answered, from the system face, and the language argument is ignored. Any
// other type, or a missing system face, gives null.
cfRef fUIFont(uint32_t type, double size, cfRef) {
  if (type != 2) return nullptr;
  int i = match(".AppleSystemUIFont", 0, false);
  return i < 0 ? nullptr : newFont(installed(static_cast<size_t>(i)), size);
}
// Only the italic bit of the mask is honoured, and a mask without it gives null. match can return
// a face of the wrong slant when no better one exists, so the slant is checked again. A size of 0
// keeps the source size. The weight is kept, but the transform, cascade and features are not
// copied.
cfRef fCopyWithTraits(cfRef f, double size, const cgAffineTransform*, uint32_t value, uint32_t mask) {
  auto* o = fontObj(f);
  if ((mask & 1) == 0) return nullptr;
  int i = match(o->face->Family, o->face->Weight, (value & 1) != 0);
  if (i < 0 || current->Installed[static_cast<size_t>(i)].Italic != ((value & 1) != 0)) return nullptr;
  cfRef c = newFont(installed(static_cast<size_t>(i)), size == 0 ? o->size : size);
  fontObj(c)->weight = o->weight;
  return c;
}
// Starts from a full copy of the source font, with a size of 0 keeping the source size. Each
// cascade descriptor that resolves to a face adds its family after any cascade already present;
// unresolved entries are skipped. A feature settings array sets the feature count to its length.
cfRef fCopyWithAttributes(cfRef f, double size, const cgAffineTransform* m, cfRef dd) {
  auto* o = fontObj(f);
  auto* c = static_cast<font*>(const_cast<void*>(newFont(o->face, size == 0 ? o->size : size)));
  c->weight = o->weight;
  c->m = m ? *m : o->m;
  c->cascade = o->cascade;
  c->features = o->features;
  if (dd != nullptr) {
    auto* d = as<desc>(dd, kind::desc, "CTFontCreateCopyWithAttributes");
    if (cfRef list = dictGet(d->attrs, C("kCTFontCascadeListAttribute"))) {
      for (cfRef e : as<arr>(list, kind::array, "cascade")->v) {
        auto* ed = as<desc>(e, kind::desc, "cascade entry");
        std::shared_ptr<FakeFace> face =
            ed->own ? ed->own : ed->face >= 0 ? installed(static_cast<size_t>(ed->face)) : nullptr;
        if (face) c->cascade.push_back(face->Family);
      }
    }
    if (cfRef fs = dictGet(d->attrs, C("kCTFontFeatureSettingsAttribute")))
      c->features = static_cast<int>(as<arr>(fs, kind::array, "features")->v.size());
  }
  return c;
}
// Spaces get an empty rect, and every other glyph the same box scaled by size/10; at size 20 that
// is {0.6, -4.4, 9.8, 18.6}. The return value is the first glyph's rect, not a union.
cgRect fBounds(cfRef f, uint32_t, const uint16_t* g, cgRect* out, cfIndex n) {
  auto* o = fontObj(f);
  for (cfIndex i = 0; i < n; i++) {
    if (g[i] == ' ') out[i] = {};
    else out[i] = {0.3 * o->size / 10, -2.2 * o->size / 10, 4.9 * o->size / 10, 9.3 * o->size / 10};
  }
  return n > 0 ? out[0] : cgRect{};
}
// Adds the glyph count, keeps the first glyph's position, and sets the buffer's first byte to 255.
// Tests can then see that a draw touched the bitmap passed to CGBitmapContextCreate.
void fDraw(cfRef f, const uint16_t*, const cgPoint* p, size_t n, cfRef ctx) {
  fontObj(f);
  auto* c = as<context>(ctx, kind::context, "CTFontDrawGlyphs");
  current->LastContext.Drawn += static_cast<int>(n);
  current->LastContext.DrawX = p[0].x;
  current->LastContext.DrawY = p[0].y;
  c->pix[0] = 255;
}
// Accepts exactly one setting with spec 13 and a one-byte value, and aborts on anything else; that
// byte becomes dir.
cfRef fParagraphStyle(const ctParagraphStyleSetting* s, size_t n) {
  auto* p = make<para>();
  if (n != 1 || s[0].spec != 13 || s[0].size != 1) base::Misusef("texttest: a paragraph style of one direction setting expected");
  p->dir = *static_cast<const int8_t*>(s[0].value);
  return p;
}

// Paths: a box over the baseline; g and p reach below it with a curve.
struct fakePath : obj {
  fakePath() : obj(kind::path) {}
  std::vector<std::pair<int32_t, std::vector<cgPoint>>> el;
};
// Units are size/10, so at size 10 the box spans (1,0) to (4,5). Elements use codes 0 to 4 with 1,
// 1, 2, 3 and 0 points, the same codes fPathApply hands out. A transform aborts, and a space has
// no path.
cfRef fPathForGlyph(cfRef f, uint16_t g, const cgAffineTransform* m) {
  if (m != nullptr) base::Misusef("texttest: glyph paths are asked without a transform");
  double s = fontObj(f)->size / 10;
  if (g == ' ') return nullptr;
  auto* p = make<fakePath>();
  p->el.push_back({0, {{1 * s, 0}}});
  p->el.push_back({1, {{4 * s, 0}}});
  p->el.push_back({1, {{4 * s, 5 * s}}});
  p->el.push_back({1, {{1 * s, 5 * s}}});
  p->el.push_back({4, {}});
  if (g == 'g' || g == 'p') {
    p->el.push_back({0, {{2 * s, 0}}});
    p->el.push_back({2, {{2 * s, -4 * s}, {3 * s, -4 * s}}});
    p->el.push_back({3, {{3.5 * s, -4 * s}, {3.5 * s, -2 * s}, {3 * s, 0}}});
    p->el.push_back({4, {}});
  }
  return p;
}
// Each element points into the path's own vectors, so its points stay valid only while the path
// lives.
void fPathApply(cfRef path, void* info, void (*fn)(void*, const cgPathElement*)) {
  auto* p = as<fakePath>(path, kind::path, "CGPathApply");
  for (auto& [k, pts] : p->el) {
    cgPathElement e{k, pts.data()};
    fn(info, &e);
  }
}
void fPathRelease(cfRef p) { release(p); }

// ---- Core Graphics contexts ----
cfRef fDeviceRGB() { return make<arr>(kind::space); }
// The name is compared by identity, so only the exported constant itself matches, not another
// string with the same text.
cfRef fColorSpaceWithName(cfRef name) {
  if (name != C("kCGColorSpaceSRGB")) return nullptr;
  return make<arr>(kind::space);
}
// Only 8 bits per component is accepted. The geometry replaces LastContext, so tests see the most
// recent context. The pixel buffer is only borrowed.
cfRef fBitmapContext(void* pix, size_t w, size_t h, size_t bpc, size_t bpr, cfRef cs, uint32_t info) {
  if (bpc != 8) return nullptr;
  auto* c = make<context>();
  c->pix = static_cast<uint8_t*>(pix);
  FakeContext fc;
  fc.W = w, fc.H = h, fc.BytesPerRow = bpr, fc.Colorspace = cs != nullptr, fc.Info = info;
  current->LastContext = fc;
  return c;
}
void fContextRelease(cfRef c) { release(c); }
// Each setter validates the context and stores its flag on LastContext. The flag therefore
// reflects the last call made on any context.
#define CTX_SETTER(fn, field)                          \
  void fn(cfRef c, bool v) {                            \
    as<context>(c, kind::context, #fn);                 \
    current->LastContext.field = v;                     \
  }
CTX_SETTER(fSetAntialias, Antialias)
CTX_SETTER(fSetSmooth, Smooth)
CTX_SETTER(fAllowSubpixelPositioning, SubpixelPositioning)
CTX_SETTER(fSubpixelPosition, SubpixelPosition)
CTX_SETTER(fAllowQuantization, SubpixelQuantization)
CTX_SETTER(fQuantize, SubpixelQuantize)
#undef CTX_SETTER
void fScale(cfRef c, double x, double) {
  as<context>(c, kind::context, "CGContextScaleCTM");
  current->LastContext.Scale = x;
}
// Only the red component is recorded, as Gray.
void fFill(cfRef c, double r, double, double, double) {
  as<context>(c, kind::context, "CGContextSetRGBFillColor");
  current->LastContext.Gray = r;
}

// ---- typesetting ----
cfRef attrAt(const attributed* a, long i, cfRef key) {
  cfRef v = dictGet(a->base, key);
  for (auto& s : a->sets)
    if (i >= s.loc && i < s.loc + s.len && (s.key == key || (static_cast<const obj*>(s.key)->k == kind::string &&
                                                             static_cast<const obj*>(key)->k == kind::string &&
                                                             strOf(s.key) == strOf(key))))
      v = s.value;
  return v;
}
bool isHebrew(char16_t u) { return u >= 0x0590 && u <= 0x05FF; }

// The width of unit i as laid: a delegate's width, else the fixed advance.
double unitWidth(const attributed* a, long i) {
  if (cfRef d = attrAt(a, i, C("kCTRunDelegateAttributeName"))) {
    auto* o = as<delegateObj>(d, kind::delegate, "a run delegate");
    return o->cb.width(o->ref);
  }
  cfRef f = attrAt(a, i, C("kCTFontAttributeName"));
  return current->Advance * fontObj(f)->size;
}
// Tracking is added after each unit; with none set it is 0.
double unitTracking(const attributed* a, long i) {
  cfRef t = attrAt(a, i, C("kCTTrackingAttributeName"));
  double v = 0;
  if (t != nullptr) fCFNumberGetValue(t, kNumberFloat64, &v);
  return v;
}

// The text is retained here but not kind-checked until fSuggest and fCreateLine cast it.
cfRef fTypesetter(cfRef a) {
  auto* t = make<typesetter>();
  t->text = retain(a);
  return t;
}
bool isSpace16(char16_t u) { return u == u' ' || u == u'\t'; }

// Fits by width as Core Text does: at the last space that fits (spaces after
// it hang), else at the last unit that fits, at least one.
cfIndex fSuggest(cfRef ts, cfIndex start, double width) {
  auto* t = as<typesetter>(ts, kind::typesetter, "CTTypesetterSuggestLineBreak");
  if (!current->Suggestions.empty()) {
    long n = current->Suggestions.front();
    current->Suggestions.pop_front();
    return n;
  }
  auto* a = static_cast<const attributed*>(t->text);
  auto n = static_cast<long>(a->u.size());
  double x = 0;
  long i = start;
  for (; i < n; i++) {
    double w = unitWidth(a, i);
    if (x + w > width + 1e-9 && i > start && !isSpace16(a->u[static_cast<size_t>(i)])) break;
    x += w + unitTracking(a, i);
  }
  // Everything from start to the end fit, so the rest of the text is one line.
  if (i >= n) return n - start;
  for (long k = i; k > start; k--)
    if (isSpace16(a->u[static_cast<size_t>(k - 1)])) return k - start;
  // Never between the units of a surrogate pair.
  auto u = a->u[static_cast<size_t>(i)];
  // Stepping forward keeps the low surrogate on this line, even though it passes the width.
  if (u >= 0xDC00 && u < 0xE000) i++;
  return i - start;
}
// Splits the range into runs wherever the font object (compared by identity), the direction of the
// unit or the delegate changes. Each unit becomes one glyph. Positions come from one pen carried
// across all runs in their final order. A bad or empty range gives null.
cfRef fCreateLine(cfRef ts, cfRange r) {
  auto* t = as<typesetter>(ts, kind::typesetter, "CTTypesetterCreateLine");
  auto* a = static_cast<const attributed*>(t->text);
  if (r.location < 0 || r.length <= 0 || r.location + r.length > static_cast<cfIndex>(a->u.size())) return nullptr;
  auto* ln = make<line>();
  ln->range = r;
  auto* runs = make<arr>();
  ln->runs = runs;
  long end = r.location + r.length;
  bool rtlPara = false;
  // The paragraph direction is read at the range's first unit only.
  if (cfRef ps = attrAt(a, r.location, C("kCTParagraphStyleAttributeName")))
    rtlPara = as<para>(ps, kind::para, "paragraph style")->dir == 1;
  for (long i = r.location; i < end;) {
    cfRef f = attrAt(a, i, C("kCTFontAttributeName"));
    bool rtl = isHebrew(a->u[static_cast<size_t>(i)]);
    long j = i + 1;
    while (j < end && attrAt(a, j, C("kCTFontAttributeName")) == f && isHebrew(a->u[static_cast<size_t>(j)]) == rtl &&
           attrAt(a, j, C("kCTRunDelegateAttributeName")) == attrAt(a, i, C("kCTRunDelegateAttributeName")))
      j++;
    auto* rn = make<run>();
    rn->range = {i, j - i};
    rn->rtl = rtl;
    // The run's attributes: those at its first unit.
    std::vector<cfRef> ks, vs;
    // The base is read as a dictionary without a kind check. Keys are gathered once each, by
    // identity, from the base and then from the settings.
    for (auto& [k, v] : static_cast<const dict*>(a->base)->kv) ks.push_back(k);
    for (auto& s : a->sets)
      if (std::find(ks.begin(), ks.end(), s.key) == ks.end()) ks.push_back(s.key);
    std::vector<cfRef> kk;
    for (cfRef k : ks)
      if (cfRef v = attrAt(a, i, k)) kk.push_back(k), vs.push_back(v);
    auto& st = S();
    rn->attrs = fCFDictionaryCreate(nullptr, kk.data(), vs.data(), static_cast<cfIndex>(kk.size()), &st.callbacks[0],
                                    &st.callbacks[1]);
    std::vector<long> order;
    for (long k = i; k < j; k++) order.push_back(k);
    if (rtl) std::reverse(order.begin(), order.end());
    for (long k : order) {
      // A combining mark joins the cluster of the unit before it.
      char16_t u = a->u[static_cast<size_t>(k)];
      long index = k;
      // Only left-to-right runs merge marks, so "e" followed by U+0301 gives indices 0 and 0.
      if (u >= 0x0300 && u <= 0x036F && !rn->g.empty() && !rtl) index = rn->g.back().index;
      if (cfRef d = attrAt(a, k, C("kCTRunDelegateAttributeName"))) {
        auto* o = as<delegateObj>(d, kind::delegate, "a run delegate");
        // One entry is recorded for each delegate unit each time a line is built, so building the
        // same line twice records it twice.
        current->DelegateMetrics.push_back({o->cb.ascent(o->ref), o->cb.descent(o->ref), o->cb.width(o->ref)});
      }
      rn->g.push_back({u, {0, 0}, {unitWidth(a, k), 0}, index});
    }
    runs->v.push_back(rn);
    i = j;
  }
  // A right-to-left paragraph lays its runs from the right.
  if (rtlPara) std::reverse(runs->v.begin(), runs->v.end());
  // Example with each unit 10 wide: in "AV", A sits at 0 and the pen moves to 10. The kern takes
  // away 2, so V sits at 8 and the pen ends at 18. A kern attribute of 0 turns this off; any other
  // value keeps it. Kerning applies only between neighbours in the same run, in the run's glyph
  // order.
  double pen = 0;
  for (cfRef rr : runs->v) {
    auto* rn = static_cast<run*>(const_cast<void*>(rr));
    for (size_t gi = 0; gi < rn->g.size(); gi++) {
      auto& g = rn->g[gi];
      long k = g.index;
      bool kern = true;
      if (cfRef kn = attrAt(a, k, C("kCTKernAttributeName"))) {
        double v = 1;
        fCFNumberGetValue(kn, kNumberFloat64, &v);
        kern = v != 0;
      }
      // "AV" kerns by a fifth of the advance unless kerning is off.
      if (kern && gi > 0 && g.id == u'V' && rn->g[gi - 1].id == u'A') pen -= g.adv.w / 5;
      g.pos = {pen, 0};
      pen += g.adv.w + unitTracking(a, k);
    }
  }
  return ln;
}
// The array is owned by the line and is returned without a new reference.
cfRef fLineRuns(cfRef l) { return as<line>(l, kind::line, "CTLineGetGlyphRuns")->runs; }
cfRange fLineRange(cfRef l) { return as<line>(l, kind::line, "CTLineGetStringRange")->range; }
run* runOf(cfRef r) { return as<run>(r, kind::run, "a run function"); }
cfIndex fRunCount(cfRef r) { return static_cast<cfIndex>(runOf(r)->g.size()); }
cfRange fRunRange(cfRef r) { return runOf(r)->range; }
uint32_t fRunStatus(cfRef r) { return runOf(r)->rtl ? 1u : 0u; }
// Owned by the run and returned without a new reference.
cfRef fRunAttrs(cfRef r) { return runOf(r)->attrs; }
// Each index is range.location + i, and at throws past the run's glyphs.
void fRunGlyphs(cfRef r, cfRange range, uint16_t* out) {
  auto& g = runOf(r)->g;
  for (cfIndex i = 0; i < range.length; i++) out[i] = g.at(static_cast<size_t>(range.location + i)).id;
}
void fRunPositions(cfRef r, cfRange range, cgPoint* out) {
  auto& g = runOf(r)->g;
  for (cfIndex i = 0; i < range.length; i++) out[i] = g.at(static_cast<size_t>(range.location + i)).pos;
}
void fRunAdvances(cfRef r, cfRange range, cgSize* out) {
  auto& g = runOf(r)->g;
  for (cfIndex i = 0; i < range.length; i++) out[i] = g.at(static_cast<size_t>(range.location + i)).adv;
}
void fRunIndices(cfRef r, cfRange range, cfIndex* out) {
  auto& g = runOf(r)->g;
  for (cfIndex i = 0; i < range.length; i++) out[i] = g.at(static_cast<size_t>(range.location + i)).index;
}
// Only version 1 callbacks are accepted; each delegate made adds to DelegatesMade.
cfRef fDelegateCreate(const runDelegateCallbacks* cb, void* ref) {
  if (cb->version != 1) base::Misusef("texttest: run delegate callbacks of version 1 expected");
  auto* d = make<delegateObj>();
  d->cb = *cb;
  d->ref = ref;
  current->DelegatesMade++;
  return d;
}
// Parses what FontData writes: a header line, then one face per line. Any other data gives null.
// Each descriptor gets an empty attribute dictionary and owns its face, so it resolves without
// matching an installed face.
cfRef fDescriptorsFromData(cfRef d) {
  auto* dd = as<data>(d, kind::data, "CTFontManagerCreateFontDescriptorsFromData");
  std::string s(dd->b.begin(), dd->b.end());
  if (!s.starts_with("fakefont\n")) return nullptr;
  auto* a = make<arr>();
  std::istringstream in(s.substr(9));
  std::string ln;
  while (std::getline(in, ln)) {
    // family|weight|italic|mono
    auto face = std::make_shared<FakeFace>();
    auto p1 = ln.find('|'), p2 = ln.find('|', p1 + 1), p3 = ln.find('|', p2 + 1);
    face->Family = ln.substr(0, p1);
    face->Weight = std::stod(ln.substr(p1 + 1, p2 - p1 - 1));
    face->Italic = ln[p2 + 1] == '1';
    face->Mono = ln[p3 + 1] == '1';
    auto* de = make<desc>();
    auto& st = S();
    de->attrs = fCFDictionaryCreate(nullptr, nullptr, nullptr, 0, &st.callbacks[0], &st.callbacks[1]);
    de->own = face;
    a->v.push_back(de);
  }
  return a;
}
// Forwards to the fake Objective-C runtime, which lets autoreleased NSFont results be released
// when the pool pops.
void* fPoolPush() { return current->Runtime.Bind().poolPush(); }
void fPoolPop(void* p) { current->Runtime.Bind().poolPop(p); }

}  // namespace

// Only one fake may live at a time, because every fake function reaches its state through
// `current`.
FakeCT::FakeCT() : s_(std::make_unique<state>()) {
  if (current != nullptr) base::Misusef("texttest: a second FakeCT made while one lives");
  current = this;
  s_->self = this;
  auto face = [](std::string fam, double w, bool it, bool mono) {
    FakeFace f;
    f.Family = std::move(fam);
    f.Weight = w;
    f.Italic = it;
    f.Mono = mono;
    return f;
  };
  // The order matters: match breaks ties by index, and the indices are stored in matched
  // descriptors.
  Installed = {face("Helvetica Neue", 0, false, false), face("Helvetica Neue", 0.4, false, false),
               face("Helvetica Neue", 0, true, false), face("Times", 0, false, false),
               face("Menlo", 0, false, true), face(".AppleSystemUIFont", 0, false, false)};

  // Makes an immortal string whose text is its own name. The loader gets the address of a slot
  // holding the string's pointer, because the real symbols are variables holding a string
  // reference.
  auto constant = [&](const char* path, const char* name) {
    auto s = std::make_unique<str>();
    s->u = base::ToUTF16(name);
    s->immortal = true;
    s_->constValues[name] = s.get();
    s_->constVars[name] = s.get();
    Loader.AddSymbol(path, name, &s_->constVars[name]);
    s_->constants.push_back(std::move(s));
  };
  const char* cf = kCoreFoundationPath;
  const char* ct = kCoreTextPath;
  const char* cg = kCoreGraphicsPath;
  auto fn = [&](const char* path, const char* name, auto f) { Loader.AddSymbol(path, name, reinterpret_cast<void*>(f)); };
  fn(cf, "CFRelease", &release);
  fn(cf, "CFRetain", &retain);
  fn(cf, "CFHash", &fCFHash);
  fn(cf, "CFEqual", &fCFEqual);
  fn(cf, "CFStringCreateWithCharacters", &fCFStringCreateWithCharacters);
  fn(cf, "CFDictionaryCreate", &fCFDictionaryCreate);
  fn(cf, "CFDictionaryGetValue", &dictGet);
  fn(cf, "CFArrayGetCount", &fCFArrayGetCount);
  fn(cf, "CFArrayGetValueAtIndex", &fCFArrayGetValueAtIndex);
  fn(cf, "CFNumberCreate", &fCFNumberCreate);
  fn(cf, "CFAttributedStringCreate", &fCFAttributedStringCreate);
  fn(cf, "CFAttributedStringCreateMutableCopy", &fCFAttributedStringCreateMutableCopy);
  fn(cf, "CFAttributedStringSetAttribute", &fCFAttributedStringSetAttribute);
  fn(ct, "CTTypesetterCreateWithAttributedString", &fTypesetter);
  fn(ct, "CTTypesetterCreateLine", &fCreateLine);
  fn(ct, "CTLineGetGlyphRuns", &fLineRuns);
  fn(ct, "CTLineGetStringRange", &fLineRange);
  fn(ct, "CTRunGetGlyphCount", &fRunCount);
  fn(ct, "CTRunGetStringRange", &fRunRange);
  fn(ct, "CTRunGetStatus", &fRunStatus);
  fn(ct, "CTRunGetAttributes", &fRunAttrs);
  fn(ct, "CTRunGetGlyphs", &fRunGlyphs);
  fn(ct, "CTRunGetPositions", &fRunPositions);
  fn(ct, "CTRunGetAdvances", &fRunAdvances);
  fn(ct, "CTRunGetStringIndices", &fRunIndices);
  fn(cf, "CFDataGetLength", &fCFDataGetLength);
  fn(cf, "CFDataGetBytePtr", &fCFDataGetBytePtr);
  fn(ct, "CTFontGetUnderlinePosition", &fUnderlinePos);
  fn(ct, "CTFontGetUnderlineThickness", &fUnderlineThick);
  fn(ct, "CTFontGetXHeight", &fXHeight);
  fn(ct, "CTFontGetUnitsPerEm", &fUnitsPerEm);
  fn(ct, "CTFontCopyTable", &fCopyTable);
  fn(ct, "CTFontCreatePathForGlyph", &fPathForGlyph);
  fn(cg, "CGPathApply", &fPathApply);
  fn(cg, "CGPathRelease", &fPathRelease);
  fn(cf, "CFStringCreateWithBytes", &fCFStringCreateWithBytes);
  fn(cf, "CFStringGetLength", &fCFStringGetLength);
  fn(cf, "CFStringGetCharacters", &fCFStringGetCharacters);
  fn(cf, "CFSetCreate", &fCFSetCreate);
  fn(cf, "CFArrayCreate", &fCFArrayCreate);
  fn(cf, "CFNumberGetValue", &fCFNumberGetValue);
  fn(cf, "CFDataCreate", &fCFDataCreate);
  // The callback tables are just distinct int slots; the create functions compare addresses only.
  Loader.AddSymbol(cf, "kCFTypeDictionaryKeyCallBacks", &s_->callbacks[0]);
  Loader.AddSymbol(cf, "kCFTypeDictionaryValueCallBacks", &s_->callbacks[1]);
  Loader.AddSymbol(cf, "kCFTypeSetCallBacks", &s_->callbacks[2]);
  Loader.AddSymbol(cf, "kCFTypeArrayCallBacks", &s_->callbacks[3]);
  for (const char* c : {"kCTFontAttributeName", "kCTParagraphStyleAttributeName", "kCTFontFamilyNameAttribute",
                        "kCTFontTraitsAttribute", "kCTFontWeightTrait", "kCTFontSymbolicTrait",
                        "kCTTrackingAttributeName", "kCTKernAttributeName", "kCTFontCascadeListAttribute",
                        "kCTLanguageAttributeName", "kCTFontFeatureSettingsAttribute", "kCTFontOpenTypeFeatureTag",
                        "kCTFontOpenTypeFeatureValue", "kCTRunDelegateAttributeName"})
    constant(ct, c);
  constant(cg, "kCGColorSpaceSRGB");
  fn(ct, "CTFontCreateWithFontDescriptor", &fFontFromDesc);
  fn(ct, "CTFontManagerCopyAvailableFontFamilyNames", &fFamilyNames);
  fn(ct, "CTFontCreateUIFontForLanguage", &fUIFont);
  fn(ct, "CTFontCreateCopyWithSymbolicTraits", &fCopyWithTraits);
  fn(ct, "CTFontCreateCopyWithAttributes", &fCopyWithAttributes);
  fn(ct, "CTFontDescriptorCreateWithAttributes", &fDescCreate);
  fn(ct, "CTFontDescriptorCreateMatchingFontDescriptor", &fDescMatch);
  fn(ct, "CTFontDescriptorCopyAttribute", &fDescCopyAttribute);
  fn(ct, "CTFontGetAscent", &fAscent);
  fn(ct, "CTFontGetDescent", &fDescent);
  fn(ct, "CTFontGetLeading", &fLeading);
  fn(ct, "CTFontGetSize", &fSize);
  fn(ct, "CTFontGetMatrix", &fMatrix);
  fn(ct, "CTFontGetSymbolicTraits", &fSymbolicTraits);
  fn(ct, "CTFontGetBoundingRectsForGlyphs", &fBounds);
  fn(ct, "CTFontDrawGlyphs", &fDraw);
  fn(ct, "CTParagraphStyleCreate", &fParagraphStyle);
  fn(ct, "CTTypesetterSuggestLineBreak", &fSuggest);
  fn(cg, "CGColorSpaceCreateDeviceRGB", &fDeviceRGB);
  fn(cg, "CGBitmapContextCreate", &fBitmapContext);
  fn(cg, "CGContextRelease", &fContextRelease);
  fn(cg, "CGContextSetShouldAntialias", &fSetAntialias);
  fn(cg, "CGContextSetShouldSmoothFonts", &fSetSmooth);
  fn(cg, "CGContextSetAllowsFontSubpixelPositioning", &fAllowSubpixelPositioning);
  fn(cg, "CGContextSetShouldSubpixelPositionFonts", &fSubpixelPosition);
  fn(cg, "CGContextSetAllowsFontSubpixelQuantization", &fAllowQuantization);
  fn(cg, "CGContextSetShouldSubpixelQuantizeFonts", &fQuantize);
  fn(cg, "CGContextScaleCTM", &fScale);
  fn(cg, "CGContextSetRGBFillColor", &fFill);
  fn(ct, "CTRunDelegateCreate", &fDelegateCreate);
  fn(ct, "CTFontManagerCreateFontDescriptorsFromData", &fDescriptorsFromData);
  fn(cg, "CGColorSpaceCreateWithName", &fColorSpaceWithName);
  Runtime.Register(Loader, kObjcPath);
  fn(kObjcPath, "objc_autoreleasePoolPush", &fPoolPush);
  fn(kObjcPath, "objc_autoreleasePoolPop", &fPoolPop);
  Loader.AddLibrary(kAppKitPath);

  // objectForKey: returns a non-zero handle only for the smoothing key, and only when SetSmoothing
  // gave a value, so it marks presence. integerForKey: returns that value, or 0 otherwise.
  objc::Class defaults = Runtime.AddClass("NSUserDefaults");
  s_->defaults = Runtime.NewObject(defaults, "defaults");
  Runtime.On(defaults, "standardUserDefaults", [this](objc::Handle, const objc::objctest::Words&) { return s_->defaults; });
  Runtime.On(s_->defaults, "objectForKey:", [this](objc::Handle, const objc::objctest::Words& w) -> uintptr_t {
    auto key = utf8(reinterpret_cast<cfRef>(w[0]));
    return key == "AppleFontSmoothing" && s_->smoothing ? s_->defaults : 0;
  });
  Runtime.On(s_->defaults, "integerForKey:", [this](objc::Handle, const objc::objctest::Words& w) -> uintptr_t {
    auto key = utf8(reinterpret_cast<cfRef>(w[0]));
    return key == "AppleFontSmoothing" && s_->smoothing ? static_cast<uintptr_t>(*s_->smoothing) : 0;
  });
}

// After this, any fake function still called aborts through S().
FakeCT::~FakeCT() { current = nullptr; }

// Both class methods build a font from the system or monospaced installed face at the given size,
// with the weight argument stored as its weight. The font is autoreleased, so it is released when
// the enclosing pool pops.
void FakeCT::EnableNSFont() {
  objc::Class cls = Runtime.AddClass("NSFont");
  for (const char* sel : {"systemFontOfSize:weight:", "monospacedSystemFontOfSize:weight:"}) {
    bool mono = std::string_view(sel).starts_with("mono");
    Runtime.OnTyped<objc::Handle(objc::Handle, double, double)>(
        cls, sel, [this, mono](objc::Handle, double size, double weight) -> objc::Handle {
          int i = match(mono ? "Menlo" : ".AppleSystemUIFont", 0, false);
          auto* f = static_cast<font*>(const_cast<void*>(newFont(installed(static_cast<size_t>(i)), size)));
          f->weight = weight;
          Runtime.Autorelease(reinterpret_cast<objc::Handle>(f), [f] { release(f); });
          return reinterpret_cast<objc::Handle>(f);
        });
  }
}

// Passing no value makes the smoothing key read as absent.
void FakeCT::SetSmoothing(std::optional<int> v) { s_->smoothing = v; }

// Writes the header line and one family|weight|italic|mono line per face, which
// fDescriptorsFromData parses back.
std::vector<uint8_t> FakeCT::FontData(const std::vector<FakeFace>& faces) {
  std::string s = "fakefont\n";
  for (auto& f : faces) s += fmt::format("{}|{}|{}|{}\n", f.Family, f.Weight, f.Italic ? 1 : 0, f.Mono ? 1 : 0);
  return {s.begin(), s.end()};
}

// When the fake runtime is ready, installs a typed send taking two doubles, so the NSFont handlers
// receive size and weight as doubles.
base::Result<ctBinding> FakeCT::Load() {
  auto b = loadCoreText(Loader);
  if (b && b->rt.Ready()) b->sendSizeWeight = &objc::objctest::FakeRuntime::TypedSend<objc::Handle, double, double>;
  return b;
}

// Messages logged by the engine are appended to Logs.
std::unique_ptr<engine> FakeCT::Engine() {
  return coreTextOrStub(Load(), [this](std::string_view s) { Logs.emplace_back(s); });
}

namespace {

// Owns a fake and the engine made over it, the engine going first.
class ownedEngine final : public engine, public fontForgetter {
 public:
  ownedEngine(std::unique_ptr<FakeCT> fake, std::unique_ptr<engine> e) : fake_(std::move(fake)), e_(std::move(e)) {}
  ~ownedEngine() override { e_.reset(); }
  std::vector<FontFamily> appFamilies() override { return e_->appFamilies(); }
  float baseline(float y) override { return e_->baseline(y); }
  std::vector<Stroke> decorate(const decoRange& r) override { return e_->decorate(r); }
  FontRef font(const Style& s) override { return e_->font(s); }
  bitmap glyph(const Font& f, uint32_t id, float scale, float x, Shade shade, bool sub) override {
    return e_->glyph(f, id, scale, x, shade, sub);
  }
  bool join() override { return e_->join(); }
  std::pair<int, bool> positions(const Font& f, float scale, bool sub) override { return e_->positions(f, scale, sub); }
  base::Error registerFont(std::span<const uint8_t> data, const std::string& name) override {
    return e_->registerFont(data, name);
  }
  void resetScratch() override { e_->resetScratch(); }
  std::span<const shapedLine> shape(std::span<const char32_t> runes, const Style& base, std::span<const Span> spans,
                                    float width, bool rtl, bool nbw) override {
    return e_->shape(runes, base, spans, width, rtl, nbw);
  }
  familyLister systemFamilies() override { return e_->systemFamilies(); }
  std::pair<scene::TextParams, bool> textParams() override { return e_->textParams(); }
  // Returns the wrapper itself only when the inner engine has a forgetter, so fontCount and
  // forgetFonts can assume it exists.
  fontForgetter* asFontForgetter() override { return e_->asFontForgetter() ? this : nullptr; }
  int fontCount() override { return e_->asFontForgetter()->fontCount(); }
  void forgetFonts() override { e_->asFontForgetter()->forgetFonts(); }

 private:
  std::unique_ptr<FakeCT> fake_;
  std::unique_ptr<engine> e_;
};

}  // namespace

// setup runs before Engine loads, so faces, suggestions or smoothing set there are seen during
// loading.
std::unique_ptr<engine> FakeCT::NewEngine(const std::function<void(FakeCT&)>& setup) {
  auto fake = std::make_unique<FakeCT>();
  if (setup) setup(*fake);
  auto e = fake->Engine();
  return std::make_unique<ownedEngine>(std::move(fake), std::move(e));
}

// Counts every non-immortal object not yet freed, so a test can check that everything it created
// was released.
int FakeCT::Live() const { return static_cast<int>(s_->live.size()); }
bool FakeCT::Alive(cfRef p) const { return s_->live.contains(static_cast<const obj*>(p)); }
// Returns 0 for an object already freed rather than reading it.
int FakeCT::Retains(cfRef p) const { return Alive(p) ? static_cast<const obj*>(p)->refs : 0; }

// For example, "Helvetica Neue 12 w0.4 italic". "slanted" is added when the matrix's c entry is
// non-zero, and cascade families are joined with commas.
std::string FakeCT::Describe(cfRef f) const {
  auto* o = fontObj(f);
  std::string s = fmt::format("{} {:g} w{:g}", o->face->Family, o->size, o->weight);
  if (o->face->Italic) s += " italic";
  if (o->m.c != 0) s += " slanted";
  if (!o->cascade.empty()) {
    s += " cascade=";
    for (size_t i = 0; i < o->cascade.size(); i++) s += (i ? "," : "") + o->cascade[i];
  }
  if (o->features) s += fmt::format(" features={}", o->features);
  return s;
}

}  // namespace velk::text::texttest
