// The live link of an open project: a background thread reads the whole team
// every 2 s (each read at most 10 s) with its token usage and hands each read
// to the main thread through the link's event queue, which every background
// operation of the project also posts through.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/engine.h"
#include "app/queue.h"
#include "base/context.h"
#include "base/time.h"
#include "internal/session/env.h"
#include "internal/session/project.h"
#include "internal/usage/usage.h"

namespace app {

// Shared by its App and the threads that post through it.
class Live : public std::enable_shared_from_this<Live> {
 public:
  static constexpr size_t kEvents = 64;

  Live(session::Project p, session::Env env, Engine engine, Threads threads);
  ~Live();
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;

  session::Project p;
  session::Env env;
  std::unique_ptr<usage::Book> book;  // the ledgers of the team folder's "usage"
  std::string bin = "tavro";
  base::Duration every = std::chrono::seconds(2);   // from the end of one read to the next
  base::Duration timeout = std::chrono::seconds(10);  // of one read
  Engine engine;
  // The pause between reads; it must return once `ctx` ends. Tests replace it.
  std::function<void(const base::Context& ctx, base::Duration d)> pause;
  base::Context ctx;  // every engine call of the project runs under it

  // Sets the wake functions and starts the reading thread. Once. `wake`
  // asks the window for a frame: every posted result calls it. `drain` only
  // has the queue emptied on the main thread: the link's own reads post
  // through it, and a read wakes the window itself when it changed what is
  // shown. Without `drain` reads call `wake` too.
  void start(std::function<void()> wake, std::function<void()> drain = nullptr);
  // One read, posted as a call of App::take. Any thread.
  void refresh();
  // Hands `f` to the main thread and wakes the window, waiting while 64
  // wait; false (and `f` dropped, nothing woken) once the link stopped. Any
  // thread.
  bool post(Job f);
  // Ends the link: the reading thread ends at its next wait, a read in flight
  // is dropped, `post` gives up. Any thread.
  void stop();

  // Main thread: the oldest waiting function, without waiting.
  std::optional<Job> take();
  size_t waiting() const;

 private:
  base::CancelFunc cancel_;
  Threads threads_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> events_;
  std::function<void()> wake_ = [] {};
  std::function<void()> drain_ = [] {};
  // Queues `f` as post does, then calls the drain when `quiet`, else the wake.
  bool enqueue(Job f, bool quiet);
  bool started_ = false;
  base::Context::Registration on_stop_;
};

// A link over the project, not yet running.
std::shared_ptr<Live> newLive(const session::Project& p, const session::Env& env, Engine engine = {},
                              Threads threads = {});

}  // namespace app
