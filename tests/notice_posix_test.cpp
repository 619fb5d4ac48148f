// The abort notice of a report on Linux: one line on standard error, then
// exit(EXIT_FAILURE).
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "capture.h"

namespace kt_test {
namespace {

DbgRetval_t AnswerAbort(DbgType_t, const char*) { return DBG_ABORT; }
void SayExitRoutinesRan() { std::fputs("<exit routines ran>", stderr); }

// The abort notice, then exit(): exit-time routines run, the status is a
// failure.
void ReportAndAbort(DbgType_t recordedKind, const void* block) {
  std::atexit(SayExitRoutinesRan);
  DbgOutputFunc(AnswerAbort);
  _DbgInfo(recordedKind, "src/a", 42);
  Report(block, 0);
  std::fputs("<Report returned>", stderr);
  std::_Exit(3);
}

TEST(ReportAbortTest, ShowsTheFirstTwoWordsWithTheLocationThenExitsWithFailure) {
  const unsigned block[2] = {42, 7};
  EXPECT_EXIT(ReportAndAbort(DBG_LOCATED, block), ::testing::ExitedWithCode(EXIT_FAILURE),
              "^Error: a \\(42\\) : 0000002A 00000007\\.\\.\\.\n<exit routines ran>$");
}

TEST(ReportAbortTest, PrefixesTheLocationWhateverTheRecordedKind) {
  // Unaligned, with upper-case hex digits.
  alignas(4) unsigned char bytes[9] = {0, 0xEF, 0xBE, 0xAD, 0xDE, 0x0D, 0xF0, 0xAD, 0x0B};
  EXPECT_EXIT(ReportAndAbort(DBG_MESSAGE, bytes + 1), ::testing::ExitedWithCode(EXIT_FAILURE),
              "^Error: a \\(42\\) : DEADBEEF 0BADF00D\\.\\.\\.\n<exit routines ran>$");
}

TEST(ReportAbortTest, NullBlockShowsNullInsteadOfReadingIt) {
  EXPECT_EXIT(ReportAndAbort(DBG_LOCATED, nullptr), ::testing::ExitedWithCode(EXIT_FAILURE),
              "^Error: a \\(42\\) : \\(null\\)\\.\\.\\.\n<exit routines ran>$");
}

// A location that another thread records between this thread's record and
// its report does not stand in for this thread's own.
[[noreturn]] void ReportAfterAnotherThreadsRecord() {
  DbgOutputFunc(AnswerAbort);
  _DbgInfo(DBG_REPORT, "dir/own.cpp", 1);
  std::thread([] { _DbgInfo(DBG_REPORT, "dir/other.cpp", 2); }).join();
  const unsigned block[2] = {0xAB, 0xCD};
  Report(block, 0);
  std::_Exit(3);
}

TEST(ReportAbortTest, ShowsTheLocationThatItsThreadRecorded) {
  EXPECT_EXIT(ReportAfterAnotherThreadsRecord(), ::testing::ExitedWithCode(EXIT_FAILURE),
              "^Error: own.cpp \\(1\\) : 000000AB 000000CD\\.\\.\\.\n$");
}

[[noreturn]] void GroupReportAndAbort() {
  DbgOutputFunc([](DbgType_t, const char*) { return DBG_ABORT; });
  DbgActivate("fatal", 1);
  _DbgInfo(DBG_LOCATED, "m.cpp", 5);
  const unsigned block[2] = {0xA, 0xB};
  GrpReport("fatal", 1, block, 0);
  std::_Exit(3);
}

TEST(GroupsFreshTest, GrpReportAbortEndsTheProcessLikeReport) {
  EXPECT_EXIT(GroupReportAndAbort(), ::testing::ExitedWithCode(EXIT_FAILURE),
              "^Error: m.cpp \\(5\\) : 0000000A 0000000B\\.\\.\\.\n$");
}

}  // namespace
}  // namespace kt_test
