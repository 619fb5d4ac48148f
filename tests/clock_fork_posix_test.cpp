// fork() while another thread makes the first clock call, half-way through
// the clock's set-up: the child can read the clock.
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

// A millisecond counter whose rate, asked once in the set-up, comes only
// once a fork waits for that set-up (at most 10 s).
struct PausingCounter {
  static std::int64_t Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  }
  static std::int64_t Frequency();
};

kt::RunClock<PausingCounter> g_clock;

std::int64_t PausingCounter::Frequency() {
  if (g_pauseArmed.exchange(false)) {
    g_inside = true;
    WaitUntil([] { return g_clock.ForkWaitedForTesting(); }, std::chrono::seconds(10));
  }
  return 1000;
}

int ForkDuringTheSetUp() {
  // The handlers the library registers for its own clock, for this one.
  pthread_atfork([] { g_clock.HoldSetUpForFork(); }, [] { g_clock.ReleaseAfterFork(); },
                 [] { g_clock.ReleaseAfterFork(); });
  g_pauseArmed = true;
  std::thread first([] { g_clock.Seconds(); });
  WaitUntil([] { return g_inside.load(); }, std::chrono::seconds(10));
  pid_t child = fork();
  if (child == 0) {
    alarm(20);  // a child that waits for the set-up for ever ends here
    if (g_clock.Seconds() < 0 || g_clock.Milliseconds() < 0) EndForkedChild(2);
    EndForkedChild(0);
  }
  int status = child < 0 ? 3 : WaitForExit(child, std::chrono::seconds(60));
  first.join();
  return status;
}

TEST(ClockForkTest, AForkDuringTheFirstClockCallLeavesTheChildAbleToReadTheClock) {
  EXPECT_EQ(InOwnProcess(ForkDuringTheSetUp, std::chrono::seconds(90)), 0);
}

}  // namespace
}  // namespace kt_test
