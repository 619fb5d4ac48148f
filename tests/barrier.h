// A barrier for test threads, alike on every target. libstdc++'s std::barrier
// and std::latch wait on an atomic, and where the platform has no futex
// (mingw) GCC 12's waiter can miss its wake-up and sleep for ever. This one
// waits on a condition variable, and for a bounded time: a thread that never
// arrives ends the test program with a message instead of hanging it.
#ifndef KTBASE_TESTS_BARRIER_H
#define KTBASE_TESTS_BARRIER_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kt_test {

class Barrier {
 public:
  explicit Barrier(int count) : count_(count) {}
  Barrier(const Barrier&) = delete;
  Barrier& operator=(const Barrier&) = delete;

  void arrive_and_wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const unsigned phase = phase_;
    if (++arrived_ == count_) {
      arrived_ = 0;
      ++phase_;
      all_arrived_.notify_all();
      return;
    }
    if (!all_arrived_.wait_for(lock, std::chrono::minutes(1), [&] { return phase_ != phase; })) {
      std::fprintf(stderr, "barrier: %d of %d threads arrived within a minute\n", arrived_, count_);
      std::abort();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_arrived_;
  const int count_;
  int arrived_ = 0;
  unsigned phase_ = 0;
};

}  // namespace kt_test

#endif  // KTBASE_TESTS_BARRIER_H
