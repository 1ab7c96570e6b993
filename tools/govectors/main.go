// Command govectors writes the reference vectors under base/testdata/ that the
// base library's Go-compatible parts are tested against: JSON as
// encoding/json writes it, and the answers of strings, strconv, unicode/utf8,
// unicode/utf16, path/filepath and time for chosen inputs, and strconv.Unquote.
//
// Run from the repository root:
//
//	(cd tools/govectors && go run . ../../base/testdata ../../velk/plugins/updater/testdata)
//
// The second folder, when given, receives fmt_vectors.json: fmt.Sprintf of
// chosen format texts with text arguments, the updater's text formatter's
// reference.
//
// Go releases before 1.22 write the bytes \b and \f inside JSON strings as
// \u0008 and \u000c; later ones, which the files must match, write \b and \f.
// The JSON output is brought to the later form when an older Go runs this.
package main

import (
	"encoding/hex"
	"encoding/json"
	"fmt"
	"math"
	"os"
	"path/filepath"
	"reflect"
	"sort"
	"strconv"
	"strings"
	"time"
	"unicode"
	"unicode/utf16"
	"unicode/utf8"
)

var outDir string

func write(name string, data []byte) {
	if err := os.WriteFile(filepath.Join(outDir, name), data, 0o644); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}

// modernEscapes rewrites the escapes \u0008 and \u000c of JSON strings as
// \b and \f, as Go 1.22 and later write them.
func modernEscapes(b []byte) []byte {
	var out []byte
	inString := false
	for i := 0; i < len(b); i++ {
		c := b[i]
		if !inString {
			if c == '"' {
				inString = true
			}
			out = append(out, c)
			continue
		}
		switch c {
		case '"':
			inString = false
			out = append(out, c)
		case '\\':
			esc := string(b[i : i+2])
			if esc == `\u` {
				switch string(b[i : i+6]) {
				case `\u0008`:
					out = append(out, `\b`...)
					i += 5
					continue
				case `\u000c`:
					out = append(out, `\f`...)
					i += 5
					continue
				}
			}
			out = append(out, esc...)
			i++
		default:
			out = append(out, c)
		}
	}
	return out
}

var needModern = func() bool {
	b, _ := json.Marshal("\b")
	return string(b) == `"\u0008"`
}()

func golden(name string, v any) {
	compact, err := json.Marshal(v)
	if err != nil {
		panic(err)
	}
	indented, err := json.MarshalIndent(v, "", "  ")
	if err != nil {
		panic(err)
	}
	if needModern {
		compact, indented = modernEscapes(compact), modernEscapes(indented)
	}
	write("json_"+name+".compact.json", compact)
	write("json_"+name+".json", indented)
}

// ---- JSON records; base/json_test.cpp builds the same values.

type Strings struct {
	Plain    string            `json:"plain"`
	HTML     string            `json:"html"`
	Seps     string            `json:"seps"`
	Chinese  string            `json:"chinese"`
	Controls string            `json:"controls"`
	Invalid  string            `json:"invalid"`
	Emoji    string            `json:"emoji"`
	Keys     map[string]string `json:"keys"`
}

type Numbers struct {
	Floats []float64 `json:"floats"`
	Ints   []int64   `json:"ints"`
	Uints  []uint64  `json:"uints"`
	Small  int8      `json:"small"`
}

type Inner struct {
	Name string   `json:"name"`
	Tags []string `json:"tags"`
}

type Base struct {
	ID      string `json:"id"`
	Created string `json:"created,omitempty"`
}

type Empty struct{}

