/*
 * Draws one scene per frame into a layer drawable with Metal. render first decides whether
 * anything needs drawing at all. It then fits the layer and chooses between a plain commit, a
 * synchronous present with the layer's transaction, and an asynchronous presentDrawable that
 * starts prefetching the next drawable. drawFrame calls prepare, which sets up the GPU, waits for
 * the slot's previous frame, uploads atlases, draws canvases and builds batches and the instance
 * buffer. It then calls partOf for the region to redraw and drawBuilt to encode the batches. Two
 * command-buffer slots alternate, so one frame can be built while the previous one runs.
 */
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "velk/internal/gpu/metal/metal.h"
#include "velk/internal/gpu/metal/renderer_state.h"

namespace velk::metal {

namespace {

// Holes force synchronous presentation in render.
bool hasHoles(const scene::Scene& s) {
  return std::any_of(s.Ops.begin(), s.Ops.end(), [](const scene::Op& op) { return op.Kind == scene::Kind::Hole; });
}

// Premultiplies by alpha: (255, 0, 0, 128) gives a ≈ 0.502 and a clear colour of (0.502, 0, 0,
// 0.502).
mtlClearColor clearOf(const scene::Color& c) {
  const double a = static_cast<double>(c.A) / 255;
  return {static_cast<double>(c.R) / 255 * a, static_cast<double>(c.G) / 255 * a, static_cast<double>(c.B) / 255 * a,
          a};
}

// Keeps the min and max corners as they are, not an origin and a size.
gpu::Scissor scissorOf(const scene::IRect& r) {
  return {static_cast<std::int32_t>(r.MinX), static_cast<std::int32_t>(r.MinY), static_cast<std::int32_t>(r.MaxX),
          static_cast<std::int32_t>(r.MaxY)};
}

}  // namespace

// Forgets the per-texture damage history and the last scene, so the next frame on each texture is
// redrawn whole.
void rendererState::resetDamage() {
  ages.Reset();
  diff.Invalidate();
}

base::Error rendererState::render(const scene::Scene& s) {
  // A stored error is sticky: every later render returns it without drawing.
  if (err) return err;
  // A scale of zero or less is treated as 1.
  const double sc = s.Scale > 0 ? static_cast<double>(s.Scale) : 1.0;
  const bool changed = layerChanges(s, sc);
  const bool scene_holes = hasHoles(s);
  if (pending.cb != 0) {
    if (auto e = finishPending(!changed && !scene_holes && !holes)) return e;
  }
  if (changed) pre.wait();
  cur = wide ? &formats[1] : &formats[0];
  const bool wide_changed = setLayerWide(wide);
  const bool geometry_changed = fit(sc, s.Width, s.Height);
  // The previous frame's holes flag is read before it is overwritten, so the frame after holes
  // disappear also presents synchronously.
  const bool sync = wide_changed || geometry_changed || scene_holes || holes;
  holes = scene_holes;
  if (sync) pre.drain();
  // The damage history describes the old textures or size, so it cannot be used for a partial
  // redraw.
  if (wide_changed || geometry_changed) resetDamage();
  diff.Wide = wide;
  const auto damage_of = diff.Diff(s);
  // Skipped only when the diff is known, empty and no sync is needed; an unknown diff (nullopt)
  // always draws.
  if (damage_of && damage_of->empty() && !sync) {
    redrew = redrawn::unchanged;
    return {};
  }
  // If the prefetched drawable is not ready yet, the frame is stashed instead of blocking.
  if (!sync && fetched && !pre.ready(fetched)) return stash(s, damage_of);

  Handle drawable = 0;
  auto cb = drawFrame(s, damage_of, sync, drawable);
  if (!cb) return cb.error();
  // Without a drawable, the command buffer is still committed so that the work encoded in prepare
  // runs.
  if (drawable == 0) {
    send(*b, *cb, S::commit);
  } else if (sync) {
    send(*b, *cb, S::commit);
    send(*b, *cb, S::waitUntilScheduled);
    send(*b, drawable, S::present);
  } else {
    // Asynchronous path: the present is attached before commit, then prefetching of the next
    // drawable starts.
    send(*b, *cb, S::presentDrawable_, drawable);
    send(*b, *cb, S::commit);
    pre.start(layer);
  }
  // Retained so that waitSlot can wait on it and release it when this slot comes round again;
  // slots alternate 0, 1, 0.
  inflight[static_cast<std::size_t>(inUse)] = send(*b, *cb, S::retain);
  slot = (inUse + 1) % 2;
  // Frames without a drawable do not rearm the trim timer or count towards a sweep.
  if (drawable == 0) return {};
  lastRender = now();
  armTrim();
  // frame is incremented in prepare, so a sweep runs on every 120th prepared frame that had a
  // drawable.
  if (frame % 120 == 0) sweep(&s);
  return {};
}

// Returns the command buffer even when nothing was drawn; drawable is set to 0 when no texture was
// obtained.
base::Result<Handle> rendererState::drawFrame(const scene::Scene& s,
                                              std::optional<std::span<const scene::IRect>> damage_of, bool sync,
                                              Handle& drawable) {
  auto prepared = prepare(s);
  if (!prepared) {
    // After a failure, the damage history may not match the screen, so the next frame redraws
    // whole.
    resetDamage();
    return std::unexpected(prepared.error());
  }
  const auto [cb, built] = *prepared;
  damage.clear();
  // A missing diff means the whole frame changed, and damage is left empty.
  if (damage_of) damage.assign(damage_of->begin(), damage_of->end());
  // Batch pipelines are given by index, with 0 past the end of the list.
  pipelines.Damage(
      ds.b, [this](std::size_t i) { return static_cast<std::uint64_t>(i < ds.pipes.size() ? ds.pipes[i] : 0); },
      diff, damage, damage_of.has_value());
  scene::IRect all;
  for (const scene::IRect& r : damage) all = all.Union(r);
  // The union of this frame's damage is recorded against each texture's age; the flag marks a
  // whole-frame change.
  ages.Add(all, !damage_of.has_value());

  // presentsWithTransaction is only sent when it changes; synced caches it.
  if (sync != synced) {
    send(*b, layer, S::setPresentsWithTransaction_, sync ? 1 : 0);
    synced = sync;
  }
  // Asynchronous frames use the prefetched drawable first, and fall back to nextDrawable.
  if (!sync) drawable = prefetched();
  if (drawable == 0) drawable = send(*b, layer, S::nextDrawable);
  const Handle tex = drawable != 0 ? send(*b, drawable, S::texture) : 0;
  // With no texture nothing is encoded, and drawable is cleared so that render only commits.
  if (tex == 0) {
    drawable = 0;
    return cb;
  }
  const auto part = partOf(s.Width, s.Height, tex, true, &s);
  if (auto e = drawBuilt(cb, *built, tex, ds, part)) {
    resetDamage();
    return std::unexpected(e);
  }
  // Remembered only after a successful draw, so the next diff compares against what was actually
  // drawn.
  diff.Remember(s);
  pipelines.Remember();
  return cb;
}

std::optional<gpu::Scissor> rendererState::partOf(std::int64_t width, std::int64_t height, Handle tex, bool backdrops,
                                                  const scene::Scene* s) {
  // The damage ages keep a reference to each texture they track, taken the first time it is seen.
  if (!ages.Has(tex)) send(*b, tex, S::retain);
  // Take gives the damage since this texture was last drawn; ok false means the history is
  // unknown.
  const auto [changed, ok] = ages.Take(tex);
  redrew = redrawn::whole;
  // Redraws whole when the history is unknown or partial redraws are switched off.
  if (!ok || PartialOff()) return std::nullopt;
  gpu::ExpandFn expand;
  if (backdrops && s != nullptr) {
    // Effects that read the backdrop depend on pixels under them, so the damage is widened through
    // diff.AddBackdrops.
    expand = [this, s](std::span<const scene::IRect> d) { return diff.AddBackdrops(*s, d); };
  } else {
    expand = [](std::span<const scene::IRect> d) { return d; };
  }
  const auto [part, partial] = gpu::Partial(changed, width, height, expand);
  // Partial can decide a whole redraw is better; redrew then stays whole.
  if (!partial) return std::nullopt;
  redrew = redrawn::part;
  redrewPart = scissorOf(part);
  return redrewPart;
}

base::Result<std::pair<Handle, const scene::Scene*>> rendererState::prepare(const scene::Scene& s) {
  if (auto e = initGPU()) return std::unexpected(e);
  // Pipelines for the current format are built lazily, on the first frame or after a format
  // switch.
  if (cur->pipeline == 0) {
    if (auto e = makePipelines(*cur)) return std::unexpected(e);
  }
  inUse = slot;
  // Waits until the GPU has finished the frame that last used this slot, so its instance buffer
  // can be overwritten. A failure there becomes the sticky err checked next.
  waitSlot(inUse);
  if (err) return std::unexpected(err);
  frame++;
  if (auto e = syncAtlas(mask, s.MaskAtlas, kR8)) return std::unexpected(e);
  if (auto e = syncAtlas(color, s.ColorAtlas, kRGBA8)) return std::unexpected(e);
  {
    std::lock_guard lock(pipes.mu);
    // Reset under pipes.mu because the compile worker updates the count; it is read back into
    // lastFallbacks after build.
    pipes.fallbacks = 0;
  }
  used = 0;
  Handle cb = send(*b, queue, S::commandBuffer);
  // The command buffer's selectors are checked until begin sets checked after the render encoder
  // also passes.
  if (!checked) {
    if (auto e = need(*b, cb, "command buffer",
                      {S::renderCommandEncoderWithDescriptor_, S::commit, S::presentDrawable_, S::waitUntilScheduled,
                       S::waitUntilCompleted, S::status, S::blitCommandEncoder}))
      return std::unexpected(e);
  }
  // EachCanvas takes one pointer; after the first error the remaining canvases are skipped, and
  // that error is returned.
  struct canvasWork {
    rendererState* r;
    Handle cb;
    base::Error err;
  } work{this, cb, {}};
  canvasWork* cw = &work;
  s.EachCanvas([cw](const std::shared_ptr<scene::Image>& img) {
    if (!cw->err) cw->err = cw->r->drawCanvas(cw->cb, img);
  });
  if (work.err) return std::unexpected(work.err);
  // Wide output means the current format is RGBA16F.
  ds.b.Wide = cur->format == kRGBA16F;
  auto built = build(cb, s, ds);
  if (!built) return std::unexpected(built.error());
  {
    std::lock_guard lock(pipes.mu);
    lastFallbacks = pipes.fallbacks;
  }
  return std::pair{cb, *built};
}

base::Result<const scene::Scene*> rendererState::build(Handle cb, const scene::Scene& s, drawState& d) {
  d.b.ClipSkip = true;
  d.b.SplitCorners();
  // Holds this frame's command buffer for the image callbacks that Build runs.
  frameCB = cb;
  d.b.BlurredImage = blurredFn;
  const scene::Scene& built = d.b.Build(s, imageTextureFn);
  // Cleared after Build so the blur callback is not used outside it.
  d.b.BlurredImage = nullptr;
  if (auto e = syncStops(d)) return std::unexpected(e);
  const auto i = static_cast<std::size_t>(inUse);
  const auto n = static_cast<std::int64_t>(d.b.Instances.size());
  // Grows per slot to 1.5 times the need with a minimum of 1024, so 2000 instances give 3000 and
  // 100 give 1024. A failed allocation leaves capacity 0, so the next frame retries.
  if (d.instCaps[i] < n) {
    release(*b, d.instBufs[i]);
    const std::int64_t cap = std::max<std::int64_t>(n * 3 / 2, 1024);
    d.instBufs[i] = send(*b, device, S::newBufferWithLengthOptions_,
                         static_cast<std::uintptr_t>(cap) * sizeof(gpu::Instance), 0);
    if (d.instBufs[i] == 0) {
      d.instCaps[i] = 0;
      return std::unexpected(base::Error::New("metal: cannot create the instance buffer"));
    }
    d.instCaps[i] = cap;
  }
  if (n > 0) {
    auto* dst = reinterpret_cast<void*>(send(*b, d.instBufs[i], S::contents));
    std::memcpy(dst, d.b.Instances.data(), static_cast<std::size_t>(n) * sizeof(gpu::Instance));
  }
  if (auto e = fitBackdrop(d.b)) return std::unexpected(e);
  const gpu::Scissor frame_box{0, 0, static_cast<std::int32_t>(built.Width), static_cast<std::int32_t>(built.Height)};
  building = &built;
  d.pipes.resize(d.b.Batches.size());
  for (std::size_t k = 0; k < d.b.Batches.size(); k++) {
    const gpu::Batch& batch = d.b.Batches[k];
    // Empty batches and batches clipped off the frame get pipeline 0 and are skipped by drawBuilt.
    d.pipes[k] = batch.Count <= 0 || batch.Scissor.Intersect(frame_box).Empty() ? 0 : batchPipe(batch);
  }
  building = nullptr;
  return &built;
}

base::Error rendererState::drawBuilt(Handle cb, const scene::Scene& s, Handle target, drawState& d,
                                     std::optional<gpu::Scissor> part) {
  const Handle buf = d.instBufs[static_cast<std::size_t>(inUse)];
  // Load action 1 keeps the previous contents for a partial redraw, and 2 clears for a whole one.
  const std::uintptr_t load = part ? 1 : 2;
  // A partial redraw first paints the clear colour into a 1×1 texture, which clearArea stretches
  // over the part.
  const bool clearing = part && !part->Empty();
  if (clearing) clearTexel(cb, s);
  base::Error e;
  Handle enc = begin(cb, target, load, s, d, e);
  if (e) return e;
  bindInstances(enc, buf);
  // Bound state is cached to skip redundant calls; the -1 scissor never equals a real one, so the
  // first batch always sets its own.
  Handle bound_pipe = cur->pipeline, bound_image = empty, bound_clip = 0;
  gpu::Scissor bound_scissor{-1, -1, -1, -1};
  // clearArea leaves the down pipeline bound and puts pass bytes in fragment buffer 0, so the
  // instance buffer is rebound there.
  if (clearing) {
    clearArea(enc, *part);
    bound_pipe = cur->downPipe;
    bound_scissor = *part;
    send(*b, enc, S::setFragmentBufferOffsetAtIndex_, buf, 0, 0);
  }
  const gpu::Scissor frame_box{0, 0, static_cast<std::int32_t>(s.Width), static_cast<std::int32_t>(s.Height)};
  for (std::size_t k = 0; k < d.b.Batches.size(); k++) {
    const gpu::Batch& batch = d.b.Batches[k];
    gpu::Scissor sc = batch.Scissor.Intersect(frame_box);
    if (part) sc = sc.Intersect(*part);
    const Handle pipe = k < d.pipes.size() ? d.pipes[k] : 0;
    if (batch.Count == 0 || sc.Empty() || pipe == 0) continue;
    // A backdrop batch ends the pass, copies what has been drawn so far, and reopens with load
    // action 1 to keep it. Backdrop indices are 1-based, and the cached state is reset to what
    // begin binds.
    if (batch.Backdrop != 0) {
      send(*b, enc, S::endEncoding);
      readBackdrop(cb, target, d.b.Backdrops[static_cast<std::size_t>(batch.Backdrop - 1)]);
      enc = begin(cb, target, 1, s, d, e);
      if (e) return e;
      send(*b, enc, S::setFragmentTextureAtIndex_, cur->backdrop[0].tex, 3);
      bindInstances(enc, buf);
      bound_pipe = cur->pipeline, bound_image = empty, bound_clip = 0;
      bound_scissor = {-1, -1, -1, -1};
    }
    if (pipe != bound_pipe) {
      b->rt.Send(enc, b->sels[static_cast<std::size_t>(S::setRenderPipelineState_)], pipe);
      bound_pipe = pipe;
    }
    if (batch.Image != 0 && batch.Image != bound_image) {
      send(*b, enc, S::setFragmentTextureAtIndex_, batch.Image, 2);
      bound_image = batch.Image;
    }
    // Without a clip mask the empty texture is bound; bound_clip starts at 0, so the first batch
    // always binds one.
    const Handle clip = batch.ClipMask != 0 ? batch.ClipMask : empty;
    if (clip != bound_clip) {
      send(*b, enc, S::setFragmentTextureAtIndex_, clip, 4);
      bound_clip = clip;
    }
    if (batch.Shader != nullptr) bindShader(enc, batch, s);
    if (sc != bound_scissor) {
      setScissor(enc, sc);
      bound_scissor = sc;
    }
    // Primitive type 4 is a triangle strip: four vertices make one quad per instance, starting at
    // the batch's first instance.
    send(*b, enc, S::drawPrimitivesVertexStartVertexCountInstanceCountBaseInstance_, 4, 0, 4,
         static_cast<std::uintptr_t>(batch.Count), static_cast<std::uintptr_t>(batch.Start));
  }
  send(*b, enc, S::endEncoding);
  return {};
}

// Store action 1 keeps the result. Globals go to buffer 1 at both stages, and missing atlases or
// stops are replaced by the empty texture.
Handle rendererState::begin(Handle cb, Handle target, std::uintptr_t load, const scene::Scene& s, drawState& d,
                            base::Error& e) {
  Handle rpd = send(*b, b->renderPassDescriptor, S::renderPassDescriptor);
  Handle att = send(*b, send(*b, rpd, S::colorAttachments), S::objectAtIndexedSubscript_, 0);
  send(*b, att, S::setTexture_, target);
  send(*b, att, S::setLoadAction_, load);
  send(*b, att, S::setStoreAction_, 1);
  b->sendClearColor(att, (*b)[S::setClearColor_], clearOf(s.Clear));
  Handle enc = send(*b, cb, S::renderCommandEncoderWithDescriptor_, rpd);
  if (!checked) {
    e = need(*b, enc, "render encoder",
             {S::setRenderPipelineState_, S::setVertexBytesLengthAtIndex_, S::setVertexBufferOffsetAtIndex_,
              S::setFragmentBufferOffsetAtIndex_, S::setFragmentBytesLengthAtIndex_, S::setFragmentTextureAtIndex_,
              S::setFragmentSamplerStateAtIndex_, S::setScissorRectsCount_,
              S::drawPrimitivesVertexStartVertexCountInstanceCount_,
              S::drawPrimitivesVertexStartVertexCountInstanceCountBaseInstance_, S::endEncoding});
    if (e) {
      // Ends the encoder so the command buffer is not left with one open.
      if (enc != 0) send(*b, enc, S::endEncoding);
      return 0;
    }
    checked = true;
  }
  // A 64×48 narrow frame gives {64, 48, 0, 0}; effect_ps reads .z as the wide flag.
  const float globals[4] = {static_cast<float>(s.Width), static_cast<float>(s.Height), d.b.Wide ? 1.0f : 0.0f, 0};
  send(*b, enc, S::setRenderPipelineState_, cur->pipeline);
  send(*b, enc, S::setVertexBytesLengthAtIndex_, globals, sizeof globals, 1);
  send(*b, enc, S::setFragmentBytesLengthAtIndex_, globals, sizeof globals, 1);
  send(*b, enc, S::setFragmentSamplerStateAtIndex_, sampler, 0);
  send(*b, enc, S::setFragmentTextureAtIndex_, mask.tex != 0 ? mask.tex : empty, 0);
  send(*b, enc, S::setFragmentTextureAtIndex_, color.tex != 0 ? color.tex : empty, 1);
  send(*b, enc, S::setFragmentTextureAtIndex_, empty, 2);
  send(*b, enc, S::setFragmentTextureAtIndex_, empty, 3);
  send(*b, enc, S::setFragmentTextureAtIndex_, stopsTex != 0 ? stopsTex : empty, 9);
  return enc;
}

void rendererState::bindInstances(Handle enc, Handle buf) {
  send(*b, enc, S::setVertexBufferOffsetAtIndex_, buf, 0, 0);
  send(*b, enc, S::setFragmentBufferOffsetAtIndex_, buf, 0, 0);
}

void rendererState::setScissor(Handle enc, const gpu::Scissor& sc) {
  scissor = {static_cast<std::uint64_t>(sc.Left), static_cast<std::uint64_t>(sc.Top),
             static_cast<std::uint64_t>(sc.Right - sc.Left), static_cast<std::uint64_t>(sc.Bottom - sc.Top)};
  send(*b, enc, S::setScissorRectsCount_, &scissor, 1);
}

void rendererState::bindShader(Handle enc, const gpu::Batch& batch, const scene::Scene&) {
  const scene::Effect* e = batch.Effect;
  if (e != nullptr && e->Shader && e->Shader->Size > 0) {
    const scene::ShaderLayout& layout = *e->Shader;
    const auto size = static_cast<std::size_t>(layout.Size);
    if (shaderBytes.size() < size) shaderBytes.resize(size);
    std::fill(shaderBytes.begin(), shaderBytes.begin() + static_cast<std::ptrdiff_t>(size), 0);
    // Uniform words are written little-endian at each lane's byte offset into a zeroed block: word
    // 0x11223344 at lane 8 fills bytes 8–11 with 44 33 22 11.
    const std::size_t n = std::min(layout.Lanes.size(), batch.Uniforms.size());
    for (std::size_t i = 0; i < n; i++) {
      const std::uint32_t word = batch.Uniforms[i];
      for (std::size_t k = 0; k < 4; k++) {
        const auto at = static_cast<std::size_t>(layout.Lanes[i]) + k;
        // Lanes that are negative or run past the block are skipped byte by byte.
        if (layout.Lanes[i] < 0 || at >= size) continue;
        shaderBytes[at] = static_cast<std::uint8_t>(word >> (8 * k));
      }
    }
    // Up to 4096 bytes go inline; larger blocks go in a temporary buffer.
    if (size <= 4096) {
      send(*b, enc, S::setFragmentBytesLengthAtIndex_, shaderBytes.data(), size, 2);
    } else {
      Handle buf = send(*b, device, S::newBufferWithBytesLengthOptions_, shaderBytes.data(), size, 0);
      send(*b, enc, S::setFragmentBufferOffsetAtIndex_, buf, 0, 2);
      release(*b, buf);
    }
  }
  for (std::size_t i = 0; i < 4; i++) {
    Handle t = batch.Textures[i];
    // For backdrop batches, the third effect texture is the backdrop copy.
    if (i == 2 && batch.Backdrop != 0) t = cur->backdrop[0].tex;
    send(*b, enc, S::setFragmentTextureAtIndex_, t != 0 ? t : empty, 5 + i);
  }
}

// The 1×1 texture is made lazily per format; if it cannot be made, nothing is cleared.
void rendererState::clearTexel(Handle cb, const scene::Scene& s) {
  formatState& f = *cur;
  if (f.clear == 0) f.clear = newTexture(1, 1, f.format, kShaderRead | kRenderTarget, nullptr, 0);
  if (f.clear == 0) return;
  Handle rpd = send(*b, b->renderPassDescriptor, S::renderPassDescriptor);
  Handle att = send(*b, send(*b, rpd, S::colorAttachments), S::objectAtIndexedSubscript_, 0);
  send(*b, att, S::setTexture_, f.clear);
  send(*b, att, S::setLoadAction_, 2);
  send(*b, att, S::setStoreAction_, 1);
  b->sendClearColor(att, (*b)[S::setClearColor_], clearOf(s.Clear));
  Handle enc = send(*b, cb, S::renderCommandEncoderWithDescriptor_, rpd);
  if (enc != 0) send(*b, enc, S::endEncoding);
}

// Draws one quad with the down pipeline sampling the clear texel within part, then restores the
// mask atlas to texture slot 0.
void rendererState::clearArea(Handle enc, const gpu::Scissor& part) {
  send(*b, enc, S::setRenderPipelineState_, cur->downPipe);
  send(*b, enc, S::setFragmentTextureAtIndex_, cur->clear != 0 ? cur->clear : empty, 0);
  gpu::Pass p;
  p.Down = 1;
  send(*b, enc, S::setFragmentBytesLengthAtIndex_, &p, sizeof p, 0);
  setScissor(enc, part);
  send(*b, enc, S::drawPrimitivesVertexStartVertexCountInstanceCount_, 4, 0, 4, 1);
  send(*b, enc, S::setFragmentTextureAtIndex_, mask.tex != 0 ? mask.tex : empty, 0);
}

void rendererState::waitSlot(std::int64_t i) {
  Handle& cb = inflight[static_cast<std::size_t>(i)];
  if (cb == 0) return;
  send(*b, cb, S::waitUntilCompleted);
  // Only the first failed frame sets err, with the NSError's text.
  if (send(*b, cb, S::status) == kStatusError && !err)
    err = base::Errorf("metal: a frame failed: {}", describe(*b, send(*b, cb, S::error)));
  release(*b, cb);
}

bool rendererState::fit(double sc, std::int64_t width, std::int64_t height) {
  const cgRect bd = b->sendGetRect(superlayer, (*b)[S::bounds]);
  // Unchanged size, scale and bounds, with no trim since the last fit, need no layer update.
  if (width == w && height == h && sc == scale && bd == bounds && !trimmed) return false;
  const objc::Class tx = classOf(*b, "CATransaction");
  send(*b, tx, S::begin);
  // Actions are disabled so the layer changes take effect without animation.
  send(*b, tx, S::setDisableActions_, 1);
  b->sendRect(layer, (*b)[S::setFrame_], bd);
  b->sendDouble(layer, (*b)[S::setContentsScale_], sc);
  b->sendSize(layer, (*b)[S::setDrawableSize_], cgSize{static_cast<double>(width), static_cast<double>(height)});
  send(*b, tx, S::commit);
  w = width;
  h = height;
  scale = sc;
  bounds = bd;
  trimmed = false;
  return true;
}

// A prefetched drawable whose texture size differs from the current w and h, for example after a
// resize, is released and not used.
Handle rendererState::prefetched() {
  Handle d = pre.take();
  if (d == 0) return 0;
  const Handle t = send(*b, d, S::texture);
  if (static_cast<std::int64_t>(send(*b, t, S::width)) != w || static_cast<std::int64_t>(send(*b, t, S::height)) != h) {
    release(*b, d);
    return 0;
  }
  // Handed to the current autorelease pool instead of released here, so it lives through this
  // frame.
  send(*b, d, S::autorelease);
  return d;
}

}  // namespace velk::metal
