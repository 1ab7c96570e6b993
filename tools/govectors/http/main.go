// Command http writes the reference vectors of velk/internal/http from Go's
// own net/http, mime and path packages, so that the C++ tests check against
// the behaviour they mirror without needing Go. Run by hand from the
// repository root:
//
//	(cd tools/govectors && go run ./http ../../velk/internal/http/testdata)
package main

import (
	"encoding/json"
	"mime"
	"net/http"
	"net/http/httptest"
	"os"
	"path"
	"path/filepath"
	"testing/fstest"
	"time"
)

type sniff struct {
	In  []byte `json:"in"`
	Out string `json:"out"`
}

type pair struct {
	In  string `json:"in"`
	Out string `json:"out"`
}

type media struct {
	In     string            `json:"in"`
	Type   string            `json:"type"`
	Params map[string]string `json:"params"`
	Err    string            `json:"err"`
}

type serve struct {
	Name    string            `json:"name"`
	Method  string            `json:"method"`
	Path    string            `json:"path"`
	Header  map[string]string `json:"header"`
	Status  int               `json:"status"`
	Headers map[string]string `json:"headers"`
	Body    string            `json:"body"`
}

type vectors struct {
	Sniff     []sniff `json:"sniff"`
	Canonical []pair  `json:"canonical"`
	Clean     []pair  `json:"clean"`
	Media     []media `json:"media"`
	ModTime   int64   `json:"modtime"`
	Files     map[string]string `json:"files"`
	Serve     []serve `json:"serve"`
}

