// Writes url_vectors.json: how Go's net/url parses and prints a set of URLs
// ("parse"), resolves references against a base ("resolve", with the path a
// router keeps after cleaning it as path.Clean does) and parses queries
// ("query").
//
//	go run url_vectors.go > url_vectors.json
package main

import (
	"encoding/json"
	"net/url"
	"os"
	"path"
)

type user struct {
	Username string  `json:"username"`
	Password *string `json:"password"`
}

type vector struct {
	In          string `json:"in"`
	Err         string `json:"err,omitempty"`
	Scheme      string `json:"scheme"`
	Opaque      string `json:"opaque"`
	User        *user  `json:"user"`
	Host        string `json:"host"`
	Path        string `json:"path"`
	RawPath     string `json:"rawPath"`
	ForceQuery  bool   `json:"forceQuery"`
	RawQuery    string `json:"rawQuery"`
	Fragment    string `json:"fragment"`
	RawFragment string `json:"rawFragment"`
	String      string `json:"string"`
	Hostname    string `json:"hostname"`
	Port        string `json:"port"`
}

var inputs = []string{
	"http://www.example.com/",
	"http://www.example.com",
	"http://www.example.com/file%20one%26two",
	"http://www.example.com/a%2Fb/c",
	"ftp://webmaster@www.example.com/",
	"ftp://john%20doe@www.example.com/",
	"http://user:pa%3Ass@host:8080/p?q=1#frag",
	"http://www.example.com/?q=go+language",
	"http://www.example.com/?",
	"http://www.example.com/a?b?c",
	"mailto:webmaster@example.com",
	"mailto:?subject=hi",
	"myapp://open?x=1",
	"MYAPP://x",
	"file:///tmp/a.txt",
	"file:///tmp/a%20b.txt",
	"file://localhost/etc/hosts",
	"/foo?query=http://bad",
	"//foo",
	"//user@foo/path?a=b",
	"///three",
	"a/b/c",
	"",
	"*",
	"http://[fe80::1%25en0]:8080/",
	"http://[::1]:80/x",
	"http://[fe80::1%en0]/",
	"http://host:port/",
	"http://a b.com/",
	"http://ab%1.com/",
	"http://%41:8080/",
	"http://x/%zz",
	"http://x/%4",
	":foo",
	"1app://x",
	"c:\\file",
	"c:/file",
	"this:that",
	"http://x/a#b%20c",
	"http://x/a#%zz",
	"http://x/a#",
	"http://x/a b",
	"http://x/\x7f",
	"http://us er@host/",
	"http://x/?a=1#f!(x)*",
	"http://ex.com/a;b,c=d@e",
	"https://例子.测试/路径",
	"http://x/%2f%2F",
	"HTTP://X.COM/Up",
	"tel:+1-816-555-1212",
	"urn:oasis:names:tc:docbook:dtd:xml:4.1.2",
	"http://x:/",
}

// Bases with the references resolved against each: RFC 3986 §5.4.1 and
// §5.4.2 against their own base and against a path-only one, then dot
// segments, escaped slashes and the references a router resolves.
var resolveBases = []string{"http://a/b/c/d;p?q", "/b/c/d;p?q"}

var rfcRefs = []string{
	// §5.4.1
	"g:h", "g", "./g", "g/", "/g", "//g", "?y", "g?y", "#s", "g#s", "g?y#s", ";x", "g;x", "g;x?y#s", "",
	".", "./", "..", "../", "../g", "../..", "../../", "../../g",
	// §5.4.2
	"../../../g", "../../../../g", "/./g", "/../g", "g.", ".g", "g..", "..g", "./../g", "./g/.", "g/./h",
	"g/../h", "g;x=1/./y", "g;x=1/../y", "g?y/./x", "g?y/../x", "g#s/./x", "g#s/../x", "http:g",
}

