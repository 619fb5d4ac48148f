// A small client that ktbase_debugger_tests runs under its own debugger. It
// names itself and another thread, reports their ids and ends through the
// built-in output, and in between sends a message that its output function
// answers with DBG_BREAK. Exit status 7 when every call returned normally.
#include <latch>
#include <thread>

#include "ktbase.h"

int main() {
  uint32_t mainId = Sys_RegisterThread("kt-client-main");
  std::latch started(1);
  std::latch release(1);
  uint32_t otherId = 0;
  std::thread other([&] {
    otherId = Sys_GetCurrentThreadID();
    started.count_down();
    release.wait();
  });
  started.wait();
  Sys_SetThreadName(otherId, "kt-from-outside");
  Msg("ids main=%u other=%u\n", mainId, otherId);

  int answered = 0;
  static int* count = &answered;
  DbgOutputFunc([](DbgType_t, const char*) {
    ++*count;
    return DBG_BREAK;
  });
  Msg("break");
  DbgOutputFunc(nullptr);

  release.count_down();
  other.join();
  Msg("finished\n");
  return answered == 1 ? 7 : 2;
}
