/*
 * Records what the library sends to its output function, in file-level state that SetUp resets
 * before installing the recorder and tests then read back.
 */
#include "capture.h"

#include <cstdio>
#include <cstdlib>

namespace kt_test {
namespace {

std::vector<Sent> g_sent;
DbgRetval_t g_verdict = DBG_CONTINUE;

DbgRetval_t Record(DbgType_t kind, const char* text) {
  // A report's pointer leads to binary data, perhaps without a terminating zero, so only the
  // pointer is kept.
  g_sent.push_back({kind, kind == DBG_REPORT || text == nullptr ? std::string() : std::string(text),
                    text});
  return g_verdict;
}

}  // namespace

void CaptureTest::SetUp() {
  g_sent.clear();
  g_verdict = DBG_CONTINUE;
  DbgOutputFunc(Record);
}

void CaptureTest::TearDown() { DbgOutputFunc(nullptr); }

std::vector<Sent>& CaptureTest::sent() { return g_sent; }

void CaptureTest::Answer(DbgRetval_t verdict) { g_verdict = verdict; }

Sent CaptureTest::Only() {
  EXPECT_EQ(g_sent.size(), 1u);
  // EXPECT_EQ lets the test run on, and back() on an empty vector is undefined.
  return g_sent.empty() ? Sent{DBG_MESSAGE, "<nothing sent>", nullptr} : g_sent.back();
}

DbgRetval_t CallDbgMessageV(DbgType_t kind, const char* format, ...) {
  va_list args;
  va_start(args, format);
  DbgRetval_t verdict = _DbgMessage(kind, format, args);
  va_end(args);
  return verdict;
}

void ExitWith(const std::string& failure) {
  if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
  // _Exit need not flush stdio buffers.
  std::fflush(stderr);
  std::_Exit(failure.empty() ? 0 : 1);
}

}  // namespace kt_test
