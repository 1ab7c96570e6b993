#include "velk/internal/nativecore/pacer.h"

namespace velk::nativecore {

void FramePacer::RequestFrame() {
  if (closed_) return;
  due_ = true;
  if (!running_) {
    running_ = true;
    link_.Start();
  }
}

void FramePacer::Tick() {
  if (closed_) return;
  if (!due_ && !deferred_) {
    if (running_) {
      running_ = false;
      link_.Stop();
    }
    return;
  }
  // A frame already went out in this cycle (FrameNow): the one due waits for
  // the next cycle.
  if (drawn_ && link_.Cycle() == last_cycle_) return;
  due_ = false;
  send(true);
}

void FramePacer::FrameNow() {
  if (closed_) return;
  deferred_ = false;
  send(false);
}

void FramePacer::Idle() {
  if (closed_) return;
  due_ = false;
  deferred_ = false;
}

void FramePacer::Close() {
  if (closed_) return;
  closed_ = true;
  due_ = deferred_ = false;
  if (running_) {
    running_ = false;
    link_.Stop();
  }
}

void FramePacer::send(bool paced) {
  drawn_ = true;
  last_cycle_ = link_.Cycle();
  // The content may ask for the next frame, or close the window, from inside
  // its handler: nothing of this call is read after it.
  bool wait = send_(paced);
  if (closed_) return;
  if (paced && wait) deferred_ = true;
}

}  // namespace velk::nativecore
