// The exported clock constants and the elapsed-time clocks.
//
// The clocks' set-up is safe for first calls from several threads, and from
// inside fork handlers; after it a clock call is one counter read and one
// division, with no lock.
#ifndef KTBASE_CPU_CLOCK_H
#define KTBASE_CPU_CLOCK_H

#include <atomic>
#include <cstdint>
#include <limits>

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
// the exported constants.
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
//
// The set-up waits for nothing: every first caller reads the counter and
// one compare-and-swap publishes the zero point, which the others then take.
// A fork, a signal or a thread that stops half-way through a set-up leaves
// nothing behind for another call to wait on.
//
// Ordering, which must hold on Arm as on x86: the rate is stored before the
// zero point is published by an acq_rel compare-and-swap, and every call
// takes the zero point with acquire before it loads the rate, so a call
// that finds a zero point finds the rate too (the relaxed loads of it come
// after). The counter is read after that acquire, and the publisher read it
// before its release: the platform's counter (the monotonic clock) does not
// run backwards between reads so ordered, on any processor.
template <typename Counter>
class RunClock {
 public:
  double Seconds() {
    std::int64_t base = Base();
    std::int64_t elapsed = Counter::Now() - base;
    if constexpr (kFixedFrequency<Counter> > 0) {
      return static_cast<double>(elapsed) / static_cast<double>(kFixedFrequency<Counter>);
    }
    return frequency_.load(std::memory_order_relaxed) > 0
               ? static_cast<double>(elapsed) / frequency_as_double_.load(std::memory_order_relaxed)
               : 0.0;
  }

  std::int64_t Milliseconds() {
    std::int64_t base = Base();
    std::int64_t elapsed = Counter::Now() - base;
    if constexpr (kFixedFrequency<Counter> >= 1000) return elapsed / (kFixedFrequency<Counter> / 1000);
    std::int64_t ticks_per_ms = ticks_per_ms_.load(std::memory_order_relaxed);
    if (ticks_per_ms > 0) return elapsed / ticks_per_ms;
    // Under 1000 Hz a millisecond is less than a tick.
    std::int64_t frequency = frequency_.load(std::memory_order_relaxed);
    return frequency > 0 ? elapsed * 1000 / frequency : 0;
  }

 private:
  // No counter reads this: it lies 292 years before a nanosecond counter's
  // own zero.
  static constexpr std::int64_t kNoZeroPoint = std::numeric_limits<std::int64_t>::min();

  // Taken before the counter is read, so that no answer is below 0: a
  // published zero point is a reading made before this one.
  std::int64_t Base() {
    std::int64_t base = base_.load(std::memory_order_acquire);
    if (base == kNoZeroPoint) [[unlikely]] base = SetUp();
    return base;
  }

  [[gnu::noinline]] std::int64_t SetUp() {
    // The rate is the same for every caller (it is constant for the life of
    // the process), so that losers store it too does no harm.
    std::int64_t frequency = Counter::Frequency();
    frequency_.store(frequency, std::memory_order_relaxed);
    frequency_as_double_.store(static_cast<double>(frequency), std::memory_order_relaxed);
    ticks_per_ms_.store(frequency / 1000, std::memory_order_relaxed);
    std::int64_t now = Counter::Now();
    if (now == kNoZeroPoint) ++now;  // one tick off, rather than no zero point
    std::int64_t published = kNoZeroPoint;
    if (base_.compare_exchange_strong(published, now, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      return now;
    }
    return published;
  }

  std::atomic<std::int64_t> base_{kNoZeroPoint};
  std::atomic<std::int64_t> frequency_{0};
  std::atomic<double> frequency_as_double_{0};  // converted once, not on every call
  std::atomic<std::int64_t> ticks_per_ms_{0};
  static_assert(std::atomic<std::int64_t>::is_always_lock_free &&
                std::atomic<double>::is_always_lock_free);
};

}  // namespace kt

#endif  // KTBASE_CPU_CLOCK_H
