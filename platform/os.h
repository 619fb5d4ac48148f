// The platform seam: every service that ktbase takes from the operating
// system or the processor. One implementation file per platform
// (posix.cpp, win32.cpp); the library's logic calls nothing else of the OS.
//
// Each primitive may be called from any thread, and none allocates from the
// heap unless its contract says so.
#ifndef KTBASE_PLATFORM_OS_H
#define KTBASE_PLATFORM_OS_H

#include <cstddef>
#include <cstdint>

namespace kt::os {

// Hands `length` bytes of `text` to the debugger output as one piece, with
// nothing added. `text` need not be NUL-terminated.
void WriteDebugOutput(const char* text, std::size_t length);

// True when a debugger is attached to this process right now.
bool DebuggerAttached();

// Stops in an attached debugger at the caller's point; returns when the
// debugger resumes. Does nothing without a debugger: it must never end the
// process or reach the client's signal or exception handlers.
void BreakIntoDebugger();

// Shows `text` under `caption` to the user and returns once it has been
// acknowledged (or at once, where nobody can acknowledge it).
void ShowNotice(const char* caption, const char* text);

// The calling thread's identifier: tells the live threads of this process
// apart. Never fails.
std::uint32_t CurrentThreadId();

// Gives thread `thread_id` of this process the name that debuggers show.
// `name` is not null and is read during the call only; the platform may keep
// only a prefix of it. An identifier that is no thread of this process
// changes nothing. Never fails and raises nothing that a client could see.
void NameThread(std::uint32_t thread_id, const char* name);

}  // namespace kt::os

#endif  // KTBASE_PLATFORM_OS_H
