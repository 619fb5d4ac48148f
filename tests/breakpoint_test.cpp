// DBG_BREAK with a debugger attached: this test is the debugger. It traces
// a child that sends messages answered with DBG_BREAK, counts the traps it
// stops at, and resumes the child each time without passing the signal on.
// Assertions stay compiled in whatever the build type says.
#define KTBASE_ASSERT_ALWAYS
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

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
  KT_ASSERT(block[0] == 2);
  KT_ASSERT_MSG(block[1] == 1, "%u", block[1]);
  KT_CHECK(block[0] == 1);  // holds: no trap
  KT_CHECK_MSG(block[0] == 2, "c");
  _exit(kChildFinished);
}

constexpr int kBreakingCalls = 11;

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

// What a tracer saw of its child, to its end.
struct Traced {
  bool ended = false;      // false: killed at the deadline
  int exit_code = -1;      // -1: ended by a signal
  int killed_by = 0;
  int traps = 0;
};

// The traced child's next stop signal; 0 once it has ended (as `seen`
// records) or, at `deadline`, been killed.
int NextStop(pid_t child, std::chrono::steady_clock::time_point deadline, Traced& seen) {
  for (;;) {
    int status = 0;
    pid_t got = waitpid(child, &status, WNOHANG);
    if (got == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      continue;
    }
    if (got != child) return 0;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      seen.ended = true;
      if (WIFEXITED(status)) seen.exit_code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) seen.killed_by = WTERMSIG(status);
      return 0;
    }
    return WSTOPSIG(status);
  }
}

// Waits for the traced child's stops and resumes it each time: the first
// SIGSTOP (the child's own, to let the tracer in) is swallowed, and so is a
// SIGTRAP unless `pass_signals_on`; every other signal goes back to the
// child. `at_trap`, if given, runs at each SIGTRAP stop before the child
// goes on, with the count so far. Kills the child if it has not ended
// within a minute.
Traced TraceToTheEnd(pid_t child, bool pass_signals_on,
                     const std::function<void(int traps)>& at_trap = {}) {
  Traced seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  bool first_stop = true;
  for (int signal; (signal = NextStop(child, deadline, seen)) != 0;) {
    if (signal == SIGTRAP) {
      ++seen.traps;
      if (at_trap) at_trap(seen.traps);
    }
    bool swallow = (first_stop && signal == SIGSTOP) || (signal == SIGTRAP && !pass_signals_on);
    first_stop = false;
    ptrace(PTRACE_CONT, child, nullptr, swallow ? 0 : signal);
  }
  return seen;
}

void BreakOnce() { Msg("break"); }

// PTRACE_TRACEME traces the calling thread alone: threads it starts later
// are not traced, as with strace -p PID without -f.
[[noreturn]] void RunClientTracedOnItsMainThreadOnly() {
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
  raise(SIGSTOP);
  DbgOutputFunc([](DbgType_t, const char*) { return DBG_BREAK; });
  std::thread worker([] {
    BreakOnce();
    const unsigned block[2] = {1, 2};
    Report(block, 0);
  });
  worker.join();
  BreakOnce();  // the traced thread stops here
  _exit(kChildFinished);
}

TEST(BreakpointTest, WithOnlyTheMainThreadTracedOtherThreadsBreaksReturn) {
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) RunClientTracedOnItsMainThreadOnly();
  Traced seen = TraceToTheEnd(child, false);
  ASSERT_TRUE(seen.ended) << "killed at the deadline";
  EXPECT_EQ(seen.killed_by, 0);
  EXPECT_EQ(seen.exit_code, kChildFinished);
  EXPECT_EQ(seen.traps, 1);
}

volatile sig_atomic_t g_clientTraps = 0;

enum class ClientTrap { kHandler, kDefaultAction, kBlocked };

// A message of each kind (plain, located, report, group), each answered
// DBG_BREAK.
void BreakOnEveryKindOfMessage() {
  DbgOutputFunc([](DbgType_t, const char*) { return DBG_BREAK; });
  Msg("m");
  CallDbgMessageV(DBG_LOCATED, "d");
  const unsigned block[2] = {1, 2};
  Report(block, 0);
  GrpError("g", 0, "e");
}

