#include "internal/session/state.h"

#include "base/json_read.h"

namespace session {

const base::Error ErrUpBusy = base::Error::New("另一个 tavro-team up 正在执行");

namespace {

constexpr std::string_view kStateFile = "state.json";
constexpr std::string_view kStateLock = "state.lock";

}  // namespace

bool Binding::observe(const tavro::Agent& agent) {
  const Binding before = *this;
  // The program actually running decides what its session means; the kind
  // the binding was started with stands in when the server names none.
  const std::string& kind = agent.Kind.empty() ? Kind : agent.Kind;
  if (agent.Session) {
    const tavro::Session& s = *agent.Session;
    if (s.Kind == "id" && !s.Value.empty() && s.Value != Session) {
      Session = s.Value;
      // A codex session gets its ID only once it has taken a turn.
      Talked = kind == "codex";
    }
    if (s.Kind == "path" && !s.Value.empty() && s.Value != Path) {
      if (!Path.empty()) {
        // Another transcript than before: another session.
        Session.clear();
        Talked = false;
      }
      Path = s.Value;
    }
  }
  if (kind == "claude" && !Talked) Talked = agent.Worked();
  return !(*this == before);
}

base::Result<State> ReadState(const Project& p) {
  State st;
  base::Result<std::string> data = base::ReadFile(p.teamPath(kStateFile));
  if (!data) {
    if (base::Is(data.error(), base::ErrNotExist)) return st;
    return std::unexpected(data.error());
  }
  // Named as team.json's errors are: the user has to find the file to mend it.
  if (base::Error err = base::json::Unmarshal(*data, st)) {
    return std::unexpected(base::Wrapf(err, "{}：{}", p.teamPath(kStateFile), err));
  }
  return st;
}

base::Error SaveState(const Project& p, const State& st) {
  return base::ReplaceFile(p.teamPath(kStateFile), base::json::MarshalIndent(st) + "\n", 0644);
}

base::Result<base::FileLock> LockState(const Project& p) {
  base::Result<base::FileLock> lock = base::FileLock::TryLock(p.teamPath(kStateLock));
  if (!lock && base::Is(lock.error(), base::ErrLockBusy)) return std::unexpected(ErrUpBusy);
  return lock;
}

}  // namespace session

namespace base::json {

void Codec<session::Bindings>::Write(Writer& w, const session::Bindings& m) {
  w.BeginObject();
  for (const auto& [id, b] : m) {
    w.Key(id);
    Encode(w, b);
  }
  w.EndObject();
}

Error Codec<session::Bindings>::Read(const Value& v, session::Bindings& m) {
  if (!v.is_object()) return TypeError("object", v, "members");
  Error first;
  for (auto it = v.begin(); it != v.end(); ++it) {
    session::Binding b;
    Error err = Decode(it.value(), b, "members." + it.key());
    if (err && !first) first = err;
    m.insert_or_assign(it.key(), std::move(b));
  }
  return first;
}

}  // namespace base::json
