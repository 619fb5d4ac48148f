// fork() and a clock's first call on another thread: the call returns in the
// parent, and the child can read the clock, whether the set-up was under
// way when the fork began or the call arrived while the fork was running
// its handlers.
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "child_process.h"
#include "cpu/clock.h"

namespace kt_test {
namespace {

std::atomic<bool> g_pauseArmed{false};
std::atomic<bool> g_inside{false};
std::atomic<bool> g_forked{false};

// A millisecond counter whose rate, asked in the set-up, comes only once
// the fork has returned in the parent (at most 10 s).
struct PausingCounter {
  static std::int64_t Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  }
  static std::int64_t Frequency() {
    if (g_pauseArmed.exchange(false)) {
      g_inside = true;
      WaitUntil([] { return g_forked.load(); }, std::chrono::seconds(10));
    }
    return 1000;
  }
};

kt::RunClock<PausingCounter> g_clock;

// The child reads both clocks; a child that waits for ever ends at the alarm.
int ForkAndReadTheClockInTheChild() {
  pid_t child = fork();
  if (child == 0) {
    alarm(20);
    EndForkedChild(g_clock.Seconds() >= 0 && g_clock.Milliseconds() >= 0 ? 0 : 2);
  }
  g_forked = true;
  return child < 0 ? 3 : WaitForExit(child, std::chrono::seconds(60));
}

int ForkWhileTheSetUpIsUnderWay() {
  g_pauseArmed = true;
  std::atomic<bool> returned{false};
  std::thread first([&] {
    g_clock.Seconds();
    returned = true;
  });
  WaitUntil([] { return g_inside.load(); }, std::chrono::seconds(10));
  int status = ForkAndReadTheClockInTheChild();
  bool parent_returned = WaitUntil([&] { return returned.load(); }, std::chrono::seconds(10));
  // One that never returns is left to the process's end.
  parent_returned ? first.join() : first.detach();
  return status != 0 ? status : parent_returned ? 0 : 4;
}

std::atomic<bool> g_callNow{false};
std::atomic<bool> g_callReturned{false};

// Runs in the forking thread before the fork: another thread's first call
// must come back while the fork waits here.
void LetTheOtherThreadCallInsideTheFork() {
  g_callNow = true;
  WaitUntil([] { return g_callReturned.load(); }, std::chrono::seconds(10));
}

int AFirstCallArrivesDuringTheFork() {
  pthread_atfork(LetTheOtherThreadCallInsideTheFork, nullptr, nullptr);
  std::thread caller([] {
    WaitUntil([] { return g_callNow.load(); }, std::chrono::seconds(10));
    g_clock.Milliseconds();
    g_callReturned = true;
  });
  int status = ForkAndReadTheClockInTheChild();
  bool returned = g_callReturned;
  returned ? caller.join() : caller.detach();
  return status != 0 ? status : returned ? 0 : 5;
}

TEST(ClockForkTest, AFirstCallOnAnotherThreadReturnsAndTheChildCanReadTheClock) {
  const struct {
    const char* name;
    int (*run)();
  } cases[] = {
      {"set-up under way when the fork begins", ForkWhileTheSetUpIsUnderWay},
      {"first call made while the fork runs its handlers", AFirstCallArrivesDuringTheFork},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InOwnProcess(c.run, std::chrono::seconds(90)), 0);
  }
}

}  // namespace
}  // namespace kt_test
