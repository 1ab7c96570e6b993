/*
 * Keeps the renderer's GPU textures in step with scene data and encodes the small passes that
 * downsample and blur. Atlas, image and gradient-stop textures are reused while their size holds
 * and recreated when it changes. Rewriting bytes of a live atlas or image texture first waits on
 * both frame slots. Canvases render their own scene into a render-target texture, only when the
 * image version changes, while the standard format state is in force. Backdrops and blurred images
 * both go through pass(), one draw per step: a downsample, then a horizontal and a vertical blur.
 */
#include <algorithm>

#include "velk/internal/gpu/metal/metal.h"
#include "velk/internal/gpu/metal/renderer_state.h"

namespace velk::metal {

namespace {

// The texels of a backdrop's downsampled grid.
std::pair<std::int64_t, std::int64_t> texelsOf(const scene::Backdrop& bd) {
  // Ceiling division, with a Down of zero or less treated as 1. Example: a 101×40 area with Down 2
  // gives (101+1)/2 = 51 by (40+1)/2 = 20 texels.
  const std::int64_t d = std::max<std::int64_t>(bd.Down, 1);
  return {(bd.Area.Dx() + d - 1) / d, (bd.Area.Dy() + d - 1) / d};
}

gpu::Pass downPass(const scene::Backdrop& bd, std::int32_t mode) {
  gpu::Pass p;
  p.Origin = {static_cast<std::int32_t>(bd.Area.MinX), static_cast<std::int32_t>(bd.Area.MinY)};
  // Area's Max edges are exclusive, so Limit is the last pixel inside the area. Example: MaxX 101
  // gives a Limit x of 100.
  p.Limit = {static_cast<std::int32_t>(bd.Area.MaxX - 1), static_cast<std::int32_t>(bd.Area.MaxY - 1)};
  p.Down = static_cast<std::int32_t>(std::max<std::int64_t>(bd.Down, 1));
  p.Mode = mode;
  return p;
}

// Keeps `cur` on the format state of index 0 for a scope.
struct standardFormat {
  rendererState& r;
  formatState* saved;
  explicit standardFormat(rendererState& rs) : r(rs), saved(rs.cur) { r.cur = &r.formats[0]; }
  // Restores the saved cur on every exit from the scope, including early error returns.
  ~standardFormat() { r.cur = saved; }
};

}  // namespace

// A null atlas is a no-op. If the texture matches the atlas's generation and size, only the
// rectangles changed since t.ver are uploaded, or the whole atlas when Changes reports All. Any
// other case recreates the texture from the full pixels.
base::Error rendererState::syncAtlas(texture& t, const scene::Atlas* a, std::uint32_t format) {
  if (a == nullptr) return {};
  if (t.tex != 0 && t.gen == a->Generation() && t.w == a->W && t.h == a->H) {
    const scene::AtlasChanges ch = a->Changes(t.gen, t.ver);
    const scene::IRect whole{0, 0, a->W, a->H};
    const std::span<const scene::IRect> rects = ch.All ? std::span<const scene::IRect>(&whole, 1) : ch.Rects();
    if (!rects.empty()) {
      // Waits on the current slot and on the other one before any bytes are overwritten. A waiting
      // step is only paid when there is something to upload.
      waitSlot(inUse);
      waitSlot((inUse + 1) % 2);
      for (const scene::IRect& r0 : rects) {
        // Each rectangle is clipped to the atlas bounds; a rectangle that ends up empty is
        // skipped.
        const scene::IRect r = r0.Intersect(whole);
        if (r.Empty()) continue;
        // The source pointer is the rectangle's first texel, at byte (MinX + W·MinY)·BPP, and the
        // row pitch is a full atlas row of W·BPP bytes. Example: W 64, BPP 1, rectangle at (3, 2)
        // starts at byte 131.
        b->sendReplaceRegion(t.tex, (*b)[S::replaceRegionMipmapLevelWithBytesBytesPerRow_],
                             mtlRegion{static_cast<std::uint64_t>(r.MinX), static_cast<std::uint64_t>(r.MinY), 0,
                                       static_cast<std::uint64_t>(r.Dx()), static_cast<std::uint64_t>(r.Dy()), 1},
                             0, a->Pix.data() + (r.MinX + a->W * r.MinY) * a->BPP,
                             static_cast<std::uintptr_t>(a->W * a->BPP));
      }
    }
    // Recorded even when nothing was uploaded, so the next call asks only for newer changes.
    t.ver = a->Version();
    return {};
  }
  // Missing texture, new generation or new size: the old texture is released and the whole atlas
  // is uploaded into a new one.
  release(*b, t.tex);
  t.tex = newTexture(a->W, a->H, format, kShaderRead, a->Pix.data(), a->W * a->BPP);
  if (t.tex == 0) {
    // The whole record is cleared, so the next call starts from scratch instead of comparing
    // against stale size or version.
    t = texture{};
    return base::Error::New("metal: cannot create an atlas texture");
  }
  t.w = a->W;
  t.h = a->H;
  t.gen = a->Generation();
  t.ver = a->Version();
  return {};
}

// Returns a texture handle, or 0 when there is none. A scene-backed image returns its canvas
// texture, which drawCanvas must have made earlier in the frame. A pixel image needs a positive
// size and at least W·H·4 bytes.
Handle rendererState::imageTexture(const scene::Image& img) {
  if (img.Scene) {
    auto it = canvases.find(img.ID());
    return it == canvases.end() ? 0 : it->second.tex.tex;
  }
  if (img.W <= 0 || img.H <= 0 || img.Pix.size() < static_cast<std::size_t>(img.W * img.H * 4)) return 0;
  // A first sight creates an empty record. A failed creation erases it again, so no record without
  // a texture stays in the map.
  auto [it, fresh] = images.try_emplace(img.ID());
  texture& t = it->second;
  if (t.tex == 0 || t.w != img.W || t.h != img.H) {
    release(*b, t.tex);
    t.tex = newTexture(img.W, img.H, kRGBA8, kShaderRead, img.Pix.data(), 4 * img.W);
    if (t.tex == 0) {
      images.erase(it);
      return 0;
    }
    t.w = img.W;
    t.h = img.H;
    t.ver = img.Version();
  } else if (t.ver != img.Version()) {
    waitSlot(inUse);
    waitSlot((inUse + 1) % 2);
    b->sendReplaceRegion(t.tex, (*b)[S::replaceRegionMipmapLevelWithBytesBytesPerRow_],
                         mtlRegion{0, 0, 0, static_cast<std::uint64_t>(img.W), static_cast<std::uint64_t>(img.H), 1}, 0,
                         img.Pix.data(), static_cast<std::uintptr_t>(4 * img.W));
    t.ver = img.Version();
  }
  // Stamps the frame of last use on every successful lookup, whether or not anything was uploaded.
  t.lastFrame = frame;
  return t.tex;
}

// Packs the gradient stops, four floats each, into a float texture 1024 stops wide with one row
// per 1024 stops. There is one texture per frame slot, chosen by inUse. Example: 1025 stops need 2
// rows.
base::Error rendererState::syncStops(drawState& d) {
  // Cleared first, so an empty list or a failure leaves no texture bound.
  stopsTex = 0;
  const auto n = static_cast<std::int64_t>(d.b.Stops.size() / 4);
  if (n == 0) return {};
  const std::int64_t rows = (n + 1023) / 1024;
  texture& st = d.stops[static_cast<std::size_t>(inUse)];
  // Kept while it has at least the needed rows, so it only grows; fewer stops reuse the taller
  // texture.
  if (st.tex == 0 || st.w != 1024 || st.h < rows) {
    release(*b, st.tex);
    st.tex = newTexture(1024, rows, kRGBA32F, kShaderRead, nullptr, 0);
    if (st.tex == 0) {
      st = texture{};
      return base::Error::New("metal: cannot create the texture of the stops of gradients");
    }
    st.w = 1024;
    st.h = rows;
  }
  // Pads with zeros to the full 1024·rows·4 floats so the upload covers the whole region. The row
  // pitch is 1024 × 16 bytes, four 4-byte floats per texel.
  d.b.Stops.resize(static_cast<std::size_t>(1024 * rows * 4), 0.0f);
  b->sendReplaceRegion(st.tex, (*b)[S::replaceRegionMipmapLevelWithBytesBytesPerRow_],
                       mtlRegion{0, 0, 0, 1024, static_cast<std::uint64_t>(rows), 1}, 0, d.b.Stops.data(), 1024 * 16);
  stopsTex = st.tex;
  return {};
}

// On first sight, records the image and resets a builder of its own. The texture is stamped as
// used even when no redraw follows. A redraw happens only for a new or resized texture, or when
// the image version differs from the last one drawn.
base::Error rendererState::drawCanvas(Handle cb, const std::shared_ptr<scene::Image>& img) {
  if (!img || !img->Scene) return {};
  auto [it, fresh] = canvases.try_emplace(img->ID());
  canvasTexture& ct = it->second;
  if (fresh) {
    ct.canvas = img;
    resetBuilder(ct.ds.b);
  }
  ct.tex.lastFrame = frame;
  if (img->W <= 0 || img->H <= 0) return {};
  if (ct.tex.tex != 0 && ct.tex.w == img->W && ct.tex.h == img->H && ct.tex.ver == img->Version()) return {};
  if (ct.tex.tex == 0 || ct.tex.w != img->W || ct.tex.h != img->H) {
    release(*b, ct.tex.tex);
    ct.tex.tex = newTexture(img->W, img->H, kBGRA8, kShaderRead | kRenderTarget, nullptr, 0);
    if (ct.tex.tex == 0) {
      ct.tex = texture{};
      return base::Error::New("metal: cannot create a canvas's texture");
    }
    ct.tex.w = img->W;
    ct.tex.h = img->H;
    // The version is set to the image's version only after a successful draw below.
    ct.tex.ver = 0;
  }
  // Canvases always draw with the standard format, whatever the current target uses; its pipelines
  // are built on first need.
  standardFormat keep(*this);
  if (formats[0].pipeline == 0) BASE_RETURN_IF_ERROR(makePipelines(formats[0]));
  scene::Scene& cs = *img->Scene;
  // The canvas scene takes the image's size before it is built.
  cs.Width = img->W;
  cs.Height = img->H;
  gpu::Builder& cbld = ct.ds.b;
  const gpu::Builder& wb = ds.b;
  // Copies the main builder's switches so a canvas is built the same way, except that Wide is
  // always off.
  cbld.NoShadowSplit = wb.NoShadowSplit;
  cbld.NoRingSplit = wb.NoRingSplit;
  cbld.NoCornerSplit = wb.NoCornerSplit;
  cbld.NoClasses = wb.NoClasses;
  cbld.Classes = wb.Classes;
  cbld.GeneralClasses = wb.GeneralClasses;
  cbld.Opaque = wb.Opaque;
  cbld.NoCull = wb.NoCull;
  cbld.GeneralFill = wb.GeneralFill;
  cbld.NoClipSkip = wb.NoClipSkip;
  cbld.Wide = false;
  BASE_RETURN_IF_ERROR(drawInto(cb, cs, ct.tex.tex, ct.ds));
  // Recorded only on success, so a failed draw is tried again at the next call.
  ct.tex.ver = img->Version();
  return {};
}

base::Error rendererState::drawInto(Handle cb, const scene::Scene& s, Handle target, drawState& d) {
  auto built = build(cb, s, d);
  if (!built) return built.error();
  return drawBuilt(cb, **built, target, d, std::nullopt);
}

// Downsamples the backdrop area of src into backdrop[0]. With a nonzero radius, it then blurs
// horizontally into backdrop[1] and vertically back into backdrop[0], so the result always ends in
// backdrop[0]. fitBackdrop must already have sized these textures.
void rendererState::readBackdrop(Handle cb, Handle src, const scene::Backdrop& bd) {
  const auto [tw, th] = texelsOf(bd);
  formatState& f = *cur;
  pass(cb, f.downPipe, src, f.backdrop[0].tex, tw, th, downPass(bd, 0));
  if (bd.Radius == 0) return;
  gpu::Pass p;
  p.Limit = {static_cast<std::int32_t>(tw - 1), static_cast<std::int32_t>(th - 1)};
  p.Radius = static_cast<std::int32_t>(bd.Radius);
  p.Sigma = bd.Sigma;
  p.Dir = {1, 0};
  pass(cb, f.blurPipe, f.backdrop[0].tex, f.backdrop[1].tex, tw, th, p);
  p.Dir = {0, 1};
  pass(cb, f.blurPipe, f.backdrop[1].tex, f.backdrop[0].tex, tw, th, p);
}

// Encodes one render pass into dst. It binds src as fragment texture 0 and the Pass struct as
// fragment bytes at index 0, scissors to pw×ph, and draws 4 vertices of one instance. If no
// encoder is returned, the pass is silently skipped.
void rendererState::pass(Handle cb, Handle pipe, Handle src, Handle dst, std::int64_t pw, std::int64_t ph,
                         const gpu::Pass& p) {
  Handle rpd = send(*b, b->renderPassDescriptor, S::renderPassDescriptor);
  Handle att = send(*b, send(*b, rpd, S::colorAttachments), S::objectAtIndexedSubscript_, 0);
  send(*b, att, S::setTexture_, dst);
  send(*b, att, S::setLoadAction_, 0);
  send(*b, att, S::setStoreAction_, 1);
  Handle enc = send(*b, cb, S::renderCommandEncoderWithDescriptor_, rpd);
  if (enc == 0) return;
  send(*b, enc, S::setRenderPipelineState_, pipe);
  send(*b, enc, S::setFragmentTextureAtIndex_, src, 0);
  send(*b, enc, S::setFragmentBytesLengthAtIndex_, &p, sizeof p, 0);
  setScissor(enc, {0, 0, static_cast<std::int32_t>(pw), static_cast<std::int32_t>(ph)});
  send(*b, enc, S::drawPrimitivesVertexStartVertexCountInstanceCount_, 4, 0, 4, 1);
  send(*b, enc, S::endEncoding);
}

// Sizes both backdrop textures of the current format to fit the largest texel grid. On growth it
// adds a quarter as headroom, and it never shrinks. Example: a 51×20 grid into empty textures
// gives 63×25; a later 100×40 grid gives 125×50.
base::Error rendererState::fitBackdrop(const gpu::Builder& bl) {
  std::int64_t nw = 0, nh = 0;
  for (const scene::Backdrop& bd : bl.Backdrops) {
    const auto [tw, th] = texelsOf(bd);
    nw = std::max(nw, tw);
    nh = std::max(nh, th);
  }
  if (nw <= 0 || nh <= 0) return {};
  formatState& f = *cur;
  // Both textures always share one size, so checking backdrop[0] covers both.
  if (nw <= f.backdrop[0].w && nh <= f.backdrop[0].h) return {};
  const std::int64_t gw = std::max(f.backdrop[0].w, nw + nw / 4), gh = std::max(f.backdrop[0].h, nh + nh / 4);
  for (texture& t : f.backdrop) {
    release(*b, t.tex);
    t.tex = newTexture(gw, gh, f.format, kShaderRead | kRenderTarget, nullptr, 0);
    if (t.tex == 0) {
      // The failed texture is left empty and the error is returned; an earlier texture in the loop
      // may already be recreated.
      t = texture{};
      return base::Error::New("metal: cannot create a backdrop texture");
    }
    t.w = gw;
    t.h = gh;
  }
  return {};
}

base::Error rendererState::growTexture(texture& t, std::int64_t gw, std::int64_t gh, std::uint32_t format,
                                       bool exact) {
  // With exact, the size must match exactly. Otherwise the texture only grows, each side to the
  // larger of the old and requested sizes.
  if (t.tex != 0 && (exact ? (t.w == gw && t.h == gh) : (t.w >= gw && t.h >= gh))) return {};
  const std::int64_t nw = exact ? gw : std::max(t.w, gw), nh = exact ? gh : std::max(t.h, gh);
  release(*b, t.tex);
  t.tex = newTexture(nw, nh, format, kShaderRead | kRenderTarget, nullptr, 0);
  if (t.tex == 0) {
    t = texture{};
    return base::Error::New("metal: cannot create a texture");
  }
  t.w = nw;
  t.h = nh;
  return {};
}

// Downsamples an image and, with a nonzero radius, blurs it twice. Returns the output texture, or
// 0 on any failure. The work textures in blurTmp only grow. Each call takes the next entry of
// blurred through `used`, sized exactly to the texel grid, so several blurred images in one frame
// keep separate outputs.
Handle rendererState::blurImage(Handle cb, const scene::Image& img, const scene::Backdrop& bd) {
  const Handle src = imageTexture(img);
  const auto [tw, th] = texelsOf(bd);
  if (src == 0 || tw <= 0 || th <= 0) return 0;
  standardFormat keep(*this);
  // makePipelines returns an error value on failure, which here becomes a 0 result.
  if (formats[0].pipeline == 0 && makePipelines(formats[0])) return 0;
  for (texture& t : blurTmp) {
    if (growTexture(t, tw, th, kBGRA8, false)) return 0;
  }
  const auto k = static_cast<std::size_t>(used);
  // The list grows by one only when every existing entry is already handed out.
  if (k >= blurred.size()) blurred.emplace_back();
  used++;
  if (growTexture(blurred[k], tw, th, kBGRA8, true)) return 0;
  const Handle out = blurred[k].tex;
  formatState& f = formats[0];
  if (bd.Radius == 0) {
    // Image reads use pass mode 1, while readBackdrop uses mode 0.
    pass(cb, f.downPipe, src, out, tw, th, downPass(bd, 1));
    return out;
  }
  pass(cb, f.downPipe, src, blurTmp[0].tex, tw, th, downPass(bd, 1));
  pass(cb, f.blurPipe, blurTmp[0].tex, blurTmp[1].tex, tw, th, gpu::ImageBlurPass(bd, {1, 0}));
  pass(cb, f.blurPipe, blurTmp[1].tex, out, tw, th, gpu::ImageBlurPass(bd, {0, 1}));
  return out;
}

}  // namespace velk::metal