type Record struct {
	Base
	Title     string            `json:"title"`
	Note      string            `json:"note,omitempty"`
	Count     int               `json:"count,omitempty"`
	Zero      int               `json:"zero"`
	Flag      bool              `json:"flag,omitempty"`
	Ratio     float64           `json:"ratio,omitempty"`
	OptInt    *int              `json:"optInt,omitempty"`
	OmitOpt   *int              `json:"omitOpt,omitempty"`
	NilList   []string          `json:"nilList"`
	EmptyList *[]string         `json:"emptyList"`
	OmitList  []string          `json:"omitList,omitempty"`
	NilMap    map[string]int    `json:"nilMap"`
	EmptyMap  *map[string]int   `json:"emptyMap"`
	OmitMap   map[string]int    `json:"omitMap,omitempty"`
	Ptr       *Inner            `json:"ptr"`
	OmitPtr   *Inner            `json:"omitPtr,omitempty"`
	Inner     Inner             `json:"inner"`
	Items     []Inner           `json:"items"`
	Empty     Empty             `json:"empty"`
	Empties   []Empty           `json:"empties"`
	Nested    map[string][]int  `json:"nested"`
	Matrix    [][]int           `json:"matrix"`
	Labels    map[string]string `json:"labels,omitempty"`
}

type WithRaw struct {
	Name  string            `json:"name"`
	Data  json.RawMessage   `json:"data"`
	Empty json.RawMessage   `json:"empty"`
	Omit  json.RawMessage   `json:"omit,omitempty"`
	List  []json.RawMessage `json:"list"`
}

func jsonGoldens() {
	golden("strings", Strings{
		Plain:    "hello, world/ok",
		HTML:     `<a href="x">&amp;</a>`,
		Seps:     "a\u2028b\u2029c",
		Chinese:  "任务：完成",
		Controls: "\x00\x01\x07\b\t\n\v\f\r\x1b\x1f\x7f\"\\",
		Invalid:  "a\xffb\xc3(\xe2\x82\xed\xa0\x80z\xf4\x90\x80\x80",
		Emoji:    "😀\U0010FFFF\ufffd",
		Keys:     map[string]string{"b<": "1", "a&": "2", "中": "3", "A": "4", "\u2028": "5", "": "6"},
	})
	golden("numbers", Numbers{
		Floats: []float64{0, math.Copysign(0, -1), 1, -1.5, 0.1, 0.30000000000000004, 100, 1e20, 1e21,
			1e-6, 1e-7, 9.99e-7, 123456789.0, 123456789012345680000, 5e-324, 1.7976931348623157e308,
			2.2250738585072014e-308, 1e100, 12345.678, 3.14159, 1e15, 1e16, 0.000001234, -1e-7, -2e21,
			4.940656458412465e-320, 1.5e300, 33.333333333333336},
		Ints:  []int64{0, -1, 1, math.MinInt64, math.MaxInt64},
		Uints: []uint64{0, math.MaxUint64},
		Small: -128,
	})
	seven := 7
	zero := 0
	emptyList := []string{}
	emptyMap := map[string]int{}
	golden("record", Record{
		Base:      Base{ID: "r1"},
		Title:     "标题 <b>",
		Zero:      0,
		OptInt:    &zero,
		NilList:   nil,
		EmptyList: &emptyList,
		OmitList:  nil,
		EmptyMap:  &emptyMap,
		Ptr:       nil,
		Inner:     Inner{Name: "in"},
		Items:     []Inner{{Name: "a", Tags: []string{"x", "y"}}, {}},
		Empties:   []Empty{{}, {}},
		Nested:    map[string][]int{"z": {1, 2}, "a": nil, "m": {3}},
		Matrix:    [][]int{{1, 2}, nil, {3}},
		Labels:    map[string]string{"k": "v"},
	})
	_ = seven
	golden("record_full", Record{
		Base:     Base{ID: "r2", Created: "2024-01-02T03:04:05Z"},
		Title:    "full",
		Note:     "note",
		Count:    -3,
		Zero:     0,
		Flag:     true,
		Ratio:    0.25,
		OptInt:   &seven,
		OmitOpt:  &seven,
		NilList:  []string{"a"},
		OmitList: []string{"b"},
		NilMap:   map[string]int{"one": 1, "two": 2},
		OmitMap:  map[string]int{"x": 0},
		Ptr:      &Inner{Name: "p", Tags: []string{"t"}},
		OmitPtr:  &Inner{},
		Inner:    Inner{Name: "in", Tags: []string{""}},
	})
	golden("raw", WithRaw{
		Name:  "raw",
		Data:  json.RawMessage(" { \"b\" : [1, 2.50, -0, 1E+2, {\"c\":\"<x> & \\u2028 literal: \u2028\u2029\"}],\n\t\"a\":{}, \"e\":[ ],\r\n \"n\":null, \"t\":true, \"f\" : false, \"s\":\"\\u00e9\\/\\\"\" } "),
		Empty: nil,
		Omit:  nil,
		List:  []json.RawMessage{json.RawMessage("1"), json.RawMessage(` "x" `), json.RawMessage("{ }"), json.RawMessage("[ [ ] , {\"k\" :[]}]")},
	})
}

