//go:build ignore

// Writes ledger.golden.jsonl: two usage records appended the way the
// companion tool's steward writes usage/<member>.jsonl. Run from this folder:
//
//	go run golden_gen.go
package main

import (
	"encoding/json"
	"os"
	"time"
)

type Record struct {
	At         time.Time `json:"at"`
	Kind       string    `json:"kind"`
	Session    string    `json:"session"`
	Request    string    `json:"request"`
	Turn       string    `json:"turn,omitempty"`
	Model      string    `json:"model,omitempty"`
	Provider   string    `json:"provider,omitempty"`
	Input      int64     `json:"input"`
	Output     int64     `json:"output"`
	CacheRead  int64     `json:"cache_read"`
	CacheWrite int64     `json:"cache_write"`
	Source     string    `json:"source,omitempty"`
}

func main() {
	recs := []Record{
		{
			At: time.Date(2026, 5, 6, 7, 8, 9, 10, time.FixedZone("", 8*3600)), Kind: "claude",
			Session: "s-1", Request: "req_01", Turn: "t1", Model: "claude-opus", Provider: "anthropic",
			Input: 12, Output: 3400, CacheRead: 90000000000, CacheWrite: 0, Source: "/home/u/.claude/<p>&.jsonl",
		},
		{
			At: time.Date(2026, 5, 6, 0, 0, 0, 0, time.UTC), Kind: "pi", Session: "会话", Request: "2",
			Input: 1, Output: 2, CacheRead: 3, CacheWrite: 4,
		},
	}
	var out []byte
	for _, r := range recs {
		b, err := json.Marshal(r)
		if err != nil {
			panic(err)
		}
		out = append(append(out, b...), '\n')
	}
	if err := os.WriteFile("ledger.golden.jsonl", out, 0o644); err != nil {
		panic(err)
	}
}
