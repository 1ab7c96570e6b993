// The application's handles on a window: the Context of the build passes,
// the Services any thread may keep and the constructors.
#include "velk/ui/core/engine.h"

namespace velk::ui {

using detail::Engine;
using detail::Node;

// ---- Context ----------------------------------------------------------------

Engine* Context::building() const {
  // Every Context accessor that calls this gets null outside a build pass, once the engine is
  // closed, or when there is no core or engine. Each such accessor then answers its default: null,
  // zero, empty or false.
  if (!core_) return nullptr;
  Engine* e = core_->engine;  // the engine's own thread: no lock needed
  return e && !e->closed() && e->inFrame() ? e : nullptr;
}

bool Context::Valid() const { return building() != nullptr; }
const ui::Theme* Context::Theme() const {
  Engine* e = building();
  return e ? &e->passTheme : nullptr;
}
void Context::SetTheme(const ui::Theme& t) const {
  Engine* e = building();
  if (!e) return;
  e->passTheme = t;
  // Besides the pass theme, the root node takes the theme's background and text colour, size and
  // font. The font name is copied into the pass arena, so the caller's Theme need not outlive the
  // pass.
  if (Node* r = e->root()) {
    r->bg = t.Background, r->ts.color = t.Text, r->ts.size = t.FontSize, r->ts.family = e->copy(t.Font);
  }
}
std::pair<float, float> Context::Size() const {
  Engine* e = building();
  return e ? std::pair{e->w, e->h} : std::pair{0.0f, 0.0f};
}
ui::TitleBar Context::TitleBar() const {
  Engine* e = building();
  return e ? e->titleBarBand : ui::TitleBar{};
}
bool Context::Vibrancy() const {
  Engine* e = building();
  return e && e->vibrancyOn;
}
base::Time Context::Now() const {
  Engine* e = building();
  return e ? e->now : base::Time{};
}
Element Context::Root() const {
  Engine* e = building();
  return e && e->root() ? e->handle(*e->root()) : Element{};
}
ui::Direction Context::Direction() const {
  Engine* e = building();
  // Only the low bit of the current parent's dir is read; with no parent the answer is LTR.
  return e && e->parent && (e->parent->dir & 1) ? RTL : LTR;
}
void Context::setKey(const detail::KeyValue& key) const {
  Engine* e = building();
  if (!e) return;
  // A string key is copied now: the caller's string may be a temporary.
  e->nextKey = key, e->keySet = true;
  if (key.kind == detail::KeyValue::kString) e->nextKey.s = e->copy(key.s);
}
// Goes through Services rather than the build pass, so it works from any point where the Context
// still has its core.
void Context::Invalidate() const { Services().Invalidate(); }
void Context::AnimationFrame() const {
  if (Engine* e = building()) e->setAnimating();
}
void Context::DisableAnimations() const {
  if (Engine* e = building()) e->disableAnimations = true;
}
void Context::After(base::Duration d) const {
  if (Engine* e = building()) e->scheduleAt(e->now.Add(d));
}
std::string Context::ReadClipboard() const {
  Engine* e = building();
  return e ? e->host().readClipboard() : std::string{};
}
void Context::WriteClipboard(std::string_view s) const {
  if (Engine* e = building()) e->host().writeClipboard(std::string(s));
}
void Context::Announce(std::string_view message) const {
  Engine* e = building();
  // Empty messages are dropped, and so is any message while the engine is inert.
  if (!e || message.empty() || e->inert) return;
  e->announcements_.emplace_back(message);
}
void Context::OpenURL(std::string_view url) const {
  if (Engine* e = building()) e->host().openURL(std::string(url), nullptr);
}
void Context::OpenURLThen(std::string_view url, std::function<void(base::Error)> fn) const {
  Engine* e = building();
  if (!e) return;
  // With no callback this is a plain OpenURL, so the host gets no completion function.
  if (!fn) return OpenURL(url);
  std::weak_ptr<detail::Core> weak = core_;
  // The completion holds only a weak pointer to the core, so it does not keep a closed window
  // alive. After the caller's function runs, a live window that is not mid-frame drops its repaint
  // record and asks the host for a frame.
  e->host().openURL(std::string(url), [weak, fn = std::move(fn)](base::Error err) {
    fn(std::move(err));
    auto core = weak.lock();
    if (!core || !core->engine || core->engine->inFrame()) return;
    core->engine->forgetRepaint();
    core->engine->host().requestFrame();
  });
}
// Context::Shortcut is keyboard.cpp's.
ui::Router* Context::Router() const {
  Engine* e = building();
  return e ? e->router : nullptr;
}
ui::Services Context::Services() const { return core_ ? ui::Services(core_) : ui::Services(); }

// ---- Services ---------------------------------------------------------------

namespace {

// The connection of a live window, or none once it is closed (or gone,
// for Invalidate with `after_close`).
std::shared_ptr<surface::Conn> connOf(const std::weak_ptr<detail::Core>& weak, bool after_close) {
  // A core that is already gone gives no connection. The core's mutex is held while the engine and
  // closed flag are read.
  auto core = weak.lock();
  if (!core) return nullptr;
  std::lock_guard lock(core->mu);
  // With `after_close`, a closed window whose engine still exists still yields its connection.
  // Only Invalidate passes true.
  if (!core->engine || (core->closed && !after_close)) return nullptr;
  return core->conn.lock();
}

}  // namespace

void Services::Invalidate() const {
  // Also needs a connection that has an Invalidate function; without one the call does nothing.
  if (auto conn = connOf(core_, true); conn && conn->Invalidate) conn->Invalidate();
}
std::string Services::ReadClipboard() const {
  auto conn = connOf(core_, false);
  return conn && conn->Clipboard ? conn->Clipboard->ReadText() : std::string{};
}
void Services::WriteClipboard(std::string_view s) const {
  if (auto conn = connOf(core_, false); conn && conn->Clipboard) conn->Clipboard->WriteText(std::string(s));
}
platform::TransferData Services::ReadClipboardData(const std::vector<transfer::Format>& formats) const {
  auto core = core_.lock();
  // connOf gives up its lock before returning, so the mutex is taken again here for the engine's
  // host read. The host is reached only while the engine still exists.
  if (!core || !connOf(core_, false)) return nullptr;
  // The host's read logs a failure and answers empty data.
  std::lock_guard lock(core->mu);
  return core->engine ? core->engine->host().readClipboardData(formats) : nullptr;
}
std::vector<transfer::Format> Services::ClipboardFormats() const {
  auto conn = connOf(core_, false);
  return conn && conn->Clipboard ? conn->Clipboard->Formats() : std::vector<transfer::Format>{};
}
void Services::WriteClipboardData(platform::TransferData data) const {
  auto core = core_.lock();
  // Same order as ReadClipboardData: check for a live connection, then lock and write through the
  // engine's host.
  if (!core || !connOf(core_, false)) return;
  std::lock_guard lock(core->mu);
  if (core->engine) core->engine->host().writeClipboardData(std::move(data));
}
void Services::OpenURL(std::string_view url) const {
  if (auto conn = connOf(core_, false); conn && conn->OpenURL) conn->OpenURL(std::string(url), nullptr);
}

// ---- Constructors ---------------------------------------------------------

namespace {

// Raises the engine's build count before creating the node. Each constructor must pass the result
// to `done`, whose endBuild balances it. With no building engine it returns null, which `done`
// turns into an empty Element.
Node* make(Context& c, detail::Kind kind, const Here& at) {
  Engine* e = detail::engineOf(c);
  if (!e) return nullptr;
  ++e->binds.building;
  return e->newElement(kind, at);
}

// Every constructor ends here: its bindings are written back now.
Element done(Node* n) {
  // A null node, from a Context outside a build pass, gives an empty handle and skips endBuild,
  // matching `make`, which skipped the count.
  if (!n) return {};
  detail::endBuild(*n->rt);
  return n->rt->handle(*n);
}

}  // namespace

Element Box(Context& c, Here at) { return done(make(c, detail::kBox, at)); }
// Builds the same kind as Box with no extra flags.
Element Column(Context& c, Here at) { return done(make(c, detail::kBox, at)); }
Element Scroll(Context& c, Here at) {
  Node* n = make(c, detail::kBox, at);
  // A vertical scroller is a box with the kScrollY and kPressTrack flags set.
  if (n) n->flags |= detail::kScrollY | detail::kPressTrack;
  return done(n);
}
Element Text(Context& c, std::string_view s, Here at) {
  Node* n = make(c, detail::kText, at);
  // The text is copied into the pass arena, so the caller's string may be a temporary.
  if (n) n->text = n->rt->copy(s);
  return done(n);
}
// Rows, spacers, dividers, links, buttons, checkboxes, progress bars,
// selects and alert dialogs are widgets/builders.cpp's; TextInputBase,
// TextAreaBase and TextInput are text_input.cpp's.

std::shared_ptr<Content> View(std::function<void(Context&)> view) { return std::make_shared<Content>(std::move(view)); }

}  // namespace velk::ui
