/*
 * Starts a private dbus-daemon from a temporary configuration, reads the address it prints, and
 * runs a notification server on that bus from a thread with its own GLib main context. The
 * server's method handler records Notify and CloseNotification calls under a mutex and wakes
 * WaitCalls through a condition variable. Invoke and Dismiss emit signals from the test's side.
 * Start waits on a promise, so it returns only once the server owns its name, and the destructor
 * quits the loop through the server's context before joining. MainQueue keeps posted functions in
 * a locked deque and runs them on whichever thread calls RunUntil.
 */
#include "velk/internal/freedesktop/freedesktoptest/freedesktoptest.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <chrono>
#include <future>

namespace velk::freedesktop::freedesktoptest {

namespace {

// Shared by WaitCalls and RunUntil as the longest either waits before giving up.
constexpr auto kPatience = std::chrono::seconds(10);

// A session bus that listens on an abstract-free socket in /tmp and knows no
// service files, so nothing is ever activated.
constexpr const char* kConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// The interface registered on the server's object; methodCall serves every method listed here.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// Takes ownership of `error` and frees it. A null error, as when a call succeeded but answered
// wrongly, reads "failed".
base::Error gerror(const char* what, GError* error) {
  base::Error err = base::Errorf("freedesktoptest: {}: {}", what, error ? error->message : "failed");
  g_clear_error(&error);
  return err;
}

}  // namespace

// ---- Bus ----------------------------------------------------------------------

struct Bus::Impl {
  GSubprocess* process = nullptr;
  std::string folder;
  // Runs also when Start gives up part way, so each step only undoes what was set up.
  ~Impl() {
    if (process) {
      // Kills the daemon and waits for it so the child is reaped before its object is released.
      g_subprocess_force_exit(process);
      g_subprocess_wait(process, nullptr, nullptr);
      g_object_unref(process);
    }
    // The configuration file goes first, since g_rmdir only removes an empty folder.
    if (!folder.empty()) {
      std::string config = folder + "/bus.conf";
      g_remove(config.c_str());
      g_rmdir(folder.c_str());
    }
  }
};

base::Result<std::unique_ptr<Bus>> Bus::Start() {
  std::unique_ptr<Bus> bus(new Bus);
  bus->impl_ = std::make_unique<Impl>();
  GError* error = nullptr;
  // The XXXXXX is replaced to make a fresh folder; the configuration lives there until the Bus is
  // destroyed.
  gchar* folder = g_dir_make_tmp("velk-bus-XXXXXX", &error);
  if (!folder) return std::unexpected(gerror("temporary folder", error));
  bus->impl_->folder = folder;
  g_free(folder);
  const std::string config = bus->impl_->folder + "/bus.conf";
  if (!g_file_set_contents(config.c_str(), kConfig, -1, &error)) return std::unexpected(gerror("bus.conf", error));
  const std::string config_arg = "--config-file=" + config;
  // --nofork keeps the daemon as this child so force_exit reaches it, and --print-address=1 writes
  // the address to the piped stdout.
  const gchar* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--nopidfile", "--print-address=1", nullptr};
  bus->impl_->process = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
  if (!bus->impl_->process) return std::unexpected(gerror("dbus-daemon", error));
  GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(bus->impl_->process));
  // Blocks until the daemon prints its first line, which is the address, so the bus is listening
  // once Start returns.
  gchar* line = g_data_input_stream_read_line(lines, nullptr, nullptr, &error);
  g_object_unref(lines);
  // A closed pipe gives null and a blank line gives an empty string; both mean the daemon did not
  // start.
  if (!line || !*line) {
    g_free(line);
    return std::unexpected(gerror("dbus-daemon printed no address", error));
  }
  bus->address_ = line;
  g_free(line);
  return bus;
}

Bus::~Bus() = default;

// ---- Server -------------------------------------------------------------------

struct Server::Impl {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Call> calls;
  // Last ID handed out; incremented before use, so IDs start at 1.
  std::uint32_t next = 0;

  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* conn = nullptr;
  std::thread thread;

  static void methodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    // `data` is the Impl passed at registration.
    auto& self = *static_cast<Impl*>(data);
    const std::string name = method;
    if (name == "Notify") {
      Call call{.Method = "Notify"};
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      GVariantIter* actions = nullptr;
      GVariant* hints = nullptr;
      gint32 timeout = 0;
      // The &s strings borrow from `parameters` and are copied into the Call before the handler
      // returns.
      g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &call.ReplacesID, &icon, &summary, &body, &actions,
                    &hints, &timeout);
      call.AppName = app;
      call.Summary = summary;
      call.Body = body;
      const gchar* action = nullptr;
      while (g_variant_iter_loop(actions, "&s", &action)) call.Actions.emplace_back(action);
      g_variant_iter_free(actions);
      gboolean quiet = FALSE;
      // Counts only when the hint is present, is a boolean, and is true.
      call.SuppressSound = g_variant_lookup(hints, "suppress-sound", "b", &quiet) && quiet;
      g_variant_unref(hints);
      {
        std::lock_guard lock(self.mu);
        // Example: two Notify calls with replaces_id 0 get 1 and 2, and a third with replaces_id 1
        // answers 1 and leaves `next` at 2.
        call.ID = call.ReplacesID != 0 ? call.ReplacesID : ++self.next;
        self.calls.push_back(call);
      }
      // Notified after the lock is released, so a woken WaitCalls can take the mutex at once.
      self.cv.notify_all();
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.ID));
    } else if (name == "CloseNotification") {
      Call call{.Method = "CloseNotification"};
      g_variant_get(parameters, "(u)", &call.ID);
      {
        std::lock_guard lock(self.mu);
        self.calls.push_back(call);
      }
      self.cv.notify_all();
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // Replies first, then emits the closing signal so a client sees the answer and the signal in
      // that order.
      g_dbus_connection_emit_signal(self.conn, nullptr, "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", "NotificationClosed",
                                    g_variant_new("(uu)", call.ID, 3u), nullptr);
    } else if (name == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else {
      // Answers the remaining method of the interface, GetServerInformation.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "velk-test", "velk", "1", "1.2"));
    }
  }
};

