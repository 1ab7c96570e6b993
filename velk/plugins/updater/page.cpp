/*
 * Builds and serves the update window's web page. `page` fills an embedded HTML template in one
 * pass. It HTML-escapes the texts, adds a fresh script nonce and an icon data URL, and inlines the
 * view as JSON. `openWindow` makes the window and blocks every navigation, handing user-followed
 * safe links to an external opener. It then loads the filled page. `pageService` exposes Watch,
 * Fit and Respond to the page. Each method first checks through `callerSession` that the caller is
 * the window of the updater's current session.
 */
#include "velk/plugins/updater/page.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "base/base64.h"
#include "base/crypto.h"
#include "base/log.h"
#include "velk/i18n/fs.h"
#include "velk/modules.h"
#include "velk/page.h"
#include "velk/plugins/updater/plugin.h"
#include "velk/services.h"

namespace velk::updater {

std::shared_ptr<const i18n::FS> embeddedPage();

namespace {

const base::Error ErrNotTheWindow = base::Error::New("only the update window may call the updater");

const std::string& pageTemplate() {
  // The template is read once, on first use, and held through a pointer that is never deleted, so
  // it outlives static destruction. A missing file is reported through `Misusef`.
  static const std::string* text = [] {
    // The read is bounded at 1 << 20 = 1,048,576 bytes.
    base::Result<std::string> t = embeddedPage()->ReadFile("update.html", std::size_t{1} << 20);
    if (!t) base::Misusef("updater: the embedded page template is missing: {}", t.error());
    return new std::string(std::move(*t));
  }();
  return *text;
}

// Appends `s` to `out`, replacing the five HTML-special characters with entities. For example,
// `Auto "yes"` becomes `Auto &#34;yes&#34;`. This makes the text usable both in element content
// and inside quoted attributes.
void escapeHTML(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&#39;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
}

std::string escaped(std::string_view s) {
  std::string out;
  escapeHTML(out, s);
  return out;
}

// Draws 16 random bytes, which encode to 24 base64 characters. Each page gets its own value for
// the script-src nonce and the script tag.
std::string newNonce() {
  unsigned char bytes[16];
  base::RandomBytes(bytes, sizeof bytes);
  return base::Base64Encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// The session of the calling window: the updater's current session, when
// its window made the call.
base::Result<std::shared_ptr<session>> callerSession(updater& u, const CallContext& ctx) {
  std::shared_ptr<session> s = u.current();
  std::shared_ptr<velk::Window> caller = CallerWindow(ctx);
  // Refused when no session is open, when the call came from no window, or when the session does
  // not own that window.
  if (!s || !caller || !s->ownsWindow(caller)) return std::unexpected(ErrNotTheWindow);
  return s;
}

}  // namespace

pageView newPageView(const frontend::View& view) {
  pageView v{view, {}};
  markdown::writeBlocks(v.Notes, view.Notes, false);
  return v;
}

std::string iconURL(const std::optional<std::string>& png) {
  // Both a missing icon and an empty one give "", which leaves the template's src attribute empty.
  if (!png || png->empty()) return {};
  return "data:image/png;base64," + base::Base64Encode(*png);
}

std::string page(const frontend::Texts& texts, const frontend::View& view, const std::string& icon_url) {
  const std::string& t = pageTemplate();
  // All ten replacements, including a new nonce and the JSON, are computed before scanning,
  // whether or not the template uses them.
  const std::pair<std::string_view, std::string> values[] = {
      {"{{lang}}", escaped(texts.Lang)},
      {"{{dir}}", texts.RTL ? "rtl" : "ltr"},
      {"{{background}}", "#ececec"},
      {"{{darkBackground}}", "#1e1e1e"},
      {"{{title}}", escaped(texts.Title)},
      {"{{releaseNotes}}", escaped(texts.ReleaseNotes)},
      {"{{automaticDownloads}}", escaped(texts.AutomaticDownloads)},
      {"{{nonce}}", newNonce()},
      {"{{icon}}", icon_url},
      // base::json writes "<", ">", "&", U+2028 and U+2029 as escapes, so
      // the JSON cannot end the script element it stands in.
      {"{{view}}", base::json::Marshal(newPageView(view))},
  };
  // Scans left to right once. Inserted values are never searched again, so a title holding
  // "{{nonce}}" stays literal.
  std::string out;
  // The extra 4096 bytes are headroom for the inserted values.
  out.reserve(t.size() + 4096);
  size_t at = 0;
  while (at < t.size()) {
    size_t open = t.find("{{", at);
    if (open == std::string::npos) break;
    out.append(t, at, open - at);
    bool replaced = false;
    for (const auto& [key, value] : values) {
      // Keys are tried in array order at the position of each "{{"; the first key that matches
      // there wins.
      if (t.compare(open, key.size(), key) == 0) {
        out += value;
        at = open + key.size();
        replaced = true;
        break;
      }
    }
    // An unknown "{{" is copied as is, and the scan resumes just after it.
    if (!replaced) {
      out += "{{";
      at = open + 2;
    }
  }
  out.append(t, at, std::string::npos);
  return out;
}

// On failure to make the window, it logs and gives up; with no page, it returns without a log.
void openWindow(std::shared_ptr<frontend::Session> s) {
  base::Result<std::shared_ptr<velk::Window>> made = s->NewWindow(nullptr);
  if (!made) {
    base::Logf("updater: the update window could not be made: {}", made.error().Text());
    return;
  }
  std::shared_ptr<velk::Window> win = *made;
  std::optional<velk::Page> p = win->Page();
  if (!p) return;
  // The page never navigates: a link the user followed opens outside when safe.
  std::function<base::Error(const std::string&)> open_external;
  // An updater session's own OpenExternal hook is used when set; otherwise the shell module opens
  // the link.
  if (auto own = std::dynamic_pointer_cast<session>(s)) open_external = own->hooks().OpenExternal;
  if (!open_external) open_external = [](const std::string& url) { return shellModule().OpenExternal(url); };
  p->OnWillNavigate([open_external](NavigateEvent& e) {
    e.PreventDefault();
    if (!e.UserInitiated || !markdown::SafeURL(e.URL)) return;
    // The open runs on a detached thread so the navigation handler never waits on it.
    std::thread([open_external, url = e.URL] {
      if (base::Error err = open_external(url)) base::Logf("updater: cannot open {}: {}", url, err);
    }).detach();
  });
  // The ready callback holds only a weak pointer, so the window's own callback does not keep the
  // window alive.
  std::weak_ptr<velk::Window> weak = win;
  win->OnReadyToShow([weak, s] {
    if (std::shared_ptr<velk::Window> w = weak.lock()) frontend::Show(w, s->User());
  });
  // Handlers are registered before loading, so events raised by the load find them.
  p->LoadHTML(page(s->Texts(), s->Current().first, iconURL(s->Icon())));
}

velk::Service pageService(std::shared_ptr<updater> u) {
  velk::Service svc("updater");
  // Sends the current view, then waits for the change signal in 100 ms slices so a cancelled call
  // is noticed. After a change it reads and sends the new view. A true result from `Send` ends the
  // stream.
  svc.Method("Watch", [u](const CallContext& ctx, Channel<pageView> ch) -> base::Error {
       std::shared_ptr<session> s = BASE_TRY(callerSession(*u, ctx));
       for (;;) {
         auto [view, changed] = s->Current();
         if (ch.Send(newPageView(view))) return {};
         while (!changed.WaitFor(std::chrono::milliseconds(100))) {
           if (ctx.Ctx.Done()) return {};
         }
         // Re-checks cancellation after a change, so no view is sent on a call that has ended.
         if (ctx.Ctx.Done()) return {};
       }
     })
      .Method("Fit", [u](const CallContext& ctx, double width, double height) -> base::Error {
        std::shared_ptr<session> s = BASE_TRY(callerSession(*u, ctx));
        s->Fit(width, height);
        return {};
      })
      .Method("Respond", [u](const CallContext& ctx, int prompt, std::string action, bool checked) -> base::Error {
        std::shared_ptr<session> s = BASE_TRY(callerSession(*u, ctx));
        s->Respond(prompt, action, checked);
        return {};
      });
  return svc;
}

}  // namespace velk::updater