func main() {
	var v vectors
	sniffs := [][]byte{
		nil, []byte("Hello, world\n"), []byte("<!DOCTYPE html><p>x"), []byte("  \n<HTML>"), []byte("<html"),
		[]byte("<html>"), []byte("<p>"), []byte("<br/>"), []byte("<!-- c -->"), []byte("\t<?xml version"),
		[]byte("%PDF-1.4"), []byte("%!PS-Adobe-3.0"), []byte("\xfe\xff\x00a"), []byte("\xff\xfe\x61\x00"),
		[]byte("\xef\xbb\xbfhi"), []byte("\x00\x00\x01\x00"), []byte("BMxx"), []byte("GIF89a"),
		[]byte("RIFF\x00\x00\x00\x00WEBPVP8 "), []byte("\x89PNG\r\n\x1a\n"), []byte("\xff\xd8\xff\xe0"),
		[]byte("FORM\x00\x00\x00\x00AIFF"), []byte("ID3\x03"), []byte("OggS\x00\x02"), []byte("MThd\x00\x00\x00\x06\x00"),
		[]byte("RIFF\x00\x00\x00\x00AVI LIST"), []byte("RIFF\x00\x00\x00\x00WAVEfmt "),
		[]byte("\x00\x00\x00\x18ftypmp42\x00\x00\x00\x00mp42isom"), []byte("\x00\x00\x00\x14ftypisom\x00\x00\x00\x00mp41"),
		[]byte("\x1a\x45\xdf\xa3"), append(make([]byte, 34), 'L', 'P'), []byte("\x00\x01\x00\x00"), []byte("OTTO"),
		[]byte("ttcf"), []byte("wOFF"), []byte("wOF2"), []byte("\x1f\x8b\x08"), []byte("PK\x03\x04"),
		[]byte("Rar!\x1a\x07\x00"), []byte("Rar!\x1a\x07\x01\x00"), []byte("\x00asm\x01"), []byte("binary\x01data"),
		[]byte("text\x1b with escape"), []byte("{\"json\": true}"), []byte("\n\n   "), []byte("<SCRIPT>x"),
		[]byte("<a href=x>"), []byte("<table>"), []byte("<div>"), []byte("<h1>t</h1>"),
	}
	long := make([]byte, 600)
	for i := range long {
		long[i] = 'a'
	}
	long[550] = 0
	sniffs = append(sniffs, long)
	for _, in := range sniffs {
		v.Sniff = append(v.Sniff, sniff{in, http.DetectContentType(in)})
	}
	for _, in := range []string{"content-type", "CONTENT-LENGTH", "x-velk-id", "etag", "www-authenticate",
		"a b", "Ünicode", "accept-ranges", "", "-x-", "foo_bar"} {
		v.Canonical = append(v.Canonical, pair{in, http.CanonicalHeaderKey(in)})
	}
	for _, in := range []string{"", "/", "a/b/../c", "/../../x", "//a//b/", "./a/./b", "a/..", "/a/b/.."} {
		v.Clean = append(v.Clean, pair{in, path.Clean(in)})
	}
	for _, in := range []string{
		"text/html; charset=utf-8", "attachment; filename=\"report.pdf\"", "Attachment; FILENAME=a.txt",
		"attachment; filename*=UTF-8''na%C3%AFve%20file.txt", "attachment; filename*0=\"a\"; filename*1=\"b.txt\"",
		"attachment; filename=\"../../etc/passwd\"", "attachment; filename=\"C:\\dev\\x.txt\"",
		"attachment; filename=a; filename=b", "attachment;", "", "/x", "text/", "text/html x",
		"attachment; filename", "attachment; filename*=iso-8859-1''x", "inline ; a=1 ; b=\"2\"",
	} {
		mt, params, err := mime.ParseMediaType(in)
		m := media{In: in, Type: mt, Params: params}
		if err != nil {
			m.Err = err.Error()
			m.Type = ""
			m.Params = nil
		}
		v.Media = append(v.Media, m)
	}

	mod := time.Date(2026, 1, 2, 3, 4, 5, 0, time.UTC)
	v.ModTime = mod.Unix()
	v.Files = map[string]string{
		"index.html":     "<!doctype html><title>t</title>",
		"data.bin":       "0123456789abcdef",
		"notes":          "plain words",
		"sub/index.html": "<p>sub</p>",
		"empty.txt":      "",
		"nodex/a.js":     "x()",
	}
	fsys := fstest.MapFS{}
	for name, data := range v.Files {
		fsys[name] = &fstest.MapFile{Data: []byte(data), ModTime: mod}
	}
	fsys["nodex"] = &fstest.MapFile{Mode: os.ModeDir | 0o755, ModTime: mod}
	fsys["sub"] = &fstest.MapFile{Mode: os.ModeDir | 0o755, ModTime: mod}
	server := http.FileServer(http.FS(fsys))
	lm := mod.Format(http.TimeFormat)
	before := mod.Add(-time.Hour).Format(http.TimeFormat)
	after := mod.Add(time.Hour).Format(http.TimeFormat)
	cases := []serve{
		{Name: "whole file", Path: "/data.bin"},
		{Name: "root answers index", Path: "/"},
		{Name: "folder answers index", Path: "/sub/"},
		{Name: "folder without slash redirects", Path: "/sub"},
		{Name: "index.html redirects", Path: "/sub/index.html"},
		{Name: "file with slash redirects", Path: "/data.bin/"},
		{Name: "missing", Path: "/nope.js"},
		{Name: "dot-dot stays inside", Path: "/../../data.bin"},
		{Name: "sniffed text", Path: "/notes"},
		{Name: "head", Method: "HEAD", Path: "/data.bin"},
		{Name: "range", Path: "/data.bin", Header: map[string]string{"Range": "bytes=2-5"}},
		{Name: "open range", Path: "/data.bin", Header: map[string]string{"Range": "bytes=10-"}},
		{Name: "suffix range", Path: "/data.bin", Header: map[string]string{"Range": "bytes=-4"}},
		{Name: "end past size", Path: "/data.bin", Header: map[string]string{"Range": "bytes=12-99"}},
		{Name: "no overlap", Path: "/data.bin", Header: map[string]string{"Range": "bytes=16-"}},
		{Name: "bad unit", Path: "/data.bin", Header: map[string]string{"Range": "items=1-2"}},
		{Name: "reversed", Path: "/data.bin", Header: map[string]string{"Range": "bytes=5-2"}},
		{Name: "empty file with range", Path: "/empty.txt", Header: map[string]string{"Range": "bytes=0-"}},
		{Name: "too large sum", Path: "/data.bin", Header: map[string]string{"Range": "bytes=0-15,0-15"}},
		{Name: "not modified", Path: "/data.bin", Header: map[string]string{"If-Modified-Since": lm}},
		{Name: "modified", Path: "/data.bin", Header: map[string]string{"If-Modified-Since": before}},
		{Name: "unmodified since fails", Path: "/data.bin", Header: map[string]string{"If-Unmodified-Since": before}},
		{Name: "unmodified since holds", Path: "/data.bin", Header: map[string]string{"If-Unmodified-Since": after}},
		{Name: "if-none-match star", Path: "/data.bin", Header: map[string]string{"If-None-Match": "*"}},
		{Name: "if-match tag", Path: "/data.bin", Header: map[string]string{"If-Match": "\"x\""}},
		{Name: "if-range date matches", Path: "/data.bin", Header: map[string]string{"Range": "bytes=0-1", "If-Range": lm}},
		{Name: "if-range date differs", Path: "/data.bin", Header: map[string]string{"Range": "bytes=0-1", "If-Range": before}},
		{Name: "if-range tag", Path: "/data.bin", Header: map[string]string{"Range": "bytes=0-1", "If-Range": "\"t\""}},
	}
	keep := []string{"Content-Type", "Content-Length", "Content-Range", "Accept-Ranges", "Last-Modified", "Location",
		"X-Content-Type-Options"}
	for _, c := range cases {
		method := c.Method
		if method == "" {
			method = "GET"
		}
		req := httptest.NewRequest(method, "http://localhost"+c.Path, nil)
		for k, val := range c.Header {
			req.Header.Set(k, val)
		}
		rec := httptest.NewRecorder()
		server.ServeHTTP(rec, req)
		c.Method = method
		c.Status = rec.Code
		c.Headers = map[string]string{}
		for _, k := range keep {
			if val := rec.Header().Get(k); val != "" {
				c.Headers[k] = val
			}
		}
		c.Body = rec.Body.String()
		v.Serve = append(v.Serve, c)
	}
	out, err := json.MarshalIndent(v, "", "  ")
	if err != nil {
		panic(err)
	}
	if len(os.Args) != 2 {
		panic("usage: http <testdata folder>")
	}
	if err := os.WriteFile(filepath.Join(os.Args[1], "vectors.json"), append(out, '\n'), 0o644); err != nil {
		panic(err)
	}
}
