// Writes url_vectors.json: how Go's net/url parses and prints a set of URLs.
//
//	go run url_vectors.go > url_vectors.json
package main

import (
	"encoding/json"
	"net/url"
	"os"
)

type user struct {
	Username    string  `json:"username"`
	Password    *string `json:"password"`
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
	enc := json.NewEncoder(os.Stdout)
	enc.SetIndent("", "  ")
	enc.Encode(out)
}
