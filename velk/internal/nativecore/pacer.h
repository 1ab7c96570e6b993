// Package nativecore holds what the native backends share beyond the
// platform contract. FramePacer (this file) paces a surface's frame events on
// the display's clock: a frame asked for is sent at the next tick of the
// display link, and the link runs only while a frame is due or deferred, so
// an idle window takes no ticks.
//
// A backend drives the pacer in one of two ways. Through a PacerHost it
// gets the whole pacing of a layer-backed view: the frame interval from the
// screen's refresh rate, a frame drawn at once after an idle gap of more
// than two intervals, a one-shot timer where there is no display link, and
// at most one frame per run-loop pass (except in live resize and the first
// frame after a resize). Through a FrameLink (a tick callback that is the
// link, a clock cycle that is the pass) it gets the ticking alone. The pacer
// knows no toolkit. Main thread only, like every surface.
#pragma once

#include <cstdint>
#include <functional>

#include "base/time.h"

namespace velk::nativecore {

// The frame interval of a refresh rate (frames per second, fraction
// dropped): 60 for 0 or below, 30 for 1 to 29, else one second divided by
// the rate.
base::Duration FrameInterval(double rate) noexcept;

// What the pacer of a layer-backed view reaches.
class PacerHost {
 public:
  virtual ~PacerHost() = default;
  // A monotonic clock.
  virtual base::Duration Now() = 0;
  // The display link: whether there is one, and pausing it. Each of its
  // ticks calls FramePacer::Tick.
  virtual bool HasLink() = 0;
  virtual void PauseLink(bool paused) = 0;
  // Marks the view as needing display: FramePacer::UpdateLayer follows in
  // this run-loop pass. Whether it is marked already.
  virtual void MarkForDisplay() = 0;
  virtual bool MarkedForDisplay() = 0;
  // A one-shot timer that calls FramePacer::TimerFired after `wait`.
  virtual void StartTimer(base::Duration wait) = 0;
  // The window is visible (not fully covered).
  virtual bool Visible() = 0;
  // The run-loop pass in progress (grows by one each pass).
  virtual std::uint64_t Pass() = 0;
  virtual bool InLiveResize() = 0;
  // The GPU layer presents inside the view's transaction.
  virtual bool PresentsWithTransaction() = 0;
  // The screen's refresh rate; 0 when unknown.
  virtual double RefreshRate() = 0;
  // Sends one frame event and answers the content's reply: true when a
  // paced frame could not be drawn yet and FrameNow will follow.
  virtual bool SendFrame(bool paced) = 0;
};

// The display's clock as a backend with a tick callback reaches it.
class FrameLink {
 public:
  virtual ~FrameLink() = default;
  // Starts delivering FramePacer::Tick at every clock cycle.
  virtual void Start() = 0;
  // Stops the ticks; no further Tick until the next Start.
  virtual void Stop() = 0;
  // The number of the clock cycle in progress (grows by one each cycle).
  virtual std::uint64_t Cycle() = 0;
};

class FramePacer {
 public:
  // Sends one frame event (paced: it came from a tick) and answers the
  // content's reply: true when it could not draw yet and will call FrameNow.
  using SendFrame = std::function<bool(bool paced)>;

  explicit FramePacer(PacerHost& host) : host_(&host) {}
  FramePacer(FrameLink& link, SendFrame send) : link_(&link), send_(std::move(send)) {}

  // A frame as soon as the pacing allows: at the next tick, or in this pass
  // after an idle gap, or when the fallback timer fires.
  void RequestFrame();
  // A tick of the link. Sends a paced frame when one is due or deferred;
  // at the first tick with nothing to do the link stops.
  void Tick();
  // Sends a frame at once (not paced) and ends a deferral.
  void FrameNow();
  // The content has nothing more to draw: no tick is kept for it.
  void Idle();
  // Stops for good (the window went); later calls do nothing.
  void Close();

  // A host's view: it needs display (AppKit's layer update), the fallback
  // timer fired, its size or backing changed.
  void UpdateLayer();
  void TimerFired();
  void Resized() { resized_ = true; }

  bool Running() const { return running_; }
  bool Due() const { return due_; }
  bool Deferred() const { return deferred_; }
  bool Timing() const { return timing_; }

 private:
  void send(bool paced);
  void hostRequest();
  void hostTick();

  PacerHost* host_ = nullptr;
  FrameLink* link_ = nullptr;
  SendFrame send_;
  bool running_ = false;
  bool due_ = false;
  bool deferred_ = false;
  bool closed_ = false;
  bool drawn_ = false;          // a frame was sent at least once
  bool timing_ = false;         // the fallback timer is pending
  bool resized_ = false;        // size or backing changed since the last frame
  std::uint64_t last_cycle_ = 0;  // the clock cycle (pass) of the last frame
  base::Duration last_frame_{0};  // when the last frame was sent or postponed
};

}  // namespace velk::nativecore
