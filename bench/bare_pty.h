// The benchmarks' peer for reading a child's output from a pseudo-terminal:
// a bare read loop on a posix_openpt master, with no threads, locks or
// copies, so what the terminal code adds over it shows in the ratio.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace bench {

// Runs `script` under /bin/sh on a new pseudo-terminal and reads until end
// of output into `buf`; the bytes read.
inline long BareReadLoop(const std::string& script, std::vector<char>& buf) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ::grantpt(master);
  ::unlockpt(master);
  char name[128];
  ::ptsname_r(master, name, sizeof name);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int slave = ::open(name, O_RDWR);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::execl("/bin/sh", "sh", "-c", script.c_str(), nullptr);
    ::_exit(127);
  }
  long total = 0;
  for (;;) {
    ssize_t n = ::read(master, buf.data(), buf.size());
    if (n <= 0) break;
    total += n;
  }
  ::close(master);
  int status;
  ::waitpid(pid, &status, 0);
  return total;
}

}  // namespace bench
