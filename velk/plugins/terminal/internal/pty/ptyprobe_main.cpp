// ptyprobe: the pty tests' child. Prints what it finds of its terminal and
// descriptors, one fact a line:
//   arg0 <argv[0]>
//   size <rows> <cols> <pixel width> <pixel height>
//   fds <every open descriptor, ascending>
//   tty <whether standard input is its controlling terminal: yes or no>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int, char** argv) {
  std::printf("arg0 %s\n", argv[0]);
  winsize ws{};
  if (::ioctl(0, TIOCGWINSZ, &ws) == 0) std::printf("size %u %u %u %u\n", ws.ws_row, ws.ws_col, ws.ws_xpixel, ws.ws_ypixel);
  std::vector<int> fds;
#if defined(__linux__)
  const char* dir = "/proc/self/fd";
#else
  const char* dir = "/dev/fd";
#endif
  if (DIR* d = ::opendir(dir)) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd != ::dirfd(d)) fds.push_back(fd);
    }
    ::closedir(d);
  }
  std::sort(fds.begin(), fds.end());
  std::printf("fds");
  for (int fd : fds) std::printf(" %d", fd);
  std::printf("\n");
  pid_t fg = ::tcgetpgrp(0);
  std::printf("tty %s\n", fg == ::getpgrp() ? "yes" : "no");
  std::fflush(stdout);
  return 0;
}