// Breaks on every path while a tracer hands every signal back, then checks
// that the client's own SIGTRAP set-up is as it was.
[[noreturn]] void RunClientUnderAPassingTracer(ClientTrap setup) {
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
  raise(SIGSTOP);
  if (setup == ClientTrap::kHandler) signal(SIGTRAP, [](int) { g_clientTraps = g_clientTraps + 1; });
  sigset_t trap;
  sigemptyset(&trap);
  sigaddset(&trap, SIGTRAP);
  if (setup == ClientTrap::kBlocked) sigprocmask(SIG_BLOCK, &trap, nullptr);
  BreakOnEveryKindOfMessage();
  if (g_clientTraps != 0) _exit(3);
  switch (setup) {
    case ClientTrap::kHandler:
      raise(SIGTRAP);  // the client's own signal reaches its handler again
      if (g_clientTraps != 1) _exit(4);
      break;
    case ClientTrap::kDefaultAction:
      if (signal(SIGTRAP, SIG_DFL) != SIG_DFL) _exit(5);
      break;
    case ClientTrap::kBlocked: {
      sigset_t now;
      sigprocmask(SIG_BLOCK, nullptr, &now);
      sigset_t pending;
      sigpending(&pending);
      if (!sigismember(&now, SIGTRAP) || sigismember(&pending, SIGTRAP)) _exit(6);
      break;
    }
  }
  _exit(kChildFinished);
}

TEST(BreakpointTest, ATracerThatPassesSignalsOnNeitherEndsTheProcessNorReachesItsHandler) {
  const struct {
    const char* name;
    ClientTrap setup;
    int traps;  // 4 breaks, and the handler case's own raise
  } cases[] = {
      {"client handler", ClientTrap::kHandler, 5},
      {"default action", ClientTrap::kDefaultAction, 4},
      {"blocked by the client", ClientTrap::kBlocked, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) RunClientUnderAPassingTracer(c.setup);
    Traced seen = TraceToTheEnd(child, true);
    ASSERT_TRUE(seen.ended) << "killed at the deadline";
    EXPECT_EQ(seen.killed_by, 0);
    EXPECT_EQ(seen.exit_code, kChildFinished);
    EXPECT_EQ(seen.traps, c.traps);
  }
}

// While the traced main thread is stopped in its break, another thread of
// the client (not traced) gets a SIGTRAP of its own: the processor's, from
// its breakpoint instruction, or one it sends itself. Each must meet the
// client's own action, as it would with no break under way: a handler sees
// it, the default action or an ignored processor trap ends the process, an
// ignored sent signal is dropped. An action that the other thread sets meanwhile stays
// after the break.
enum class OtherTrap { kInstruction, kSent, kSetsANewAction };
enum class ClientAction { kHandler, kDefault, kIgnored };

volatile sig_atomic_t g_otherThreadsTraps = 0;
volatile sig_atomic_t g_newActionsTraps = 0;
void CountOtherThreadsTrap(int) { g_otherThreadsTraps = g_otherThreadsTraps + 1; }

// The breakpoint instruction's trap, and a handler for it that carries on
// after it. x86 reports int3 with the program counter past it; Arm reports
// brk at the brk, which would trap again: the handler steps over it. A
// signal that was sent (si_code below 1) stopped no instruction.
#if defined(__aarch64__)
void TrapInstruction() { __asm__ volatile("brk #0"); }
void CountOtherThreadsTrapAndStepOver(int signal, siginfo_t* info, void* context) {
  if (info->si_code > 0) static_cast<ucontext_t*>(context)->uc_mcontext.pc += 4;
  CountOtherThreadsTrap(signal);
}
#else
void TrapInstruction() { __asm__ volatile("int3"); }
void CountOtherThreadsTrapAndStepOver(int signal, siginfo_t*, void*) { CountOtherThreadsTrap(signal); }
#endif
void CountNewActionsTrap(int) { g_newActionsTraps = g_newActionsTraps + 1; }

struct Pipes {
  int go[2];    // tracer to client: trap now
  int done[2];  // client to tracer: it returned
};

