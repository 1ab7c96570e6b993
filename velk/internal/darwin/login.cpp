/*
 * Turns opening at login on and off, reports whether it is on, and tells whether this launch came
 * from login. When the runtime has SMAppService, the main app service is registered or
 * unregistered. Otherwise a LaunchAgent property list is written to or removed from the user's
 * LaunchAgents folder. That list runs open on the application bundle, with its text escaped for
 * XML. Every path first requires the main bundle to be an ".app", and the LaunchAgent path also
 * requires a home folder and an identifier that cannot leave that folder.
 */
#include "velk/internal/darwin/login.h"

#include <cstdlib>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/file.h"
#include "base/filepath.h"
#include "base/strings.h"
#include "velk/internal/darwin/appcontroller.h"
#include "velk/internal/darwin/bridge.h"

namespace velk::darwin {

namespace {

// keyAEPropData ('prdt') and keyAELaunchedAsLogInItem ('lgit').
constexpr uintptr_t kPropData = 0x70726474;
constexpr std::uint32_t kLaunchedAsLoginItem = 0x6C676974;

// The code points XML 1.0 allows as characters: tab, line feed, carriage return and the listed
// ranges. So U+0000, U+001F and U+FFFE are outside it, and U+007F is inside.
bool inXMLRange(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

// An unset HOME gives an empty string, which launchAgentPath rejects.
std::string homeFolder() {
  const char* home = std::getenv("HOME");
  return home == nullptr ? std::string() : std::string(home);
}

}  // namespace

// Decodes one rune at a time. The eight special characters become references, and runes outside
// XML's range or bytes that are not UTF-8 become U+FFFD. Everything else is copied as its original
// bytes. For example, "\0" gives U+FFFD while 0x7F is kept.
std::string xmlEscapeText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto [r, width] = base::DecodeRune(s);
    const std::string_view raw = s.substr(0, width);
    s.remove_prefix(width);
    switch (r) {
      case '"': out += "&#34;"; continue;
      case '\'': out += "&#39;"; continue;
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '\t': out += "&#x9;"; continue;
      case '\n': out += "&#xA;"; continue;
      case '\r': out += "&#xD;"; continue;
      default: break;
    }
    // An invalid byte decodes as U+FFFD of width 1; a real U+FFFD is kept.
    if (!inXMLRange(r) || (r == base::kReplacementChar && width == 1)) {
      base::AppendRune(out, base::kReplacementChar);
      continue;
    }
    out += raw;
  }
  return out;
}

// All three values are escaped before formatting. The argument fills one string element, so open
// passes it as a single argument after --args.
std::string launchAgentPlist(std::string_view identifier, std::string_view bundle_path, std::string_view argument) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>Label</key>\n"
      "\t<string>{}</string>\n"
      "\t<key>ProgramArguments</key>\n"
      "\t<array>\n"
      "\t\t<string>/usr/bin/open</string>\n"
      "\t\t<string>-a</string>\n"
      "\t\t<string>{}</string>\n"
      "\t\t<string>--args</string>\n"
      "\t\t<string>{}</string>\n"
      "\t</array>\n"
      "\t<key>RunAtLoad</key>\n"
      "\t<true/>\n"
      "</dict>\n"
      "</plist>\n",
      xmlEscapeText(identifier), xmlEscapeText(bundle_path), xmlEscapeText(argument));
}

// Only the path separator and NUL are rejected, so an identifier such as "a&<b>" is used as it
// stands. Escaping applies only inside the property list.
base::Result<std::string> launchAgentPath(std::string_view home, std::string_view identifier) {
  // Without a home folder the path would be relative to the working folder.
  if (home.empty())
  {
    base::Error cause = base::Error::New("$HOME is not defined");
    return std::unexpected(base::Wrapf(cause, "velk: cannot find the home folder: {}", cause.Text()));
  }
  // The identifier names the file: it must not reach another folder.
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
    return std::unexpected(
        base::Error::New(fmt::format("velk: invalid login item identifier {}", base::Quote(identifier))));
  const std::string file = std::string(identifier) + ".plist";
  return base::filepath::Join({home, "Library", "LaunchAgents", file});
}

