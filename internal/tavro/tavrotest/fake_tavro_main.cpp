// fake-tavro: a stand-in for the `tavro` tool with its command lines, reply
// envelope on standard output and error envelope on standard error. Its server
// lives in the JSON file named by TAVRO_FAKE_STATE (an empty running server of
// version 0.9.5 when the file is missing), taken under a lock so that parallel
// calls are safe; each call's arguments are appended as one JSON line to the
// file named by TAVRO_FAKE_LOG, when set.
//
// "terminal attach <terminal> [--takeover]" plays the attaching client: it
// puts its terminal in raw mode, as a multiplexer's client does, draws the
// pane's screen, redraws it when the state file changes, turns each typed
// line into the pane's agent's input and Ctrl+C into the agent's "C-c" key
// (the client itself is never interrupted), and ends with the last line the
// real client leaves: "tavro: detached from …" when hung up, and "tavro:
// server shut down: …" when another client holds the terminal, when a
// "--takeover" client replaced it, or when the pane closed.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/filepath.h"
#include "base/json.h"
#include "internal/tavro/answers.h"
#include "internal/tavro/tavrotest/model.h"
#include "internal/tavro/tavrotest/statefile.h"

namespace {

using tavro::tavrotest::Model;
using tavro::tavrotest::State;
using namespace tavro::answers;

template <class T>
struct reply {
  T result;
};
struct errorReply {
  tavro::Error error;
};

}  // namespace

template <class T>
struct base::json::Describe<reply<T>> {
  static constexpr auto fields = std::tuple{F("result", &reply<T>::result)};
};
template <>
struct base::json::Describe<errorReply> {
  static constexpr auto fields = std::tuple{F("error", &errorReply::error)};
};

namespace {

// What a call prints and how it exits.
struct Outcome {
  std::string out;
  std::string err;
  int status = 0;
};

Outcome fail(const base::Error& err) {
  if (const tavro::Error* te = base::As<tavro::Error>(err)) {
    return {{}, base::json::Marshal(errorReply{*te}) + "\n", 1};
  }
  return {{}, base::json::Marshal(errorReply{tavro::Error{"internal", err.Text()}}) + "\n", 1};
}

Outcome usage(std::string_view text) { return fail(tavro::NewError("usage", std::string(text))); }

template <class T>
Outcome ok(T answer) {
  return {base::json::Marshal(reply<T>{std::move(answer)}) + "\n", {}, 0};
}

template <class T, class F>
Outcome answer(base::Result<T> r, F&& wrap) {
  if (!r) return fail(r.error());
  return ok(wrap(std::move(*r)));
}

// An operation without an answer replies with an empty result.
Outcome done(const base::Error& err) { return err ? fail(err) : Outcome{"{\"result\":{}}\n", {}, 0}; }

// The arguments after the two command words: positionals, flags with values
// (repeatable) and what follows "--".
struct Parsed {
  std::vector<std::string> pos;
  std::map<std::string, std::vector<std::string>, std::less<>> flags;
  std::vector<std::string> rest;
  bool missing = false;  // a flag without its value

  std::string one(std::string_view f) const {
    auto it = flags.find(f);
    return it == flags.end() || it->second.empty() ? std::string() : it->second.back();
  }
  std::vector<std::string> all(std::string_view f) const {
    auto it = flags.find(f);
    return it == flags.end() ? std::vector<std::string>{} : it->second;
  }
  bool has(std::string_view f) const { return flags.contains(f); }
};

Parsed parse(const std::vector<std::string>& args) {
  static const std::vector<std::string_view> kValued = {"--workspace", "--cwd",   "--label",   "--env",  "--pane",
                                                        "--until",     "--timeout", "--source", "--lines", "--kind"};
  static const std::vector<std::string_view> kBool = {"--no-focus", "--wait"};
  Parsed p;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      p.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (std::find(kValued.begin(), kValued.end(), a) != kValued.end()) {
      if (i + 1 >= args.size()) {
        p.missing = true;
        break;
      }
      p.flags[a.substr(2)].push_back(args[++i]);
    } else if (std::find(kBool.begin(), kBool.end(), a) != kBool.end()) {
      p.flags[a.substr(2)];
    } else {
      p.pos.push_back(a);
    }
  }
  return p;
}

