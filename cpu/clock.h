// The exported clock constants and the elapsed-time clocks.
//
// The clocks' set-up is safe for first calls from several threads; after it
// a clock call is one counter read and one division, with no lock.
#ifndef KTBASE_CPU_CLOCK_H
#define KTBASE_CPU_CLOCK_H

#include <atomic>
#include <cstdint>
#include <thread>

namespace kt {

struct ClockConstants {
  std::int64_t freq;     // Hz
  std::uint32_t dw_freq; // its low 32 bits
  double mr_periods;     // microseconds per cycle
  double ms_periods;     // milliseconds per cycle
  double ss_periods;     // seconds per cycle
};

// From a measured rate: a rate of 0 gives infinite periods, as IEEE
// division does; a negative one negative periods.
ClockConstants ComputeClockConstants(std::int64_t rate);

// Load-time step: fills the processor record (measuring the clock) and sets
// the exported constants; registers the clocks' fork handlers.
void InitClockConstants();

// The rate of a counter that declares it when the library is built (a
// static constexpr kFrequency, as a counter of nanoseconds can), else 0.
template <typename Counter>
constexpr std::int64_t kFixedFrequency = [] {
  if constexpr (requires { Counter::kFrequency; }) {
    return std::int64_t{Counter::kFrequency};
  } else {
    return std::int64_t{0};
  }
}();

// Seconds and whole milliseconds since the first call of either clock.
// `Counter` gives static Now() and Frequency(), as the platform's
// performance counter does.
//
// With a fixed rate the same divisions are by constants, so the compiler
// turns the millisecond one into a multiplication: reading the counter
// waits for the previous call's arithmetic to finish, so its latency is
// paid on every call.
template <typename Counter>
class RunClock {
 public:
  double Seconds() {
    EnsureSetUp();
    std::int64_t elapsed = Counter::Now() - base_;
    if constexpr (kFixedFrequency<Counter> > 0) {
      return static_cast<double>(elapsed) / static_cast<double>(kFixedFrequency<Counter>);
    }
    return frequency_ > 0 ? static_cast<double>(elapsed) / frequency_as_double_ : 0.0;
  }

  std::int64_t Milliseconds() {
    EnsureSetUp();
    std::int64_t elapsed = Counter::Now() - base_;
    if constexpr (kFixedFrequency<Counter> >= 1000) return elapsed / (kFixedFrequency<Counter> / 1000);
    if (ticks_per_ms_ > 0) return elapsed / ticks_per_ms_;
    // Under 1000 Hz a millisecond is less than a tick.
    return frequency_ > 0 ? elapsed * 1000 / frequency_ : 0;
  }

  // Around fork(): a set-up under way on another thread finishes first, and
  // none starts until the fork is done, so that no child finds one half done
  // and waits for it for ever.
  void HoldSetUpForFork() {
    for (;;) {
      int expected = kNotSetUp;
      if (state_.compare_exchange_strong(expected, kSettingUp, std::memory_order_acquire)) {
        held_for_fork_ = true;
        return;
      }
      if (expected == kReady) return;
      fork_waited_.store(true, std::memory_order_relaxed);
      std::this_thread::yield();
    }
  }
  void ReleaseAfterFork() {
    if (!held_for_fork_) return;
    held_for_fork_ = false;
    state_.store(kNotSetUp, std::memory_order_release);
  }
  // True once a fork has waited for a set-up under way.
  bool ForkWaitedForTesting() const { return fork_waited_.load(std::memory_order_relaxed); }

 private:
  enum State : int { kNotSetUp, kSettingUp, kReady };

  void EnsureSetUp() {
    if (state_.load(std::memory_order_acquire) != kReady) SetUp();
  }

  // The first caller takes the zero point; any caller that overlaps it waits
  // the few instructions that takes, so that no clock is seen half set up.
  void SetUp() {
    int expected = kNotSetUp;
    if (state_.compare_exchange_strong(expected, kSettingUp, std::memory_order_acquire)) {
      frequency_ = Counter::Frequency();
      frequency_as_double_ = static_cast<double>(frequency_);
      ticks_per_ms_ = frequency_ / 1000;
      base_ = Counter::Now();
      state_.store(kReady, std::memory_order_release);
      return;
    }
    while (state_.load(std::memory_order_acquire) != kReady) std::this_thread::yield();
  }

  std::atomic<int> state_{kNotSetUp};
  std::int64_t frequency_ = 0;
  double frequency_as_double_ = 0;  // converted once, not on every call
  std::int64_t ticks_per_ms_ = 0;
  std::int64_t base_ = 0;
  bool held_for_fork_ = false;  // the forking thread's alone
  std::atomic<bool> fork_waited_{false};
};

}  // namespace kt

#endif  // KTBASE_CPU_CLOCK_H
