// Script evaluation and find in page.
#include <memory>
#include <string>
#include <utility>

#include "base/json_read.h"
#include "base/strings.h"
#include "velk/eval.h"
#include "velk/mainthread.h"
#include "velk/page.h"
#include "velk/window.h"

namespace velk {

namespace {

// What the wrapped script answers.
struct evalReply {
  // True when the script returned, false when it threw; matches the ok key of the wrapped script's
  // JSON.
  bool ok = false;
  // The returned value's JSON text as it stands; it stays empty when v is absent because the value
  // was undefined.
  base::json::Raw v;
  std::string e;
};

}  // namespace
}  // namespace velk

// Maps the keys ok, v and e onto evalReply for Unmarshal.
template <>
struct base::json::Describe<velk::evalReply> {
  static constexpr auto fields = std::tuple{base::json::F("ok", &velk::evalReply::ok),
                                            base::json::F("v", &velk::evalReply::v),
                                            base::json::F("e", &velk::evalReply::e)};
};

namespace velk {

namespace {

using Answer = std::pair<std::string, base::Error>;

// Closes the try that either body opens and turns a thrown value into {ok:false,e:...}, using its
// message when it has one and String(e) otherwise.
constexpr std::string_view kCatch = "}catch(e){return JSON.stringify({ok:false,e:String(e&&e.message||e)})}";

std::string expressionBody(std::string_view script) {
  // Trailing spaces, tabs, newlines and semicolons are dropped, so "6 * 7;\n" becomes "6 * 7" and
  // fits inside await(...).
  size_t end = script.find_last_not_of(" \t\n;");
  std::string_view e = end == std::string_view::npos ? std::string_view() : script.substr(0, end + 1);
  // The newlines around the script keep a trailing // comment in it from hiding the closing
  // parenthesis.
  return fmt::format("try{{return JSON.stringify({{ok:true,v:await(\n{}\n)}}){}", e, kCatch);
}

std::string statementBody(std::string_view script) {
  // Runs the script as the body of an async function, so it may hold statements and return; its
  // returned value becomes v.
  return fmt::format("try{{return JSON.stringify({{ok:true,v:await(async()=>{{\n{}\n}})()}}){}", script, kCatch);
}

}  // namespace

base::Result<std::string> Window::eval(const base::Context& ctx, const std::string& script) {
  // A window showing toolkit Content has no page to evaluate in.
  if (showsContent()) return std::unexpected(ErrNotAPage);
  // Room for both a cancellation and a late native answer.
  auto slot = std::make_shared<ResultQueue<Answer>>();
  // When ctx finishes, its error is delivered, so await returns even if the page never answers.
  base::Context::Registration on_done = ctx.AfterDone([slot, ctx] { deliver(*slot, Answer{"", ctx.Err()}); });
  std::weak_ptr<Window> weak = weak_from_this();
  // The native call is made on the main thread; false means the window had no native view.
  bool started = onMainValue<bool>([&] {
    if (!native) return false;
    native->CallAsyncFunction(expressionBody(script), [slot, weak, script](std::string text, base::Error err) {
      // Only a SyntaxError from the expression form triggers the retry; e.g. "return 5" fails as
      // an expression and then runs as a function body returning 5.
      if (!err || !err.Text().starts_with("SyntaxError")) {
        deliver(*slot, Answer{std::move(text), std::move(err)});
        return;
      }
      // Not an expression: run it as the body of a function.
      mainLoop().Post([slot, weak, script] {
        std::shared_ptr<Window> w = weak.lock();
        if (!w || !w->native) {
          deliver(*slot, Answer{"", ErrWindowDestroyed});
          return;
        }
        w->native->CallAsyncFunction(statementBody(script), [slot](std::string t, base::Error e) {
          deliver(*slot, Answer{std::move(t), std::move(e)});
        });
      });
    });
    return true;
  });
  if (!started) return std::unexpected(ErrWindowDestroyed);
  // Takes whichever answer came first: the native reply or the cancellation.
  Answer a = await(*slot);
  if (a.second) return std::unexpected(std::move(a.second));
  evalReply reply;
  // A reply not shaped like evalReply is reported with the raw text quoted.
  if (base::Error err = base::json::Unmarshal(a.first, reply)) {
    return std::unexpected(base::Wrapf(err, "velk: unexpected eval result {}: {}", base::Quote(a.first), err));
  }
  if (!reply.ok) {
    // The script's own exception comes back as an EvalError carried as the error's payload.
    EvalError e{reply.e};
    return std::unexpected(base::Error::WithPayload(e.Error(), e));
  }
  return std::move(reply.v.text);
}

base::Result<std::string> Page::evalRaw(const base::Context& ctx, const std::string& script) const {
  return w_->eval(ctx, script);
}

base::Result<std::optional<base::json::Value>> Page::EvalContext(const base::Context& ctx, const std::string& script) {
  std::string raw = BASE_TRY(w_->eval(ctx, script));
  // Empty raw text means the value was undefined, answered as an empty optional.
  if (raw.empty()) return std::optional<base::json::Value>();
  base::json::Value v = BASE_TRY(base::json::Parse(raw));
  return std::optional<base::json::Value>(std::move(v));
}

base::Result<std::optional<base::json::Value>> Page::Eval(const std::string& script) {
  // Runs under the background context, which is never cancelled.
  return EvalContext(base::Background(), script);
}

std::string findScript(const std::string& text, const FindOptions& options) {
  std::string out = "window.__velk.find(";
  // The text is written as a JSON string, so quotes or backslashes in it cannot break the call.
  base::json::AppendString(out, text);
  // The flags are formatted as true or false, e.g.
  // {"backward":true,"matchCase":false,"next":true}.
  out += fmt::format(",{{\"backward\":{},\"matchCase\":{},\"next\":{}}})", options.Backward, options.MatchCase,
                     options.FindNext);
  return out;
}

}  // namespace velk

template <>
struct base::json::Describe<velk::FindResult> {
  static constexpr auto fields = std::tuple{base::json::F("matches", &velk::FindResult::Matches),
                                            base::json::F("active", &velk::FindResult::Active)};
};

namespace velk {

base::Result<FindResult> Page::FindInPage(const std::string& text, const FindOptions& options) {
  // The answer goes through EvalAs, so it is decoded into matches and active like any typed
  // evaluation.
  base::Result<FindResult> r = EvalAs<FindResult>(*this, findScript(text, options));
  if (!r) return std::unexpected(base::Wrapf(r.error(), "velk: finding in the page: {}", r.error()));
  return r;
}

void Page::StopFindInPage() {
  // Sent without waiting for an answer; the guard skips stopFind when window.__velk is not
  // defined.
  w_->page([](platform::Window& n) { n.Eval("window.__velk && window.__velk.stopFind()"); });
}

}  // namespace velk