int64_t number(const std::string& s) {
  char* end = nullptr;
  long long n = std::strtoll(s.c_str(), &end, 10);
  return end && *end == '\0' && !s.empty() ? n : -1;
}

// The operation named by the command words; empty when unknown.
std::string opOf(const std::vector<std::string>& a, const Parsed& p) {
  if (a.size() < 2) return {};
  const std::string cmd = a[0] + " " + a[1];
  static const std::map<std::string, std::string, std::less<>> kOps = {
      {"agent list", "Agents"},          {"tab close", "CloseTab"},          {"workspace close", "CloseWorkspace"},
      {"tab create", "CreateTab"},       {"workspace create", "CreateWorkspace"}, {"pane get", "PaneGet"},
      {"pane list", "Panes"},            {"pane process-info", "Processes"}, {"agent read", "Read"},
      {"tab rename", "RenameTab"},       {"agent send-keys", "SendKeys"},    {"status server", "Server"},
      {"agent start", "StartAgent"},     {"tab get", "Tab"},                 {"agent wait", "WaitAgent"},
      {"workspace get", "Workspace"},    {"workspace list", "Workspaces"},   {"agent rename", "RenameAgent"},
  };
  if (cmd == "agent prompt") return p.has("wait") ? "PromptAgentWait" : "PromptAgent";
  auto it = kOps.find(cmd);
  return it == kOps.end() ? std::string() : it->second;
}

Outcome run(Model& m, const std::string& op, const Parsed& p) {
  auto need = [&](size_t n) { return p.pos.size() >= n; };
  if (op == "Server") {
    tavro::Server s = m.Server();
    std::string out = fmt::format("status: {}\n", s.Running ? "running" : "stopped");
    if (!s.Version.empty()) out += fmt::format("version: {}\n", s.Version);
    out += fmt::format("socket: {}\n", s.Socket);
    return {out, {}, 0};
  }
  if (!m.state().Server.Running) return fail(m.Stopped());
  if (op == "Agents") return ok(agentsAnswer{m.Agents()});
  if (op == "Workspaces") return ok(workspacesAnswer{m.Workspaces()});
  if (op == "CreateWorkspace") {
    if (!p.has("cwd") || !p.has("label")) return usage("workspace create needs --cwd and --label");
    auto w = m.CreateWorkspace(p.one("cwd"), p.one("label"), p.all("env"));
    return ok(workspaceAnswer{w.Workspace, w.Tab, w.Pane});
  }
  if (op == "CreateTab") {
    if (!p.has("workspace") || !p.has("cwd") || !p.has("label")) {
      return usage("tab create needs --workspace, --cwd and --label");
    }
    return answer(m.CreateTab(p.one("workspace"), p.one("cwd"), p.one("label"), p.all("env")),
                  [](session::CreatedTab t) { return tabAnswer{t.Tab, t.Pane}; });
  }
  if (op == "Panes") {
    if (!p.has("workspace")) return usage("pane list needs --workspace");
    return answer(m.Panes(p.one("workspace")), [](auto v) { return panesAnswer{std::move(v)}; });
  }
  if (op == "Processes") {
    if (!p.has("pane")) return usage("pane process-info needs --pane");
    return answer(m.Processes(p.one("pane")), [](auto v) { return processesAnswer{std::move(v)}; });
  }
  if (op == "StartAgent") {
    if (!need(1) || !p.has("kind") || !p.has("pane")) return usage("agent start needs a name, --kind and --pane");
    return answer(m.StartAgent(p.pos[0], p.one("kind"), p.one("pane"), p.rest),
                  [](auto v) { return agentAnswer{std::move(v)}; });
  }
  if (op == "WaitAgent") {
    int64_t ms = number(p.one("timeout"));
    if (!need(1) || ms < 0) return usage("agent wait needs a name and --timeout in milliseconds");
    return answer(m.WaitAgent(p.pos[0], ms, p.all("until")), [](auto v) { return agentAnswer{std::move(v)}; });
  }
  if (op == "PromptAgentWait") {
    int64_t ms = number(p.one("timeout"));
    if (!need(2) || ms < 0) return usage("agent prompt --wait needs a name, a text and --timeout");
    return answer(m.PromptAgentWait(p.pos[0], p.pos[1], ms), [](auto v) { return agentAnswer{std::move(v)}; });
  }
  if (op == "SendKeys") {
    if (!need(1)) return usage("agent send-keys needs a name");
    return done(m.SendKeys(p.pos[0], std::vector<std::string>(p.pos.begin() + 1, p.pos.end())));
  }
  if (op == "Read") {
    int64_t n = number(p.one("lines"));
    if (!need(1) || n < 0) return usage("agent read needs a name and --lines");
    base::Result<std::vector<std::string>> lines = m.Read(p.pos[0], static_cast<int>(n));
    if (!lines) return fail(lines.error());
    std::string out;
    for (const std::string& l : *lines) out += l + "\n";
    return {out, {}, 0};
  }
  if (!need(1)) return usage(fmt::format("{} needs an argument", op));
  const std::string& id = p.pos[0];
  if (op == "CloseTab") return done(m.CloseTab(id));
  if (op == "CloseWorkspace") return done(m.CloseWorkspace(id));
  if (op == "PaneGet") return answer(m.PaneGet(id), [](auto v) { return paneAnswer{std::move(v)}; });
  if (op == "Tab") return answer(m.Tab(id), [](auto v) { return tabGetAnswer{std::move(v)}; });
  if (op == "Workspace") return answer(m.Workspace(id), [](auto v) { return workspaceGetAnswer{std::move(v)}; });
  if (!need(2)) return usage(fmt::format("{} needs two arguments", op));
  if (op == "PromptAgent") {
    return answer(m.PromptAgent(id, p.pos[1]), [](auto v) { return agentAnswer{std::move(v)}; });
  }
  if (op == "RenameTab") return done(m.RenameTab(id, p.pos[1]));
  if (op == "RenameAgent") return done(m.RenameAgent(id, p.pos[1]));
  return usage("unknown command");
}

