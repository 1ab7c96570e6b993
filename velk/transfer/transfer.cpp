/*
 * Implements the payload model. Each representation keeps its value in a shared Value record, so
 * copies of items and payloads share bytes and a provider's single outcome. Items hold
 * representations with distinct formats, and Data orders the items. A read goes from Data::Read to
 * Item::Read to Value::resolve, which runs a provider at most once and keeps its bytes or its
 * error. URLs and Files parse the list formats read through Data::Read. Snapshot builds fresh
 * Value records that run providers again later, while Materialize reads everything now into fixed
 * bytes.
 */
#include "velk/transfer/transfer.h"

#include <exception>
#include <mutex>

#include "base/strings.h"
#include "base/url.h"

namespace velk::transfer {

// The value shared by copies of a representation: fixed bytes, or a provider
// run at most once whose outcome is kept.
struct Representation::Value {
  std::once_flag once;
  Provider provider;
  Bytes bytes;
  base::Error err;

  // call_once makes concurrent first reads wait for a single provider run, and later reads see the
  // kept bytes or err. A representation made by MakeBytes has no provider, so the bytes set when
  // it was made stand unchanged.
  const Value& resolve() {
    std::call_once(once, [this] {
      if (!provider) return;
      try {
        base::Result<Bytes> r = provider();
        if (r) {
          bytes = std::move(*r);
        } else {
          err = std::move(r.error());
        }
      } catch (const std::exception& e) {
        // Catching here stops the exception from escaping call_once, which would leave the flag
        // unset and run the provider again on the next read.
        err = base::Wrapf(ErrProviderPanicked, "{}: {}", ErrProviderPanicked, e.what());
      } catch (...) {
        err = base::Wrapf(ErrProviderPanicked, "{}: {}", ErrProviderPanicked, "unknown exception");
      }
    });
    return *this;
  }
};

namespace {

bool isListFormat(std::string_view f) { return f == kFormatURIList || f == kFormatFileList; }

// Splits at line feeds after turning CRLF into LF.
std::vector<std::string> splitLines(const Bytes& b) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < b.size(); ++i) {
    char c = static_cast<char>(b[i]);
    // A CR is dropped only when an LF follows it; a lone CR stays in the line. For example,
    // "a\r\nb\n" gives "a", "b" and "", where the last empty piece comes from the final push.
    if (c == '\r' && i + 1 < b.size() && b[i + 1] == '\n') continue;
    if (c == '\n') {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(std::move(cur));
  return out;
}

void append(Bytes& dst, std::string_view s) { dst.insert(dst.end(), s.begin(), s.end()); }

}  // namespace

bool ValidFormat(std::string_view f) noexcept {
  // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
  return !f.empty() && f.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

Representation MakeBytes(Format format, Bytes bytes) {
  if (!ValidFormat(format)) base::Misuse("transfer: invalid format");
  Representation r;
  r.format_ = std::move(format);
  r.value_ = std::make_shared<Representation::Value>();
  r.value_->bytes = std::move(bytes);
  return r;
}

Representation FromProvider(Format format, Provider provider) {
  if (!ValidFormat(format)) base::Misuse("transfer: invalid format");
  if (!provider) base::Misuse("transfer: invalid or duplicate representation");
  Representation r;
  r.format_ = std::move(format);
  r.value_ = std::make_shared<Representation::Value>();
  r.value_->provider = std::move(provider);
  return r;
}

Item NewItem(std::vector<Representation> reps) {
  for (std::size_t i = 0; i < reps.size(); ++i) {
    bool dup = false;
    // Compares each format with the earlier ones only. For formats text, uri, text the check fails
    // at i = 2. A default-constructed Representation has no value and fails the same way.
    for (std::size_t j = 0; j < i && !dup; ++j) dup = reps[j].format_ == reps[i].format_;
    if (!reps[i].value_ || dup) base::Misuse("transfer: invalid or duplicate representation");
  }
  Item it;
  it.reps_ = std::move(reps);
  return it;
}

std::vector<Format> Item::Formats() const {
  std::vector<Format> out;
  out.reserve(reps_.size());
  for (const Representation& r : reps_) out.push_back(r.format_);
  return out;
}

base::Result<Bytes> Item::Read(std::string_view format) const {
  for (const Representation& r : reps_) {
    if (r.format_ != format) continue;
    const Representation::Value& v = r.value_->resolve();
    if (v.err) return std::unexpected(v.err);
    // Returns a copy of the shared bytes, so a caller never aliases the kept value.
    return v.bytes;
  }
  return std::unexpected(ErrUnavailable);
}

Data New(std::vector<Item> items) {
  Data d;
  d.items_ = std::move(items);
  return d;
}

Data TextData(std::string_view text) { return New({NewItem({MakeBytes(Format(kFormatText), text)})}); }

base::Result<Data> FileData(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    // Every path is checked before anything is built, so one bad path yields an error and no
    // partial payload.
    if (p.empty() || p[0] != '/' || p.find('\0') != std::string::npos) {
      return std::unexpected(base::Errorf("transfer: file path must be absolute: {}", base::Quote(p)));
    }
  }
  std::vector<Item> items;
  items.reserve(paths.size());
  for (const std::string& p : paths) {
    base::URL u;
    u.Scheme = "file";
    u.Path = p;
    std::string s = u.String();
    // An empty host is written as "file:///path", the form every reader takes.
    if (s.rfind("file:///", 0) != 0) s = "file://" + u.EscapedPath();
    // Both representations carry the same URL text, so Files reads the file list directly.
    items.push_back(NewItem({MakeBytes(Format(kFormatFileList), s), MakeBytes(Format(kFormatURIList), s)}));
  }
  return New(std::move(items));
}

std::vector<Format> Data::Formats() const {
  std::vector<Format> out;
  for (const Item& it : items_) {
    for (const Representation& r : it.reps_) {
      bool seen = false;
      // The linear search over out keeps the order of first appearance.
      for (const Format& f : out) seen = seen || f == r.format_;
      if (!seen) out.push_back(r.format_);
    }
  }
  return out;
}

std::optional<Format> PreferredFormat(const std::vector<Format>& offered, const std::vector<Format>& wanted) {
  for (const Format& w : wanted) {
    for (const Format& f : offered) {
      if (f == w) return w;
    }
  }
  return std::nullopt;
}

// wanted is the outer loop, so the caller's preference order wins over item order.
std::optional<Format> Data::Preferred(const std::vector<Format>& wanted) const {
  for (const Format& w : wanted) {
    for (const Item& it : items_) {
      for (const Representation& r : it.reps_) {
        if (r.format_ == w) return w;
      }
    }
  }
  return std::nullopt;
}

base::Result<Bytes> Data::Read(std::string_view format) const {
  // Text and the two list formats gather every offering item, and any other format stops at the
  // first. Two items with text "a" and "b" read as "a\nb"; as file lists they read as "a\r\nb".
  const bool every = format == kFormatText || isListFormat(format);
  const std::string_view sep = isListFormat(format) ? "\r\n" : "\n";
  Bytes out;
  bool any = false;
  for (const Item& it : items_) {
    bool offers = false;
    for (const Representation& r : it.reps_) offers = offers || r.format_ == format;
    if (!offers) continue;
    base::Result<Bytes> part = it.Read(format);
    // One failing item fails the whole read, even after earlier items succeeded.
    if (!part) return std::unexpected(part.error());
    if (any) append(out, sep);
    out.insert(out.end(), part->begin(), part->end());
    any = true;
    if (!every) break;
  }
  // Also reached for an empty payload.
  if (!any) return std::unexpected(ErrUnavailable);
  return out;
}

base::Result<std::vector<std::string>> Data::URLs() const {
  base::Result<Bytes> b = Read(kFormatURIList);
  if (!b) return std::unexpected(b.error());
  std::vector<std::string> out;
  for (std::string& line : splitLines(*b)) {
    std::string t(base::TrimSpace(line));
    // Lines starting with # are comments in a uri-list.
    if (t.empty() || t[0] == '#') continue;
    out.push_back(std::move(t));
  }
  return out;
}

base::Result<std::vector<std::string>> Data::Files() const {
  std::vector<std::string> lines;
  if (base::Result<Bytes> b = Read(kFormatFileList)) {
    lines = splitLines(*b);
  } else if (base::Is(b.error(), ErrUnavailable)) {
    base::Result<std::vector<std::string>> urls = URLs();
    if (!urls) return std::unexpected(urls.error());
    lines = std::move(*urls);
  } else {
    return std::unexpected(b.error());
  }
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    base::Result<base::URL> u = base::ParseURL(line);
    if (!u || u->Scheme != "file") continue;
    // Only an empty host or localhost counts as local.
    if (!u->Host.empty() && u->Host != "localhost") continue;
    std::string path = u->Path;
    if (path.find('\0') != std::string::npos) continue;
    // Strips the slash before a drive letter, so /C:/x becomes C:/x, which the next check then
    // skips because it is not absolute.
    if (path.size() >= 4 && path[0] == '/' && path[2] == ':') path.erase(0, 1);
    if (path.empty() || path[0] != '/') continue;
    out.push_back(std::move(path));
  }
  return out;
}