// The path is checked before anything on disk is touched, so a bad identifier or missing HOME
// writes and removes nothing. Folders are created with 0755 and the file is replaced with mode
// 0644.
base::Error setLaunchAgent(bool open, const std::string& identifier, const std::string& bundle_path,
                           const std::string& argument) {
  auto path = launchAgentPath(homeFolder(), identifier);
  if (!path) return path.error();
  if (!open) {
    base::Error err = base::Remove(*path);
    if (err && !base::Is(err, base::ErrNotExist)) return err;
    return {};
  }
  BASE_RETURN_IF_ERROR(base::MkdirAll(base::filepath::Dir(*path), 0755));
  return base::ReplaceFile(*path, launchAgentPlist(identifier, bundle_path, argument), 0644);
}

// Only the ".app" suffix is checked: "/usr/local/bin" fails, and "/Applications/Test.app" passes.
base::Result<std::string> bundlePath(Binding& b) {
  std::string path = goString(b, b.send(b.send(b.cls("NSBundle"), "mainBundle"), "bundlePath"));
  if (!path.ends_with(".app"))
    return std::unexpected(base::Error::New(
        "velk: starting at login needs an app bundle; run the app with velk dev or build it with velk build"));
  return path;
}

// getClass gives 0 when the class is absent, which sends callers to the LaunchAgent path.
Handle mainAppService(Binding& b) {
  Class service = b.rt.getClass("SMAppService");
  return service == 0 ? 0 : b.send(service, "mainAppService");
}

// Reads the current Apple event's property-data parameter and compares its enum code with the
// login-item code. A missing event or parameter gives false.
bool launchedAsLoginItem(Binding& b) {
  Handle manager = b.send(b.cls("NSAppleEventManager"), "sharedAppleEventManager");
  Handle event = b.send(manager, "currentAppleEvent");
  if (event == 0) return false;
  Handle prop = b.send(event, "paramDescriptorForKeyword:", kPropData);
  if (prop == 0) return false;
  return static_cast<std::uint32_t>(b.send(prop, "enumCodeValue")) == kLaunchedAsLoginItem;
}

// The bundle check comes first for both mechanisms. With the service, turning off while not
// registered returns without calling unregister. A refused call reports the NSError's localized
// description, which is written through the failure out-pointer.
base::Error appController::SetOpenAtLogin(bool open, const std::string& identifier, const std::string& name,
                                          const std::string& argument) {
  Binding& b = be_.binding();
  base::Error err;
  withPool(b, [&] {
    auto bundle = bundlePath(b);
    if (!bundle) {
      err = bundle.error();
      return;
    }
    Handle service = mainAppService(b);
    if (service == 0) {
      err = setLaunchAgent(open, identifier, *bundle, argument);
      return;
    }
    if (!open && b.sendInt(service, "status") == kServiceNotRegistered) return;
    Handle failure = 0;
    const bool ok = b.sendBool(service, open ? "registerAndReturnError:" : "unregisterAndReturnError:",
                               reinterpret_cast<uintptr_t>(&failure));
    if (!ok) {
      err = base::Error::New(fmt::format("velk: {}", goString(b, b.send(failure, "localizedDescription"))));
      return;
    }
    // Registration succeeded but waits for the user. The error asks for approval, and the
    // registration is not undone.
    if (open && b.sendInt(service, "status") == kServiceRequiresApproval)
      err = base::Error::New(
          fmt::format("velk: allow {} to open at login in System Settings > General > Login Items", name));
  });
  return err;
}

// Returns false outside an ".app" bundle, even if an agent file exists. With the service, only the
// enabled status counts, so one that still needs approval is off. Without it, the answer is
// whether the agent file can be stat-ed.
bool appController::OpenAtLogin(const std::string& identifier, const std::string&, const std::string&) {
  Binding& b = be_.binding();
  bool on = false;
  withPool(b, [&] {
    if (!bundlePath(b)) return;
    if (Handle service = mainAppService(b)) {
      on = b.sendInt(service, "status") == kServiceEnabled;
      return;
    }
    auto path = launchAgentPath(homeFolder(), identifier);
    struct ::stat st;
    on = path && ::stat(path->c_str(), &st) == 0;
  });
  return on;
}

// Returns what the backend recorded; the test drives that recording through
// applicationWillFinishLaunching:.
bool appController::OpenedAtLogin() { return be_.openedAtLogin(); }

}  // namespace velk::darwin
