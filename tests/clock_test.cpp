// The clock constants' arithmetic and the elapsed-time clocks on a scripted
// counter.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "cpu/clock.h"

namespace kt_test {
namespace {

TEST(ClockConstantsTest, PeriodsAreReciprocalsOfTheRate) {
  const struct {
    std::int64_t rate;
    std::uint32_t dw;
    double mr, ms, ss;
  } cases[] = {
      {2000000000, 2000000000u, 0.0005, 5e-7, 5e-10},
      {(std::int64_t{1} << 32) + 5, 5u, 1e6 / 4294967301.0, 1e3 / 4294967301.0, 1 / 4294967301.0},
      {-1000000, 0xFFF0BDC0u, -1.0, -0.001, -1e-6},
  };
  for (const auto& c : cases) {
    kt::ClockConstants k = kt::ComputeClockConstants(c.rate);
    EXPECT_EQ(k.freq, c.rate);
    EXPECT_EQ(k.dw_freq, c.dw);
    EXPECT_DOUBLE_EQ(k.mr_periods, c.mr);
    EXPECT_DOUBLE_EQ(k.ms_periods, c.ms);
    EXPECT_DOUBLE_EQ(k.ss_periods, c.ss);
  }
  kt::ClockConstants zero = kt::ComputeClockConstants(0);
  EXPECT_EQ(zero.freq, 0);
  EXPECT_TRUE(std::isinf(zero.mr_periods) && zero.mr_periods > 0);
  EXPECT_TRUE(std::isinf(zero.ms_periods) && std::isinf(zero.ss_periods));
}

// A counter the test moves by hand. Each test uses its own tag type, so
// each gets its own counter and its own clock.
template <int Tag>
struct ScriptedCounter {
  static inline std::int64_t now = 0;
  static inline std::int64_t frequency = 0;
  static inline std::atomic<int> frequency_reads{0};
  static std::int64_t Now() { return now; }
  static std::int64_t Frequency() {
    frequency_reads.fetch_add(1);
    return frequency;
  }
};

TEST(RunClockTest, TheFirstCallOfEitherSetsTheZeroPointOfBoth) {
  using Counter = ScriptedCounter<1>;
  Counter::frequency = 1000000;
  Counter::now = 123456789;
  kt::RunClock<Counter> clock;
  EXPECT_EQ(clock.Milliseconds(), 0);
  Counter::now += 2500000;
  EXPECT_DOUBLE_EQ(clock.Seconds(), 2.5);
  EXPECT_EQ(clock.Milliseconds(), 2500);
  Counter::now += 5900;  // 5.9 ms more: whole milliseconds are cut, not rounded
  EXPECT_EQ(clock.Milliseconds(), 2505);
  EXPECT_EQ(Counter::frequency_reads.load(), 1);
}

TEST(RunClockTest, MillisecondsDivideByWholeTicksPerMillisecond) {
  using Counter = ScriptedCounter<2>;
  Counter::frequency = 1999;  // 1 tick per millisecond, truncated
  kt::RunClock<Counter> clock;
  clock.Seconds();
  Counter::now += 1999 * 1000;
  EXPECT_DOUBLE_EQ(clock.Seconds(), 1000.0);
  EXPECT_EQ(clock.Milliseconds(), 1999000);
}

TEST(RunClockTest, SlowOrMissingCountersNeitherDivideByZeroNorSetUpAgain) {
  using Slow = ScriptedCounter<3>;
  Slow::frequency = 320;
  kt::RunClock<Slow> slow;
  EXPECT_EQ(slow.Milliseconds(), 0);
  Slow::now += 480;
  EXPECT_DOUBLE_EQ(slow.Seconds(), 1.5);
  EXPECT_EQ(slow.Milliseconds(), 1500);
  EXPECT_EQ(Slow::frequency_reads.load(), 1);

  using None = ScriptedCounter<4>;
  None::frequency = 0;
  kt::RunClock<None> none;
  for (int i = 0; i < 3; ++i) {
    None::now += 1000;
    EXPECT_EQ(none.Seconds(), 0.0);
    EXPECT_EQ(none.Milliseconds(), 0);
  }
  EXPECT_EQ(None::frequency_reads.load(), 1);
}

// A rate fixed when the library is built takes the division by a constant;
// it must answer to the bit what the same rate read at run time answers.
template <int Tag, std::int64_t Rate>
struct FixedRateCounter : ScriptedCounter<Tag> {
  static constexpr std::int64_t kFrequency = Rate;
};

template <int Tag, std::int64_t Rate>
void ExpectFixedRateAnswersAsRunTimeRate() {
  using Fixed = FixedRateCounter<Tag, Rate>;
  using RunTime = ScriptedCounter<Tag + 1>;
  static_assert(kt::kFixedFrequency<Fixed> == Rate && kt::kFixedFrequency<RunTime> == 0);
  Fixed::frequency = RunTime::frequency = Rate;
  Fixed::now = RunTime::now = 1234567;
  kt::RunClock<Fixed> fixed;
  kt::RunClock<RunTime> runTime;
  fixed.Milliseconds();
  runTime.Milliseconds();
  const std::int64_t elapsed[] = {0,        1,        Rate / 1000 - 1, Rate / 1000, Rate - 1,
                                  59 * Rate + Rate / 3, std::int64_t{1} << 53, -7};
  for (std::int64_t e : elapsed) {
    Fixed::now = RunTime::now = 1234567 + e;
    EXPECT_EQ(fixed.Milliseconds(), runTime.Milliseconds()) << "rate " << Rate << ", elapsed " << e;
    EXPECT_EQ(fixed.Seconds(), runTime.Seconds()) << "rate " << Rate << ", elapsed " << e;
  }
}

TEST(RunClockTest, AFixedRateAnswersAsTheSameRateReadAtRunTime) {
  ExpectFixedRateAnswersAsRunTimeRate<10, 1000000000>();  // Linux: nanoseconds
  ExpectFixedRateAnswersAsRunTimeRate<12, 10000000>();
  ExpectFixedRateAnswersAsRunTimeRate<14, 1999>();  // ticks per millisecond truncated to 1
  ExpectFixedRateAnswersAsRunTimeRate<16, 320>();   // under one tick per millisecond
}

// Stretches the set-up so that other first calls overlap it.
struct SlowSetUpCounter {
  static std::int64_t Now() { return 5000000; }
  static std::int64_t Frequency() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 1000000;
  }
};

TEST(RunClockTest, ConcurrentFirstCallsNeverSeeAHalfSetUpClock) {
  kt::RunClock<SlowSetUpCounter> clock;
  constexpr int kThreads = 8;
  std::vector<std::int64_t> millis(kThreads, -1);
  std::vector<double> seconds(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // The counter stands still: a complete set-up answers 0.
      if (i % 2) {
        millis[i] = clock.Milliseconds();
      } else {
        seconds[i] = clock.Seconds();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(i % 2 ? millis[i] : seconds[i], 0) << i;
}

}  // namespace
}  // namespace kt_test
