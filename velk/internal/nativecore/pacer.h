// Package nativecore holds what the native backends share beyond the
// platform contract. FramePacer (this file) paces a surface's frame events on
// the display's clock: a frame asked for is sent at the next tick of the
// display link, and the link runs only while a frame is due or deferred, so
// an idle window takes no ticks.
//
// The pacer knows no toolkit: the backend hands it a FrameLink (the
// display's clock: starting and stopping its ticks, the number of the
// current clock cycle) and the function that sends a frame event to the
// content. Main thread only, like every surface.
#pragma once

#include <cstdint>
#include <functional>

namespace velk::nativecore {

// The display's clock as a backend reaches it.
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

  FramePacer(FrameLink& link, SendFrame send) : link_(link), send_(std::move(send)) {}

  // A frame as soon as the pacing allows: at the next tick.
  void RequestFrame();
  // A tick of the link. Sends a paced frame when one is due or deferred,
  // at most one per clock cycle; at the first tick with nothing to do the
  // link stops.
  void Tick();
  // Sends a frame at once (not paced) and ends a deferral.
  void FrameNow();
  // The content has nothing more to draw: no tick is kept for it.
  void Idle();
  // Stops for good (the window went); later calls do nothing.
  void Close();

  bool Running() const { return running_; }
  bool Due() const { return due_; }
  bool Deferred() const { return deferred_; }

 private:
  void send(bool paced);

  FrameLink& link_;
  SendFrame send_;
  bool running_ = false;
  bool due_ = false;
  bool deferred_ = false;
  bool closed_ = false;
  bool drawn_ = false;        // a frame was sent at least once
  std::uint64_t last_cycle_ = 0;  // the clock cycle of the last frame
};

}  // namespace velk::nativecore
