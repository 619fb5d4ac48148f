// What the tests ask of the machine they run on, one file per platform
// (host_posix.cpp, host_win32.cpp). Nothing here goes through the library.
#ifndef KTBASE_TESTS_HOST_H
#define KTBASE_TESTS_HOST_H

#include <cstddef>

namespace kt_test {

// The processors the system runs now, asked the way the platform's own
// tools ask.
unsigned ProcessorsOnline();

// The usable size of a block of the C heap, as the C library reports it.
std::size_t UsableHeapSize(void* block);

// Runs this test program again in a new process (so with the library loaded
// afresh), only the tests that `filter` names, with the environment variable
// `marker` set. True when that run passed.
bool RunThisProgramAgain(const char* filter, const char* marker);

}  // namespace kt_test

#endif  // KTBASE_TESTS_HOST_H
