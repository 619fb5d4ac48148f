// A small client module that the debugger tests run under gdb, and without
// it. It names its threads, prints their ids, and while they are all live
// sends a message that its output function answers with DBG_BREAK.
//
// It ends with kFinished when every call returned normally and no signal
// reached its own handlers; any other status tells what went wrong. It must
// not depend on being traced: the same run is correct with or without gdb.
#include <signal.h>

#include <cstdio>
#include <latch>
#include <thread>

#include "ktbase.h"

namespace {

constexpr int kFinished = 7;  // not 0 or 1, so it cannot be mistaken for a default

volatile sig_atomic_t g_signalsSeen = 0;
volatile sig_atomic_t g_breaksAnswered = 0;

DbgRetval_t AnswerBreak(DbgType_t, const char*) {
  g_breaksAnswered = g_breaksAnswered + 1;
  return DBG_BREAK;
}

}  // namespace

int main() {
  struct sigaction counting = {};
  counting.sa_handler = [](int) { g_signalsSeen = g_signalsSeen + 1; };
  for (int signal : {SIGTRAP, SIGILL, SIGSEGV, SIGBUS, SIGABRT, SIGSYS, SIGUSR1, SIGUSR2}) {
    sigaction(signal, &counting, nullptr);
  }

  uint32_t mainId = Sys_RegisterThread("kt-client-main");

  std::latch named(2);
  std::latch release(1);
  uint32_t selfNamedId = 0;
  uint32_t outsideId = 0;
  std::thread selfNamed([&] {
    selfNamedId = Sys_RegisterThread("kt-self-named");
    named.count_down();
    release.wait();
  });
  std::thread namedFromOutside([&] {
    outsideId = Sys_GetCurrentThreadID();
    named.count_down();
    release.wait();
  });
  named.wait();
  // Longer than the kernel keeps: shown as "kt-from-outside".
  Sys_SetThreadName(outsideId, "kt-from-outside-and-beyond");

  std::printf("ids main=%u self=%u outside=%u\n", mainId, selfNamedId, outsideId);
  std::fflush(stdout);

  DbgOutputFunc(AnswerBreak);
  Msg("break with every thread named");
  // A failed check breaks too; the debugger test finds this line below the
  // library's frames.
  std::printf("check line %d\n", __LINE__ + 2);
  std::fflush(stdout);
  KT_CHECK_MSG(g_breaksAnswered == 0, "after %d break", static_cast<int>(g_breaksAnswered));
  DbgOutputFunc(nullptr);

  release.count_down();
  selfNamed.join();
  namedFromOutside.join();

  if (g_breaksAnswered != 2) return 2;
  if (g_signalsSeen != 0) return 3;
  std::puts("finished");
  return kFinished;
}
