// The clock rate measured on this machine while busy threads compete for
// the measuring thread's processor, so that it loses the processor in the
// middle of measurements.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "cpu/cpu_info.h"
#include "processor_counter.h"

namespace kt_test {
namespace {

std::int64_t Nanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The time-stamp counter between two clock reads, from the narrowest of a
// few tries: when it was read is then known to within that width.
struct Bracketed {
  std::uint64_t tsc;
  double ns;
};
Bracketed ReadBracketed() {
  Bracketed best{0, 0};
  std::int64_t narrowest = INT64_MAX;
  for (int i = 0; i < 20; ++i) {
    std::int64_t before = Nanoseconds();
    std::uint64_t tsc = ReadProcessorCounter();
    std::int64_t after = Nanoseconds();
    if (after - before < narrowest) {
      narrowest = after - before;
      best = {tsc, (static_cast<double>(before) + static_cast<double>(after)) / 2};
    }
  }
  return best;
}

// The counter's rate over half a second, taken apart from the code under test.
double ReferenceRate() {
  Bracketed first = ReadBracketed();
  timespec half{0, 500000000};
  while (nanosleep(&half, &half) != 0) {
  }
  Bracketed second = ReadBracketed();
  return static_cast<double>(second.tsc - first.tsc) / ((second.ns - first.ns) / 1e9);
}

TEST(ClockRateTest, WithinOnePercentWhileBusyThreadsShareTheMeasuringProcessor) {
  const double reference = ReferenceRate();

  cpu_set_t original;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof original, &original), 0);
  int processor = sched_getcpu();
  ASSERT_GE(processor, 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(processor, &one);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);

  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int i = 0; i < 3; ++i) {
    busy.emplace_back([&] {
      pthread_setaffinity_np(pthread_self(), sizeof one, &one);
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  }
  std::vector<std::int64_t> rates;
  for (int i = 0; i < 8; ++i) rates.push_back(kt::MeasureClockFreq(kt::PlatformProcessorFacts()));
  stop = true;
  for (std::thread& t : busy) t.join();
  pthread_setaffinity_np(pthread_self(), sizeof original, &original);

  for (std::int64_t rate : rates) {
    EXPECT_NEAR(static_cast<double>(rate), reference, reference * 0.01)
        << "measured " << rate << " Hz against " << static_cast<std::int64_t>(reference) << " Hz";
  }
}

#if defined(__aarch64__)
// Arm's counter declares its exact rate: the measurement must find it.
TEST(ClockRateTest, OnArmTheMeasuredRateIsTheTimersDeclaredOneWithinOnePercent) {
  const double declared = static_cast<double>(DeclaredTimerFrequency());
  ASSERT_GT(declared, 0);
  for (int i = 0; i < 4; ++i) {
    std::int64_t rate = kt::MeasureClockFreq(kt::PlatformProcessorFacts());
    EXPECT_NEAR(static_cast<double>(rate), declared, declared * 0.01)
        << "measured " << rate << " Hz, CNTFRQ_EL0 " << static_cast<std::int64_t>(declared) << " Hz";
  }
}
#endif

}  // namespace
}  // namespace kt_test