[[noreturn]] void RunClientWhoseOtherThreadTrapsDuringTheBreak(Pipes pipes, OtherTrap trap,
                                                               ClientAction action) {
  close(pipes.go[1]);
  close(pipes.done[0]);
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
  raise(SIGSTOP);
  struct sigaction client = {};
  if (action == ClientAction::kHandler) {
    client.sa_sigaction = CountOtherThreadsTrapAndStepOver;
    client.sa_flags = SA_SIGINFO;
  } else {
    client.sa_handler = action == ClientAction::kDefault ? SIG_DFL : SIG_IGN;
  }
  sigaction(SIGTRAP, &client, nullptr);
  std::thread other([&] {
    char byte = 0;
    if (read(pipes.go[0], &byte, 1) != 1) _exit(3);
    if (trap == OtherTrap::kInstruction) {
      TrapInstruction();
    } else if (trap == OtherTrap::kSent) {
      syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), SIGTRAP);
    } else {
      struct sigaction fresh = {};
      fresh.sa_handler = CountNewActionsTrap;
      sigaction(SIGTRAP, &fresh, nullptr);
    }
    if (write(pipes.done[1], &byte, 1) != 1) _exit(4);
  });
  DbgOutputFunc([](DbgType_t, const char*) { return DBG_BREAK; });
  Msg("break");  // the tracer lets the other thread trap while this one is stopped here
  other.join();
  bool handled = action == ClientAction::kHandler && trap != OtherTrap::kSetsANewAction;
  if (g_otherThreadsTraps != (handled ? 1 : 0)) _exit(5);
  if (trap == OtherTrap::kSetsANewAction) {
    // The action set during the break, not the one before it. (It also met
    // the break's own trap, handed back after the action changed.)
    sig_atomic_t before = g_newActionsTraps;
    raise(SIGTRAP);
    if (g_newActionsTraps != before + 1 || g_otherThreadsTraps != 0) _exit(7);
  } else if (action == ClientAction::kHandler) {
    raise(SIGTRAP);  // the client's action is back: its handler, not the library's
    if (g_otherThreadsTraps != 2) _exit(6);
  }
  _exit(kChildFinished);
}

TEST(BreakpointTest, AnotherThreadsTrapDuringABreakMeetsTheClientsOwnAction) {
  const struct {
    const char* name;
    OtherTrap trap;
    ClientAction action;
    int killed_by;  // 0: the client finishes
  } cases[] = {
      {"instruction, client handler", OtherTrap::kInstruction, ClientAction::kHandler, 0},
      {"sent, client handler", OtherTrap::kSent, ClientAction::kHandler, 0},
      {"instruction, default action", OtherTrap::kInstruction, ClientAction::kDefault, SIGTRAP},
      {"instruction, ignored", OtherTrap::kInstruction, ClientAction::kIgnored, SIGTRAP},
      {"sent, ignored", OtherTrap::kSent, ClientAction::kIgnored, 0},
      {"a new action set, client handler before", OtherTrap::kSetsANewAction,
       ClientAction::kHandler, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipes pipes;
    ASSERT_EQ(pipe(pipes.go), 0);
    ASSERT_EQ(pipe(pipes.done), 0);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) RunClientWhoseOtherThreadTrapsDuringTheBreak(pipes, c.trap, c.action);
    close(pipes.go[0]);
    close(pipes.done[1]);
    // The first SIGTRAP is the child's break: the other thread traps while
    // it stands, then the break's signal goes back to the child, as a tracer
    // that passes signals on hands it back.
    bool trapped_meanwhile = false;
    Traced seen = TraceToTheEnd(child, true, [&](int traps) {
      if (traps != 1) return;
      char byte = 1;
      if (write(pipes.go[1], &byte, 1) != 1) return;
      // Back from the other thread, or the end of the process.
      trapped_meanwhile = read(pipes.done[0], &byte, 1) == 1;
    });
    close(pipes.go[1]);
    close(pipes.done[0]);
    ASSERT_TRUE(seen.ended) << "killed at the deadline";
    EXPECT_EQ(seen.killed_by, c.killed_by);
    if (c.killed_by == 0) {
      EXPECT_TRUE(trapped_meanwhile);
      EXPECT_EQ(seen.exit_code, kChildFinished);
    }
  }
}

// Another thread of the client sets its own SIGTRAP action while the
// breaking thread is held at one system-call stop of its break, every stop
// in turn: between the library's look at the action and its exchange, in
// its restore at the end, anywhere. The action set then must be the one in
// place after the break.
constexpr long kMarkerCall = SYS_getppid;  // brackets the break for the tracer