// ---- strings

func h(s string) string { return hex.EncodeToString([]byte(s)) }

var textInputs = []string{
	"", " ", "abc", "  a b  ", "\t\n\v\f\r x \r\n", "\u00a0x\u3000", "\u0085a\u0085", "\u2028y\u2029",
	"\u200bz\u200b", "\x1c\x1d\x1e\x1fq", "a\xffb", "\xc2", "\xe2\x80 ", "x \xc2\x85", " \x85", " \x85 ",
	"Hello WORLD", "ÀÉÎÕÜ", "ΣΑΣ ς", "ǅǈǋ Ǆ", "İI ı", "Kelvin \u212a", "ẞ ß", "Ⅻ ⅻ", "ⓐⒶ", "𐐀𐐨",
	"ＡＢＣ", "中文 测试\u3000结束", "\x00\x07\x08\x0b\x7f", "\u0080\u009f", "\u00ad", "\ufeff",
	"\U0001F600", "\U000E0001", "\u0378", "\ufffd", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\"b\\c",
	"\u061c", "\u2066", "\xf0\x9f\x98", "\xc0\x80", "\xe0\x80\x80", "a\u1680b\u205fc\u202fd",
	"one  two\tthree\n", "  leading", "trailing  ", "\u3000\u3000全角\u3000", "\x85\xc2", "é\u0301",
}

