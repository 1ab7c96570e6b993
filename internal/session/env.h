// The environment injected into every team-engine operation: the `tavro`
// client, environment lookup, sleeping, the clock, identifiers and the start
// of detached programs. Tests replace any of them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "internal/session/tavro.h"

namespace session {

// An environment lookup: the value of a variable, empty when unset.
using Lookup = std::function<std::string(std::string_view name)>;

// Created once by the caller and passed by value to every operation; copies
// share the `tavro` client.
struct Env {
  // The client of the `tavro` tool.
  std::shared_ptr<session::Tavro> Tavro;
  // Every read of TAVRO_PANE_ID (the pane the caller runs in: it acts as that
  // pane's Member) and TAVRO_ENV ("1" inside a terminal of the tavro server)
  // goes through it.
  Lookup Getenv;
  // Waits between polls.
  std::function<void(base::Duration)> Sleep;
  // The clock of time stamps and deadlines.
  std::function<base::Time()> Now;
  // A fresh identifier.
  std::function<std::string()> NewID;
  // Starts the `tavro-team` program detached with `args` (the steward).
  std::function<base::Error(const std::vector<std::string>& args)> Spawn;
  // Path of the `tavro-team` program; its folder goes first on the search path
  // of the team's tabs.
  std::string Bin;
};

// An environment around `tavro` with the process's own defaults: its
// environment, real sleeping, the wall clock, random UUIDs, and this program
// as the `tavro-team` program (Spawn starts it detached, Bin is its path). A
// program that is not `tavro-team` replaces Spawn and Bin.
Env NewEnv(std::shared_ptr<session::Tavro> tavro);

// A lookup in which TAVRO_PANE_ID is empty: operations act as the user, never
// as the Member whose pane the process runs in.
Lookup AsUser(Lookup getenv);
// A lookup in which TAVRO_ENV is "1": operations behave as if run inside a
// terminal of the tavro server.
Lookup ViewEnv(Lookup getenv);

// The environment entries ("NAME=value") of every workspace and tab made for
// the team: PATH with the folder of Bin first, when Bin is a `tavro-team`
// program; else none.
std::vector<std::string> tabEnv(const Env& env);

// A random UUID (version 4, RFC 4122 variant) in lower-case 8-4-4-4-12 form.
std::string newUUID();

}  // namespace session
