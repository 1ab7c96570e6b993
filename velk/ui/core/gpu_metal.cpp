// The Metal renderer behind the window host's GPU seam. Its calls map one
// to one; only the host's optional capabilities are announced.
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "velk/internal/gpu/metal/metal.h"
#include "velk/ui/core/engine.h"

namespace velk::ui::detail {
namespace {

// Adapts a metal::Renderer to the host's GPURenderer seam by forwarding each call. HasReady and
// HasSetWide answer true, which tells the host that Ready and SetWide are available.
class metalRenderer final : public GPURenderer {
 public:
  explicit metalRenderer(std::unique_ptr<metal::Renderer> r) : r_(std::move(r)) {}
  // The destructor releases the inner renderer too. When Release was already called, the inner
  // Release therefore runs a second time during destruction.
  ~metalRenderer() override { r_->Release(); }

  void Release() override { r_->Release(); }
  base::Error Render(const scene::Scene& s) override { return r_->Render(s); }
  bool HasReady() override { return true; }
  bool Ready(std::function<void()> wake) override { return r_->Ready(std::move(wake)); }
  bool HasSetWide() override { return true; }
  bool SetWide(bool on) override { return r_->SetWide(on); }
  void SetPost(std::function<void(std::function<void()>)> post) override { r_->SetPost(std::move(post)); }
  std::string FrameInfo() override { return r_->FrameInfo(); }

 private:
  std::unique_ptr<metal::Renderer> r_;
};

}  // namespace

// Takes the native layer as an integer handle. With a binding it builds the renderer through
// NewWith; otherwise it uses the default New. A creation error, such as no device or a zero layer
// in the tests, comes back unchanged as the error, and no renderer is made.
base::Result<std::unique_ptr<GPURenderer>> newMetalRenderer(std::uintptr_t layer, const metal::Binding* binding) {
  base::Result<std::unique_ptr<metal::Renderer>> r =
      binding ? metal::NewWith(*binding, static_cast<metal::Handle>(layer)) : metal::New(static_cast<metal::Handle>(layer));
  if (!r) return std::unexpected(r.error());
  return std::make_unique<metalRenderer>(std::move(*r));
}

}  // namespace velk::ui::detail