func stringVectors() {
	v := map[string]any{}
	var trim, lower, quote, count, valid, fields, toU16, split, qp [][]any
	var inputs []string
	inputs = append(inputs, textInputs...)
	for _, s := range inputs {
		trim = append(trim, []any{h(s), h(strings.TrimSpace(s))})
		lower = append(lower, []any{h(s), h(strings.ToLower(s))})
		quote = append(quote, []any{h(s), h(fmt.Sprintf("%q", s))})
		count = append(count, []any{h(s), utf8.RuneCountInString(s)})
		valid = append(valid, []any{h(s), utf8.ValidString(s)})
		var fs []string
		for _, f := range strings.Fields(s) {
			fs = append(fs, h(f))
		}
		fields = append(fields, []any{h(s), fs})
		u := utf16.Encode([]rune(s))
		if u == nil {
			u = []uint16{}
		}
		toU16 = append(toU16, []any{h(s), u})
		for _, n := range []int{0, 1, 3} {
			qp = append(qp, []any{h(s), n, h(fmt.Sprintf("%.*q", n, s))})
		}
	}
	long := strings.Repeat("界a\x01", 90)
	qp = append(qp, []any{h(long), 200, h(fmt.Sprintf("%.200q", long))})
	// Every rune of the busiest blocks, for the printable and case tables:
	// [first rune, last rune, Go's answer for the string of those runes].
	var quoteRunes, lowerRunes [][]any
	for _, rg := range [][2]rune{{0, 0x2FFF}, {0xA600, 0xABFF}, {0xD7F0, 0xD7FF}, {0xFB00, 0xFFFF},
		{0x10000, 0x100FF}, {0x10400, 0x104FF}, {0x16E40, 0x16E9F}, {0x1E900, 0x1E95F}, {0x1F000, 0x1F0FF},
		{0xE0000, 0xE01FF}, {0x10FFF0, 0x10FFFF}} {
		for lo := rg[0]; lo <= rg[1]; lo += 256 {
			hi := lo + 255
			if hi > rg[1] {
				hi = rg[1]
			}
			var b strings.Builder
			for r := lo; r <= hi; r++ {
				b.WriteRune(r)
			}
			quoteRunes = append(quoteRunes, []any{lo, hi, strconvQuote(b.String())})
			lowerRunes = append(lowerRunes, []any{lo, hi, strings.ToLower(b.String())})
		}
	}
	var fold [][]any
	for _, p := range [][2]string{{"Go", "GO"}, {"k", "\u212a"}, {"K", "\u212a"}, {"s", "\u017f"}, {"ß", "ẞ"},
		{"σ", "ς"}, {"Σ", "ς"}, {"a", "á"}, {"", ""}, {"a", ""}, {"a\xff", "A\xff"}, {"\xff", "\ufffd"},
		{"ǅ", "ǆ"}, {"Ǆ", "ǅ"}, {"θ", "ϑ"}, {"ϴ", "θ"}, {"İ", "i"}, {"ı", "I"}, {"µ", "Μ"}, {"Å", "å"},
		{"abc", "abd"}, {"ab", "abc"}, {"ＡＢＣ", "ａｂｃ"}, {"𐐀", "𐐨"}, {"ΐ", "ΐ"}, {"ω", "Ω"}, {"ω", "Ω"}} {
		fold = append(fold, []any{h(p[0]), h(p[1]), strings.EqualFold(p[0], p[1])})
	}
	// [r, unicode.SimpleFold(r), EqualFold(r, r+1)] for each rune that folds.
	var foldRunes [][]any
	for r := rune(0); r < 0x1F000; r++ {
		if f := unicode.SimpleFold(r); f != r {
			foldRunes = append(foldRunes, []any{r, f, strings.EqualFold(string(r), string(r+1))})
		}
	}
	for _, c := range [][2]string{{"a,b,c", ","}, {"", ","}, {"abc", ""}, {"a\xffé", ""}, {"a--b----c", "--"},
		{",", ","}, {"abc", "abc"}, {"abc", "x"}, {"中,文", "，"}, {"中，文", "，"}} {
		var parts []string
		for _, p := range strings.Split(c[0], c[1]) {
			parts = append(parts, h(p))
		}
		if parts == nil {
			parts = []string{}
		}
		split = append(split, []any{h(c[0]), h(c[1]), parts})
	}
	var fromU16 [][]any
	for _, u := range [][]uint16{{}, {0x61}, {0xD83D, 0xDE00}, {0xD83D}, {0xDE00}, {0xD83D, 0x61}, {0xDE00, 0xD83D},
		{0x4E2D, 0x6587}, {0xFFFF}, {0xD800, 0xD800, 0xDC00}} {
		fromU16 = append(fromU16, []any{u, h(string(utf16.Decode(u)))})
	}
	var spaces []rune
	for r := rune(0); r <= unicode.MaxRune; r++ {
		if unicode.IsSpace(r) {
			spaces = append(spaces, r)
		}
	}
	v["trimSpace"], v["toLower"], v["quote"], v["runeCount"], v["validUTF8"] = trim, lower, quote, count, valid
	v["fields"], v["toUTF16"], v["quotePrefix"], v["equalFold"], v["split"] = fields, toU16, qp, fold, split
	v["fromUTF16"], v["spaces"] = fromU16, spaces
	v["quoteRunes"], v["toLowerRunes"], v["foldRunes"] = quoteRunes, lowerRunes, foldRunes
	write("strings_vectors.json", lines(v))
}

