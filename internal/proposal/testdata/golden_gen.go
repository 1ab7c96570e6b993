//go:build ignore

// Writes the golden proposal records, encoded the way the companion tool
// writes proposals/P<n>.json. Run from this folder:
//
//	go run golden_gen.go
package main

import (
	"encoding/json"
	"os"
	"time"
)

type Member struct {
	ID           string   `json:"id"`
	Name         string   `json:"name"`
	Parent       string   `json:"parent,omitempty"`
	Instructions string   `json:"instructions"`
	Agent        string   `json:"agent"`
	Args         []string `json:"args,omitempty"`
	Skills       []string `json:"skills,omitempty"`
}

type Field struct {
	Field  string `json:"field"`
	Before string `json:"before,omitempty"`
	After  string `json:"after,omitempty"`
}

type Change struct {
	Kind   string  `json:"kind"`
	Member string  `json:"member"`
	Name   string  `json:"name"`
	Fields []Field `json:"fields,omitempty"`
}

type Record struct {
	ID          string     `json:"id"`
	From        string     `json:"from"`
	Reason      string     `json:"reason"`
	Members     []Member   `json:"members"`
	Base        string     `json:"base"`
	Changes     []Change   `json:"changes"`
	Submitted   time.Time  `json:"submitted"`
	Status      string     `json:"status"`
	Decided     *time.Time `json:"decided,omitempty"`
	Note        string     `json:"note,omitempty"`
	By          string     `json:"by,omitempty"`
	Notice      string     `json:"notice,omitempty"`
	Message     string     `json:"message,omitempty"`
	Unsubmitted bool       `json:"unsubmitted,omitempty"`
}

func write(name string, r Record) {
	b, err := json.MarshalIndent(r, "", "  ")
	if err != nil {
		panic(err)
	}
	if err := os.WriteFile(name, append(b, '\n'), 0o644); err != nil {
		panic(err)
	}
}

func main() {
	east := time.FixedZone("", 8*3600)
	decided := time.Date(2026, 4, 1, 10, 30, 0, 120000000, east)
	write("proposal_decided.golden.json", Record{
		ID:     "P12",
		From:   "lead",
		Reason: "需要 <测试> & 文档\u2029",
		Members: []Member{
			{ID: "lead", Name: "编排者", Instructions: "分派", Agent: "claude"},
			{ID: "tester", Name: "测试员", Parent: "lead", Instructions: "写测试", Agent: "pi", Skills: []string{"go-test"}},
		},
		Base: "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
		Changes: []Change{
			{Kind: "added", Member: "tester", Name: "测试员"},
			{Kind: "adjusted", Member: "lead", Name: "编排者", Fields: []Field{{Field: "instructions", Before: "旧", After: "分派"}, {Field: "args", Before: "--x"}}},
		},
		Submitted:   time.Date(2026, 3, 31, 23, 59, 59, 999999999, time.FixedZone("", -3*3600)),
		Status:      "rejected",
		Decided:     &decided,
		Note:        "先不要",
		Notice:      "pending",
		Message:     "[tavro-team] Team 变更提议 P12 未获用户批准，Team 配置不变。用户的理由：\n\n先不要",
		Unsubmitted: true,
	})
	write("proposal_pending.golden.json", Record{
		ID:        "P3",
		From:      "lead",
		Reason:    "",
		Base:      "",
		Submitted: time.Date(2026, 1, 2, 3, 4, 5, 0, time.UTC),
		Status:    "pending",
	})
}
