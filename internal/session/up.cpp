/*
 * Gives Outcome words their labels, checks that the engine talks to the tavro server the team
 * lives in, lists bound IDs that the configuration no longer has, and reads an Outcome from JSON.
 * Label looks the word up in a fixed table, so a word from elsewhere keeps its text but has no
 * label. tavroContext reads state.json only outside a server terminal, then compares the recorded
 * socket with the running server's before returning its status.
 */
#include "internal/session/up.h"

#include "base/json_read.h"

namespace session {

const base::Error ErrOutsideTavroUp = base::Error::New(
    "需要在 Tavro 管理的终端中执行（没有检测到 TAVRO_ENV=1，Team 也还没有上线），没有创建任何工作空间、Tab 或 Agent 会话");
const base::Error ErrTeamGone = base::Error::New("Team 的工作空间不在 Tavro 中，Team 已下线");

namespace {

struct OutcomeLabel {
  std::string_view word;
  std::string_view label;
};

constexpr OutcomeLabel kOutcomeLabels[] = {
    {"online", "在线"},   {"resumed", "已恢复"},  {"started", "新启动"},
    {"waiting", "等待用户"}, {"failed", "失败"},     {"adjusted", "已调整"},
    {"deferred", "调整推迟"}, {"removed", "已移出"}, {"kept", "未移出"},
};

}  // namespace

std::string_view Outcome::Label() const noexcept {
  for (const OutcomeLabel& o : kOutcomeLabels) {
    if (o.word == word_) return o.label;
  }
  // A word outside the table, including the empty one, gives an empty label.
  return {};
}

base::Result<tavro::Server> tavroContext(const base::Context& ctx, const Project& p, const Env& env,
                                         const base::Error& not_online, std::optional<State>* read) {
  // Inside a terminal of the server the team's own records are not needed:
  // a team that was never online may be brought online from there.
  const bool inside = env.Getenv("TAVRO_ENV") == "1";
  State st;
  if (!inside) {
    st = BASE_TRY(ReadState(p));
    // Both socket and workspace must be recorded. Otherwise the caller's own error comes back, so
    // each command chooses its message.
    if (st.Tavro.empty() || st.Workspace.empty()) return std::unexpected(not_online);
  }
  tavro::Server srv = BASE_TRY(env.Tavro->Server(ctx));
  // Check runs before the socket comparison, so a stopped or too old server fails even inside.
  BASE_RETURN_IF_ERROR(srv.Check());
  if (!inside && st.Tavro != srv.Socket) {
    return std::unexpected(base::Errorf(
        "Team 在另一个 Tavro 会话（{}）中上线，当前运行的 Tavro 不是它；在那个 Tavro 会话中执行", st.Tavro));
  }
  // Only outside is st actually read; inside, `read` is left untouched.
  if (read && !inside) *read = std::move(st);
  return srv;
}

std::vector<std::string> removed(const team::Config& cfg, const State& st) {
  std::vector<std::string> out;
  for (const auto& [id, binding] : st.Members) {
    // Iterating the map gives ascending byte order, so "Z" comes before "a".
    if (!cfg.Member(id)) out.push_back(id);
  }
  return out;  // the map's order: ascending bytes
}

}  // namespace session

namespace base::json {

Error Codec<session::Outcome>::Read(const Value& v, session::Outcome& o) {
  if (!v.is_string()) return TypeError("string", v, "outcome");
  // Any string is accepted, known or not; only a non-string fails.
  o = session::Outcome(v.get<std::string>());
  return {};
}

}  // namespace base::json
