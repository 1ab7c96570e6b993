// Listener lists: how the framework tells a program that something happened.
//
// A list is an ordered, id-numbered sequence of callbacks of one signature.
// Adding returns a remover; firing calls a snapshot of the list taken under
// its lock, with the lock released, so a callback may add to, remove from or
// fire any list (its own included) without deadlock. Once-entries leave the
// list inside the snapshot, so overlapping firings call them at most once.
//
//   velk::Listeners<velk::QuitEvent&> before_quit;
//   velk::Remover off = before_quit.Add([](velk::QuitEvent& e) { e.PreventDefault(); });
//   velk::QuitEvent e;
//   before_quit.Fire(e);
//   if (e.DefaultPrevented()) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace velk {

// Takes one callback out of its list again. Calling it twice, or after its
// once-entry fired, or after the list is gone, does nothing.
using Remover = std::function<void()>;

template <class... Args>
class Listeners {
 public:
  using Fn = std::function<void(Args...)>;

 private:
  struct Entry {
    uint64_t id;
    std::shared_ptr<const Fn> fn;
    bool once;
  };
  using Seq = std::vector<Entry>;
  struct State {
    mutable std::mutex mu;
    uint64_t next = 0;
    size_t once_count = 0;
    std::shared_ptr<const Seq> list;
  };

 public:
  Listeners() : state_(std::make_shared<State>()) {}
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  // Appends `fn`; a once-entry is dropped the first time the list fires.
  Remover Add(Fn fn, bool once = false) {
    auto shared_fn = std::make_shared<const Fn>(std::move(fn));
    uint64_t id = 0;
    {
      std::lock_guard lock(state_->mu);
      id = ++state_->next;
      auto list = std::make_shared<Seq>();
      if (state_->list) {
        list->reserve(state_->list->size() + 1);
        *list = *state_->list;
      }
      list->push_back(Entry{id, std::move(shared_fn), once});
      if (once) ++state_->once_count;
      state_->list = std::move(list);
    }
    return [weak = std::weak_ptr<State>(state_), id] {
      if (auto s = weak.lock()) removeFrom(*s, id);
    };
  }

  // Removes the entry with `id`, if present.
  void Remove(uint64_t id) { removeFrom(*state_, id); }

  // The number of entries.
  size_t Len() const {
    std::lock_guard lock(state_->mu);
    return state_->list ? state_->list->size() : 0;
  }

  // The id the last Add handed out (0 before the first).
  uint64_t LastID() const {
    std::lock_guard lock(state_->mu);
    return state_->next;
  }

  // The callbacks for one firing, in order, once-entries included; the
  // once-entries leave the list. The sequence is never changed afterwards.
  class Snapshot {
   public:
    Snapshot() = default;
    size_t size() const { return seq_ ? seq_->size() : 0; }
    bool empty() const { return size() == 0; }
    const Fn& operator[](size_t i) const { return *(*seq_)[i].fn; }

   private:
    friend class Listeners;
    explicit Snapshot(std::shared_ptr<const Seq> seq) : seq_(std::move(seq)) {}
    std::shared_ptr<const Seq> seq_;
  };
  Snapshot Take() {
    std::lock_guard lock(state_->mu);
    if (!state_->list || state_->list->empty()) return Snapshot();
    // The sequence is shared with the list until the list changes: changes
    // install a new sequence, so this one stays as it is for the firing.
    Snapshot snap(state_->list);
    if (state_->once_count > 0) {
      auto rest = std::make_shared<Seq>();
      rest->reserve(state_->list->size() - state_->once_count);
      for (const Entry& e : *state_->list) {
        if (!e.once) rest->push_back(e);
      }
      state_->once_count = 0;
      state_->list = std::move(rest);
    }
    return snap;
  }

  // Calls every callback of a snapshot in order, with the lock released; all
  // callbacks receive the same arguments (an event record by reference).
  template <class... A>
  void Fire(A&&... args) {
    Snapshot snap = Take();
    for (size_t i = 0; i < snap.size(); ++i) snap[i](args...);
  }

 private:
  static void removeFrom(State& s, uint64_t id) {
    std::lock_guard lock(s.mu);
    if (!s.list) return;
    for (size_t i = 0; i < s.list->size(); ++i) {
      const Entry& e = (*s.list)[i];
      if (e.id != id) continue;
      auto rest = std::make_shared<Seq>();
      rest->reserve(s.list->size() - 1);
      for (size_t j = 0; j < s.list->size(); ++j) {
        if (j != i) rest->push_back((*s.list)[j]);
      }
      if (e.once) --s.once_count;
      s.list = std::move(rest);
      return;
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace velk
