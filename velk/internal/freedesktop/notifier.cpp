/*
 * Sends desktop notifications over D-Bus from a thread of its own: every public call is queued as
 * a job, the thread's GLib main loop drains the queue, and completions go back through the
 * options' Post. All bookkeeping is touched only on that thread. Notify calls for one ID go one at
 * a time, so each learns the server ID it replaces; calls beyond kMaxCalls wait in a backlog; and
 * two maps translate between shown IDs and server IDs for clicks and closes. Destruction cancels
 * outstanding calls and waits for their callbacks before the loop quits and the connection is
 * dropped.
 */
#include <gio/gio.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/error.h"
#include "velk/internal/freedesktop/freedesktop.h"

namespace velk::freedesktop {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Notify calls on their way at once: a bus refuses a connection's calls past
// its pending-reply limit (128 with dbus-daemon's built-in defaults), so the
// rest wait here for their turn.
constexpr int kMaxCalls = 64;

// Keeps platform::Unsupported() in the chain, so callers can still test for it.
base::Error noService() { return base::Wrapf(platform::Unsupported(), "velk: no desktop notification service: {}", platform::Unsupported()); }

// One Show waiting for its turn: a notification under the same ID is already
// on its way to the server, whose answer gives this one its replaces_id.
struct ShowJob {
  platform::Notification notification;
  std::function<void(base::Error)> done;
};

class NotifierImpl final : public Notifier {
 public:
  explicit NotifierImpl(NotifierOptions options) : opts_(std::move(options)) {
    // Reported as misuse up front, since every completion and click is delivered through Post.
    if (!opts_.Post) base::Misusef("velk: freedesktop.NewNotifier needs a Post function");
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    cancel_ = g_cancellable_new();
    // Started last, once the context, loop and cancellable it uses exist.
    thread_ = std::thread([this] { threadMain(); });
  }

  ~NotifierImpl() override {
    // Cancelling makes each pending Notify finish with G_IO_ERROR_CANCELLED. The loop quits only
    // once calls_ reaches zero, in maybeQuit here or in the last onNotified, so no callback
    // outlives the object.
    run([this] {
      stopping_ = true;
      g_cancellable_cancel(cancel_);
      maybeQuit();
    });
    thread_.join();
    g_object_unref(cancel_);
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }

  bool Supported() override {
    std::promise<bool> answer;
    // Blocks the caller until the notifier's thread has asked the bus.
    run([&] { answer.set_value(supported()); });
    return answer.get_future().get();
  }

  void Show(const platform::Notification& notification, std::function<void(base::Error)> done) override {
    // The notification is copied into the job, so the caller's object may go away at once.
    run([this, job = ShowJob{notification, std::move(done)}]() mutable { show(std::move(job)); });
  }

  void Remove(const std::string& id) override {
    run([this, id] { remove(id); });
  }

  void RemoveAll() override {
    run([this] {
      std::vector<std::string> ids;
      // IDs are gathered before removing because remove changes these maps. An ID found in several
      // maps is removed again; the repeat finds nothing left except the flight mark, which it sets
      // once more.
      for (const auto& [id, server_id] : server_ids_) ids.push_back(id);
      for (const auto& [id, waiting] : waiting_) ids.push_back(id);
      for (const auto& [id, flight] : in_flight_) ids.push_back(id);
      for (const ShowJob& job : backlog_) ids.push_back(job.notification.ID);
      for (const std::string& id : ids) remove(id);
    });
  }

 private:
  // The Notify calls on their way: how many of each ID, and whether the
  // notification is to be closed as soon as its server ID is known.
  struct Flight {
    int count = 0;
    bool close = false;
  };