[[noreturn]] void RunClientWhoseOtherThreadSetsAnActionInTheBreak(Pipes pipes) {
  close(pipes.go[1]);
  close(pipes.done[0]);
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
  raise(SIGSTOP);
  struct sigaction client = {};
  client.sa_handler = CountOtherThreadsTrap;
  sigaction(SIGTRAP, &client, nullptr);
  std::thread other([&] {
    char byte = 0;
    if (read(pipes.go[0], &byte, 1) != 1) _exit(3);
    struct sigaction fresh = {};
    fresh.sa_handler = CountNewActionsTrap;
    sigaction(SIGTRAP, &fresh, nullptr);
    if (write(pipes.done[1], &byte, 1) != 1) _exit(4);
  });
  DbgOutputFunc([](DbgType_t, const char*) {
    syscall(kMarkerCall);
    return DBG_BREAK;
  });
  Msg("break");
  syscall(kMarkerCall);
  other.join();
  sig_atomic_t before = g_newActionsTraps;
  raise(SIGTRAP);
  if (g_newActionsTraps != before + 1 || g_otherThreadsTraps != 0) _exit(5);
  _exit(kChildFinished);
}

struct SyscallTraced {
  Traced traced;
  int stops_in_break = 0;  // system-call stops between the markers
};

// Steps the child from system call to system call, handing every signal
// back (a tracer that passes signals on); at the `set_at`-th stop inside the
// break, it has the other thread set its action and waits until it has.
SyscallTraced TraceSyscallsSettingAnActionAt(pid_t child, Pipes pipes, int set_at) {
  SyscallTraced seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  bool first_stop = true;
  int markers = 0;
  bool set = false;
  auto set_now = [&] {
    char byte = 1;
    set = write(pipes.go[1], &byte, 1) == 1 && read(pipes.done[0], &byte, 1) == 1;
  };
  for (int signal; (signal = NextStop(child, deadline, seen.traced)) != 0;) {
    int pass = signal;
    if (first_stop) {
      ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD);
      first_stop = false;
      pass = 0;
    } else if (signal == (SIGTRAP | 0x80)) {
      pass = 0;
      __ptrace_syscall_info info = {};
      ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info);
      bool entry = info.op == PTRACE_SYSCALL_INFO_ENTRY;
      if (entry && static_cast<long>(info.entry.nr) == kMarkerCall) ++markers;
      if (markers == 1 && !(entry && static_cast<long>(info.entry.nr) == kMarkerCall)) {
        if (seen.stops_in_break++ == set_at) set_now();
      }
      if (markers == 2 && entry && !set) set_now();  // past the break: set it anyway
    }
    ptrace(PTRACE_SYSCALL, child, nullptr, pass);
  }
  return seen;
}

TEST(BreakpointTest, AnActionThatTheClientSetsAtAnyPointOfABreakStays) {
  int stops = 1;
  for (int set_at = 0; set_at < stops; ++set_at) {
    SCOPED_TRACE("set at system-call stop " + std::to_string(set_at));
    Pipes pipes;
    ASSERT_EQ(pipe(pipes.go), 0);
    ASSERT_EQ(pipe(pipes.done), 0);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) RunClientWhoseOtherThreadSetsAnActionInTheBreak(pipes);
    close(pipes.go[0]);
    close(pipes.done[1]);
    SyscallTraced seen = TraceSyscallsSettingAnActionAt(child, pipes, set_at);
    close(pipes.go[1]);
    close(pipes.done[0]);
    ASSERT_TRUE(seen.traced.ended) << "killed at the deadline";
    EXPECT_EQ(seen.traced.killed_by, 0);
    EXPECT_EQ(seen.traced.exit_code, kChildFinished);
    // A break makes a dozen system calls or more: the library's own, and
    // the raise's.
    if (set_at == 0) {
      stops = seen.stops_in_break;
      ASSERT_GE(stops, 12);
    }
  }
}

volatile sig_atomic_t g_trapsSeen = 0;

[[noreturn]] void BreakWithHandlerInstalled() {
  signal(SIGTRAP, [](int) { g_trapsSeen = g_trapsSeen + 1; });
  BreakOnEveryKindOfMessage();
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
