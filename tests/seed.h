// The seed of a randomized test: KTBASE_TEST_SEED when it is set, so that a
// failing case can be replayed, else a fresh one. A fresh seed is put into
// the environment, so that a child process that re-runs the test (a death
// test, a fresh library) draws the same sequence as its parent. Nothing
// here decides what a test checks.
#ifndef KTBASE_TESTS_SEED_H
#define KTBASE_TESTS_SEED_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

namespace kt_test {

inline std::uint64_t TestSeed() {
  if (const char* given = std::getenv("KTBASE_TEST_SEED"); given != nullptr && *given != '\0') {
    return std::strtoull(given, nullptr, 0);
  }
  std::random_device device;
  std::uint64_t seed = (std::uint64_t{device()} << 32) | device();
#if defined(_WIN32)
  _putenv_s("KTBASE_TEST_SEED", std::to_string(seed).c_str());
#else
  setenv("KTBASE_TEST_SEED", std::to_string(seed).c_str(), 1);
#endif
  return seed;
}

inline std::string SeedNote(std::uint64_t seed) {
  return "seed " + std::to_string(seed) + " (replay with KTBASE_TEST_SEED=" +
         std::to_string(seed) + ")";
}

}  // namespace kt_test

// Every failure inside the current scope prints the seed.
#define KT_TRACE_SEED(seed) SCOPED_TRACE(::kt_test::SeedNote(seed))

#endif  // KTBASE_TESTS_SEED_H