  // Runs `fn` on the notifier's thread, in the order of the calls. The jobs
  // pass through our own locked queue; GLib only wakes the thread.
  void run(std::function<void()> fn) {
    // Only the job that finds the queue empty schedules a drain; later ones ride along with it.
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      wake = jobs_.empty();
      jobs_.push_back(std::move(fn));
    }
    if (!wake) return;
    // Hands the wake-up to the notifier's context, whose loop runs drain on that thread.
    g_main_context_invoke_full(
        ctx_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          static_cast<NotifierImpl*>(data)->drain();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  // Runs the jobs queued so far. One queued while these run wakes the
  // thread anew, so what the bus delivered in the meantime (a notification
  // closed on the server) is seen before it.
  void drain() {
    // Swapped out under the lock so jobs run without it, and new calls can queue meanwhile.
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(mu_);
      jobs.swap(jobs_);
    }
    for (std::function<void()>& job : jobs) job();
  }

  void threadMain() {
    g_main_context_push_thread_default(ctx_);
    g_main_loop_run(loop_);
    // Runs after the loop quits, so the connection is closed on the thread that made it.
    disconnect();
    // Callbacks of cancelled calls still queued on the context.
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
    g_main_context_pop_thread_default(ctx_);
  }

  void post(std::function<void(base::Error)> done, base::Error err) {
    // A caller may pass no completion; nothing is posted then.
    if (!done) return;
    opts_.Post([done = std::move(done), err = std::move(err)] { done(err); });
  }

  void maybeQuit() {
    // Both conditions are needed: quitting with calls outstanding would drop callbacks that still
    // hold this object.
    if (stopping_ && calls_ == 0) g_main_loop_quit(loop_);
  }

  // The connection to the bus, made (again) when there is none or it closed;
  // null when the bus cannot be reached.
  GDBusConnection* connection() {
    if (conn_ && !g_dbus_connection_is_closed(conn_)) return conn_;
    disconnect();
    // With no address given, the environment is read each time a connection is made.
    std::string address = opts_.Address;
    if (address.empty()) {
      const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      // An unset or empty variable means there is no bus to reach.
      if (!env || !*env) return nullptr;
      address = env;
    }
    GError* error = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel_, &error);
    if (!conn_) {
      g_clear_error(&error);
      return nullptr;
    }
    // Keeps the process alive when the bus goes away; the next use reconnects instead.
    g_dbus_connection_set_exit_on_close(conn_, FALSE);
    // Clicks and closes arrive as signals from the service; onActionInvoked and onClosed receive
    // them with `this`.
    action_sub_ = g_dbus_connection_signal_subscribe(conn_, kName, kInterface, "ActionInvoked", kPath, nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, &NotifierImpl::onActionInvoked, this,
                                                     nullptr);
    closed_sub_ = g_dbus_connection_signal_subscribe(conn_, kName, kInterface, "NotificationClosed", kPath, nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, &NotifierImpl::onClosed, this, nullptr);
    return conn_;
  }

  void disconnect() {
    if (!conn_) return;
    g_dbus_connection_signal_unsubscribe(conn_, action_sub_);
    g_dbus_connection_signal_unsubscribe(conn_, closed_sub_);
    if (!g_dbus_connection_is_closed(conn_)) g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_clear_object(&conn_);
    // The server IDs belonged to that connection's server.
    server_ids_.clear();
    ids_.clear();
  }