// lines writes a JSON object of lists with one list element per line.
func lines(v map[string]any) []byte {
	keys := make([]string, 0, len(v))
	for k := range v {
		keys = append(keys, k)
	}
	sort.Strings(keys)
	var b strings.Builder
	b.WriteString("{\n")
	for i, k := range keys {
		fmt.Fprintf(&b, "%q: [\n", k)
		items := reflect.ValueOf(v[k])
		for j := 0; j < items.Len(); j++ {
			e, err := json.Marshal(items.Index(j).Interface())
			if err != nil {
				panic(err)
			}
			b.Write(e)
			if j < items.Len()-1 {
				b.WriteString(",")
			}
			b.WriteString("\n")
		}
		b.WriteString("]")
		if i < len(keys)-1 {
			b.WriteString(",")
		}
		b.WriteString("\n")
	}
	b.WriteString("}\n")
	return []byte(b.String())
}

func strconvQuote(s string) string { return fmt.Sprintf("%q", s) }

// ---- filepath

func filepathVectors() {
	paths := []string{
		"", ".", "..", "/", "//", "///a//b//", "a", "a/", "a/b/", "a//b", "a/./b/..", "a/b/../..", "a/b/../../..",
		"/../x", "/..", "/../..", "../../a", "../a/../..", "./a", "a/.", "a/..", "abc/def/ghi", "/abc/def/../../..",
		"abc/./../def", "abc//./../def", "abc/../../././../def", "//a", "/a/b/c/", "a/b/c/.", "...", ".../..",
		"..a/b", "a/..b", "/.a/.b/", "a/b/./c/../../d/", "x/../../y", "~/proj/", "/tmp/../tmp/./x", "中文/路径/../目录/",
		"a\\b/c", " /a ", "/a/b/..//c",
	}
	var clean, base, dir, isAbs [][]any
	for _, p := range paths {
		clean = append(clean, []any{p, filepath.Clean(p)})
		base = append(base, []any{p, filepath.Base(p)})
		dir = append(dir, []any{p, filepath.Dir(p)})
		isAbs = append(isAbs, []any{p, filepath.IsAbs(p)})
	}
	var join [][]any
	for _, parts := range [][]string{{}, {""}, {"", ""}, {"a"}, {"a", "b"}, {"a", ""}, {"", "b"}, {"/", "a"},
		{"/", ""}, {"a/", "b"}, {"a", "/b"}, {"a", "../b"}, {"/a", "..", "..", "c"}, {"", "", "x/"},
		{"a", "b", "c/../d"}, {"/home/u", "proj/.", "x"}} {
		p := parts
		if p == nil {
			p = []string{}
		}
		join = append(join, []any{p, filepath.Join(parts...)})
	}
	write("filepath_vectors.json", lines(map[string]any{"clean": clean, "base": base, "dir": dir, "isAbs": isAbs, "join": join}))
}

// ---- time

