// A client output function that records what the library hands it and
// answers a scripted verdict.
#ifndef KTBASE_TESTS_CAPTURE_H
#define KTBASE_TESTS_CAPTURE_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "ktbase.h"

namespace kt_test {

struct Sent {
  DbgType_t kind;
  std::string text;       // empty for DBG_REPORT: a block is not text
  const void* address;    // what the library passed as the text
};

// The plain message functions with the kind each sends.
using PlainMessage = void (*)(const char*, ...);

struct PlainCase {
  const char* name;
  PlainMessage send;
  DbgType_t kind;
};

inline const PlainCase kPlainMessages[] = {
    {"Msg", Msg, DBG_MESSAGE},
    {"Warning", Warning, DBG_WARNING},
    {"Log", Log, DBG_LOG},
    {"Error", Error, DBG_ERROR},
};

// Installs the recording output function for one test and the built-in
// one again afterwards.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static std::vector<Sent>& sent();
  static void Answer(DbgRetval_t verdict);
  // The one message sent since SetUp (fails the test otherwise).
  static Sent Only();
};

// Calls the va_list form of _DbgMessage.
DbgRetval_t CallDbgMessageV(DbgType_t kind, const char* format, ...) KTBASE_PRINTF(2, 3);

// Runs `check` in a child process that loads the library afresh; the child
// exits 0 when `check` returns an empty string, else prints it and exits 1.
#define EXPECT_IN_FRESH_LIBRARY(...) \
  EXPECT_EXIT(::kt_test::ExitWith((__VA_ARGS__)()), ::testing::ExitedWithCode(0), "")

[[noreturn]] void ExitWith(const std::string& failure);

}  // namespace kt_test

#endif  // KTBASE_TESTS_CAPTURE_H
