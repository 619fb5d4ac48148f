/*
 * Runs ParseTracerPid over small texts laid out like /proc/self/status and compares the pid it
 * returns for each.
 */
#include <gtest/gtest.h>

#include "platform/tracer_pid.h"

namespace kt::os {
namespace {

TEST(ParseTracerPidTest, ReadsTheFieldAtTheStartOfALine) {
  const struct {
    const char* name;
    std::string_view status;
    // 0 means no tracer, but also a missing or malformed field: "12x" gives 0, not 12, and 21
    // digits, too many for a long, give 0 as well.
    long pid;
  } cases[] = {
      {"no tracer", "Name:\tcat\nPid:\t12\nTracerPid:\t0\nUid:\t0\n", 0},
      {"traced", "Name:\tcat\nTracerPid:\t4242\nUid:\t0\n", 4242},
      {"first line", "TracerPid:\t7\n", 7},
      {"end of text", "Pid:\t1\nTracerPid:\t31", 31},
      {"blanks", "TracerPid:   9\n", 9},
      {"missing", "Name:\tcat\nPid:\t12\n", 0},
      {"empty", "", 0},
      {"no digits", "TracerPid:\t\n", 0},
      {"not a number", "TracerPid:\tx1\n", 0},
      {"trailing junk", "TracerPid:\t12x\n", 0},
      {"too long", "TracerPid:\t123456789012345678901\n", 0},
      {"inside a line", "Name:\tTracerPid:\t5\nTracerPid:\t0\n", 0},
      {"cut off", "Name:\tx\nTracerPid:", 0},
  };
  for (const auto& c : cases) {
    // Tells which row failed, as all rows share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseTracerPid(c.status), c.pid);
  }
}

}  // namespace
}  // namespace kt::os