func timeVectors() {
	type fmtCase struct {
		Sec    int64  `json:"sec"`
		Nsec   int64  `json:"nsec"`
		Offset int    `json:"offset"`
		Text   string `json:"text"`
		Milli  int64  `json:"milli"`
	}
	var formats []fmtCase
	add := func(t time.Time) {
		_, off := t.Zone()
		formats = append(formats, fmtCase{t.Unix(), int64(t.Nanosecond()), off, t.Format(time.RFC3339Nano), t.UnixMilli()})
	}
	add(time.Time{})
	add(time.Unix(0, 0).UTC())
	add(time.Unix(-1, 999999999).UTC())
	add(time.Unix(-86400*365*300, 5).UTC())
	add(time.Date(9999, 12, 31, 23, 59, 59, 999999999, time.UTC))
	add(time.Date(2000, 2, 29, 12, 0, 0, 100, time.UTC))
	add(time.Date(2100, 3, 1, 0, 0, 0, 120000000, time.UTC))
	add(time.Date(1900, 2, 28, 23, 59, 59, 1, time.UTC))
	add(time.Date(1600, 2, 29, 1, 2, 3, 400000000, time.UTC))
	add(time.Date(2026, 12, 13, 14, 5, 9, 0, time.FixedZone("", 8*3600)))
	add(time.Date(2026, 1, 1, 0, 0, 0, 1000, time.FixedZone("", -(5*3600+30*60))))
	add(time.Date(2026, 1, 1, 0, 0, 0, 0, time.FixedZone("", 0)))
	add(time.Date(1883, 11, 18, 12, 0, 0, 0, time.FixedZone("LMT", -1052)))
	add(time.Date(1, 1, 1, 0, 0, 0, 0, time.FixedZone("", 14*3600)))
	add(time.Date(1, 1, 1, 0, 0, 0, 0, time.FixedZone("", -12*3600)))
	add(time.Date(2024, 7, 1, 9, 30, 0, 123456789, time.FixedZone("", 9*3600+1800)))

	type parseCase struct {
		In     string `json:"in"`
		OK     bool   `json:"ok"`
		Sec    int64  `json:"sec"`
		Nsec   int64  `json:"nsec"`
		Offset int    `json:"offset"`
		Text   string `json:"text"`
		Err    string `json:"err"`
	}
	var parses []parseCase
	for _, in := range []string{
		"2006-01-02T15:04:05Z", "2006-01-02T15:04:05.999999999+07:00", "2006-01-02T15:04:05.1234567891234-07:30",
		"2006-01-02T15:04:05,5Z", "0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "2000-02-29T00:00:00Z",
		"0000-01-01T00:00:00Z", "2001-02-29T00:00:00Z", "2006-13-02T15:04:05Z", "2006-00-02T15:04:05Z",
		"2006-01-32T15:04:05Z", "2006-01-00T15:04:05Z", "2006-01-02T24:00:00Z", "2006-01-02T15:60:00Z",
		"2006-01-02T15:04:60Z", "2006-01-02t15:04:05Z", "2006-01-02T15:04:05", "2006-01-02T15:04:05z",
		"2006-01-02T15:04:05+0700", "2006-01-02T15:04:05Zjunk", "2006-01-02T5:04:05Z", "2006-1-02T15:04:05Z",
		"06-01-02T15:04:05Z", "", "2006-01-02T15:04:05.Z", "2006-01-02T15:04:05+24:00", "2006-01-02T15:04:05-00:00",
		"1969-12-31T23:59:59.5Z", "2006-01-02 15:04:05Z", "2006-01-02T15:04:05+07:0x", "2006-01-02T15:04:05.000Z",
		"2006-01-02T15:04:05*07:00", "200a-01-02T15:04:05Z", "2026-12-13T14:05:09.000000001+08:00",
		"2006-01-02T15:04:05.123+05:45", "2006-01-02T15:04", "1970-01-01T00:00:00+00:01",
	} {
		t, err := time.Parse(time.RFC3339, in)
		c := parseCase{In: in, OK: err == nil}
		if err != nil {
			c.Err = err.Error()
		} else {
			_, off := t.Zone()
			c.Sec, c.Nsec, c.Offset, c.Text = t.Unix(), int64(t.Nanosecond()), off, t.Format(time.RFC3339Nano)
		}
		parses = append(parses, c)
	}
	write("time_vectors.json", lines(map[string]any{"format": formats, "parse": parses}))
}

func main() {
	if len(os.Args) != 2 && len(os.Args) != 3 {
		fmt.Fprintln(os.Stderr, "usage: govectors <testdata folder> [<updater testdata folder>]")
		os.Exit(2)
	}
	outDir = os.Args[1]
	time.Local = time.UTC
	jsonGoldens()
	stringVectors()
	filepathVectors()
	timeVectors()
	unquoteVectors()
	if len(os.Args) == 3 {
		outDir = os.Args[2]
		fmtVectors()
	}
}

// ---- fmt.Sprintf with text arguments

