// The context band of the Member panel: the context meter, compaction, and
// the rotation of a Member's agent session with its confirmation and steps.
// Compactions and rotations run the engine on threads of their own that
// touch no App state: every update is posted through the live link.
#include <array>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/todo.h"
#include "app/view.h"
#include "velk/ui/ui.h"

namespace app {

namespace {

ui::Element ruled(ui::Element e, const ui::Theme& t) { return e.BorderWidth(0, 0, 1, 0).BorderColor(t.Border); }

}  // namespace

std::string App::cannotCompact(const model::Member& m) const {
  std::string why;
  cannotCompact(m, why);
  return why;
}

std::string App::cannotRotate(const model::Member& m) const {
  std::string why;
  cannotRotate(m, why);
  return why;
}

void App::cannotCompact(const model::Member& m, std::string& out) const {
  // Checks run in a fixed order and only the first match is written; nothing is appended when
  // compaction is allowed. A rotation blocks only until it is marked done, so a finished one still
  // kept in `rotations` no longer refuses.
  if (m.Removed) {
    out += m.Name;
    out += " 已从 Team 配置删去";
  } else if (m.Status == model::Status::Offline) {
    out += m.Name;
    out += " 不在线";
  } else if (m.Status == model::Status::Blocked) {
    out += m.Name;
    out += " 正在等待你";
  } else if (auto it = rotations.find(m.ID); it != rotations.end() && !it->second.done) {
    out += "正在轮换";
  }
}

void App::cannotRotate(const model::Member& m, std::string& out) const {
  // Remembers where `out` ended so any text already in it is not mistaken for a refusal; a
  // compaction refusal also refuses rotation and is left as the only reason.
  const size_t at = out.size();
  cannotCompact(m, out);
  if (out.size() != at) return;
  if (m.Status == model::Status::Working) {
    out += m.Name;
    out += " 正在工作";
    return;
  }
  if (!m.Task.empty()) {
    out += m.Task;
    out += " 未完成";
    return;
  }
  // The first record this Member handed out that is still open gives the reason; records sent to
  // it are not checked here.
  for (const model::Record& r : team.Records) {
    if (r.From == m.ID && r.Open()) {
      out += "它交出的 ";
      out += r.ID;
      out += " 还没有交回 Result";
      return;
    }
  }
}

void App::compact(const model::Member& m) {
  if (!live) {
    compacted = ContextNote{.member = m.ID, .text = "示例数据：没有向 " + m.Name + " 送入压缩命令"};
    return;
  }
  // The pending note shows at once; the thread carries only the link and the ID, and its result
  // comes back as a posted note that replaces whichever note is then shown, even one for another
  // Member.
  compacted = ContextNote{.member = m.ID, .text = "正在送入压缩命令…", .pending = true};
  threads.Go([l = live, id = m.ID] {
    base::Result<std::string> r = l->engine.Compact(l->ctx, l->p, l->env, id);
    ContextNote note{.member = id};
    if (r) {
      note.text = *r;
    } else {
      note.text = r.error().Text();
      note.failed = true;
    }
    (void)l->post([note = std::move(note)](App& a) { a.compacted = note; });
  });
}

void App::rotate(const model::Member& m, bool noHandoff) {
  confirming.clear();
  if (!live) {
    compacted = ContextNote{.member = m.ID, .text = "示例数据：没有轮换 " + m.Name + " 的 Agent 会话"};
    return;
  }
  // Assigning replaces any earlier rotation of this Member, such as one that failed for want of a
  // handoff and is retried with `noHandoff`.
  rotations[m.ID] = Rotation{.noHandoff = noHandoff};
  compacted.reset();
  threads.Go([l = live, id = m.ID, noHandoff] {
    // Each step report is posted to the main thread; a report whose `What` matches an earlier one
    // overwrites it, so `steps` holds one entry per step name, in the order first reported.
    const session::StepProgress progress = [l, id](const session::Step& s) {
      (void)l->post([id, s](App& a) {
        // A missing entry means the rotation view was already closed with 完成, so late step reports
        // are dropped rather than recreating it.
        auto it = a.rotations.find(id);
        if (it == a.rotations.end()) return;
        for (session::Step& have : it->second.steps) {
          if (have.What == s.What) {
            have = s;
            return;
          }
        }
        it->second.steps.push_back(s);
      });
    };
    // Rotate blocks this worker thread until every step has ended or failed; only then is the
    // final result posted.
    session::RotateResult r = l->engine.Rotate(l->ctx, l->p, l->env, id, noHandoff, progress);
    (void)l->post([id, r = std::move(r)](App& a) {
      auto it = a.rotations.find(id);
      if (it == a.rotations.end()) return;
      it->second.done = true;
      it->second.result = r.Rotation;
      it->second.err = r.Err;
    });
    // Reads the team once more after rotating so the Member's new session shows without waiting
    // for the next read.
    l->refresh();
  });
}

void App::contextBand(ui::Context& c, const model::Member& m) {
  const ui::Theme& t = win(c);
  // Made every frame into buffers kept from frame to frame (main thread).
  static std::string noCompact, noRotate;
  // The buffers are shared by all calls, so they must be cleared before each Member is checked.
  noCompact.clear();
  noRotate.clear();
  cannotCompact(m, noCompact);
  // When compaction is refused, rotation is refused for the same reason, copied instead of checked
  // a second time.
  if (noCompact.empty()) {
    cannotRotate(m, noRotate);
  } else {
    noRotate = noCompact;
  }
  ruled(ui::Row(c).Height(40).Shrink(0).Padding(0, 16).Gap(10), t).Children([&] {
    ui::Text(c, "上下文").FontSize(12).TextColor(t.TextMuted).NoWrap();
    usageMeter(c, m.Context);
    ui::Text(c, m.Context.Source)
        .FontSize(12)
        .TextColor(t.TextMuted)
        .SingleLine()
        .Shrink(1)
        .MinWidth(0)
        .Tooltip(m.Context.Source);
    ui::Spacer(c);
    std::string_view why;
    // A compaction refusal covers both buttons, so it is shown once with the combined prefix
    // rather than twice.
    if (!noCompact.empty()) {
      why = frameText("不能压缩或轮换：{}", noCompact);
    } else if (!noRotate.empty()) {
      why = frameText("不能轮换：{}", noRotate);
    }
    if (!why.empty()) ui::Text(c, why).FontSize(12).TextColor(t.TextMuted).SingleLine().Shrink(1).MinWidth(0).Tooltip(why);
    ui::Button(c, "压缩")
        .Disabled(!noCompact.empty())
        .Tooltip(noCompact.empty() ? frameText("送入 {} 的压缩命令，会话不变", m.Agent)
                                   : frameText("不能压缩：{}", noCompact))
        .OnClick([this, id = m.ID] {
          // The Member is looked up again at click time, so one removed since this frame was built
          // is skipped.
          if (const model::Member* x = team.Member(id)) compact(*x);
        });
    ui::Button(c, "轮换")
        .Disabled(!noRotate.empty())
        .Tooltip(noRotate.empty() ? std::string_view("交接摘要 → 结束会话 → 空历史的新会话")
                                  : frameText("不能轮换：{}", noRotate))
        .OnClick([this, id = m.ID] {
          confirming = id;
          // Opening the confirmation hides this Member's earlier compaction note, since the band
          // shows only one of them.
          if (compacted && compacted->member == id) compacted.reset();
        });
  });
  // Precedence is confirmation, then rotation progress, then note. A confirmation whose rotation
  // became refused, for example because the Member started working, is hidden but stays pending in
  // `confirming`.
  if (confirming == m.ID && noRotate.empty()) {
    confirmRotation(c, m);
  } else if (auto it = rotations.find(m.ID); it != rotations.end()) {
    rotationView(c, m, it->second);
  } else if (compacted && compacted->member == m.ID) {
    ruled(ui::Row(c).Padding(10, 16), t).Children([&] {
      ui::Text(c, compacted->text)
          .FontSize(12)
          .LineHeight(1.5f)
          .Shrink(1)
          .Selectable()
          .TextColor(compacted->failed ? t.Danger : t.TextMuted);
    });
  }
}

void App::confirmRotation(ui::Context& c, const model::Member& m) {
  const ui::Theme& t = win(c);
  ruled(ui::Column(c).Padding(12, 16, 14, 16).Gap(10).Background(t.Background).Label("轮换前确认"), t).Children([&] {
    ui::Text(c, frameText("轮换 {} 的 Agent 会话？", m.Name)).FontSize(13).FontWeight(600);
    ui::Text(c, frameText("先请它把交接摘要写到 .tavro-team/handoff/{}.md，再结束它的会话，在同一个 Named Tab "
                          "中启动空历史的新会话；身份说明照常附带，交接摘要作为第一条消息送进新会话。"
                          "至多等交接摘要 3 分钟，拿不到就不动它的会话。",
                          m.ID))
        .FontSize(12)
        .TextColor(t.TextMuted)
        .LineHeight(1.5f);
    ui::Row(c).Gap(8).Children([&] {
      ui::Text(c, frameText("tavro-team session rotate {}", m.ID))
          .Font(monoFont)
          .FontSize(11.5f)
          .TextColor(t.TextMuted)
          .SingleLine()
          .Grow(1)
          .Shrink(1)
          .MinWidth(0);
      ui::Button(c, "取消").OnClick([this] { confirming.clear(); });
      // The first attempt always asks for a handoff; skipping it is offered only after a handoff
      // failure.
      ui::PrimaryButton(c, "确认轮换").OnClick([this, id = m.ID] {
        if (const model::Member* x = team.Member(id)) rotate(*x, false);
      });
    });
  });
}

void App::rotationView(ui::Context& c, const model::Member& m, const Rotation& r) {
  const ui::Theme& t = win(c);
  ruled(ui::Column(c).Padding(12, 16, 14, 16).Gap(8).Background(t.Background).Label("轮换进度"), t).Children([&] {
    std::string_view title;
    if (!r.done) {
      title = frameText("正在轮换 {} 的 Agent 会话", m.Name);
    } else if (r.err) {
      title = "没有轮换";
    } else {
      title = frameText("已轮换 {} 的 Agent 会话", m.Name);
    }
    ui::Text(c, title).FontSize(13).FontWeight(600);
    // Steps are drawn in this fixed order whatever order they were reported in; without a handoff,
    // that row is left out.
    for (std::string_view name : {session::kStepHandoff, session::kStepQuit, session::kStepStart, session::kStepDeliver}) {
      if (r.noHandoff && name == session::kStepHandoff) continue;
      stepRow(c, r, name);
    }
    if (!r.done) return;
    if (r.err) {
      ui::Text(c, r.err.Text()).FontSize(12).LineHeight(1.5f).Selectable().TextColor(t.Danger);
    } else if (r.result && !r.result->Note.empty()) {
      ui::Text(c, r.result->Note).FontSize(12).LineHeight(1.5f).Selectable().TextColor(t.Warning.Mix(t.Text, 0.35f));
    } else {
      ui::Text(c, r.result && !r.result->Handoff.empty() ? "新会话在线，交接摘要已作为第一条消息送入"
                                                         : "新会话在线；上下文没有延续：上一个会话没有留下交接摘要")
          .FontSize(12)
          .LineHeight(1.5f)
          .Selectable()
          .TextColor(t.TextMuted);
    }
    ui::Row(c).Gap(8).Children([&] {
      ui::Spacer(c);
      // Only a missing handoff offers a retry without one; calling rotate replaces this rotation
      // entry with the new attempt.
      if (base::Is(r.err, session::ErrNoHandoff)) {
        ui::Button(c, "不带交接摘要轮换").OnClick([this, id = m.ID] {
          if (const model::Member* x = team.Member(id)) rotate(*x, true);
        });
      }
      // Closing removes the entry, which hides the progress view and makes later posts for it be
      // dropped.
      ui::Button(c, "完成").OnClick([this, id = m.ID] { rotations.erase(id); });
    });
  });
}

void App::stepRow(ui::Context& c, const Rotation& r, std::string_view name) {
  const ui::Theme& t = win(c);
  const session::Step* s = nullptr;
  // Scans all reports; the last one with this name is kept, though rotate keeps names unique.
  for (const session::Step& x : r.steps) {
    if (x.What == name) s = &x;
  }
  ui::Row(c).Height(20).Gap(8).Children([&] {
    ui::Box(c).Width(11).Center().Children([&] {
      // A step not reported yet shows a dot; one that is done shows a tick; one left unfinished
      // after the rotation ended shows a cross; otherwise it shows a spinner.
      if (!s) {
        ui::Text(c, "·").Font(monoFont).FontSize(11.5f).TextColor(t.TextMuted);
      } else if (s->Done) {
        ui::Text(c, "✓").Font(monoFont).FontSize(11.5f).TextColor(current->Done);
      } else if (r.done) {
        ui::Text(c, "×").Font(monoFont).FontSize(11.5f).TextColor(t.Danger);
      } else {
        spin(c, 11, current->Work);
      }
    });
    ui::Text(c, name).FontSize(12.5f).NoWrap().TextColor(s ? t.Text : t.TextMuted);
    if (s && s->Done) ui::Text(c, took(s->Took)).Font(monoFont).FontSize(11.5f).TextColor(t.TextMuted).NoWrap();
  });
}

}  // namespace app
