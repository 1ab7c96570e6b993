// Pastes into the program, the program's clipboard reads and the view's
// context menu.
#include "velk/plugins/terminal/paste.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/strings.h"
#include "velk/internal/l10n/l10n.h"
#include "velk/plugins/terminal/session.h"
#include "velk/plugins/terminal/view.h"
#include "velk/ui/widgets/menu.h"

namespace velk::terminal {
namespace {

using namespace std::chrono_literals;

// How long an offered paste may wait for the program's read before it is
// reported unclaimed.
constexpr auto kPasteEventTimeout = 5s;
// The largest piece of a paste answer handed to the writer at once.
constexpr size_t kReplyPiece = 65536;
// Counted in characters (UTF-8 sequences), not bytes.
constexpr size_t kPreviewChars = 200;
// Bracketed-paste start and end markers with nothing between them.
constexpr std::string_view kEmptyBracketedPaste = "\x1b[200~\x1b[201~";

std::string str(const transfer::Bytes& b) { return std::string(b.begin(), b.end()); }

void addOnce(std::vector<std::string>& list, std::string s) {
  // A linear search keeps the first-seen order and drops repeats.
  if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(std::move(s));
}

}  // namespace

// ---- offers and formats --------------------------------------------------------

std::string offerMIME(std::string_view format) {
  // The file list maps to a URI list; this check runs before the prefix check below, which would
  // otherwise drop it.
  if (format == transfer::kFormatFileList) return std::string(transfer::kFormatURIList);
  // A format with no slash, or with whitespace such as "text/html; x", is not offered.
  if (format.find('/') == std::string_view::npos || format.find_first_of(" \t") != std::string_view::npos) return {};
  // This application's private formats are never offered.
  if (format.starts_with("application/x-velk-")) return {};
  return std::string(format);
}

std::shared_ptr<pasteOffer> newOffer(transfer::Data snapshot) {
  auto o = std::make_shared<pasteOffer>();
  for (const transfer::Format& f : snapshot.Formats()) {
    // Two formats that map to the same type give one entry; for example, a file list and a URI
    // list both give "text/uri-list" once.
    if (std::string m = offerMIME(f); !m.empty()) addOnce(o->mimes, std::move(m));
  }
  // The data is moved only after its formats have been read.
  o->data = std::move(snapshot);
  return o;
}

std::optional<std::string> pasteOffer::read(std::string_view mime) const {
  // Types not in mimes are refused even if the data holds them, so private formats cannot be read
  // through an offer.
  if (std::find(mimes.begin(), mimes.end(), mime) == mimes.end()) return std::nullopt;
  return readFormat(data, mime);
}

std::optional<std::string> readFormat(const transfer::Data& d, std::string_view format) {
  base::Result<transfer::Bytes> b = d.Read(format);
  // Falls back to the file list only when the URI list is unavailable, not on other read errors.
  if (!b && format == transfer::kFormatURIList && base::Is(b.error(), transfer::ErrUnavailable)) {
    b = d.Read(transfer::kFormatFileList);
  }
  if (!b) return std::nullopt;
  return str(*b);
}

std::string previewText(std::string_view text) {
  std::string out;
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    // The check runs at the top of the loop, so exactly 200 characters return with no ellipsis;
    // 201 give the first 200 plus "…".
    if (n == kPreviewChars) return out + "…";
    const char c = text[i];
    // Each of these becomes one space, so "\r\n" gives two spaces.
    if (c == '\t' || c == '\n' || c == '\r') {
      out += ' ';
      ++i;
    } else {
      const auto b = static_cast<unsigned char>(c);
      // The length comes from the UTF-8 lead byte: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx
      // gives 4. Continuation or invalid bytes count as one-byte characters.
      size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
      // A sequence cut off at the end is clamped so substr stays in range.
      len = std::min(len, text.size() - i);
      out.append(text.substr(i, len));
      i += len;
    }
    ++n;
  }
  return out;
}

// ---- the session's side --------------------------------------------------------

void Terminal::Paste(std::string_view text) {
  // Empty text is ignored, while PasteData passes its data on unchecked.
  if (text.empty()) return;
  s_->pasteData(transfer::TextData(text), std::nullopt);
}

void Terminal::PasteData(const transfer::Data& d) { s_->pasteData(d, std::nullopt); }

void session::report(PasteStatus st, int64_t sent, int64_t total) {
  if (opts.OnPasteStatus) opts.OnPasteStatus({st, sent, total});
}

