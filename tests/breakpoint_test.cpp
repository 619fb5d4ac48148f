// DBG_BREAK with a debugger attached: this test is the debugger. It traces
// a child that sends messages answered with DBG_BREAK, counts the traps it
// stops at, and resumes the child each time without passing the signal on.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture.h"

namespace kt_test {
namespace {

constexpr int kChildFinished = 42;

// Each call below answers DBG_BREAK once.
[[noreturn]] void RunTracedClient() {
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
  raise(SIGSTOP);  // let the tracer take over before anything breaks
  DbgOutputFunc([](DbgType_t, const char*) { return DBG_BREAK; });
  Msg("m");
  Warning("w");
  Log("l");
  Error("e");
  _DbgInfo(DBG_LOCATED, "f.cpp", 1);
  if (_DbgMessage("d") != DBG_BREAK) _exit(3);
  const unsigned block[2] = {1, 2};
  Report(block, 0);
  DbgActivate("traced", 1);
  GrpMsg("traced", 1, "g");
  GrpMsg("traced", 2, "not active: no trap");
  if (_DDbgMessage("traced", 1, "dd") != DBG_BREAK) _exit(4);
  _exit(kChildFinished);
}

constexpr int kBreakingCalls = 8;

TEST(BreakpointTest, StopsInAnAttachedDebuggerOncePerBreakAndCarriesOn) {
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) RunTracedClient();

  int traps = 0;
  for (;;) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), kChildFinished);
      break;
    }
    ASSERT_TRUE(WIFSTOPPED(status)) << "child ended by signal " << WTERMSIG(status);
    if (WSTOPSIG(status) == SIGTRAP) ++traps;
    // Swallow the stop signal, as a debugger does when the user continues.
    ASSERT_EQ(ptrace(PTRACE_CONT, child, nullptr, nullptr), 0);
  }
  EXPECT_EQ(traps, kBreakingCalls);
}

volatile sig_atomic_t g_trapsSeen = 0;

[[noreturn]] void BreakWithHandlerInstalled() {
  signal(SIGTRAP, [](int) { g_trapsSeen = g_trapsSeen + 1; });
  DbgOutputFunc([](DbgType_t, const char*) { return DBG_BREAK; });
  Msg("m");
  CallDbgMessageV(DBG_LOCATED, "d");
  const unsigned block[2] = {1, 2};
  Report(block, 0);
  GrpError("g", 0, "e");
  std::_Exit(g_trapsSeen == 0 ? 0 : 1);
}

TEST(BreakpointTest, WithoutDebuggerBreakReachesNoSignalHandler) {
  EXPECT_EXIT(BreakWithHandlerInstalled(), ::testing::ExitedWithCode(0), "");
}

TEST(BreakpointTest, WithoutDebuggerTheDefaultActionDoesNotKill) {
  EXPECT_EXIT(
      {
        signal(SIGTRAP, SIG_DFL);
        DbgOutputFunc([](DbgType_t, const char*) { return DBG_BREAK; });
        Msg("m");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kt_test
