/*
 * Writes one line to standard error: a local time stamp as year/month/day hour:minute:second, the
 * text, and a newline if it lacks one; a static mutex keeps lines from concurrent callers whole.
 */
#include "base/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace base {

void Log(std::string_view text) {
  static std::mutex mu;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                 tm.tm_hour, tm.tm_min, tm.tm_sec);
  line.append(text);
  if (line.back() != '\n') line += '\n';
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace base