void session::pasteData(const transfer::Data& d, std::optional<std::vector<std::string>> formats) {
  // The snapshot is taken first, so later clipboard changes cannot alter the offer.
  transfer::Data snap = d.Snapshot();
  // Uses the caller's format list if given (the view passes every clipboard format, even unread
  // ones); otherwise uses the snapshot's formats.
  std::vector<std::string> fmts = formats ? std::move(*formats) : snap.Formats();
  std::shared_ptr<pasteOffer> o = newOffer(std::move(snap));
  std::string bytes;
  std::optional<PasteStatus> status;
  {
    std::lock_guard lock(mu);
    // After close, nothing is sent or reported.
    if (!term) return;
    if (!o->mimes.empty() && term->PasteEvent(o->mimes)) {
      // A previous offer's stop is raised, so its timer thread returns without reporting.
      if (offer) offer->stop.Raise();
      offer = o;
      status = PasteOffered;
    } else {
      const bool bracketed = term->GetMode(2004);
      if (std::optional<std::string> text = readFormat(o->data, transfer::kFormatText)) {
        bytes = vt::EncodePaste(*text, bracketed);
      } else if (std::any_of(fmts.begin(), fmts.end(), [](const std::string& f) { return f != transfer::kFormatText; })) {
        if (bracketed) {
          bytes = kEmptyBracketedPaste;
        } else {
          status = PasteUnsupported;
        }
      }
    }
    // Scrolls to the bottom even when nothing is sent.
    term->ScrollToBottom();
  }
  // The bytes are pushed after the lock is released.
  if (!bytes.empty()) in.pushDone(std::move(bytes));
  draw.call();
  if (!status) return;
  // Weak references keep the callback and the timer thread from holding a closed session alive.
  std::weak_ptr<session> self = weak_from_this();
  const PasteStatus st = *status;
  // The report is attached to an empty push, so it runs after the paste bytes pushed before it.
  in.pushDone({}, [self, st, o] {
    std::shared_ptr<session> s = self.lock();
    if (!s) return;
    s->report(st, 0, 0);
    if (st != PasteOffered) return;
    // The unclaimed report only tells; the offer stays pending.
    std::thread([self, o] {
      // Returns when stop is raised within the timeout, meaning the offer was read, replaced or
      // dropped.
      if (o->stop.WaitFor(kPasteEventTimeout)) return;
      std::shared_ptr<session> live = self.lock();
      if (!live) return;
      {
        std::lock_guard lock(live->mu);
        // An offer that is no longer current is not reported, even if its stop was never raised.
        if (live->offer != o) return;
      }
      live->report(PasteUnclaimed, 0, 0);
    }).detach();
  });
}

bool session::readsClipboard() {
  std::lock_guard lock(mu);
  // False after close.
  return term && term->GetMode(5522);
}

std::pair<vt::ClipboardReply, vt::ClipboardAnswer> session::clipboardRead(const vt::ClipboardRead& r) {
  vt::ClipboardReply reply;
  if (r.Granted && offer) {
    // Exchange clears the pending offer, so it answers only one granted read; later reads take the
    // paths below.
    std::shared_ptr<pasteOffer> o = std::exchange(offer, nullptr);
    o->stop.Raise();
    for (const std::string& m : r.Mimes) {
      // Only requested types that are offered and non-empty go into the reply.
      if (std::optional<std::string> b = o->read(m); b && !b->empty()) reply.Contents[m] = std::move(*b);
    }
    if (r.List) reply.Available = o->mimes;
    replying = !reply.Contents.empty();
    return {std::move(reply), vt::kAnswerNow};
  }
  if (r.CanRemember) return {std::move(reply), 0};
  switch (opts.ClipboardRead) {
    case ClipboardForward:
      // Only a single plain-text read without a list is forwarded; any other read gets an empty
      // reply.
      if (r.Mimes.size() == 1 && r.Mimes[0] == transfer::kFormatText && !r.List) {
        clipForward.push_back(r.Primary);
        draw.call();
      }
      return {std::move(reply), 0};
    case ClipboardAllow:
    case ClipboardAsk: {
      auto req = std::make_shared<clipboardRequest>();
      req->t = weak_from_this();
      req->deferred = std::make_shared<vt::DeferredClipboardRead>();
      req->mimes = r.Mimes;
      req->list = r.List;
      req->primary = r.Primary;
      // Ask needs a decision, except for a read that only lists types and names none.
      req->ask = opts.ClipboardRead == ClipboardAsk && !(r.List && r.Mimes.empty());
      clipReads.push_back(req);
      draw.call();
      // The program's reply waits on this deferred read until the view answers it.
      reply.Deferred = req->deferred;
      return {std::move(reply), vt::kAnswerLater};
    }
    default:
      // Deny, and any value outside the four: a bad setting must not hand
      // the clipboard to every program.
      return {std::move(reply), vt::kAnswerNow};
  }
}

