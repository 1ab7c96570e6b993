// keys-probe: the terminal end-to-end test's program. Reads its terminal as
// a program does and appends what it read to the file named by its argument,
// one fact a line:
//   ready raw        the terminal is raw (no line editing, no signals)
//   byte <hex>       one byte read in raw mode; Return (0d) ends raw mode
//   ready line       the terminal edits lines and sends signals again
//   line <hex>       one line the line discipline gave, its bytes in hex
//   sigint           the terminal sent SIGINT
//   eof              the end of input (Ctrl+D at the start of a line)
// It shows "keys-probe" and a word to copy on its screen.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int out = -1;

void note(const std::string& line) {
  const std::string s = line + "\n";
  (void)!::write(out, s.data(), s.size());
}

std::string hex(const char* p, ssize_t n) {
  std::string s;
  char b[3];
  for (ssize_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(p[i]));
    s += b;
  }
  return s;
}

void onSigint(int) {
  static const char kLine[] = "sigint\n";
  (void)!::write(out, kLine, sizeof kLine - 1);
}

void show(const char* text) { (void)!::write(1, text, std::strlen(text)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  out = ::open(argv[1], O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (out < 0) return 2;
  termios cooked{};
  if (::tcgetattr(0, &cooked) != 0) return 2;

  termios raw = cooked;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(0, TCSANOW, &raw) != 0) return 2;
  show("keys-probe: raw\r\n");
  note("ready raw");
  for (char c = 0; c != '\r';) {
    if (::read(0, &c, 1) != 1) return 3;
    note("byte " + hex(&c, 1));
  }

  struct sigaction sa{};
  sa.sa_handler = onSigint;  // no SA_RESTART: the read below returns
  ::sigaction(SIGINT, &sa, nullptr);
  cooked.c_lflag |= ICANON | ISIG | ECHO;
  if (::tcsetattr(0, TCSANOW, &cooked) != 0) return 2;
  show("keys-probe: lines; copy KEYSPROBE\r\n");
  note("ready line");
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    note("line " + hex(buf, n));
  }
  note("eof");
  return 0;
}
