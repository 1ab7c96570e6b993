//go:build ignore

// Writes the member list that a proposal's base digest is taken of, encoded
// the way the companion tool encodes it, and that digest. Run from this
// folder:
//
//	go run approve_base_gen.go
package main

import (
	"crypto/sha256"
	"encoding/hex"
	"encoding/json"
	"os"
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

type base struct {
	Members []Member `json:"members"`
}

func main() {
	b := base{Members: []Member{
		{ID: "lead", Name: "主管", Instructions: "带队 <b>&\"引号\"</b>\n\t分派", Agent: "claude"},
		{ID: "coder", Name: "码农", Parent: "lead", Instructions: "写代码\u2028第二段\u2029完", Agent: "codex",
			Args: []string{"--model", "o3 & <fast>"}, Skills: []string{"go-style", "review"}},
		{ID: "tester", Parent: "coder", Instructions: "测试 \x01 控制符 😀 \\ 反斜杠", Agent: "pi", Args: []string{""}},
	}}
	data, err := json.MarshalIndent(b, "", "  ")
	if err != nil {
		panic(err)
	}
	data = append(data, '\n')
	sum := sha256.Sum256(data)
	if err := os.WriteFile("approve_base.golden.json", data, 0o644); err != nil {
		panic(err)
	}
	if err := os.WriteFile("approve_base.sha256", []byte(hex.EncodeToString(sum[:])+"\n"), 0o644); err != nil {
		panic(err)
	}
}