void session::sendReply(std::string_view bytes) {
  const auto total = static_cast<int64_t>(bytes.size());
  std::weak_ptr<session> self = weak_from_this();
  auto reportLater = [self](PasteStatus st, int64_t sent, int64_t tot) {
    return [self, st, sent, tot] {
      if (std::shared_ptr<session> s = self.lock()) s->report(st, sent, tot);
    };
  };
  // Sending with 0 is reported before any bytes. For an empty reply the loop does not run, so no
  // Done follows.
  in.pushDone({}, reportLater(PasteSending, 0, total));
  // 200000 bytes go out as three 65536-byte pieces and one of 3392. Reports show 65536, 131072 and
  // 196608 sent, then Done at 200000.
  for (size_t at = 0; at < bytes.size(); at += kReplyPiece) {
    const size_t n = std::min(kReplyPiece, bytes.size() - at);
    const bool last = at + n == bytes.size();
    in.pushDone(std::string(bytes.substr(at, n)),
                reportLater(last ? PasteDone : PasteSending, static_cast<int64_t>(at + n), total));
  }
}

void clipboardRequest::record(int8_t a) {
  std::shared_ptr<session> s = t.lock();
  if (!s) return;
  bool recorded = false;
  {
    std::lock_guard lock(s->mu);
    // Only the first answer is kept; later ones change nothing and trigger no redraw.
    if (answer == 0) {
      answer = a;
      recorded = true;
    }
  }
  // The redraw is requested outside the lock.
  if (recorded) s->draw.call();
}

void ClipboardRequest::Allow() const {
  if (req) req->record(1);
}
void ClipboardRequest::Deny() const {
  if (req) req->record(2);
}

// ---- the view's side -------------------------------------------------------------

bool view::paste() {
  std::vector<transfer::Format> formats = services.ClipboardFormats();
  // Returns false when the clipboard has no formats; otherwise the paste counts as handled.
  if (formats.empty()) return false;
  if (!t->opts.OnPaste) {
    std::vector<transfer::Format> wanted;
    // A program that reads the clipboard gets every offerable format; any other program gets only
    // text.
    if (t->readsClipboard()) {
      for (const transfer::Format& f : formats) {
        if (!offerMIME(f).empty()) wanted.push_back(f);
      }
    } else {
      wanted.emplace_back(transfer::kFormatText);
    }
    platform::TransferData d = services.ReadClipboardData(wanted);
    // All clipboard formats are passed on, so an image-only clipboard is told apart from an empty
    // one.
    t->pasteData(d ? *d : transfer::Data{}, std::move(formats));
    return true;
  }
  platform::TransferData d = services.ReadClipboardData({});
  const transfer::Data data = d ? *d : transfer::Data{};
  // OnPaste returning true takes the paste; otherwise the paste goes on to the program.
  if (t->opts.OnPaste(data)) return true;
  t->pasteData(data, std::move(formats));
  return true;
}

void view::answerReads(ui::Context& c) {
  // Requests are answered in order. The loop stops at the first one still waiting, so only one
  // dialog shows at a time.
  while (!reads.empty()) {
    std::shared_ptr<clipboardRequest> r = reads.front();
    if (!answerRead(c, r)) return;
    // Clearing the prompt lets the next request open its own dialog.
    if (clipPrompt == r) {
      clipPrompt.reset();
      clipOpen = false;
    }
    reads.erase(reads.begin());
  }
}

int8_t view::readAnswer(const clipboardRequest& r) {
  // The answer is read under the session lock because record may run on another thread.
  std::lock_guard lock(t->mu);
  return r.answer;
}

bool view::answerRead(ui::Context& c, const std::shared_ptr<clipboardRequest>& r) {
  if (const int8_t a = readAnswer(*r); a != 0) return finishRead(*r, a == 1), true;
  // A request that needs no decision is allowed.
  if (!r->ask) return finishRead(*r, true), true;
  if (t->opts.OnClipboardRequest) {
    // The callback is called once per request; later passes only wait, and record triggers a
    // redraw.
    if (r->asked) return false;
    r->text = services.ReadClipboard();
    r->asked = true;
    t->opts.OnClipboardRequest(ClipboardRequest{r->mimes, r->list, r->primary, r->text, r});
    if (const int8_t a = readAnswer(*r); a != 0) return finishRead(*r, a == 1), true;
    return false;
  }
  // The clipboard text for the preview is read once, when this request's dialog first opens.
  if (clipPrompt != r) {
    r->text = services.ReadClipboard();
    clipPrompt = r;
    clipOpen = true;
  }
  const i18n::Catalog& cat = l10n::Catalog();
  const std::string buttons[] = {cat.Format(lang, "clipboardReadDeny"), cat.Format(lang, "clipboardReadAllow")};
  const int res = ui::AlertDialog(c, &clipOpen, cat.Format(lang, "clipboardRead"), readMessage(*r), buttons);
  // A result of -1 means the dialog is still open. Only results above 0 (Allow is the second
  // button) allow, so Escape denies.
  if (res == -1) return false;
  finishRead(*r, res > 0);
  return true;
}

