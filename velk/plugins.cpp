/*
 * Keeps the process-wide plugin registry. Use checks a plugin's name and records it once. It binds
 * the plugin's optional service as "plugin:<name>", through the installed binder or into a holding
 * map, then runs Setup outside the lock. notBound reads the same registry to tell a page whether a
 * missing "plugin:" method belongs to a plugin that was never used.
 */
#include "velk/plugins.h"

#include <map>
#include <mutex>
#include <set>

#include "base/strings.h"

namespace velk {

namespace {

// Every field is guarded by mu; bound only fills while no binder is set.
struct PluginState {
  std::mutex mu;
  std::set<std::string> used;
  ServiceBinder binder;
  std::map<std::string, std::any> bound;  // without a binder
};

PluginState& pluginState() {
  // Allocated once and never freed, so no destructor runs at exit.
  static PluginState* s = new PluginState();
  return *s;
}

// "my-plugin2" passes; "2fa", "My" and "a_b" fail.
bool validName(const std::string& name) {
  if (name.empty() || name[0] < 'a' || name[0] > 'z') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// Called with the plugin lock held.
base::Error bindService(PluginState& s, const std::string& name, const std::any& service) {
  if (!service.has_value()) return base::Error::New("velk: cannot bind nil");
  if (s.binder) return s.binder(name, service, true);
  s.bound[name] = service;
  return {};
}

}  // namespace

void setServiceBinder(ServiceBinder binder) {
  PluginState& s = pluginState();
  std::lock_guard lock(s.mu);
  s.binder = std::move(binder);
}

base::Error Use(Plugin plugin) {
  const std::string& name = plugin.Name;
  if (!validName(name)) {
    return base::Errorf("velk: plugin name {} must be lowercase letters, digits and hyphens, starting with a letter",
                        base::Quote(name));
  }
  if (name == "velk") return base::Errorf("velk: plugin name {} is reserved", base::Quote(name));
  PluginState& s = pluginState();
  {
    std::lock_guard lock(s.mu);
    if (s.used.contains(name)) return base::Errorf("velk: plugin {} is already used", name);
    if (plugin.Service.has_value()) {
      // A bind error loses its "velk: " prefix, so the message reads "velk: plugin x: cannot bind
      // nil" with a single prefix. The name is added to used only after binding succeeds, so a
      // failed bind leaves the name free.
      if (base::Error err = bindService(s, "plugin:" + name, plugin.Service)) {
        std::string_view text = err.Text();
        if (text.starts_with("velk: ")) text.remove_prefix(6);
        return base::Errorf("velk: plugin {}: {}", name, text);
      }
    }
    s.used.insert(name);
  }
  // Setup runs after the lock is released, so it may call back into the registry; the name stays
  // used even if Setup fails.
  if (plugin.Setup) {
    if (base::Error err = plugin.Setup()) return base::Wrapf(err, "velk: plugin {}: {}", name, err);
  }
  return {};
}

base::Error notBound(const std::string& method) {
  std::string_view m = method;
  if (m.starts_with("plugin:")) {
    // For "plugin:foo.bar", rest is "foo.bar" and plugin is "foo"; without a dot, the whole rest
    // is the plugin name.
    std::string_view rest = m.substr(7);
    std::string_view plugin = rest.substr(0, rest.find('.'));
    PluginState& s = pluginState();
    std::lock_guard lock(s.mu);
    if (!s.used.contains(std::string(plugin))) {
      return base::Errorf("the {} plugin is not used: call velk.Use with it before App.Run", plugin);
    }
  }
  return base::Errorf("method {} is not bound", method);
}

}  // namespace velk