var moreResolves = [][2]string{
	{"/projects/42", "settings"},
	{"/projects/42", "../x"},
	{"/projects/42", "?tab=usage"},
	{"/projects/42?tab=usage", "#top"},
	{"/projects/42", "/a//b/../c/"},
	{"/projects/42", "/a?x=1#top"},
	{"/projects/42", "https://h/p?q=1#f"},
	{"/projects/42", "//host/p"},
	{"/projects/42", "mailto:x@y"},
	{"/", "a/./b/../../.."},
	{"/a/b/", "./"},
	{"/a/b/", ".."},
	{"/a/b", "c/./d/."},
	{"/", ""},
	{"", "x"},
	{"/files/a%2Fb/c", "d"},
	{"/files/a%2Fb/c", "../d"},
	{"/files/a%2Fb/c", ""},
	{"/files/a%2Fb/c", "?x=1"},
	{"/", "/files/a%2Fb"},
	{"/", "/files//a%2Fb"},
	{"/", "/files/a%2Fb/"},
	{"/", "/files/./a%2fb"},
	{"/", "/caf%C3%A9/x%20y"},
	{"/", "/a%2F..%2Fb"},
}

var queries = []string{
	"a=1&b=2",
	"a=1&a=2&b=3&a=4",
	"a=1;b=2",
	"a=1&b=2;c=3&d=4",
	"x=%zz&y=2",
	"%zz=1&y=2",
	"a=%g1&b=%zz",
	"a=1&x=%zz;y&b=2",
	";",
	"",
	"&&a=1&&",
	"a",
	"=v",
	"k=",
	"a+b=c+d",
	"a=%41%42&b=%e4%bd%a0",
	"tab=usage&page=2",
	"a=1=2",
}

type resolved struct {
	Base     string `json:"base"`
	Ref      string `json:"ref"`
	String   string `json:"string"`
	Path     string `json:"path"`
	RawPath  string `json:"rawPath"`
	RawQuery string `json:"rawQuery"`
	Fragment string `json:"fragment"`
	// The resolved path cleaned as a router keeps it ("/" + path, then
	// path.Clean), written in its escaped form.
	Cleaned string `json:"cleaned"`
}

type query struct {
	In     string              `json:"in"`
	Values map[string][]string `json:"values"`
	Err    string              `json:"err,omitempty"`
}

type output struct {
	Parse   []vector   `json:"parse"`
	Resolve []resolved `json:"resolve"`
	Query   []query    `json:"query"`
}

func resolve(base, ref string) resolved {
	b, err := url.Parse(base)
	if err != nil {
		panic(err)
	}
	r, err := url.Parse(ref)
	if err != nil {
		panic(err)
	}
	u := b.ResolveReference(r)
	v := resolved{Base: base, Ref: ref, String: u.String(), Path: u.Path, RawPath: u.RawPath,
		RawQuery: u.RawQuery, Fragment: u.Fragment}
	u.Path = path.Clean("/" + u.Path)
	v.Cleaned = u.EscapedPath()
	return v
}

func main() {
	var out []vector
	for _, in := range inputs {
		v := vector{In: in}
		u, err := url.Parse(in)
		if err != nil {
			v.Err = err.Error()
			out = append(out, v)
			continue
		}
		v.Scheme, v.Opaque, v.Host, v.Path, v.RawPath = u.Scheme, u.Opaque, u.Host, u.Path, u.RawPath
		v.ForceQuery, v.RawQuery, v.Fragment, v.RawFragment = u.ForceQuery, u.RawQuery, u.Fragment, u.RawFragment
		if u.User != nil {
			v.User = &user{Username: u.User.Username()}
			if p, ok := u.User.Password(); ok {
				v.User.Password = &p
			}
		}
		v.String, v.Hostname, v.Port = u.String(), u.Hostname(), u.Port()
		out = append(out, v)
	}
	var res []resolved
	for _, base := range resolveBases {
		for _, ref := range rfcRefs {
			res = append(res, resolve(base, ref))
		}
	}
	for _, br := range moreResolves {
		res = append(res, resolve(br[0], br[1]))
	}
	var qs []query
	for _, in := range queries {
		v, err := url.ParseQuery(in)
		q := query{In: in, Values: v}
		if err != nil {
			q.Err = err.Error()
		}
		qs = append(qs, q)
	}
	enc := json.NewEncoder(os.Stdout)
	enc.SetIndent("", "  ")
	enc.Encode(output{Parse: out, Resolve: res, Query: qs})
}