base::Result<std::unique_ptr<Server>> Server::Start(const std::string& address) {
  std::unique_ptr<Server> server(new Server);
  server->impl_ = std::make_unique<Impl>();
  Impl& impl = *server->impl_;
  impl.ctx = g_main_context_new();
  impl.loop = g_main_loop_new(impl.ctx, FALSE);
  // Carries the setup result out of the thread; Start blocks on it, so `started` stays alive while
  // the thread uses it.
  std::promise<base::Error> started;
  // `impl` is owned by the Server and outlives the thread, because the destructor joins it.
  impl.thread = std::thread([&impl, &started, address] {
    g_main_context_push_thread_default(impl.ctx);
    GError* error = nullptr;
    impl.conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    base::Error err;
    if (!impl.conn) err = gerror("server connection", error);
    GDBusNodeInfo* node = nullptr;
    if (!err) {
      node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      // Static because the registration keeps pointing at the table for as long as the object
      // stays registered.
      static const GDBusInterfaceVTable vtable = {&Impl::methodCall, nullptr, nullptr, {}};
      if (!g_dbus_connection_register_object(impl.conn, "/org/freedesktop/Notifications", node->interfaces[0],
                                             &vtable, &impl, nullptr, &error)) {
        err = gerror("register", error);
      }
    }
    if (!err) {
      // Claims the well-known name synchronously, so clients can reach the server as soon as Start
      // returns.
      GVariant* reply = g_dbus_connection_call_sync(
          impl.conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          -1, nullptr, &error);
      guint32 answer = 0;
      if (reply) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
      }
      // Any other answer, or a failed call, counts as not owning the name.
      if (answer != 1) err = gerror("RequestName", error);
    }
    // Registration holds its own reference to the interface, so the node info can go now.
    if (node) g_dbus_node_info_unref(node);
    const bool ok = !err;
    // After this the thread no longer touches `started`.
    started.set_value(std::move(err));
    // Runs only when setup succeeded; on failure the thread falls through to cleanup at once.
    if (ok) g_main_loop_run(impl.loop);
    if (impl.conn) {
      g_dbus_connection_close_sync(impl.conn, nullptr, nullptr);
      g_clear_object(&impl.conn);
    }
    // Dispatches whatever the closed connection left queued on the context before the context is
    // released.
    while (g_main_context_iteration(impl.ctx, FALSE)) {
    }
    g_main_context_pop_thread_default(impl.ctx);
  });
  if (base::Error err = started.get_future().get()) return std::unexpected(err);
  return server;
}

Server::~Server() {
  // Queued on the server's context so the quit runs on the server thread, where the loop runs.
  g_main_context_invoke(
      impl_->ctx,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->ctx);
}

std::vector<Call> Server::Calls() {
  std::lock_guard lock(impl_->mu);
  // Returns a copy so callers can read it without holding the lock.
  return impl_->calls;
}

bool Server::WaitCalls(size_t n) {
  std::unique_lock lock(impl_->mu);
  // Checks the predicate before the first wait, so calls already recorded count; returns false
  // after kPatience.
  return impl_->cv.wait_for(lock, kPatience, [&] { return impl_->calls.size() >= n; });
}

void Server::Invoke(std::uint32_t id, const std::string& action) {
  g_dbus_connection_emit_signal(impl_->conn, nullptr, "/org/freedesktop/Notifications",
                                "org.freedesktop.Notifications", "ActionInvoked",
                                g_variant_new("(us)", id, action.c_str()), nullptr);
  // Flushes so the signal has left this connection before Invoke returns.
  g_dbus_connection_flush_sync(impl_->conn, nullptr, nullptr);
}

void Server::Dismiss(std::uint32_t id) {
  g_dbus_connection_emit_signal(impl_->conn, nullptr, "/org/freedesktop/Notifications",
                                "org.freedesktop.Notifications", "NotificationClosed",
                                g_variant_new("(uu)", id, 2u), nullptr);
  // The bus answers after it has passed the signal on to its listeners.
  GVariant* reply = g_dbus_connection_call_sync(impl_->conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  // Only the ordering matters; the bus ID in the reply is ignored.
  if (reply) g_variant_unref(reply);
}

void Server::Reset() {
  std::lock_guard lock(impl_->mu);
  impl_->calls.clear();
}

// ---- MainQueue ----------------------------------------------------------------

void MainQueue::Post(std::function<void()> fn) {
  {
    // The function runs later on the thread that calls RunUntil.
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

bool MainQueue::RunUntil(const std::function<bool()>& done) {
  // One deadline for the whole run, not for each function.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mu_);
      // Returns false when nothing is posted before the deadline while `done` still fails.
      if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return false;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs outside the lock, so the function may Post further work.
    fn();
  }
  return true;
}

}  // namespace velk::freedesktop::freedesktoptest
