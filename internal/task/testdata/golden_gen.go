//go:build ignore

// Writes the golden task records, encoded the way the companion tool writes
// tasks/T<n>.json. Run from this folder:
//
//	go run golden_gen.go
package main

import (
	"encoding/json"
	"os"
	"time"
)

type Record struct {
	ID          string     `json:"id"`
	From        string     `json:"from,omitempty"`
	To          string     `json:"to"`
	Task        string     `json:"task"`
	Sent        time.Time  `json:"sent"`
	Result      string     `json:"result,omitempty"`
	Returned    *time.Time `json:"returned,omitempty"`
	Cancelled   *time.Time `json:"cancelled,omitempty"`
	Notice      string     `json:"notice,omitempty"`
	Delivery    string     `json:"delivery,omitempty"`
	Unsubmitted string     `json:"unsubmitted,omitempty"`
	Resend      bool       `json:"resend,omitempty"`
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
	west := time.FixedZone("", -(5*3600 + 30*60))
	returned := time.Date(2026, 3, 5, 9, 0, 1, 500000000, west)
	write("task_full.golden.json", Record{
		ID:          "T27",
		From:        "coder",
		To:          "tester",
		Task:        "## 要求\n检查 <a> & <b>\u2028\t\"引号\" \\\n\n## 期望交付\n报告\n\n## 验收条件\n通过",
		Sent:        time.Date(2026, 3, 4, 5, 6, 7, 123456789, east),
		Result:      "完成 ✓ 😀",
		Returned:    &returned,
		Notice:      "sent",
		Delivery:    "sent",
		Unsubmitted: "notice",
		Resend:      true,
	})
	write("task_todo.golden.json", Record{
		ID:       "T1",
		To:       "lead",
		Task:     "整理发布说明",
		Sent:     time.Date(2026, 12, 13, 14, 5, 9, 0, time.UTC),
		Delivery: "pending",
	})
}
