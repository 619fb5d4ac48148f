// What the tests ask of the machine they run on, one file per platform
// (host_posix.cpp, host_win32.cpp). Nothing here goes through the library.
#ifndef KTBASE_TESTS_HOST_H
#define KTBASE_TESTS_HOST_H

#include <cstddef>
#include <cstdint>
#include <string>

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

// The name that the system's own tools show for thread `id` of this
// process; "<none>" when it has none or cannot be read.
std::string ThreadNameOf(std::uint32_t id);

// Collects what the library's built-in output function writes, from any
// thread, while it lives: on Linux standard error goes to a file, on Windows
// a vectored handler takes the debugger-output exception that
// OutputDebugStringA raises first. One at a time.
class BuiltInOutputCapture {
 public:
  BuiltInOutputCapture();
  ~BuiltInOutputCapture();
  BuiltInOutputCapture(const BuiltInOutputCapture&) = delete;
  BuiltInOutputCapture& operator=(const BuiltInOutputCapture&) = delete;

  // Stops collecting and returns everything written so far.
  std::string Finish();

  struct State;  // the platform's own

 private:
  State* state_;
};

// `size` writable bytes (at most a page) that end where an unreadable page
// begins: reading one byte past them faults. Made with `guarded` false, the
// next page stays writable until Guard().
class GuardedBytes {
 public:
  explicit GuardedBytes(std::size_t size, bool guarded = true);
  void Guard();
  ~GuardedBytes();
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  char* data() const { return pages_ + page_ - size_; }

 private:
  std::size_t size_;
  std::size_t page_;
  char* pages_;
};

}  // namespace kt_test

#endif  // KTBASE_TESTS_HOST_H
