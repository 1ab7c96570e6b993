// How a read or write of the master waits for it to be ready. Darwin's poll
// takes no devices: for the master it answers POLLNVAL at once, so a reader
// waiting in poll there would spin through every idle moment. macOS waits
// with select; elsewhere poll does. The choice is made at run time so that
// every platform's tests run both, and a test may hand in a poll of its own
// (one that answers as Darwin's does).
#pragma once

#include <poll.h>

namespace velk::pty::detail {

enum class Waiting { Poll, Select };

// The waiting macOS uses.
inline constexpr Waiting kMacWaiting = Waiting::Select;

struct Waiter {
  Waiting With = Waiting::Poll;
  int (*Poll)(pollfd*, nfds_t, int) = ::poll;  // the poll a Poll waiter calls
};

// This platform's waiter: kMacWaiting on macOS, poll elsewhere.
Waiter PlatformWaiter();
// Puts `w` in force for PTYs started from now on; answers the one before.
Waiter SetWaiter(Waiter w);

// Blocks until `fd` may be ready (for writing when `write`, else for
// reading) or `wake` is readable: 1 when woken, 0 when `fd` may be ready,
// -1 with errno set on failure (EINTR included).
int Wait(const Waiter& w, int fd, bool write, int wake);

}  // namespace velk::pty::detail
