/*
 * Provides the system CLIPBOARD selection through GtkClipboard. Writing builds a heap Offer that
 * holds the payload and, for each advertised target, the payload format to read, and hands it to
 * GTK. provide then reads the payload lazily whenever another program asks for a target, and
 * released frees the Offer and runs the caller's release callback once ownership goes. Reading
 * lists the owner's targets, maps them to formats with formatOf and fetches the bytes with GTK's
 * blocking waits in read. owned_ tells Close whether an offer of ours may need clearing.
 */
#include "velk/internal/gtk/clipboard.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "velk/transfer/transfer.h"

namespace velk::gtk {

namespace {

using transfer::Format;

// X's names of plain text besides "text/plain".
constexpr std::string_view kTextAliases[] = {"UTF8_STRING", "TEXT", "STRING", "text/plain;charset=utf-8",
                                             "COMPOUND_TEXT"};

// Exact, case-sensitive match against the alias list.
bool textAlias(std::string_view target) {
  return std::find(std::begin(kTextAliases), std::end(kTextAliases), target) != std::end(kTextAliases);
}

// Null without a display; every caller then treats the clipboard as empty or unavailable.
GtkClipboard* board() {
  GdkDisplay* d = gdk_display_get_default();
  return d ? gtk_clipboard_get_for_display(d, GDK_SELECTION_CLIPBOARD) : nullptr;
}

// gdk_atom_name returns a newly allocated string, freed here after copying.
std::string atomName(GdkAtom atom) {
  gchar* name = gdk_atom_name(atom);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

// What this process offers while it owns the clipboard.
struct Offer {
  platform::TransferData Data;
  // Per target (the target list's info), the payload format it reads.
  std::vector<Format> Sources;
  // Run once, after the Offer has been deleted.
  std::function<void()> Release;
};

// info is the index given as the target entry's info in WriteData. Returning without setting data
// leaves the request failed: info out of range, no payload, or a read error. Text aliases go
// through set_text so GTK encodes the text for the requested target, and other targets get the raw
// bytes in 8-bit units.
void provide(GtkClipboard*, GtkSelectionData* sd, guint info, gpointer data) {
  auto* offer = static_cast<Offer*>(data);
  if (info >= offer->Sources.size() || !offer->Data) return;
  const Format& source = offer->Sources[info];
  base::Result<transfer::Bytes> bytes = offer->Data->Read(source);
  if (!bytes) return;  // the requester sees a failed conversion
  std::string target = atomName(gtk_selection_data_get_target(sd));
  if (textAlias(target)) {
    gtk_selection_data_set_text(sd, reinterpret_cast<const gchar*>(bytes->data()), static_cast<gint>(bytes->size()));
    return;
  }
  gtk_selection_data_set(sd, gtk_selection_data_get_target(sd), 8, bytes->data(), static_cast<gint>(bytes->size()));
}

// Ownership went (another program took the clipboard, or this process
// replaced or cleared its offer).
void released(GtkClipboard*, gpointer data) {
  // Release is moved out before the delete, so it runs after the Offer is gone and can never run
  // twice for one offer.
  auto* offer = static_cast<Offer*>(data);
  std::function<void()> release = std::move(offer->Release);
  delete offer;
  if (release) release();
}

// The format a target stands for; none for X's own targets and names that
// are no format (another program names them: they may hold anything).
std::optional<Format> formatOf(const std::string& target) {
  // For example, "UTF8_STRING" maps to the text format, "image/jpeg" to "image/png", and "TARGETS"
  // to none because it has no slash.
  if (target == "text/plain" || textAlias(target)) return Format(transfer::kFormatText);
  if (target.starts_with("image/")) return Format("image/png");  // GDK converts the others
  if (target.find('/') == std::string::npos || !transfer::ValidFormat(target)) return std::nullopt;
  return target;
}

class ClipboardImpl final : public platform::Clipboard {
 public:
  ~ClipboardImpl() override { Close(); }

  // Raw target names as the owner reports them, X's own such as TARGETS included. The call blocks
  // until the owner answers, and a failure or a missing display gives an empty list.
  std::vector<std::string> AvailableFormats() override {
    std::vector<std::string> out;
    GtkClipboard* c = board();
    GdkAtom* targets = nullptr;
    gint n = 0;
    if (!c || !gtk_clipboard_wait_for_targets(c, &targets, &n)) return out;
    for (gint i = 0; i < n; ++i) out.push_back(atomName(targets[i]));
    g_free(targets);
    return out;
  }

  void Clear() override {
    if (GtkClipboard* c = board()) gtk_clipboard_clear(c);
  }

  // Clearing our own offer makes GTK call released, which frees the payload and runs its release
  // callback.
  void Close() override {
    // Our offer still on the clipboard: the payload's providers go with us.
    if (GtkClipboard* c = board(); c && owned_) gtk_clipboard_clear(c);
    owned_ = false;
  }

  // set_can_store with no target list lets a clipboard manager keep every target, and store hands
  // the contents over. The result is always no error, even without a display.
  base::Error Flush() override {
    GtkClipboard* c = board();
    if (!c) return {};
    gtk_clipboard_set_can_store(c, nullptr, 0);
    gtk_clipboard_store(c);
    return {};
  }

  // Keeps the first occurrence of each format; e.g. "text/plain", "UTF8_STRING" and "STRING" all
  // collapse into one text entry.
  std::vector<Format> Formats() override {
    std::vector<Format> out;
    for (const std::string& t : AvailableFormats()) {
      std::optional<Format> f = formatOf(t);
      if (f && std::find(out.begin(), out.end(), *f) == out.end()) out.push_back(*f);
    }
    return out;
  }

  // Goes through the caller's formats in their order, skipping any that are not offered, repeated
  // or invalid; a format whose read fails is left out. For example, asking for {image/png,
  // text/html, text/plain} while only HTML is offered gives one HTML representation. An empty
  // result is ErrUnavailable.
  base::Result<platform::TransferData> ReadData(const std::vector<Format>& formats) override {
    std::vector<Format> offered = Formats();
    std::vector<transfer::Representation> reps;
    for (const Format& want : formats) {
      if (std::find(offered.begin(), offered.end(), want) == offered.end()) continue;
      bool seen = false;
      for (const transfer::Representation& r : reps) seen = seen || r.format() == want;
      if (seen || !transfer::ValidFormat(want)) continue;
      std::optional<transfer::Bytes> bytes = read(want);
      if (bytes) reps.push_back(transfer::MakeBytes(want, std::move(*bytes)));
    }
    if (reps.empty()) return std::unexpected(transfer::ErrUnavailable);
    return std::make_shared<const transfer::Data>(transfer::New({transfer::NewItem(std::move(reps))}));
  }

  std::string ReadHTML() override {
    std::optional<transfer::Bytes> b = read("text/html");
    return b ? std::string(b->begin(), b->end()) : std::string();
  }

  // Empty bytes when no image can be read or converted.
  platform::Bytes ReadImage() override { return read("image/png").value_or(platform::Bytes{}); }

  std::string ReadText() override {
    std::optional<transfer::Bytes> b = read(Format(transfer::kFormatText));
    return b ? std::string(b->begin(), b->end()) : std::string();
  }

  // Builds parallel lists of target names and source formats. Each valid format is advertised
  // under its own name, except the drag-session format. Text is also advertised under every alias
  // but COMPOUND_TEXT. A file list is also offered as a URI list unless the payload already has
  // one. A null payload advertises no targets.
  base::Error WriteData(platform::TransferData data, std::function<void()> release) override {
    GtkClipboard* c = board();
    if (!c) return base::Error::New("velk: no display for the clipboard");
    auto offer = std::make_unique<Offer>();
    std::vector<std::string> names;
    std::vector<Format> formats = data ? data->Formats() : std::vector<Format>{};
    bool uris = std::find(formats.begin(), formats.end(), transfer::kFormatURIList) != formats.end();
    auto add = [&](std::string target, const Format& source) {
      names.push_back(std::move(target));
      offer->Sources.push_back(source);
    };
    for (const Format& f : formats) {
      if (!transfer::ValidFormat(f) || f == transfer::kFormatDragSession) continue;
      add(f, f);
      if (f == transfer::kFormatText) {
        for (std::string_view alias : kTextAliases) {
          if (alias != "COMPOUND_TEXT") add(std::string(alias), f);
        }
      }
      if (f == transfer::kFormatFileList && !uris) add(std::string(transfer::kFormatURIList), f);
    }
    std::vector<GtkTargetEntry> targets(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      // names is not changed after this loop, so the pointers into its strings stay valid for the
      // call below. The info field is the index that provide looks up in Sources.
      targets[i] = {names[i].data(), 0, static_cast<guint>(i)};
    }
    offer->Data = std::move(data);
    offer->Release = std::move(release);
    // From here on the Offer is owned through GTK's callbacks, and released deletes it.
    Offer* raw = offer.release();
    // Replacing an offer of ours releases it first.
    if (!gtk_clipboard_set_with_data(c, targets.data(), static_cast<guint>(targets.size()), &provide, &released,
                                     raw)) {
      // The take failed, so the Offer is freed here and its release callback is run.
      released(c, raw);
      return base::Error::New("velk: the clipboard cannot be taken");
    }
    // Lets a clipboard manager store every target of the new offer.
    gtk_clipboard_set_can_store(c, nullptr, 0);
    owned_ = true;
    return {};
  }

  // The HTML source string itself serves as the text alternative, and any error from WriteData is
  // dropped.
  void WriteHTML(const std::string& html) override {
    std::string text = html;  // the plain-text alternative
    auto data = std::make_shared<const transfer::Data>(transfer::New({transfer::NewItem(
        {transfer::MakeBytes("text/html", html), transfer::MakeBytes(Format(transfer::kFormatText), text)})}));
    (void)WriteData(std::move(data), nullptr);
  }

  // Decoding validates the bytes: both write and close must succeed and give a pixbuf. The pixbuf
  // belongs to the loader, so it is only unreffed through the loader after set_image. Without a
  // display, this returns no error and sets nothing.
  base::Error WriteImage(std::span<const std::uint8_t> image) override {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool ok = gdk_pixbuf_loader_write(loader, image.data(), image.size(), nullptr) != FALSE;
    ok = gdk_pixbuf_loader_close(loader, nullptr) != FALSE && ok;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!pixbuf) {
      g_object_unref(loader);
      return base::Error::New("velk: invalid image data");
    }
    if (GtkClipboard* c = board()) {
      gtk_clipboard_set_image(c, pixbuf);
      owned_ = true;
    }
    g_object_unref(loader);
    return {};
  }

  void WriteText(const std::string& text) override {
    if (GtkClipboard* c = board()) {
      gtk_clipboard_set_text(c, text.data(), static_cast<gint>(text.size()));
      owned_ = true;
    }
  }

 private:
  // The bytes of one format on the clipboard, now; none when it is not there.
  static std::optional<transfer::Bytes> read(const Format& format) {
    GtkClipboard* c = board();
    if (!c) return std::nullopt;
    if (format == transfer::kFormatText) {
      gchar* text = gtk_clipboard_wait_for_text(c);
      if (!text) return std::nullopt;
      std::string_view t(text);
      transfer::Bytes out(t.begin(), t.end());
      g_free(text);
      return out;
    }
    if (format == "image/png") {
      GdkPixbuf* pixbuf = gtk_clipboard_wait_for_image(c);
      if (!pixbuf) return std::nullopt;
      gchar* buffer = nullptr;
      gsize size = 0;
      bool ok = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr) != FALSE;
      g_object_unref(pixbuf);
      if (!ok) return std::nullopt;
      transfer::Bytes out(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
      g_free(buffer);
      return out;
    }
    GtkSelectionData* sd = gtk_clipboard_wait_for_contents(c, gdk_atom_intern(format.c_str(), FALSE));
    if (!sd) return std::nullopt;
    gint length = gtk_selection_data_get_length(sd);
    std::optional<transfer::Bytes> out;
    if (length >= 0) {
      const guchar* p = gtk_selection_data_get_data(sd);
      out = transfer::Bytes(p, p + length);
    }
    gtk_selection_data_free(sd);
    return out;
  }

  // Set by every successful write and cleared only by Close.
  bool owned_ = false;  // an offer of ours may be on the clipboard
};

}  // namespace

std::unique_ptr<platform::Clipboard> newClipboard() { return std::make_unique<ClipboardImpl>(); }

}  // namespace velk::gtk
