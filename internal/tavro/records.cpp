/*
 * Holds the helpers behind the tool's records: the text and payload form of the tool's error,
 * picking a session's value by its kind, the agent and process summaries, and the server version
 * gate. VersionAtLeast turns each version string into three integers and compares them in order.
 * Server::Check relies on it to reject servers older than kMinVersion.
 */
#include "internal/tavro/records.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "base/strings.h"

namespace tavro {

std::string Error::Text() const { return Message + "（" + Code + "）"; }

base::Error NewError(Error e) {
  std::string text = e.Text();
  // The text is built before `e` is moved into the payload, because reading `e` after the move
  // would see a moved-from object.
  return base::Error::WithPayload(std::move(text), std::move(e));
}

bool HasCode(const base::Error& err, std::string_view code) noexcept {
  const Error* e = base::As<Error>(err);
  return e != nullptr && e->Code == code;
}

std::string SessionID(const std::optional<Session>& s) { return s && s->Kind == "id" ? s->Value : std::string(); }

std::string SessionPath(const std::optional<Session>& s) {
  return s && s->Kind == "path" ? s->Value : std::string();
}

bool Agent::Worked() const noexcept {
  // A blocked agent counts only while Ready. A set Completion counts whatever the status, so
  // "idle" with Completion 3 has worked.
  return Status == "working" || Status == "done" || (Status == "blocked" && Ready) || Completion.has_value();
}

std::string Processes::Command() const {
  // The process leading the foreground group is preferred. With no such PID the first foreground
  // process stands in.
  for (const Process& p : Foreground) {
    if (p.PID == Group) return p.Cmdline;
  }
  if (!Foreground.empty()) return Foreground.front().Cmdline;
  return "未知进程";
}

base::Error Server::Check() const {
  if (!Running) return base::Errorf("Tavro 服务没有运行");
  if (!VersionAtLeast(Version, kMinVersion)) return base::Errorf("Tavro {} 太旧，需要 {} 或更新", Version, kMinVersion);
  return {};
}

namespace {

// A part that is not a decimal number counts as 0.
int64_t versionPart(std::string_view s) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Any trailing text makes the part 0, so "5rc" gives 0, not 5.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return 0;
  return n;
}

std::array<int64_t, 3> parseVersion(std::string_view v) {
  // "v1.2.3-rc.1+b7" is cut to "1.2.3" before splitting.
  if (v.starts_with('v')) v.remove_prefix(1);
  if (size_t i = v.find('-'); i != std::string_view::npos) v = v.substr(0, i);
  if (size_t i = v.find('+'); i != std::string_view::npos) v = v.substr(0, i);
  std::array<int64_t, 3> out{};
  // At most three parts: the third keeps any further dots (and so is no number).
  for (size_t k = 0; k < 3; ++k) {
    size_t dot = k < 2 ? v.find('.') : std::string_view::npos;
    out[k] = versionPart(v.substr(0, dot));
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace

bool VersionAtLeast(std::string_view version, std::string_view minimum) {
  // std::array compares element by element, so {0,10,0} >= {0,9,5} because 10 > 9, despite 0 < 5.
  return parseVersion(version) >= parseVersion(minimum);
}

}  // namespace tavro