Data Data::Snapshot() const {
  Data d;
  d.items_.reserve(items_.size());
  for (const Item& it : items_) {
    Item copy;
    copy.reps_.reserve(it.reps_.size());
    for (const Representation& r : it.reps_) {
      Representation c;
      c.format_ = r.format_;
      c.value_ = std::make_shared<Representation::Value>();
      // Only the provider is copied, not its outcome, so an error or bytes the original already
      // kept are not carried over.
      if (r.value_->provider) {
        c.value_->provider = r.value_->provider;
      } else {
        c.value_->bytes = r.value_->bytes;
      }
      copy.reps_.push_back(std::move(c));
    }
    d.items_.push_back(std::move(copy));
  }
  return d;
}

base::Result<Data> Data::Materialize(const std::vector<Format>& formats) const {
  std::vector<Item> items;
  for (const Item& it : items_) {
    std::vector<Representation> reps;
    for (const Representation& r : it.reps_) {
      bool wanted = false;
      for (const Format& f : formats) wanted = wanted || f == r.format_;
      if (!wanted) continue;
      // Reading through the item runs providers now, and any failure aborts the whole result.
      base::Result<Bytes> b = it.Read(r.format_);
      if (!b) return std::unexpected(b.error());
      reps.push_back(MakeBytes(r.format_, std::move(*b)));
    }
    // Items that offer none of the formats are dropped. NewItem cannot stop the process here,
    // because the kept formats are already distinct and every representation has a value.
    if (!reps.empty()) items.push_back(NewItem(std::move(reps)));
  }
  // Returned when no item offers any of the formats, or when formats is empty.
  if (items.empty()) return std::unexpected(ErrUnavailable);
  return New(std::move(items));
}

}  // namespace velk::transfer
