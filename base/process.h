// Running other programs.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace base {

struct RunOutput {
  std::string stdout_data;
  std::string stderr_data;
  // Success, or why the run failed: the start, a non-zero exit ("exit status
  // 1"), a signal ("signal: killed") or the context ending (its error).
  Error err;
  int exit_code = -1;  // -1 unless the program exited by itself
};

// A run's failure for a program that exited with a code (payload of RunOutput::err).
struct ExitError {
  int code = 0;
};

// Runs `argv[0]` (searched on PATH when it holds no "/") with standard input on
// the null device, capturing standard output and error whole. When `ctx` ends
// first the program is killed (SIGKILL) and err is the context's error.
// The environment and working folder are the caller's unless given.
struct RunOptions {
  std::vector<std::string> env;  // replaces the environment when not empty
  std::string dir;
  // The program leads a new process group, and ending the context kills the
  // whole group: a background child the program left holding the output
  // pipes (a login profile's, say) dies with it instead of outliving the run.
  bool group = false;
};
RunOutput Run(const Context& ctx, const std::vector<std::string>& argv, const RunOptions& opts = {});

// Go's exec.LookPath: a name holding a "/" is used as it is; else the first
// executable file of that name in the folders of PATH (an empty element is the
// working folder, whose finds are refused as Go refuses them).
Result<std::string> LookPath(const std::string& name);
// A regular file with an execute bit, symbolic links followed.
bool IsExecutableFile(const std::string& path);

// Starts `argv[0]` detached: in a new session, standard input, output and
// error on the null device, not waited for and leaving no zombie behind
// (through a double fork). Fails when the program cannot be started.
Error SpawnDetached(const std::vector<std::string>& argv);

// The absolute path of the running executable; empty when the system does not say.
std::string Executable();

}  // namespace base
