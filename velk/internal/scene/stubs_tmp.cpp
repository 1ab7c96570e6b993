// Temporary bodies, replaced by the real ones file by file.
#include <atomic>

#include "velk/internal/scene/differ.h"
#include "velk/internal/scene/fold.h"

namespace velk::scene {

// These value helpers return a zero value ({}) whatever their arguments.
Float4 Color::Premul() const { return {}; }
Rect Rect::Intersect(const Rect&) const { return {}; }
IRect IRect::Intersect(const IRect&) const { return {}; }
IRect IRect::Union(const IRect&) const { return {}; }
IRect PixelBox(const Rect&) { return {}; }

Affine Affine::Translate(float, float) { return {}; }
// W is 1 everywhere, Point and VectorAt return their inputs, and Bounds and Pixels return the
// rectangle or transform unchanged. Inverse and Translation report none.
float Affine::W(float, float) const { return 1; }
Vec Affine::Point(float x, float y) const { return {x, y}; }
Vec Affine::VectorAt(float, float, float dx, float dy) const { return {dx, dy}; }
Affine Affine::Mul(const Affine&) const { return {}; }
std::optional<Affine> Affine::Inverse() const { return std::nullopt; }
Rect Affine::Bounds(const Rect& r) const { return r; }
Affine Affine::Pixels(float) const { return *this; }
std::optional<Vec> Affine::Translation() const { return std::nullopt; }
Affine Rotation(float) { return {}; }

// Word runs resolve to empty spans. Pack returns the whole of dst as it stands, and Same reports
// every pair of effects as different.
std::span<const std::uint32_t> WordRun::In(std::span<const std::uint32_t>) const { return {}; }
std::span<std::uint32_t> WordRun::In(std::span<std::uint32_t>) const { return {}; }
std::span<const std::uint8_t> ShaderLayout::Pack(std::vector<std::uint8_t>& dst,
                                                 std::span<const std::uint32_t>) const {
  return dst;
}
bool EffectOp::Same(std::span<const std::uint32_t>, const EffectOp&,
                    std::span<const std::uint32_t>) const {
  return false;
}
IPoint Backdrop::Size() const { return {}; }
Rect Backdrop::ImageSrc(const Rect& r) const { return r; }
std::array<float, 3> BackdropImage::Sample(float, float) const { return {}; }
Backdrop BackdropOf(const Rect&, float, std::int64_t, std::int64_t) { return {}; }
IRect ImageArea(const Rect&, std::int64_t, std::int64_t) { return {}; }
float BlurWeight(float, float) { return 1; }
float SDRoundRect(const Rect&, float, float, const Float4&) { return 0; }

// top_ starts at the full height h. Allocation reports no room, Grow fails, and Changes reports
// everything changed (All) for any pair of versions.
Atlas::Atlas(std::int64_t bpp, std::int64_t w, std::int64_t h) : BPP(bpp), W(w), H(h), top_(h) {}
std::optional<IPoint> Atlas::Alloc(std::int64_t, std::int64_t) { return std::nullopt; }
std::optional<IPoint> Atlas::AllocTransient(std::int64_t, std::int64_t) { return std::nullopt; }
void Atlas::Put(std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::span<const std::uint8_t>,
                std::int64_t) {}
AtlasChanges Atlas::Changes(std::uint64_t, std::uint64_t) const { return {.All = true}; }
bool Atlas::Grow() { return false; }
std::optional<std::vector<IPoint>> Atlas::Repack(std::span<const IRect>) { return std::nullopt; }
void Atlas::Reset() {}
void Atlas::ResetTransient() {}

namespace {
// The counter is shared by every thread. fetch_add returns the count before the increment, so the
// first image gets id 1, id 0 is never handed out, and concurrent constructors never get the same
// id.
std::atomic<std::uint64_t> next_id{0};
}
Image::Image() : id_(next_id.fetch_add(1) + 1) {}
// Records the new size and bumps the version once per call; Pix is not touched.
void Image::Resize(std::int64_t w, std::int64_t h) {
  W = w;
  H = h;
  ++version_;
}
// Builds a fresh image with its own id and version 1, without reading src.
std::shared_ptr<Image> NewImage(DecodedImage) { return std::make_shared<Image>(); }
// Sets the size and clear colour only; the lists, Drawn, Scale, Text and the atlases keep their
// values.
void Scene::Reset(std::int64_t width, std::int64_t height, scene::Color clear) {
  Width = width;
  Height = height;
  Clear = clear;
}
WordRun Scene::AddWords(std::size_t) { return {}; }
void Scene::EachCanvas(const std::function<void(const std::shared_ptr<Image>&)>&) const {}
Backdrop Scene::BackdropOf(const scene::Rect&, float, std::int64_t, std::int64_t) const { return {}; }
// The radius, inset and coverage helpers return their inputs unchanged; Oklab and ToByte return
// zero.
Float4 FitRadii(const Rect&, const Float4& radii) { return radii; }
std::pair<Rect, Float4> InnerRadii(const Rect& r, const Float4& radii, const Float4&) { return {r, radii}; }
float TextCoverage(float a, float, float, const std::array<float, 3>&, const Float4&) { return a; }
std::array<float, 3> SubpixelCoverage(const std::array<float, 3>& a, float, float,
                                      const std::array<float, 3>&, const Float4&) {
  return a;
}
std::array<float, 3> Oklab(Color) { return {}; }
std::uint8_t ToByte(float) { return 0; }

// Translation folding stays off: nothing folds or moves, and Fold returns the scene it was given.
void EnableTranslationFolding() {}
bool TranslationFoldingEnabled() { return false; }
bool Folds(const Op&, std::span<const Glyph>) { return false; }
bool Moved(const Op&, std::span<const Glyph>) { return false; }
const Scene& TranslationFolder::Fold(const Scene& s) { return s; }

// Diff reports no damage list, AddBackdrops returns the damage it was given, Match finds no
// counterpart, and the other Differ calls do nothing.
std::optional<std::span<const IRect>> Differ::Diff(const Scene&) { return std::nullopt; }
std::span<const IRect> Differ::AddBackdrops(const Scene&, std::span<const IRect> d) { return d; }
void Differ::Remember(const Scene&) {}
std::optional<std::size_t> Differ::Match(std::size_t) const { return std::nullopt; }
void Differ::Invalidate() {}
void Differ::Release() {}
void AddDamage(std::vector<IRect>&, const IRect&) {}

}  // namespace velk::scene
