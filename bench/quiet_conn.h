// A terminal connection that reads nothing until it is closed and drops
// what is written: benchmarks feed the session themselves.
#pragma once

#include <condition_variable>
#include <mutex>
#include <span>
#include <string_view>

#include "velk/plugins/terminal/terminal.h"

namespace bench {

class QuietConn final : public velk::terminal::Conn {
 public:
  velk::pty::IO Read(std::span<char>) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_; });
    return {0, base::ErrEOF};
  }
  velk::pty::IO Write(std::string_view data) override { return {data.size(), {}}; }
  base::Error Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
    return {};
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace bench
