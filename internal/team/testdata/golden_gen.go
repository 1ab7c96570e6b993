//go:build ignore

// Writes team.golden.json: the configuration of the golden test, encoded the
// way the companion tool writes team.json. Run from this folder:
//
//	go run golden_gen.go
package main

import (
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

type Template struct {
	Members []Member `json:"members"`
}

type Config struct {
	Project string `json:"project"`
	Template
}

func main() {
	cfg := Config{
		Project: "演示 <项目> & co\u2028next\u2029end",
		Template: Template{Members: []Member{
			{
				ID:           "lead",
				Name:         "编排者",
				Instructions: "拆分任务 <a> & <b>\n\t\"quoted\" \\ back\x01\x1f\x7f\r",
				Agent:        "claude",
				Args:         []string{"--model", "a<b>&c"},
			},
			{
				ID:           "coder",
				Name:         "",
				Parent:       "lead",
				Instructions: "",
				Agent:        "codex",
				Skills:       []string{"go&rust", "中文技能"},
			},
			{
				ID:           "t-1",
				Name:         "t-1",
				Parent:       "coder",
				Instructions: "测试\u00a0空格\u3000与 emoji 😀",
				Agent:        "pi",
				Args:         []string{},
				Skills:       nil,
			},
		}},
	}
	b, err := json.MarshalIndent(cfg, "", "  ")
	if err != nil {
		panic(err)
	}
	b = append(b, '\n')
	if err := os.WriteFile("team.golden.json", b, 0o644); err != nil {
		panic(err)
	}
}
