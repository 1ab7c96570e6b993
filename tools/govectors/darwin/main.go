// Command darwin writes the reference vectors of velk/internal/darwin from
// Go's own net/http and encoding/xml: HTTP dates as http.TimeFormat writes
// them, text as xml.EscapeText escapes it, and the login item's property
// list filled through xml.EscapeText. Run by hand from the repository root:
//
//	(cd tools/govectors && go run ./darwin ../../velk/internal/darwin/testdata)
package main

import (
	"bytes"
	"encoding/hex"
	"encoding/json"
	"encoding/xml"
	"fmt"
	"net/http"
	"os"
	"path/filepath"
	"time"
)

type date struct {
	Unix   int64  `json:"unix"`
	Nano   int64  `json:"nano"`
	Offset int    `json:"offset"`
	Out    string `json:"out"`
}

type escape struct {
	In  string `json:"in"` // hex
	Out string `json:"out"`
}

func escaped(s string) string {
	var b bytes.Buffer
	if err := xml.EscapeText(&b, []byte(s)); err != nil {
		panic(err)
	}
	return b.String()
}

const plist = `<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Label</key>
	<string>%s</string>
	<key>ProgramArguments</key>
	<array>
		<string>/usr/bin/open</string>
		<string>-a</string>
		<string>%s</string>
		<string>--args</string>
		<string>%s</string>
	</array>
	<key>RunAtLoad</key>
	<true/>
</dict>
</plist>
`

func main() {
	out := os.Args[1]
	var dates []date
	for _, c := range []struct {
		unix, nano int64
		offset     int
	}{
		{0, 0, 0}, {1136214245, 0, 0}, {1136214245, 999999999, -7 * 3600}, {951782400, 0, 19800},
		{4102444799, 0, 0}, {-1, 0, 0}, {-62135596800, 0, 0}, {253402300799, 0, 3600}, {1709164800, 0, -34200},
	} {
		t := time.Unix(c.unix, c.nano).In(time.FixedZone("z", c.offset))
		dates = append(dates, date{c.unix, c.nano, c.offset, t.UTC().Format(http.TimeFormat)})
	}
	var escapes []escape
	for _, s := range []string{
		"plain é 世", "&<>\"'", "\t\n\r", "\x00\x1f\x7f", "\xef\xbf\xbe", "\xef\xbf\xbd", "\xf0\x9f\x98\x80",
		"\xc3", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\xffb", "\u2028\u0085",
	} {
		escapes = append(escapes, escape{hex.EncodeToString([]byte(s)), escaped(s)})
	}
	data, err := json.MarshalIndent(map[string]any{"http_dates": dates, "xml_escapes": escapes}, "", "  ")
	if err != nil {
		panic(err)
	}
	must(os.WriteFile(filepath.Join(out, "go_vectors.json"), append(data, '\n'), 0o644))
	p := fmt.Sprintf(plist, escaped("dev.velk.a&b"), escaped("/Applications/Tom & \"Jerry's\" <Best>.app"),
		escaped("--login\tx\xff\x01\r\n\xef\xbf\xbd\xed\xa0\x80"))
	must(os.WriteFile(filepath.Join(out, "launch_agent.plist"), []byte(p), 0o644))
}

func must(err error) {
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}
