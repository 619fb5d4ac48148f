// Clients that include <windows.h> before ktbase.h, in C++ here and in C
// (windows_headers_c.c): their output functions' verdict reaches the
// library as continue, and DBG_CONTINUE keeps winnt.h's meaning for the
// same code's debugger calls.
#include <windows.h>

#include "ktbase.h"

#include <gtest/gtest.h>

extern "C" DbgRetval_t KTBASE_CDECL WindowsFirstOutputC(DbgType_t kind, const char* text);
extern "C" DWORD WindowsContinueStatusC(void);

namespace kt_test {
namespace {

int g_calls = 0;

DbgRetval_t KTBASE_CDECL WindowsFirstOutput(DbgType_t, const char*) {
  ++g_calls;
  return KTBASE_DBG_CONTINUE;
}

DbgRetval_t KTBASE_CDECL CountingC(DbgType_t kind, const char* text) {
  ++g_calls;
  return WindowsFirstOutputC(kind, text);
}

TEST(WindowsHeadersFirstTest, OutputFunctionsAnswerContinueInCAndCxx) {
  const struct {
    const char* name;
    DbgOutputFunc_t output;
  } clients[] = {{"C++", WindowsFirstOutput}, {"C", CountingC}};
  for (const auto& client : clients) {
    SCOPED_TRACE(client.name);
    g_calls = 0;
    DbgOutputFunc(client.output);
    _DbgInfo(DBG_LOCATED, "client.cpp", 7);
    DbgRetval_t verdict = _DbgMessage("located %d", 1);
    DbgOutputFunc(nullptr);
    EXPECT_EQ(verdict, KTBASE_DBG_CONTINUE);
    EXPECT_EQ(static_cast<int>(verdict), 1);
    EXPECT_EQ(g_calls, 1);
  }
}

TEST(WindowsHeadersFirstTest, DbgContinueIsStillTheDebuggersStatus) {
  EXPECT_EQ(DWORD{DBG_CONTINUE}, 0x00010002u);
  EXPECT_EQ(WindowsContinueStatusC(), 0x00010002u);
}

}  // namespace
}  // namespace kt_test
