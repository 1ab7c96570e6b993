// The C entry points the library calls back through, routed by registry id
// to the terminal's effects, and the clipboard answers in the form of the
// request.
#include <algorithm>
#include <cstring>

#include "base/base64.h"
#include "velk/plugins/terminal/internal/vt/lib.h"
#include "velk/plugins/terminal/internal/vt/registry.h"
#include "velk/plugins/terminal/internal/vt/vt.h"

namespace velk::vt {

namespace {

// Turns the library's C callbacks into calls on a Terminal's effects and writes clipboard answers
// in the same escape form as the request. Each callback finds its terminal by the registry id the
// library passes back as user data. Bytes bound for the child all pass through writePty. writePty
// shares three pieces of terminal state with clipboardRead: a parked deferred read that learns its
// form from the library's next write, a flag that drops one kitty refusal, and a string that
// gathers writes made during a reply. AnswerClipboard answers a deferred read later, but only
// after setRefusal has recognised that write.
constexpr std::string_view kKittyRead = "\x1b]5522;type=read:status=";
// The kitty refusal prefix; the silent flag only swallows a write that begins with these bytes, so
// a refusal carrying an id or location still matches.
constexpr std::string_view kKittyRefusal = "\x1b]5522;type=read:status=EPERM";

// A null pointer and a zero length both become an empty view, so no view is ever built from a null
// pointer.
std::string_view view(const lib::String& s) {
  if (!s.ptr || s.len == 0) return {};
  return {reinterpret_cast<const char*>(s.ptr), s.len};
}

// An empty view goes to the library as a null pointer with length 0.
lib::String text(std::string_view s) {
  return {s.empty() ? nullptr : reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

// The bodies of the entry points; a friend of Terminal.
struct Callbacks {
  // The user pointer carries the registry id, not an address; a freed terminal's id finds nothing,
  // and every callback then does nothing or answers as a failure.
  static Terminal* find(void* ud) { return registryFind(reinterpret_cast<uintptr_t>(ud)); }

  static void writePty(void* ud, const uint8_t* p, size_t n) {
    Terminal* t = find(ud);
    if (!t || !t->effects_.WritePTY || n == 0) return;
    std::string_view bytes(reinterpret_cast<const char*>(p), n);
    // A parked read is taken off the terminal first, so only this one write is offered to it. If
    // setRefusal takes it as the library's refusal, it is kept for later and the child hears
    // nothing now. Other bytes go on as usual, the read stays without a form, and AnswerClipboard
    // will write nothing for it.
    if (t->deferred_) {
      std::shared_ptr<DeferredClipboardRead> d = std::move(t->deferred_);
      t->deferred_.reset();
      if (d->setRefusal(bytes)) return;
    }
    // Set by clipboardRead when the host refused; one kitty refusal is dropped and the flag
    // cleared, so the child is never told.
    if (t->silent_ && bytes.starts_with(kKittyRefusal)) {
      t->silent_ = false;
      return;
    }
    // Points at a local string only while clipboardRead is inside the library's reply call.
    if (t->reply_) {
      t->reply_->append(bytes);
      return;
    }
    t->effects_.WritePTY(bytes);
  }

  // The member pointer picks which no-argument effect to run; an unset effect is skipped.
  static void event(void* ud, std::function<void()> Effects::*member) {
    Terminal* t = find(ud);
    if (t && t->effects_.*member) (t->effects_.*member)();
  }

  static void renderHold(void* ud, bool on) {
    Terminal* t = find(ud);
    if (t && t->effects_.RenderHold) t->effects_.RenderHold(on);
  }

  static void clipboardWrite(void* ud, const lib::ClipboardWrite* req) {
    // Starts at result 1, and the request's reply function, when it has one, always receives it,
    // even when no terminal is found.
    lib::ClipboardWriteReply reply{sizeof(lib::ClipboardWriteReply), 1, false};
    auto answer = [&] {
      if (req->reply) req->reply(req, &reply);
    };
    Terminal* t = find(ud);
    if (!t || !t->effects_.Clipboard) return answer();
    // Plain text wins; another text type serves only while nothing is chosen.
    std::string_view chosen;
    bool have = false;
    // With html then rtf, the html wins as the first text type. With html then
    // text/plain;charset=utf-8, the plain text wins. With plain then html, the plain text is kept
    // because the other-text branch needs nothing chosen yet.
    for (size_t i = 0; req->contents && i < req->contents_len; i++) {
      const std::string_view mime = view(req->contents[i].mime);
      if (mime.starts_with("text/plain")) {
        chosen = view(req->contents[i].data);
        have = true;
      } else if (mime.starts_with("text/") && !have) {
        chosen = view(req->contents[i].data);
        have = true;
      }
    }
    // No text type at all answers 2, apart from the 1 of a host that declines.
    if (!have) {
      reply.result = 2;
      return answer();
    }
    // A nonzero location means the primary selection; the result stays 1 when the effect returns
    // false.
    if (t->effects_.Clipboard(chosen, req->location != 0)) reply.result = 0;
    answer();
  }

  static void clipboardRead(void* ud, const lib::ClipboardRead* req) {
    Terminal* t = find(ud);
    // Returning without calling the reply leaves the library to answer on its own.
    if (!t || !t->effects_.ClipboardRead) return;
    vt::ClipboardRead r;
    for (size_t i = 0; req->mimes && i < req->mimes_len; i++) r.Mimes.emplace_back(view(req->mimes[i]));
    r.List = req->list;
    r.Primary = req->location != 0;
    r.Granted = req->granted;
    r.CanRemember = req->can_remember;
    auto [reply, answer] = t->effects_.ClipboardRead(r);
    // Parks the read with what was asked for and returns without replying. The library's refusal
    // that follows arrives through writePty, which hands it to setRefusal so the read learns the
    // escape form and terminator to answer in.
    if (answer == kAnswerLater && reply.Deferred) {
      reply.Deferred->mimes = r.Mimes;
      reply.Deferred->list = r.List;
      reply.Deferred->primary = r.Primary;
      t->deferred_ = std::move(reply.Deferred);
      return;
    }
    // Any answer but now is a refusal the child should not see.
    if (answer != kAnswerNow) {
      t->silent_ = true;
      return;
    }
    lib::ClipboardReadReply out{};
    out.size = sizeof out;
    out.result = 1;
    std::vector<lib::ClipboardContent> contents;
    // Only requested types go out, in request order, and empty data counts as absent; a type the
    // host offers but nobody asked for is dropped.
    for (const std::string& mime : r.Mimes) {
      auto it = reply.Contents.find(mime);
      if (it == reply.Contents.end() || it->second.empty()) continue;
      contents.push_back({text(it->first), text(it->second)});
    }
    std::vector<lib::String> available;
    for (const std::string& a : reply.Available) available.push_back(text(a));
    // Result 0 needs some content, or a listing request with available types; otherwise the
    // library gets 1 and writes its refusal.
    if (!contents.empty() || (r.List && !available.empty())) {
      out.result = 0;
      if (!contents.empty()) {
        // These pointers refer to reply, contents and available, which are locals, so the reply
        // has to be given within this function.
        out.contents = contents.data();
        out.contents_len = contents.size();
      }
      if (!available.empty()) {
        out.available = available.data();
        out.available_len = available.size();
      }
    }
    // Replies the library writes while it takes the answer reach the child
    // as one piece.
    std::string captured;
    // reply_ is cleared before captured is written out; left set, it would point at a string that
    // no longer exists.
    t->reply_ = &captured;
    if (req->reply) req->reply(req, &out);
    t->reply_ = nullptr;
    if (!captured.empty() && t->effects_.WritePTY) t->effects_.WritePTY(captured);
  }

  static bool size(void* ud, lib::SizeReportSize* out) {
    Terminal* t = find(ud);
    if (!t || !t->effects_.Size || !out) return false;
    const SizeReport s = t->effects_.Size();
    // Values are clamped before narrowing; the test's size {0, 7, 9, -3} answers 8;7;1 and 6;1;9,
    // with the zero and negative entries becoming 1.
    out->rows = static_cast<uint16_t>(std::clamp(s.Rows, 1, 65535));
    out->columns = static_cast<uint16_t>(std::clamp(s.Columns, 1, 65535));
    // Cell sizes have no upper clamp; zero or negative becomes 1.
    out->cell_width = static_cast<uint32_t>(s.CellWidth <= 0 ? 1 : s.CellWidth);
    out->cell_height = static_cast<uint32_t>(s.CellHeight <= 0 ? 1 : s.CellHeight);
    return true;
  }

  static bool colorScheme(void* ud, int32_t* out) {
    Terminal* t = find(ud);
    // On failure *out keeps its old value, as the freed-terminal test checks.
    if (!t || !t->effects_.Dark || !out) return false;
    *out = t->effects_.Dark() ? 1 : 0;
    return true;
  }

  static void notify(void* ud, const lib::DesktopNotification* n) {
    Terminal* t = find(ud);
    if (t && t->effects_.Notify && n) t->effects_.Notify(view(n->title), view(n->body));
  }

  static void progress(void* ud, const lib::ProgressReport* p) {
    Terminal* t = find(ud);
    if (t && t->effects_.Progress && p) t->effects_.Progress(p->state, p->progress);
  }
};

}  // namespace velk::vt

// The entry points themselves: C functions that never let an exception
// through (one that escapes an effect stops the process).
extern "C" {

// Every entry point here ignores its first argument, the library's own handle.
static void velkVtWritePty(void*, void* ud, const uint8_t* p, size_t n) noexcept {
  velk::vt::Callbacks::writePty(ud, p, n);
}
static void velkVtBell(void*, void* ud) noexcept { velk::vt::Callbacks::event(ud, &velk::vt::Effects::Bell); }
static void velkVtTitle(void*, void* ud) noexcept {
  velk::vt::Callbacks::event(ud, &velk::vt::Effects::TitleChanged);
}
static void velkVtPwd(void*, void* ud) noexcept { velk::vt::Callbacks::event(ud, &velk::vt::Effects::PwdChanged); }
// The flag arrives as a C bool; only its low byte counts.
static void velkVtRenderHold(void*, void* ud, uint8_t on) noexcept { velk::vt::Callbacks::renderHold(ud, on != 0); }
static void velkVtClipboardWrite(void*, void* ud, const velk::vt::lib::ClipboardWrite* w) noexcept {
  velk::vt::Callbacks::clipboardWrite(ud, w);
}
static void velkVtClipboardRead(void*, void* ud, const velk::vt::lib::ClipboardRead* r) noexcept {
  velk::vt::Callbacks::clipboardRead(ud, r);
}
static bool velkVtSize(void*, void* ud, velk::vt::lib::SizeReportSize* out) noexcept {
  return velk::vt::Callbacks::size(ud, out);
}
static bool velkVtColorScheme(void*, void* ud, int32_t* out) noexcept {
  return velk::vt::Callbacks::colorScheme(ud, out);
}
// Level 62 with the one feature 22; secondary 1, 10, 0; tertiary 0. Answered
// without the terminal.
static bool velkVtDeviceAttributes(void*, void*, velk::vt::lib::DeviceAttributes* out) noexcept {
  // A null out answers false. Otherwise the struct is zeroed, so every field not set below, the
  // tertiary one included, reports 0.
  if (!out) return false;
  std::memset(out, 0, sizeof *out);
  out->primary.conformance_level = 62;
  out->primary.features[0] = 22;
  out->primary.num_features = 1;
  out->secondary.device_type = 1;
  out->secondary.firmware_version = 10;
  return true;
}
static void velkVtNotify(void*, void* ud, const velk::vt::lib::DesktopNotification* n) noexcept {
  velk::vt::Callbacks::notify(ud, n);
}
static void velkVtProgress(void*, void* ud, const velk::vt::lib::ProgressReport* p) noexcept {
  velk::vt::Callbacks::progress(ud, p);
}
// The paste event's MIME reader: it hands over no data.
static size_t velkVtNoData(void*, const uint8_t*, size_t, uint8_t*, size_t) noexcept { return 0; }

}  // extern "C"

namespace velk::vt {

namespace lib {

const EntryPoints& Entries() {
  // The render-hold entry takes the flag as a byte; the library calls it as
  // a function taking a C bool, which is passed the same way.
  static const EntryPoints entries = [] {
    // Value-initialised, so any entry point not assigned below stays null.
    EntryPoints e{};
    e.write_pty = velkVtWritePty;
    e.bell = velkVtBell;
    e.title_changed = velkVtTitle;
    e.pwd_changed = velkVtPwd;
    // Assigning to a pointer of the exact type first keeps the compiler checking this function's
    // signature before its bytes are copied into the slot.
    void (*hold)(Handle, void*, uint8_t) = velkVtRenderHold;
    std::memcpy(&e.render_hold, &hold, sizeof hold);
    e.clipboard_write = velkVtClipboardWrite;
    e.clipboard_read = velkVtClipboardRead;
    e.size = velkVtSize;
    e.color_scheme = velkVtColorScheme;
    e.device_attributes = velkVtDeviceAttributes;
    e.notify = velkVtNotify;
    e.progress = velkVtProgress;
    e.no_data = velkVtNoData;
    return e;
  }();
  return entries;
}

}  // namespace lib

// ---- Deferred clipboard reads ----

bool DeferredClipboardRead::setRefusal(std::string_view r) {
  // OSC 52 form: byte 4 must be ';', which also keeps kitty's 5522 sequences out. For example, ESC
  // ] 52;s; BEL gives prefix ESC ] 52;s; and terminator BEL, so a grant is the prefix, base64 text
  // and the same terminator.
  if (r.size() >= 5 && r.starts_with("\x1b]52") && r[4] == ';') {
    const size_t i = r.find(';');
    const size_t j = i == std::string_view::npos ? i : r.find(';', i + 1);
    // Without a second ';' the bytes are not taken and no field changes.
    if (i == std::string_view::npos || j == std::string_view::npos) return false;
    kitty = false;
    prefix = std::string(r.substr(0, j + 1));
    terminator = std::string(r.substr(j + 1));
    refusal = std::string(r);
    learned = true;
    return true;
  }
  // Kitty form: 24 is the prefix's length, and any status after the prefix is taken, not only
  // EPERM.
  if (r.size() >= 24 && r.starts_with(kKittyRead)) {
    kitty = true;
    refusal = std::string(r);
    // A refusal ending in neither ST nor BEL is answered with ST.
    if (r.ends_with("\x1b\\")) terminator = "\x1b\\";
    else if (r.ends_with('\x07')) terminator = "\x07";
    else terminator = "\x1b\\";
    id.clear();
    // The id runs from :id= to the next ':', ESC or BEL, so :id=a1:x=y gives a1.
    if (size_t at = r.find(":id="); at != std::string_view::npos) {
      std::string_view rest = r.substr(at + 4);
      id = std::string(rest.substr(0, rest.find_first_of(":\x1b\x07")));
    }
    // primary is only ever set here, never cleared.
    if (r.find(":loc=primary") != std::string_view::npos) primary = true;
    learned = true;
    return true;
  }
  return false;
}

std::string DeferredClipboardRead::kittyAnswer(const std::map<std::string, std::string>& contents,
                                               const std::vector<std::string>& available) const {
  // Each DATA message carries at most 4,096 raw bytes before base64; 10,000 bytes go as 4,096,
  // 4,096 and 1,808.
  constexpr size_t kPiece = 4096;
  const std::string idp = id.empty() ? "" : ":id=" + id;
  std::string out;
  out.append(kKittyRead).append("OK");
  // Only the OK message carries the location; every message carries the id when there is one.
  if (primary) out += ":loc=primary";
  out.append(idp).append(terminator);
  if (list) {
    out.append(kKittyRead).append("DATA").append(idp).append(":mime=").append(base::Base64Encode("."));
    if (!available.empty()) {
      std::string types;
      for (const std::string& a : available) {
        const size_t sep = types.empty() ? 0 : 1;
        // Types are joined by spaces while they and the closing newline fit in one piece. The
        // first that does not fit ends the list, and later shorter types are not tried. Types of
        // 3,000, 1,000 and 200 bytes keep the first two, 4,002 bytes with space and newline.
        if (sep + types.size() + a.size() + 1 > kPiece) break;
        if (sep) types += ' ';
        types += a;
      }
      types += '\n';
      out.append(";").append(base::Base64Encode(types));
    }
    out.append(terminator);
  }
  // A requested type with no data, or with empty data, sends no DATA message.
  for (const std::string& mime : mimes) {
    auto it = contents.find(mime);
    if (it == contents.end()) continue;
    const std::string_view d = it->second;
    for (size_t off = 0; off < d.size(); off += kPiece) {
      out.append(kKittyRead).append("DATA").append(idp).append(":mime=").append(base::Base64Encode(mime));
      out.append(";").append(base::Base64Encode(d.substr(off, kPiece))).append(terminator);
    }
  }
  out.append(kKittyRead).append("DONE").append(idp).append(terminator);
  return out;
}

void Terminal::AnswerClipboard(const std::shared_ptr<DeferredClipboardRead>& read, bool granted,
                               const std::map<std::string, std::string>& contents,
                               const std::vector<std::string>& available) {
  // A read that never learned its form has no form to answer in: a grant
  // would type the clipboard into the program's input.
  if (!read || !effects_.WritePTY || !read->learned) return;
  // A refusal repeats the library's bytes exactly; an empty one writes nothing.
  if (!granted) {
    if (!read->refusal.empty()) effects_.WritePTY(read->refusal);
    return;
  }
  if (read->kitty) {
    effects_.WritePTY(read->kittyAnswer(contents, available));
    return;
  }
  // OSC 52 answers only ever carry text/plain; with none, a grant is the prefix and terminator
  // with empty base64 between them.
  auto it = contents.find("text/plain");
  std::string out = read->prefix;
  out += base::Base64Encode(it == contents.end() ? std::string_view() : std::string_view(it->second));
  out += read->terminator;
  effects_.WritePTY(out);
}

}  // namespace velk::vt