  bool supported() {
    GDBusConnection* conn = connection();
    if (!conn) return false;
    // A failed call counts as no owner and falls through to the activation check.
    GVariant* reply = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kName),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel_, nullptr);
    bool found = false;
    if (reply) {
      gboolean owned = FALSE;
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
      found = owned != FALSE;
    }
    if (found) return true;
    // Activatable means the bus can start the service on the first call to it.
    reply = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"),
                                        G_DBUS_CALL_FLAGS_NONE, -1, cancel_, nullptr);
    if (!reply) return false;
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const gchar* name = nullptr;
    while (g_variant_iter_loop(names, "&s", &name)) {
      if (g_strcmp0(name, kName) == 0) found = true;
    }
    g_variant_iter_free(names);
    g_variant_unref(reply);
    return found;
  }

  void show(ShowJob job) {
    if (stopping_) return;
    const std::string id = job.notification.ID;
    // Another Notify under this ID is still unanswered, so the server ID to replace is not known
    // yet; onNotified sends this one when that answer comes.
    if (auto it = in_flight_.find(id); it != in_flight_.end() && it->second.count > 0) {
      waiting_[id].push_back(std::move(job));
      return;
    }
    // Checked after the per-ID wait, so a waiting job never takes up a call slot.
    if (calls_ >= kMaxCalls) {
      backlog_.push_back(std::move(job));
      return;
    }
    GDBusConnection* conn = connection();
    if (!conn) {
      post(std::move(job.done), noService());
      return;
    }
    const platform::Notification& n = job.notification;
    std::uint32_t replaces = 0;
    // Zero asks the server for a new notification; a known server ID replaces that one.
    if (auto it = server_ids_.find(id); it != server_ids_.end()) replaces = it->second;
    std::string body = n.Subtitle;
    // Example: Subtitle "a" and Body "b" give "a\nb"; an empty Subtitle gives just "b".
    if (!body.empty() && !n.Body.empty()) body += '\n';
    body += n.Body;

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // The "default" key is the action onActionInvoked reports as a click; "Open" is its label.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (n.Silent) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    // Sends an empty icon and an expire timeout of -1.
    GVariant* args = g_variant_new("(susssasa{sv}i)", opts_.AppName.c_str(), replaces, "", n.Title.c_str(),
                                   body.c_str(), &actions, &hints, -1);

    // Counted before the call goes out, so a Show or Remove run before the answer sees it in
    // flight.
    in_flight_[id].count++;
    ++calls_;
    // Owned by onNotified, which takes it back into a unique_ptr.
    auto* call = new Call{this, id, std::move(job.done)};
    g_dbus_connection_call(conn, kName, kPath, kInterface, "Notify", args, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, cancel_, &NotifierImpl::onNotified, call);
  }

  struct Call {
    NotifierImpl* self;
    std::string id;
    std::function<void(base::Error)> done;
  };

  static void onNotified(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    NotifierImpl& self = *call->self;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // The slot is released first, so the backlog below can reuse it.
    --self.calls_;
    Flight& flight = self.in_flight_[call->id];
    flight.count--;
    // Closes only when Remove came during the flight and no other Notify under this ID is still
    // out.
    const bool close = flight.close && flight.count == 0;
    if (flight.count == 0) self.in_flight_.erase(call->id);

    if (reply) {
      std::uint32_t server_id = 0;
      g_variant_get(reply, "(u)", &server_id);
      g_variant_unref(reply);
      if (close) {
        // The server ID is closed and not recorded, since the notification was removed meanwhile.
        self.close(server_id);
      } else {
        // A server that answered a new ID for a replacement leaves the old ID unreachable, so its
        // reverse entry is dropped.
        if (auto old = self.server_ids_.find(call->id); old != self.server_ids_.end() && old->second != server_id) {
          self.ids_.erase(old->second);
        }
        self.server_ids_[call->id] = server_id;
        self.ids_[server_id] = call->id;
      }
      // Posted after the maps are updated, so a completion that calls Show again finds the new
      // server ID.
      self.post(std::move(call->done), {});
    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      // Shutting down: the main thread may be gone with its queue.
    } else if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
               g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
      self.post(std::move(call->done), noService());
    } else {
      g_dbus_error_strip_remote_error(error);
      self.post(std::move(call->done), base::Errorf("velk: desktop notification: {}", error->message));
    }
    g_clear_error(&error);

    // The next one shown under this ID now knows what it replaces.
    if (auto it = self.waiting_.find(call->id); it != self.waiting_.end() && !self.in_flight_.contains(call->id)) {
      ShowJob next = std::move(it->second.front());
      it->second.pop_front();
      if (it->second.empty()) self.waiting_.erase(it);
      self.show(std::move(next));
    }
    // Refills freed slots in backlog order; a job whose ID is in flight moves to waiting_ without
    // taking a slot.
    while (!self.stopping_ && self.calls_ < kMaxCalls && !self.backlog_.empty()) {
      ShowJob next = std::move(self.backlog_.front());
      self.backlog_.pop_front();
      self.show(std::move(next));
    }
    // During shutdown this is where the last answered call lets the loop quit.
    self.maybeQuit();
  }

  void remove(const std::string& id) {
    // Waiting ones are never sent: they complete as shown and gone.
    if (auto it = waiting_.find(id); it != waiting_.end()) {
      std::deque<ShowJob> jobs = std::move(it->second);
      waiting_.erase(it);
      // They complete with no error, as if shown and then closed.
      for (ShowJob& job : jobs) post(std::move(job.done), {});
    }
    for (auto it = backlog_.begin(); it != backlog_.end();) {
      if (it->notification.ID != id) {
        ++it;
        continue;
      }
      post(std::move(it->done), {});
      it = backlog_.erase(it);
    }
    // An unanswered Notify cannot be closed yet; onNotified closes it once its server ID arrives.
    if (auto it = in_flight_.find(id); it != in_flight_.end()) it->second.close = true;
    if (auto it = server_ids_.find(id); it != server_ids_.end()) {
      const std::uint32_t server_id = it->second;
      server_ids_.erase(it);
      ids_.erase(server_id);
      close(server_id);
    }
  }

  void close(std::uint32_t server_id) {
    if (!conn_) return;
    // Sent without a reply callback or cancellable and not counted in calls_, so shutdown does not
    // wait for it.
    g_dbus_connection_call(conn_, kName, kPath, kInterface, "CloseNotification", g_variant_new("(u)", server_id),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  static void onActionInvoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* parameters, gpointer data) {
    auto& self = *static_cast<NotifierImpl*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    std::uint32_t server_id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &server_id, &action);
    // Only the "default" action counts as a click, and nothing happens when no Clicked handler was
    // set.
    if (g_strcmp0(action, "default") != 0 || !self.opts_.Clicked) return;
    auto it = self.ids_.find(server_id);
    // Server IDs this notifier has no entry for are ignored.
    if (it == self.ids_.end()) return;
    // Copies the handler and the shown ID into the posted function, so it does not depend on this
    // object's maps later.
    self.opts_.Post([clicked = self.opts_.Clicked, id = it->second] { clicked(id); });
  }

  static void onClosed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
    auto& self = *static_cast<NotifierImpl*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    std::uint32_t server_id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &server_id, &reason);
    auto it = self.ids_.find(server_id);
    if (it == self.ids_.end()) return;
    // Forgets the closed notification so the next Show under its ID makes a new one, and later
    // clicks on it are ignored; the reason is not used.
    self.server_ids_.erase(it->second);
    self.ids_.erase(it);
  }

  NotifierOptions opts_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GCancellable* cancel_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  // Read and written under mu_ from any thread; everything below it belongs to the notifier's
  // thread.
  std::deque<std::function<void()>> jobs_;  // for the notifier's thread, behind mu_

  // The notifier's thread only.
  GDBusConnection* conn_ = nullptr;
  guint action_sub_ = 0;
  guint closed_sub_ = 0;
  bool stopping_ = false;
  int calls_ = 0;  // Notify calls awaiting their answer
  std::map<std::string, std::uint32_t> server_ids_;  // shown ID to the server's ID
  std::map<std::uint32_t, std::string> ids_;         // and back
  // Present only while at least one Notify under the ID is unanswered.
  std::map<std::string, Flight> in_flight_;
  // Shows held per ID until the one in flight is answered, in the order given.
  std::map<std::string, std::deque<ShowJob>> waiting_;
  std::deque<ShowJob> backlog_;  // past kMaxCalls, in the order shown
};

}  // namespace

std::unique_ptr<Notifier> NewNotifier(NotifierOptions options) {
  return std::make_unique<NotifierImpl>(std::move(options));
}

}  // namespace velk::freedesktop