// fmtVectors writes [format, arguments, output] rows, texts in hex: every
// verb, flag, width, precision and argument index form, and each misuse
// Go reports with "%!".
func fmtVectors() {
	formats := []string{
		"", "plain", "%s", "%v", "%q", "%x", "%X", "%%", "100%%", "%[1]s", "%[2]s %[1]s", "%[1]s %[1]s",
		"%[3]s", "%[0]s", "%[1]", "%[x]s", "%[1s", "%[", "%[]s", "%[99999999999]s", "%d", "%5d", "%t", "%p",
		"%T", "%-8T|", "%é", "%\xff", "%", "abc%", "%-", "%5", "%.2", "%5s|", "%-5s|", "%05s", "%-05s|",
		"%.1s", "%.0s", "%.s", "%5.1s|", "%.9s", "%+q", "%#q", "%#v", "%+v", "% x", "%# x", "%#X", "%.1x",
		"%8x|", "%-8x|", "%08x", "%x%x", "%s %s %s", "%s %s", "%s", "%[2]s", "%[1]s %s", "%[2]s %s",
		"%[1]2s", "%[1].2s", "%.[1]2s", "%[1]*s", "%*s", "%.*s", "%[1]q", "%10q|", "%-10q|", "%010q",
		"%!s", "%[2]d", "%[1]%", "%%%s", "%[1]s%[1]q", "中%s文", "%3s", "%s\n",
	}
	argSets := [][]string{
		{},
		{"a"},
		{"\x00" + "0", "\x001"},
		{"\x000", "\x001", "\x002"},
		{"héllo", "世界"},
		{"tab\tq\"", "`back`", "\xfeff"},
	}
	var rows [][]any
	for _, f := range formats {
		for _, args := range argSets {
			a := make([]any, len(args))
			hs := make([]string, len(args))
			for i, s := range args {
				a[i] = s
				hs[i] = h(s)
			}
			rows = append(rows, []any{h(f), hs, h(fmt.Sprintf(f, a...))})
		}
	}
	write("fmt_vectors.json", lines(map[string]any{"sprintf": rows}))
}

// ---- strconv.Unquote

// unquoteVectors writes [input, ok, output] rows for strconv.Unquote, texts
// in hex: literals chosen for each kind of escape and each way a literal can
// be malformed, then the quoted forms of the text inputs.
func unquoteVectors() {
	inputs := []string{
		``, `"`, `'`, "`", `""`, `''`, "``", `"a"`, `'a'`, "`a`", `"abc`, `abc"`, `"a'`, `'a"`, "\"a`",
		`"\n\t\r\a\b\f\v\\\""`, `"\'"`, `'\"'`, `'\''`, `"\""`, `'\n'`, `'ab'`, `'中'`, `'\u4e2d'`, `''''`,
		`"\x41\x7f\x80\xff"`, `"\x4"`, `"\xg1"`, `"\101\377"`, `"\400"`, `"\18"`, `"\0"`, `"\000"`,
		`"\u00e9\u4E2D"`, `"\u12"`, `"\ud800"`, `"\udfff"`, `"\U0001F600"`, `"\U00110000"`, `"\U0010ffff"`,
		`"\c"`, `"\"`, `"a\"`, `"\\"`, `"a"b"`, "\"a\nb\"", "\"a\rb\"", "\"tab\there\"",
		"`a\nb`", "`a\r\nb`", "`a\\n`", "`a`b`", "`中\x00`", "\"\xff\"", "\"\xe4\xb8\xad\"", "'\xff'",
		"\"\x00\"", "'\x00'", `'\x41'`, `'\377'`, `'\400'`, `'\U0001F600'`, "'\U0001F600'", `'\ud800'`,
		`" \u0020 "`, `"#"`, `"a # b"`, `"'"`, `'"'`, `"\xE4\xB8\xAD"`, `"\u0000"`, `"\U00000041"`, `"\uFFFD"`,
		`"\xe4\xb8"`, `"日本\t語"`, `'\t'`, `'\a'`, `'\c'`, `'a`,
	}
	for _, s := range textInputs {
		inputs = append(inputs, strconv.Quote(s), strconv.QuoteToASCII(s), "`"+s+"`", "'"+s+"'")
	}
	var rows [][]any
	for _, s := range inputs {
		out, err := strconv.Unquote(s)
		rows = append(rows, []any{h(s), err == nil, h(out)})
	}
	write("unquote_vectors.json", lines(map[string]any{"unquote": rows}))
}