std::string view::readMessage(const clipboardRequest& r) const {
  // Shows the text preview first, then the requested types, and otherwise the empty-clipboard
  // message.
  if (!r.text.empty()) return previewText(r.text);
  if (!r.mimes.empty()) return base::Join(r.mimes, " ");
  return l10n::Catalog().Format(lang, "clipboardReadEmpty");
}

void view::finishRead(const clipboardRequest& r, bool allow) {
  {
    std::lock_guard lock(t->mu);
    // After close the request is left unanswered.
    if (!t->term) return;
  }
  if (!allow) return answer(r, false, {}, {});
  // Text is always read along with the requested types.
  std::vector<std::string> wanted{std::string(transfer::kFormatText)};
  for (const std::string& m : r.mimes) addOnce(wanted, m);
  platform::TransferData d = services.ReadClipboardData(wanted);
  const transfer::Data data = d ? *d : transfer::Data{};
  std::map<std::string, std::string> contents;
  for (const std::string& m : r.mimes) {
    if (std::optional<std::string> b = readFormat(data, m); b && !b->empty()) contents[m] = std::move(*b);
  }
  // The clipboard's text is added even when the program did not name it.
  if (!contents.contains(std::string(transfer::kFormatText))) {
    if (std::optional<std::string> b = readFormat(data, transfer::kFormatText); b && !b->empty()) {
      contents[std::string(transfer::kFormatText)] = std::move(*b);
    }
  }
  std::vector<std::string> available;
  // The list shows what is on the clipboard now, offered types only, so private formats never
  // appear.
  for (const transfer::Format& f : services.ClipboardFormats()) {
    if (std::string m = offerMIME(f); !m.empty()) addOnce(available, std::move(m));
  }
  answer(r, true, contents, available);
}

void view::answer(const clipboardRequest& r, bool allow, const std::map<std::string, std::string>& contents,
                  const std::vector<std::string>& available) {
  std::shared_ptr<session> s = r.t.lock();
  std::lock_guard lock(t->mu);
  // A request from another session, or one made after close, is dropped.
  if (s.get() != t || !t->term || t->closed) return;
  t->term->AnswerClipboard(r.deferred, allow, contents, available);
}

// ---- the context menu ------------------------------------------------------------

ui::MenuItem* view::menuItem(ui::Menu* m, const std::string& label, Action a) {
  ui::MenuItem* item = m->Item(label);
  const Keybind* found = nullptr;
  for (const Keybind& b : t->binds) {
    if (b.Action != a) continue;
    // A binding that is not performable is preferred. Otherwise the first binding found for the
    // action is shown.
    if (!b.Performable) {
      found = &b;
      break;
    }
    if (!found) found = &b;
  }
  // Bindings name the keys as pressed (the view matches PressedMods).
  if (found) item->PressedShortcut(found->Mods, found->Key);
  return item;
}

void view::menu(ui::Menu* m) {
  std::string text;
  {
    std::lock_guard lock(t->mu);
    // With no selection, the text stays empty and Copy is disabled.
    if (t->term) text = t->term->SelectionText().first;
  }
  const i18n::Catalog& cat = l10n::Catalog();
  if (menuItem(m, cat.Format(lang, "copy"), ActionCopy)->Disabled(text.empty())->Chosen()) {
    services.WriteClipboard(text);
    if (t->opts.OnCopy) t->opts.OnCopy(text, CopyExplicit);
  }
  if (menuItem(m, cat.Format(lang, "paste"), ActionPaste)->Chosen()) paste();
  if (menuItem(m, cat.Format(lang, "selectAll"), ActionSelectAll)->Chosen()) selectAll();
  m->Separator();
  if (m->Item(cat.Format(lang, "clearScrollback"))->Chosen()) {
    // When OnClear takes the clear, nothing is written.
    if (!t->opts.OnClear || !t->opts.OnClear(ClearKindScrollback)) t->write("\x1b[3J");
  }
}

}  // namespace velk::terminal
