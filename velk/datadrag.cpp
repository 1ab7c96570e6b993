// Data drags out of windows: the one drag source the process may have at a
// time, the preview in the surface's pixel layout, the checks before a
// start, the completion rules, cancelling, and recognising the process's
// own drag when it comes back over one of its windows. Sources and requests
// are touched on the main thread only.
#include <algorithm>
#include <cstring>

#include "base/error.h"
#include "velk/app.h"
#include "velk/internal/platform/app.h"
#include "velk/mainthread.h"
#include "velk/modules.h"
#include "velk/transfer/transfer.h"
#include "velk/window.h"

namespace velk {

namespace {

constexpr std::int64_t kPreviewMaxSide = 4096;
constexpr std::size_t kTokenLength = 26;

// One started drag.
struct dataSource {
  std::weak_ptr<Window> w;
  std::string token;
  platform::TransferData data;  // the snapshot taken at the start
  std::shared_ptr<const void> local;
  std::function<void(const transfer::Result&)> done;
  bool finished = false;
  bool escaped = false;  // cancelled from this side
  transfer::Operation operations = 0;

  void finish(transfer::Result r);
};

// The drag in progress, or none.
std::shared_ptr<dataSource>& activeSource() {
  static std::shared_ptr<dataSource> active;
  return active;
}

transfer::Point cursorPoint() {
  platform::Point p = backend().Screen().CursorPoint();
  return {static_cast<std::int32_t>(p.X), static_cast<std::int32_t>(p.Y)};
}

transfer::Result canceled() {
  transfer::Result r;
  r.Canceled = true;
  r.Escaped = true;
  r.Point = cursorPoint();
  return r;
}

bool isCopyOrMove(transfer::Operation op) { return op == transfer::kCopy || op == transfer::kMove; }

void dataSource::finish(transfer::Result r) {
  if (finished) return;
  finished = true;
  if (r.Operation != 0 && (!isCopyOrMove(r.Operation) || (r.Operation & operations) == 0)) {
    transfer::Result refused;
    refused.Point = r.Point;
    refused.Err = base::Error::New("velk: destination returned a disallowed drag operation");
    r = std::move(refused);
  }
  if (r.Err || r.Canceled) r.Operation = 0;
  if (r.Operation == 0 && !r.Err) r.Canceled = true;
  r.Escaped = r.Canceled && (r.Escaped || escaped);
  if (activeSource().get() == this) activeSource().reset();
  data.reset();
  local.reset();
  if (std::function<void(const transfer::Result&)> fn = std::exchange(done, nullptr)) fn(r);
}

// Four bytes R, G, B, A to B, G, R, A, in blocks of a fixed count the
// compiler turns into vector shuffles, then the rest one by one.
void swapRedBlue(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
  constexpr std::size_t kBlock = 8;
  auto one = [](std::uint32_t p) { return (p & 0xff00ff00u) | ((p >> 16) & 0xffu) | ((p & 0xffu) << 16); };
  std::size_t i = 0;
  for (; i + kBlock <= pixels; i += kBlock) {
    std::uint32_t block[kBlock];
    std::memcpy(block, src + i * 4, sizeof block);
    for (std::uint32_t& p : block) p = one(p);
    std::memcpy(dst + i * 4, block, sizeof block);
  }
  for (; i < pixels; ++i) {
    std::uint32_t p;
    std::memcpy(&p, src + i * 4, 4);
    p = one(p);
    std::memcpy(dst + i * 4, &p, 4);
  }
}

}  // namespace

dragPreview dragImage(std::span<const std::uint8_t> rgba, std::int64_t width, std::int64_t height) {
  if (width < 1 || width > kPreviewMaxSide || height < 1 || height > kPreviewMaxSide) {
    base::Misusef("velk: drag preview size must be 1..4096 pixels");
  }
  dragPreview p;
  p.width = width;
  p.height = height;
  const auto bytes = static_cast<std::size_t>(width * height * 4);
  p.pixels.resize(bytes);
  // Bytes past the given pixels stay zero: transparent.
  const std::size_t given = std::min(bytes, rgba.size()) / 4;
  swapRedBlue(rgba.data(), p.pixels.data(), given);
  return p;
}

base::Error Window::StartDataDrag(transfer::Data data, transfer::DragOptions options) {
  dragPreview preview;
  if (options.Preview) preview = dragImage(options.Preview->Pixels, options.Preview->Width, options.Preview->Height);
  auto payload = std::make_shared<const transfer::Data>(std::move(data));
  base::Error err;
  bool ran = false;
  onMain([&] {
    ran = true;
    err = startDataDragPrepared(std::move(payload), nullptr, options.Operations, std::move(options.Done),
                                std::move(preview), {options.Hotspot.X, options.Hotspot.Y}, -1, -1);
  });
  // After the main loop stopped nothing can start, and nothing will report.
  if (!ran) return base::Error::New("velk: window has been destroyed");
  return err;
}

void Window::CancelDataDrag() {
  onMain([&] { cancelDataDrag(); });
}

base::Error Window::startDataDrag(platform::TransferData data, std::shared_ptr<const void> local,
                                  surface::DragOptions options, double x, double y) {
  dragPreview preview;
  if (!options.Preview.empty() || options.PreviewWidth != 0 || options.PreviewHeight != 0) {
    preview = dragImage(options.Preview, options.PreviewWidth, options.PreviewHeight);
  }
  return startDataDragPrepared(std::move(data), std::move(local), options.Operations, std::move(options.Done),
                               std::move(preview), options.Hotspot, x, y);
}

base::Error Window::startDataDragPrepared(platform::TransferData data, std::shared_ptr<const void> local,
                                          transfer::Operation operations,
                                          std::function<void(const transfer::Result&)> done, dragPreview preview,
                                          platform::Point hotspot, double x, double y) {
  if (!native) return base::Error::New("velk: window has been destroyed");
  if (!conn) return base::Error::New("velk: a data drag requires native UI");
  if (activeSource()) return base::Error::New("velk: a native data drag is already active");
  std::vector<transfer::Format> formats;
  if (data) formats = data->Formats();
  if (formats.empty() || std::ranges::find(formats, transfer::kFormatDragSession) != formats.end()) {
    return base::Error::New("velk: a data drag needs non-reserved representations");
  }
  const transfer::Operation allowed = transfer::Allowed(operations);
  if (allowed == 0) return base::Error::New("velk: no supported drag operation");

  auto src = std::make_shared<dataSource>();
  src->w = weak_from_this();
  src->token = randomBase32(kTokenLength);
  src->data = std::make_shared<const transfer::Data>(data->Snapshot());
  src->local = std::move(local);
  src->done = std::move(done);
  src->operations = allowed;
  activeSource() = src;

  platform::DragRequest req;
  req.Data = src->data;
  req.Operations = allowed;
  req.Session = src->token;
  req.X = x;
  req.Y = y;
  req.Preview = std::move(preview.pixels);
  req.Width = preview.width;
  req.Height = preview.height;
  req.HotX = hotspot.X;
  req.HotY = hotspot.Y;
  req.Done = [src](const transfer::Result& r) { src->finish(r); };
  // The content starts drags from inside its event handling; the surface
  // begins the native session once that has returned.
  mainLoop().Post([src, req = std::move(req)]() mutable {
    if (src->finished) return;
    std::shared_ptr<Window> w = src->w.lock();
    platform::Surface* surface = w && w->native && w->conn ? w->conn->Surface : nullptr;
    if (surface == nullptr) {
      src->finish(canceled());
      return;
    }
    surface->StartDataDrag(std::move(req));
  });
  return {};
}

void Window::cancelDataDrag() {
  std::shared_ptr<dataSource> src = activeSource();
  if (!src || src->w.lock().get() != this) return;
  activeSource().reset();
  src->escaped = true;
  if (conn && conn->Surface) conn->Surface->CancelDataDrag();
  src->finish(canceled());
}

void resolveDataDrag(platform::DataDragEvent* drag) {
  if (drag == nullptr) return;
  drag->Local.reset();
  if (drag->Resolved) {
    drag->Data.reset();
    drag->Resolved = false;
  }
  const std::shared_ptr<dataSource>& src = activeSource();
  if (!src || drag->Session.empty() || drag->Session != src->token) return;
  drag->Local = src->local;
  drag->Data = src->data;
  drag->Resolved = true;
  auto offer = drag->Offer ? std::make_shared<transfer::Offer>(*drag->Offer) : std::make_shared<transfer::Offer>();
  offer->Formats = src->data ? src->data->Formats() : std::vector<transfer::Format>{};
  drag->Offer = std::move(offer);
}

}  // namespace velk