void write(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

int finish(const Outcome& o) {
  write(STDOUT_FILENO, o.out);
  write(STDERR_FILENO, o.err);
  return o.status;
}

int64_t wallNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---- terminal attach ----

volatile sig_atomic_t hungUp = 0;
void onHangUp(int) { hungUp = 1; }

// What the attaching client last saw of its pane.
struct Seen {
  bool gone = false;      // the pane (or the server) is gone
  bool replaced = false;  // another client holds the terminal now
  std::vector<std::string> screen;
};

tavro::tavrotest::PaneState* paneOf(State& s, std::string_view terminal) {
  for (tavro::tavrotest::PaneState& p : s.Panes) {
    if (p.Terminal == terminal) return &p;
  }
  return nullptr;
}

Seen look(const std::string& path, std::string_view terminal) {
  Seen seen;
  base::Result<tavro::tavrotest::StateFile> file = tavro::tavrotest::StateFile::Open(path);
  if (!file) return seen;  // keep going; the next change is read again
  State& s = file->state();
  const tavro::tavrotest::PaneState* p = s.Server.Running ? paneOf(s, terminal) : nullptr;
  if (!p) {
    seen.gone = true;
  } else {
    seen.replaced = p->Attached != static_cast<int64_t>(::getpid());
    seen.screen = p->Screen;
  }
  file->Unlock();
  return seen;
}

void draw(const std::vector<std::string>& screen) {
  std::string out = "\x1b[H\x1b[2J";
  for (size_t i = 0; i < screen.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += screen[i];
  }
  write(STDOUT_FILENO, out);
}

// The state file's change stamp: each save replaces the file, so its inode
// changes too, even when time and size come out the same.
struct Stamp {
  int64_t mtime = 0;
  int64_t size = 0;
  uint64_t inode = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {.mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          .size = static_cast<int64_t>(st.st_size),
          .inode = static_cast<uint64_t>(st.st_ino)};
}

// Ends the client: lets go of the terminal when it still holds it, leaves
// its last line, exits with `status`.
int leave(const std::string& path, std::string_view terminal, std::string_view line, int status) {
  if (base::Result<tavro::tavrotest::StateFile> file = tavro::tavrotest::StateFile::Open(path)) {
    tavro::tavrotest::PaneState* p = paneOf(file->state(), terminal);
    if (p && p->Attached == static_cast<int64_t>(::getpid())) {
      p->Attached = 0;
      (void)file->Save();
    }
    file->Unlock();
  }
  write(STDOUT_FILENO, fmt::format("\r\n{}\r\n", line));
  return status;
}

// Runs `give(model, agent)` on the agent of the terminal's pane and saves
// what it did.
template <class Give>
void toAgent(const std::string& path, std::string_view terminal, Give give) {
  base::Result<tavro::tavrotest::StateFile> file = tavro::tavrotest::StateFile::Open(path);
  if (!file) return;
  Model model(file->state());
  model.set_now(wallNanos());
  (void)model.Begin("TerminalAttach");
  if (const tavro::tavrotest::PaneState* p = paneOf(model.state(), terminal)) {
    if (const tavro::tavrotest::AgentState* a = model.AgentInPane(p->ID)) give(model, std::string(a->Name));
  }
  file->state() = std::move(model.state());
  (void)file->Save();
  file->Unlock();
}

// The agent of the terminal's pane gets the typed line as a prompt.
void typed(const std::string& path, std::string_view terminal, std::string_view line) {
  toAgent(path, terminal, [&](Model& model, const std::string& agent) { (void)model.PromptAgent(agent, line); });
}

// The agent of the terminal's pane gets the key `key`.
void pressed(const std::string& path, std::string_view terminal, const std::string& key) {
  toAgent(path, terminal, [&](Model& model, const std::string& agent) { (void)model.SendKeys(agent, {key}); });
}

// Standard input in raw mode while the client runs, when it is a terminal:
// every key, Ctrl+C included, comes to the client as bytes for the pane.
class RawInput {
 public:
  RawInput() {
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    ::cfmakeraw(&raw);
    raw_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawInput() {
    if (raw_) (void)::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  RawInput(const RawInput&) = delete;
  RawInput& operator=(const RawInput&) = delete;

 private:
  termios saved_{};
  bool raw_ = false;
};

// Drops the last character (whole, when it is UTF-8) of `input`; false when
// it was empty.
bool dropLast(std::string& input) {
  if (input.empty()) return false;
  size_t n = input.size() - 1;
  while (n > 0 && (static_cast<unsigned char>(input[n]) & 0xC0) == 0x80) --n;
  input.resize(n);
  return true;
}

int attach(const std::string& path, tavro::tavrotest::StateFile file, const std::string& terminal, bool takeover) {
  State& s = file.state();
  if (!s.Server.Running) {
    file.Unlock();
    write(STDOUT_FILENO, "tavro: server is not running\r\n");
    return 1;
  }
  tavro::tavrotest::PaneState* p = paneOf(s, terminal);
  if (!p) {
    file.Unlock();
    write(STDOUT_FILENO, fmt::format("tavro: no such terminal: {}\r\n", terminal));
    return 1;
  }
  // A holder that died without letting go holds nothing.
  const bool held = p->Attached != 0 && ::kill(static_cast<pid_t>(p->Attached), 0) == 0;
  if (held && !takeover) {
    file.Unlock();
    write(STDOUT_FILENO,
          fmt::format("tavro: server shut down: terminal {} already has an attached client\r\n", terminal));
    return 1;
  }
  p->Attached = ::getpid();
  if (base::Error err = file.Save()) {
    file.Unlock();
    write(STDOUT_FILENO, fmt::format("tavro: {}\r\n", err.Text()));
    return 1;
  }
  std::vector<std::string> screen = p->Screen;
  // Stamped while the lock is still held: a change made the moment it is
  // let go must read as a change.
  Stamp seen_stamp = stamp(path);
  file.Unlock();

  ::signal(SIGHUP, onHangUp);
  ::signal(SIGTERM, onHangUp);
  const RawInput raw;
  draw(screen);
  // The line being typed, shown as typed; the agent gets it on Enter.
  std::string input;
  for (;;) {
    if (hungUp) return leave(path, terminal, fmt::format("tavro: detached from terminal {}", terminal), 0);
    pollfd in{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
    const int n = ::poll(&in, 1, 50);
    if (n > 0) {
      char buf[512];
      const ssize_t got = (in.revents & POLLIN) ? ::read(STDIN_FILENO, buf, sizeof buf) : 0;
      if (got <= 0) return leave(path, terminal, fmt::format("tavro: detached from terminal {}", terminal), 0);
      std::string echo;
      for (ssize_t i = 0; i < got; ++i) {
        const char c = buf[i];
        if (c == '\n' || c == '\r') {
          write(STDOUT_FILENO, echo + "\r\n");
          echo.clear();
          if (!input.empty()) typed(path, terminal, input);
          input.clear();
        } else if (c == '\x03') {  // Ctrl+C interrupts the agent, not the client
          write(STDOUT_FILENO, echo + "^C\r\n");
          echo.clear();
          input.clear();
          pressed(path, terminal, "C-c");
        } else if (c == '\x7f' || c == '\b') {
          if (dropLast(input)) echo += "\b \b";
        } else if (c == '\x15') {  // Ctrl+U clears the line
          while (dropLast(input)) echo += "\b \b";
        } else if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') {
          input += c;
          echo += c;
        }
      }
      write(STDOUT_FILENO, echo);
    }
    if (const auto now = stamp(path); now != seen_stamp) {
      seen_stamp = now;
      Seen seen = look(path, terminal);
      if (seen.gone) return leave(path, terminal, "tavro: server shut down: terminal attach ended", 0);
      if (seen.replaced) return leave(path, terminal, "tavro: server shut down: terminal attach taken over", 0);
      if (seen.screen != screen) {
        screen = std::move(seen.screen);
        draw(screen);
      }
    }
  }
}

// The path this program was started by: argv[0] itself when it names a
// path, else the first match along PATH, as the starting program found it.
// (The link's own path matters, not its target's.)
std::string invokedAs(std::string_view arg0) {
  if (arg0.empty()) return {};
  if (arg0.find('/') != std::string_view::npos) return std::string(arg0);
  const char* env = std::getenv("PATH");
  std::string_view dirs = env ? env : "";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = base::filepath::Join({dir, arg0});
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

int main2(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string path;
  if (const char* state_path = std::getenv("TAVRO_FAKE_STATE"); state_path && *state_path) {
    path = state_path;
  } else if (std::string self = invokedAs(argc > 0 ? argv[0] : ""); !self.empty()) {
    // A client attaching to a pane runs with every TAVRO_ variable removed,
    // as a real one must not inherit the pane's; a demo's tavro, in the
    // demo's bin folder, then finds the demo's state beside that folder.
    std::string beside = base::filepath::Join({base::filepath::Dir(base::filepath::Dir(self)), "tavro.json"});
    if (::access(beside.c_str(), F_OK) == 0) path = std::move(beside);
  }
  if (path.empty()) return finish(usage("fake-tavro: set TAVRO_FAKE_STATE to the path of its state file"));

  base::Result<tavro::tavrotest::StateFile> file = tavro::tavrotest::StateFile::Open(path);
  if (!file) return finish(fail(file.error()));
  State& state = file->state();

  if (const char* log = std::getenv("TAVRO_FAKE_LOG"); log && *log) {
    if (std::FILE* f = std::fopen(log, "a")) {
      std::string line = base::json::Marshal(args) + "\n";
      std::fwrite(line.data(), 1, line.size(), f);
      std::fclose(f);
    }
  }

  if (state.Mode == "hang") {
    file->Unlock();
    for (;;) pause();
  }
  if (state.Mode == "stderr-text") {
    return finish({{}, (state.ModeText.empty() ? "boom" : state.ModeText) + "\n", 1});
  }
  if (state.Mode == "empty-stderr") return finish({{}, {}, 1});
  if (state.Mode == "bad-stdout") return finish({state.ModeText.empty() ? "this is not json" : state.ModeText, {}, 0});
  if (args.size() >= 3 && args[0] == "terminal" && args[1] == "attach") {
    const bool takeover = args.size() >= 4 && args[3] == "--takeover";
    return attach(path, std::move(*file), args[2], takeover);
  }

  Parsed parsed = parse(args);
  std::string op = opOf(args, parsed);
  if (op.empty()) return finish(usage("fake-tavro: unknown command"));
  if (parsed.missing) return finish(usage("fake-tavro: a flag is missing its value"));

  Model model(state);
  model.set_now(wallNanos());
  Outcome o;
  if (std::optional<tavro::tavrotest::Fault> f = model.Begin(op)) {
    if (f->Code.empty()) {
      o = {{}, f->Message + "\n", 1};
    } else {
      o = fail(tavro::NewError(f->Code, f->Message));
    }
  } else {
    o = run(model, op, parsed);
  }
  state = std::move(model.state());
  if (base::Error err = file->Save()) return finish(fail(err));
  file->Unlock();
  return finish(o);
}

}  // namespace

int main(int argc, char** argv) { return main2(argc, argv); }
