#include "velk/internal/nativecore/pacer.h"

namespace velk::nativecore {

base::Duration FrameInterval(double rate) noexcept {
  // Whole frames per second; NaN and anything below 1 count as unknown.
  std::int64_t fps = rate >= 1 ? (rate < 1e9 ? static_cast<std::int64_t>(rate) : 1'000'000'000) : 0;
  if (fps <= 0) fps = 60;
  if (fps < 30) fps = 30;
  return base::Duration(1'000'000'000 / fps);
}

void FramePacer::RequestFrame() {
  if (closed_) return;
  if (host_ != nullptr) {
    hostRequest();
    return;
  }
  due_ = true;
  if (!running_) {
    running_ = true;
    link_->Start();
  }
}

void FramePacer::hostRequest() {
  PacerHost& h = *host_;
  const base::Duration interval = FrameInterval(h.RefreshRate());
  if (h.HasLink()) {
    if (running_) {
      due_ = true;
      return;
    }
    // After an idle gap the frame is drawn in this pass, not a tick later.
    if (h.Now() - last_frame_ > 2 * interval && h.Visible()) {
      h.MarkForDisplay();
      return;
    }
    running_ = due_ = true;
    h.PauseLink(false);
    return;
  }
  if (timing_) return;
  const base::Duration wait = interval - (h.Now() - last_frame_);
  if (wait <= base::Duration::zero()) {
    h.MarkForDisplay();
    return;
  }
  timing_ = true;
  h.StartTimer(wait);
}

void FramePacer::Tick() {
  if (closed_) return;
  if (host_ != nullptr) {
    hostTick();
    return;
  }
  if (!due_ && !deferred_) {
    if (running_) {
      running_ = false;
      link_->Stop();
    }
    return;
  }
  // A frame already went out in this cycle (FrameNow): the one due waits for
  // the next cycle.
  if (drawn_ && link_->Cycle() == last_cycle_) return;
  due_ = false;
  send(true);
}

void FramePacer::hostTick() {
  if (!due_ && !deferred_) {
    running_ = false;
    host_->PauseLink(true);
    return;
  }
  due_ = false;
  if (host_->MarkedForDisplay()) return;  // the pending layer update draws
  send(true);
}

void FramePacer::TimerFired() {
  if (closed_ || host_ == nullptr) return;
  timing_ = false;
  host_->MarkForDisplay();
}

void FramePacer::UpdateLayer() {
  if (closed_ || host_ == nullptr) return;
  PacerHost& h = *host_;
  if (drawn_ && last_cycle_ == h.Pass() && !h.InLiveResize() && (!resized_ || h.PresentsWithTransaction())) {
    // Drawn in this pass already: the next tick draws. Counting the
    // postponement as a frame keeps the request off the idle-gap path.
    last_frame_ = h.Now();
    RequestFrame();
    return;
  }
  send(false);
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
    if (host_ != nullptr) {
      host_->PauseLink(true);
    } else {
      link_->Stop();
    }
  }
}

void FramePacer::send(bool paced) {
  drawn_ = true;
  resized_ = false;
  bool wait = false;
  // The content may ask for the next frame, or close the window, from inside
  // its handler: nothing of this call is read after it but the flag.
  if (host_ != nullptr) {
    last_cycle_ = host_->Pass();
    last_frame_ = host_->Now();
    wait = host_->SendFrame(paced);
  } else {
    last_cycle_ = link_->Cycle();
    wait = send_(paced);
  }
  if (closed_) return;
  if (paced && wait) deferred_ = true;
}

}  // namespace velk::nativecore
