// Command svgxml writes the reference token streams that velk/internal/svg's
// XML tokenizer is tested against: for each document of a case file, the
// tokens that Go's encoding/xml decoder returns with Strict off and a
// character-set hook that reads the ISO 8859-1 labels (windows-1252 among
// them) byte for byte and every other label as UTF-8, until the end of input
// or the first error.
//
// Run from the repository root:
//
//	(cd tools/svgxml && go run . ../../velk/internal/svg/testdata/xml_cases.txt ../../velk/internal/svg/testdata/xml_vectors.txt)
//
// Case file: a line "=== name" starts each document; the document is the
// lines up to the next such line, joined by line feeds, without a final one.
// In documents, \xHH stands for the byte HH and \\ for a backslash.
//
// Vector file: "=== name", then one line per token, strings in Go's quoted
// form: S space local [space local value]... (start element, then its
// attributes), E space local, C data, M comment, P target instruction,
// D directive; then "EOF" or ERR message.
package main

import (
	"bufio"
	"bytes"
	"encoding/xml"
	"fmt"
	"io"
	"os"
	"strconv"
	"strings"
	"unicode/utf8"
)

func charsetReader(label string, input io.Reader) (io.Reader, error) {
	switch strings.ToLower(label) {
	case "iso-8859-1", "latin1", "latin-1", "windows-1252", "cp1252":
		data, err := io.ReadAll(input)
		if err != nil {
			return nil, err
		}
		out := make([]byte, 0, len(data)*2)
		for _, b := range data {
			out = utf8.AppendRune(out, rune(b))
		}
		return bytes.NewReader(out), nil
	}
	return input, nil
}

func unescape(s string) []byte {
	var out []byte
	for i := 0; i < len(s); i++ {
		if s[i] == '\\' && i+1 < len(s) {
			if s[i+1] == '\\' {
				out = append(out, '\\')
				i++
				continue
			}
			if s[i+1] == 'x' && i+3 < len(s) {
				v, err := strconv.ParseUint(s[i+2:i+4], 16, 8)
				if err == nil {
					out = append(out, byte(v))
					i += 3
					continue
				}
			}
		}
		out = append(out, s[i])
	}
	return out
}

type docCase struct {
	name string
	doc  []byte
}

func readCases(path string) ([]docCase, error) {
	data, err := os.ReadFile(path)
	if err != nil {
		return nil, err
	}
	var cases []docCase
	var lines []string
	flush := func() {
		if len(cases) > 0 {
			cases[len(cases)-1].doc = unescape(strings.Join(lines, "\n"))
		}
		lines = nil
	}
	for _, line := range strings.Split(strings.TrimSuffix(string(data), "\n"), "\n") {
		if strings.HasPrefix(line, "=== ") {
			flush()
			cases = append(cases, docCase{name: strings.TrimPrefix(line, "=== ")})
			continue
		}
		if len(cases) == 0 {
			continue // the file's own comments
		}
		lines = append(lines, line)
	}
	flush()
	return cases, nil
}

func q(s string) string { return strconv.Quote(s) }

func tokens(w io.Writer, doc []byte) {
	d := xml.NewDecoder(bytes.NewReader(doc))
	d.Strict = false
	d.CharsetReader = charsetReader
	for {
		t, err := d.Token()
		if err == io.EOF {
			fmt.Fprintln(w, "EOF")
			return
		}
		if err != nil {
			fmt.Fprintln(w, "ERR", q(err.Error()))
			return
		}
		switch t := t.(type) {
		case xml.StartElement:
			fmt.Fprint(w, "S ", q(t.Name.Space), " ", q(t.Name.Local))
			for _, a := range t.Attr {
				fmt.Fprint(w, " ", q(a.Name.Space), " ", q(a.Name.Local), " ", q(a.Value))
			}
			fmt.Fprintln(w)
		case xml.EndElement:
			fmt.Fprintln(w, "E", q(t.Name.Space), q(t.Name.Local))
		case xml.CharData:
			fmt.Fprintln(w, "C", q(string(t)))
		case xml.Comment:
			fmt.Fprintln(w, "M", q(string(t)))
		case xml.ProcInst:
			fmt.Fprintln(w, "P", q(t.Target), q(string(t.Inst)))
		case xml.Directive:
			fmt.Fprintln(w, "D", q(string(t)))
		case nil:
			fmt.Fprintln(w, "NIL")
		}
	}
}

func main() {
	if len(os.Args) != 3 {
		fmt.Fprintln(os.Stderr, "usage: svgxml <case file> <vector file>")
		os.Exit(2)
	}
	cases, err := readCases(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	var out bytes.Buffer
	w := bufio.NewWriter(&out)
	fmt.Fprintln(w, "# Go encoding/xml token streams (Strict off); made by tools/svgxml from xml_cases.txt.")
	for _, c := range cases {
		fmt.Fprintln(w, "===", c.name)
		tokens(w, c.doc)
	}
	w.Flush()
	if err := os.WriteFile(os.Args[2], out.Bytes(), 0o644); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}
