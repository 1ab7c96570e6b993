// The stack of the calling thread as text, for the log line of a failure
// caught where it stopped (a page call's or a scheme request's exception).
#pragma once

#include <string>

namespace velk {

// One line per frame, innermost first, from the caller of threadStack:
// "#<n> <address> <function>+0x<offset> (<module>)", or the module and the
// offset into it when the function's name is not exported. Any thread.
std::string threadStack();

}  // namespace velk
