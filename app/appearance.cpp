// The appearance panel: a floating panel at the window's right edge where
// the user picks the theme of light and of dark appearance, the three font
// families and the terminal font size. A list click or a size button saves
// the settings at once; the new look shows in the next frame. The theme and
// font lists are virtualised: only the rows in view are built.
#include "app/appearance.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/app.h"
#include "app/icons/icons.h"
#include "app/view.h"
#include "base/file.h"
#include "base/filepath.h"
#include "base/strings.h"
#include "velk/modules.h"
#include "velk/ui/list/list_state.h"
#include "velk/ui/paint/icon.h"
#include "velk/ui/ui.h"

namespace app {

namespace {

// The theme groups, in the list's order.
constexpr std::array<std::string_view, 4> kGroups = {"内置", "自定义", "Quib", "Ghostty"};

// ASCII letters lowered; other bytes (Chinese names included) kept.
void lowerInto(std::string_view s, std::string& out) {
  // The output buffer is cleared and reserved rather than replaced, so a reused buffer keeps its
  // capacity. Lowering is byte by byte, and bytes of UTF-8 multi-byte sequences are all 0x80 or
  // above, so they pass through unchanged.
  out.clear();
  out.reserve(s.size());
  for (char ch : s) out += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// A query made ready once per frame: trimmed and lowered.
struct Query {
  // The query is trimmed and lowered once here, so each name test only has to lower the name.
  explicit Query(std::string_view q) { q_ = base::ToLower(base::TrimSpace(q)); }
  bool operator()(std::string_view name) const {
    // An empty or all-space query matches every name.
    if (q_.empty()) return true;
    // One buffer per thread is reused across calls, so ASCII names are lowered without a new
    // allocation; its content is only valid until the next call on that thread.
    static thread_local std::string low;
    // base::ToLower lowers beyond ASCII; keep to it where the name has more.
    const bool ascii = std::all_of(name.begin(), name.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    if (ascii) {
      lowerInto(name, low);
    } else {
      low = base::ToLower(name);
    }
    // Substring match on lowered text, for example the query " Dark " becomes "dark" and matches
    // "Solarized Dark".
    return low.find(q_) != std::string::npos;
  }

 private:
  std::string q_;
};

// Slot 0 is the UI font, 1 the name font and any other value the mono font; fontList's click
// handler writes with the same mapping.
std::string_view fontOf(const look::Settings& s, int slot) {
  return slot == 0 ? s.FontUI : slot == 1 ? s.FontName : s.FontMono;
}

}  // namespace

// Builds a new Query on every call, so the query is trimmed and lowered each time, unlike the
// lists, which build one Query per frame.
bool matches(std::string_view name, std::string_view query) { return Query(query)(name); }

// The row is returned so callers can add to it (themeList's row makes it Grow).
ui::Element search(ui::Context& c, std::string* text, std::string_view placeholder) {
  const ui::Theme& t = win(c);
  ui::Element row = ui::Row(c).Height(32).Padding(0, 10).Gap(8).Radius(9).Background(t.Background);
  bool focused = false;
  row.Children([&] {
    ui::Icon(c, icons::Get("search")).FontSize(14).TextColor(t.TextMuted);
    ui::Element in =
        ui::TextInputBase(c, text).Placeholder(placeholder).FontSize(13).Grow(1).Label(placeholder);
    focused = in.Focused();
  });
  // The border is set after Children because focus is only known once the input inside has been
  // built.
  row.Border(1, focused ? current->Work.Alpha(0.6f) : t.Border);
  return row;
}

ui::Element swatch(ui::Context& c, const look::Theme& th, float w, float h) {
  const ui::Theme& t = win(c);
  const ui::Theme& own = th.UI;
  // Sizes scale with h. At 18 (the slot) the radius is 4.5, the padding 3.6 and the dots 3 (max(3,
  // 2.57)); at 28 (the list) the dots are 4.
  return ui::Box(c)
      .Size(w, h)
      .Radius(h / 4)
      .Background(own.Background)
      .Border(1, t.Border)
      .Padding(h / 5)
      .Children([&] {
        ui::Column(c)
            .Fill()
            .Radius(std::max(2.f, h / 9))
            .Background(own.Surface)
            .Border(1, own.Border)
            .Padding(h / 10, h / 7)
            .Gap(h / 10)
            .Children([&] {
              ui::Box(c).Height(std::max(1.5f, h / 14)).Width(w / 2.6f).Radius(1).Background(own.Text.Alpha(0.85f));
              ui::Row(c).Gap(h / 14).Children([&] {
                const float d = std::max(3.f, h / 7);
                dot(c, d, th.Work);
                dot(c, d, th.Wait);
                dot(c, d, th.Done);
              });
            });
      });
}

void App::toggleAppearance() {
  if (appear.open) {
    appear.open = false;
    return;
  }
  // Opening resets all panel state except the cached font families, which are moved out and back
  // so Appear{} does not drop them. The panel starts on the current appearance: light gives slot 0
  // with mode 1 (浅色), dark gives slot 1 with mode 2 (深色).
  std::vector<ui::FontFamily> families = std::move(appear.families);
  appear = Appear{};
  appear.open = true;
  appear.slot = dark ? 1 : 0;
  appear.mode = appear.slot + 1;
  appear.families = std::move(families);
}

void App::appearancePanel(ui::Context& c) {
  const ui::Theme& t = win(c);
  c.Key("appearance-outside");
  // A box covering the whole window; a click on it outside the panel closes the panel.
  ui::Box(c).Absolute().Top(0).Left(0).Right(0).Bottom(0).OnClick([this] { appear.open = false; });
  c.Key("appearance");
  // The panel moves in by 8 points and leaves the same way.
  ui::ElementTransition tr;
  tr.Enter = ui::Motion{.Y = -8};
  tr.Exit = ui::Motion{.Y = -8};
  ui::Column(c)
      .Absolute()
      .Top(0)
      .Right(12)
      .Bottom(12)
      .Width(380)
      .Radius(14)
      .Background(t.Surface)
      .Border(1, t.Border)
      .Clip()
      .Shadow(0, 28, 56, -16, ui::RGBA(0, 0, 0, 71))
      .Shadow(0, 2, 6, 0, ui::RGBA(0, 0, 0, 13))
      .Transition(tr)
      .Children([&] {
        ui::Row(c).Height(52).Shrink(0).Padding(0, 10, 0, 16).Gap(8).Children([&] {
          ui::Text(c, "主题与字体").FontSize(15).FontWeight(600).NoWrap();
          ui::Spacer(c);
          iconButton(c, "x", "关闭外观").OnClick([this] { appear.open = false; });
        });
        ui::Column(c).Shrink(0).Padding(0, 16).Gap(12).Children([&] {
          static constexpr std::array<std::string_view, 2> kTabs = {"主题", "字体"};
          // Switching tabs resets the slot to 0 and clears the query; picking the tab already
          // shown returns early, so the query is kept.
          segmented(c, kTabs, appear.fonts ? 1 : 0, [this](int i) {
            const bool fonts = i == 1;
            if (fonts == appear.fonts) return;
            appear.fonts = fonts;
            appear.slot = 0;
            appear.query.clear();
          });
          if (appear.fonts) {
            fontSlots(c);
            search(c, &appear.query, "搜索字体…");
          } else {
            themeSlots(c);
            ui::Row(c).Gap(8).Children([&] {
              search(c, &appear.query, "搜索主题…").Grow(1);
              ui::Box(c).Width(150).Shrink(0).Children([&] {
                static constexpr std::array<std::string_view, 3> kModes = {"全部", "浅色", "深色"};
                segmented(c, kModes, appear.mode, [this](int i) { appear.mode = i; });
              });
            });
          }
        });
        ui::Box(c).Height(8).Shrink(0);
        if (appear.fonts) {
          fontList(c);
        } else {
          themeList(c);
        }
        remindersRow(c);
        appearanceFooter(c);
      });
}

void App::slot(ui::Context& c, int i, std::string_view label, std::string_view value,
               const std::function<void()>& leading) {
  const ui::Theme& t = win(c);
  // Grow(1) with Basis(0) and MinWidth(0) gives the slots equal widths whatever their text, and a
  // long value shrinks inside its slot instead of widening it.
  ui::Element e = ui::Column(c)
                      .Grow(1)
                      .Basis(0)
                      .MinWidth(0)
                      .Padding(8, 10)
                      .Gap(3)
                      .Radius(10)
                      .Cursor(1)
                      .Label(frameText("{}：{}", label, value));
  if (appear.slot == i) {
    e.Border(1.5f, current->Work).Background(current->Work.Alpha(0.06f));
  } else {
    e.Border(1, t.Border);
    if (e.Hovered()) e.Background(t.SurfaceHover);
  }
  // Clicking a slot selects it and clears the query. On the theme tab it also sets the mode filter
  // to the slot's appearance: slot 0 gives 浅色 and slot 1 gives 深色.
  e.OnClick([this, i] {
    appear.slot = i;
    appear.query.clear();
    if (!appear.fonts) appear.mode = i + 1;
  });
  e.Children([&] {
    ui::Text(c, label).FontSize(11).TextColor(t.TextMuted).NoWrap();
    ui::Row(c).Gap(6).Children([&] {
      if (leading) leading();
      ui::Text(c, value).FontSize(13).FontWeight(500).SingleLine().Shrink(1).MinWidth(0);
    });
  });
}

void App::themeSlots(ui::Context& c) {
  ui::Row(c).Gap(8).Children([&] {
    const auto one = [&](int i, std::string_view label, const std::string& name) {
      // With no catalog, or a name the catalog does not have, the slot gets no swatch.
      const look::Theme* th = themes ? themes->Find(name) : nullptr;
      slot(c, i, label, name, th ? std::function<void()>([&c, th] { swatch(c, *th, 26, 18); }) : nullptr);
    };
    one(0, "浅色外观", set.Theme);
    one(1, "深色外观", set.ThemeDark);
  });
}

void App::fontSlots(ui::Context& c) {
  const ui::Theme& t = win(c);
  // The slot shows the user's own font, else the current theme's font prefixed with 主题：, else
  // 系统默认.
  const auto value = [&](int i) -> std::string {
    const std::string_view own = fontOf(set, i);
    if (!own.empty()) return std::string(own);
    const std::string& theme = i == 0 ? current->FontUI : i == 1 ? current->FontName : current->FontMono;
    if (!theme.empty()) return "主题：" + theme;
    return "系统默认";
  };
  ui::Row(c).Gap(8).Children([&] {
    slot(c, 0, "界面", value(0), nullptr);
    slot(c, 1, "名称", value(1), nullptr);
    slot(c, 2, "终端", value(2), nullptr);
  });
  // The size row is only shown for the terminal slot.
  if (appear.slot != 2) return;
  ui::Row(c).Height(32).Gap(4).Children([&] {
    ui::Text(c, "终端字号").FontSize(12).TextColor(t.TextMuted).NoWrap();
    ui::Spacer(c);
    const auto resize = [this](float by) {
      return [this, by] {
        look::Settings s = set;
        // The size stays between 10 and 20, so 20 + 1 stays 20 and 10.5 - 1 becomes 10. Each press
        // saves a copy of the settings with the new size.
        s.FontSize = std::clamp(s.FontSize + by, 10.f, 20.f);
        setSettings(std::move(s));
      };
    };
    iconButton(c, "minus", "缩小终端字号").OnClick(resize(-1));
    // {:g} prints 13 rather than 13.000000.
    mono(c, frameText("{:g}", static_cast<double>(set.FontSize)), 13).Width(28).TextAlign(ui::AlignCenter);
    iconButton(c, "plus", "放大终端字号").OnClick(resize(1));
  });
}

void App::themeList(ui::Context& c) {
  const Query q(appear.query);
  themeRows.clear();
  if (themes) {
    // The catalog's themes by group, in catalog order, sorted once per catalog.
    if (themeGroups.first != themes) {
      themeGroups.first = themes;
      for (std::vector<const look::Theme*>& g : themeGroups.second) g.clear();
      for (const look::Theme& th : themes->themes) {
        const auto at = std::find(kGroups.begin(), kGroups.end(), th.Source);
        if (at != kGroups.end()) themeGroups.second[static_cast<size_t>(at - kGroups.begin())].push_back(&th);
      }
    }
    for (size_t g = 0; g < kGroups.size(); ++g) {
      const std::string_view group = kGroups[g];
      const size_t heading = themeRows.size();
      for (const look::Theme* tp : themeGroups.second[g]) {
        const look::Theme& th = *tp;
        // Mode 1 keeps only light themes and mode 2 only dark ones; mode 0 keeps both.
        if ((appear.mode == 1 && th.Dark()) || (appear.mode == 2 && !th.Dark())) continue;
        if (!q(th.Name)) continue;
        // A heading is pushed just before a group's first match, so a group with no matches has no
        // heading, and its count is the number of theme rows after it. For example, two matches in
        // 自定义 and none elsewhere give three rows: the heading with count 2, then the two themes.
        if (themeRows.size() == heading) themeRows.push_back({group, 0, nullptr});
        themeRows[heading].count++;
        themeRows.push_back({{}, 0, &th});
      }
    }
  }
  if (themeRows.empty()) {
    ui::Column(c).Grow(1).Padding(24, 16).Children([&] {
      ui::Text(c, "没有符合的主题").FontSize(13).TextColor(win(c).TextMuted);
    });
    return;
  }
  // The list builds its rows during layout, after this function returned,
  // and again while the panel leaves: the builder holds nothing of this call.
  ui::List(c, appear.list.get(), static_cast<int>(themeRows.size()), [this, &c](int i) {
    // Rejects an index outside the rows rebuilt on the latest frame.
    if (i < 0 || static_cast<size_t>(i) >= themeRows.size()) return;
    const ui::Theme& t = win(c);
    const std::string& chosen = appear.slot == 1 ? set.ThemeDark : set.Theme;
    const ThemeRow& r = themeRows[static_cast<size_t>(i)];
    // A row with no theme is a group heading.
    if (!r.th) {
      ui::Row(c).Height(32).Padding(10, 16, 0, 16).Gap(6).Children([&] {
        ui::Text(c, r.heading).FontSize(11.5f).FontWeight(600).TextColor(t.TextMuted).NoWrap();
        mono(c, frameText("{}", r.count), 11).TextColor(t.TextMuted.Alpha(0.70f)).NoWrap();
      });
      return;
    }
    const look::Theme& th = *r.th;
    ui::Element row = ui::Row(c).Height(46).Padding(0, 16).Gap(12).Cursor(1).Label(th.Name);
    if (row.Hovered()) row.Background(t.SurfaceHover);
    // The name is captured by value, and the click writes it into whichever appearance slot is
    // selected at click time.
    row.OnClick([this, name = th.Name] {
      look::Settings s = set;
      (appear.slot == 0 ? s.Theme : s.ThemeDark) = name;
      setSettings(std::move(s));
    });
    row.Children([&] {
      swatch(c, th, 40, 28);
      ui::Text(c, th.Name).FontSize(13).FontWeight(500).SingleLine().Grow(1).Shrink(1).MinWidth(0);
      ui::Text(c, th.Dark() ? "深色" : "浅色").FontSize(11).TextColor(t.TextMuted).NoWrap();
      ui::Box(c).Width(16).Shrink(0).Children([&] {
        if (th.Name == chosen) ui::Icon(c, icons::Get("check")).FontSize(15).TextColor(current->Work);
      });
    });
  }).Grow(1);
}

void App::fontList(ui::Context& c) {
  // The system font families are fetched once and kept across closing and reopening by
  // toggleAppearance.
  if (appear.families.empty()) appear.families = ui::FontFamilies();
  const Query q(appear.query);
  fontRows.clear();
  // -1 stands for the 跟随主题 row, which is always first and never filtered. Choosing it stores an
  // empty family, so fontSlots falls back to the theme's font.
  fontRows.push_back(-1);
  for (size_t i = 0; i < appear.families.size(); ++i) {
    const ui::FontFamily& f = appear.families[i];
    // The terminal slot lists only monospaced families.
    if (appear.slot == 2 && !f.Monospaced) continue;
    if (q(f.Name)) fontRows.push_back(static_cast<int>(i));
  }
  ui::List(c, appear.list.get(), static_cast<int>(fontRows.size()), [this, &c](int i) {
    if (i < 0 || static_cast<size_t>(i) >= fontRows.size()) return;
    const ui::Theme& t = win(c);
    const std::string_view chosen = fontOf(set, appear.slot);
    const int at = fontRows[static_cast<size_t>(i)];
    // Skips an index beyond the family list.
    if (at >= static_cast<int>(appear.families.size())) return;
    const std::string_view name = at < 0 ? std::string_view() : std::string_view(appear.families[static_cast<size_t>(at)].Name);
    ui::Element row = ui::Row(c).Height(40).Padding(0, 16).Gap(12).Cursor(1).Label(at < 0 ? "跟随主题" : name);
    if (row.Hovered()) row.Background(t.SurfaceHover);
    row.OnClick([this, family = std::string(name)] {
      look::Settings s = set;
      (appear.slot == 0 ? s.FontUI : appear.slot == 1 ? s.FontName : s.FontMono) = family;
      setSettings(std::move(s));
    });
    row.Children([&] {
      ui::Element label = ui::Text(c, at < 0 ? "跟随主题" : name).FontSize(14).SingleLine().Grow(1).Shrink(1).MinWidth(0);
      ui::Element sample = ui::Text(c, "项目协调 Ag 01").FontSize(12).TextColor(t.TextMuted).NoWrap();
      if (at >= 0) {
        label.Font(name);
        sample.Font(name);
      }
      // The -1 row's name is empty, so it gets the check when the slot has no font of its own.
      if (name == chosen) ui::Icon(c, icons::Get("check")).FontSize(15).TextColor(current->Work);
    });
  }).Grow(1);
}

void App::appearanceFooter(ui::Context& c) {
  const ui::Theme& t = win(c);
  ui::Row(c).Height(44).Shrink(0).Padding(0, 16).Gap(8).BorderWidth(1, 0, 0, 0).BorderColor(t.Border).Children([&] {
    if (appear.fonts) {
      ui::Text(c, "所选字体对所有主题生效").FontSize(12).TextColor(t.TextMuted).NoWrap();
      return;
    }
    // Shows the catalog's first error in the warning colour; otherwise shows how many themes the
    // catalog has, or 0 with no catalog.
    ui::Element note = ui::Text(c, themes && !themes->errs.empty() ? themes->errs.front().Text()
                                                                   : frameText("{} 个主题", themes ? themes->themes.size() : 0))
                           .FontSize(12)
                           .SingleLine()
                           .Shrink(1)
                           .MinWidth(0);
    note.TextColor(themes && !themes->errs.empty() ? t.Warning : t.TextMuted);
    ui::Spacer(c);
    ui::Element b = ui::Row(c).Height(28).Padding(0, 8).Gap(6).Radius(7).Cursor(1).Label("打开主题文件夹");
    if (b.Hovered()) b.Background(t.SurfaceHover);
    b.OnClick([this] {
      const std::string dir = base::filepath::Join({cfg, "themes"});
      // With no settings folder, the failure is reported without creating anything. Otherwise the
      // themes folder is created if needed and then opened through openPath when it is set, else
      // through velk::Shell.
      base::Error err = cfg.empty() ? base::Error::New("没有设置文件夹") : base::MkdirAll(dir, 0755);
      if (!err) err = openPath ? openPath(dir) : velk::Shell.OpenPath(dir);
      // Any failure goes to the window notice with failed set.
      if (err) {
        notice = "无法打开主题文件夹：" + err.Text();
        failed = true;
      }
    });
    b.Children([&] {
      ui::Text(c, "主题文件夹").FontSize(12).FontWeight(500).NoWrap();
      ui::Icon(c, icons::Get("external-link")).FontSize(13).TextColor(t.TextMuted);
    });
  });
}

}  // namespace app
