//go:build ignore

// Writes the golden runtime states, encoded the way the companion tool writes
// state.json. Run from this folder:
//
//	go run state_golden_gen.go
package main

import (
	"encoding/json"
	"os"
)

type Binding struct {
	Tab     string `json:"tab"`
	Pane    string `json:"pane"`
	Kind    string `json:"kind"`
	Session string `json:"session,omitempty"`
	Path    string `json:"path,omitempty"`
	Talked  bool   `json:"talked,omitempty"`
	Waiting bool   `json:"waiting,omitempty"`
	Brief   string `json:"brief,omitempty"`
	Args    string `json:"args,omitempty"`
}

type Building struct {
	Tab   string `json:"tab"`
	Pane  string `json:"pane"`
	Kind  string `json:"kind"`
	Agent string `json:"agent"`
}

type State struct {
	Tavro     string              `json:"tavro,omitempty"`
	Workspace string              `json:"workspace,omitempty"`
	Members   map[string]*Binding `json:"members"`
	Build     *Building           `json:"build,omitempty"`
}

func write(name string, s State) {
	b, err := json.MarshalIndent(s, "", "  ")
	if err != nil {
		panic(err)
	}
	if err := os.WriteFile(name, append(b, '\n'), 0o644); err != nil {
		panic(err)
	}
}

func main() {
	write("state_full.golden.json", State{
		Tavro:     "/tmp/tavro-501/<s>&.sock",
		Workspace: "ws-7",
		Members: map[string]*Binding{
			"lead": {Tab: "tab-1", Pane: "pane-1", Kind: "claude", Session: "0b6f…", Path: "/home/u/.claude/projects/x/0b6f.jsonl",
				Talked: true, Brief: "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", Args: "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
			"coder": {Tab: "tab-2", Pane: "pane-2", Kind: "codex", Waiting: true},
			"a-tester": {Tab: "tab-3", Pane: "pane-3", Kind: "pi", Session: "会话-1"},
		},
		Build: &Building{Tab: "tab-9", Pane: "pane-9", Kind: "claude", Agent: "proj-1a2b-builder"},
	})
	write("state_empty.golden.json", State{Members: map[string]*Binding{}})
}
