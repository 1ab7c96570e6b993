// How a read or write of the master waits for it to be ready. Darwin's poll
// takes no devices: for the master it answers POLLNVAL at once, and a waiter
// that took that for readiness would spin through every idle moment. So a
// poll that refuses the master hands the wait to select, and the waiter
// remembers it: from then on it waits with select alone. Every platform polls
// first; macOS ends up selecting. The waiting is chosen at run time so that
// every platform's tests run each way, and a test may hand in a poll of its
// own (one that answers as Darwin's does).
#pragma once

#include <poll.h>

namespace velk::pty::detail {

enum class Waiting { Poll, Select };

// The waiting macOS uses: poll, which refuses the master there and leaves
// the waiting to select.
inline constexpr Waiting kMacWaiting = Waiting::Poll;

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
// -1 with errno set on failure (EINTR included). A poll that answers
// POLLNVAL for `fd` turns `w` into a Select waiter.
int Wait(Waiter& w, int fd, bool write, int wake);

}  // namespace velk::pty::detail
