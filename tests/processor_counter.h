// The counter that the library measures, read apart from it: the
// time-stamp counter on x86, the generic timer's virtual count on Arm.
#ifndef KTBASE_TESTS_PROCESSOR_COUNTER_H
#define KTBASE_TESTS_PROCESSOR_COUNTER_H

#include <cstdint>

#if defined(__aarch64__)
inline std::uint64_t ReadProcessorCounter() {
  std::uint64_t count;
  __asm__ volatile("isb\n\tmrs %0, cntvct_el0" : "=r"(count) : : "memory");
  return count;
}

// The timer's rate as the firmware declares it (CNTFRQ_EL0), in Hz.
inline std::uint64_t DeclaredTimerFrequency() {
  std::uint64_t frequency;
  __asm__ volatile("mrs %0, cntfrq_el0" : "=r"(frequency));
  return frequency;
}
#else
#include <x86intrin.h>
inline std::uint64_t ReadProcessorCounter() { return __rdtsc(); }
#endif

#endif  // KTBASE_TESTS_PROCESSOR_COUNTER_H
