/*
 * Builds the page-side scripts: Runtime loads the embedded bridge.js once, Script wraps that
 * source in a function called with the configuration as JSON, and TitleBarScript produces a
 * guarded call that delivers the title-bar event.
 */
#include "velk/internal/bridge/bridge.h"

#include <memory>

#include "base/error.h"
#include "velk/i18n/fs.h"

namespace velk::bridge {

std::shared_ptr<const i18n::FS> embeddedRuntime();

const std::string& Runtime() {
  // The lambda runs only on the first call, and C++ makes concurrent first callers wait for it.
  static const std::string* source = [] {
    base::Result<std::string> text = embeddedRuntime()->ReadFile("bridge.js", std::size_t{1} << 22);
    if (!text) base::Misusef("velk: the embedded bridge runtime is missing: {}", text.error());
    return new std::string(std::move(*text));
  }();
  return *source;
}

std::string Script(const Config& config) {
  const std::string& runtime = Runtime();
  std::string config_json = Marshal(config);
  std::string out;
  // The fixed wrapper text is 33 characters (28, 3 and 2), so 40 extra bytes cover it.
  out.reserve(runtime.size() + config_json.size() + 40);
  out += "(function(__VELK_CONFIG__){\n";
  out += runtime;
  out += "})(";
  out += config_json;
  out += ");";
  return out;
}

std::string TitleBarScript(std::int64_t height, std::int64_t left, std::int64_t right, double zoom) {
  // The negated test also catches NaN, so zero, negative and NaN zoom all become 1; height 28 at
  // zoom 2 gives 14 page pixels.
  if (!(zoom > 0)) zoom = 1;
  TitleBar t{static_cast<double>(height) / zoom, static_cast<double>(left) / zoom,
             static_cast<double>(right) / zoom};
  return R"(window.__velk&&window.__velk.receive({"t":"event","n":"velk:title-bar","p":)" + Marshal(t) + "});";
}

}  // namespace velk::bridge
