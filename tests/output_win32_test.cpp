// DBG_BREAK on Windows without a debugger: every call returns, and no
// breakpoint exception reaches the client's handlers (unhandled, it would
// end the process).
#include "capture.h"
#include "client_handler.h"

namespace kt_test {
namespace {

class BreakWithoutDebuggerTest : public CaptureTest {};

TEST_F(BreakWithoutDebuggerTest, EveryMessagePathReturnsAndRaisesNothing) {
  ASSERT_FALSE(IsDebuggerPresent());
  ClientHandler handler({static_cast<DWORD>(EXCEPTION_BREAKPOINT)});
  Answer(DBG_BREAK);
  for (const PlainCase& c : kPlainMessages) c.send("%s", c.name);
  _DbgInfo(DBG_LOCATED, "f.cpp", 1);
  EXPECT_EQ(_DbgMessage("d"), DBG_BREAK);
  EXPECT_EQ(CallDbgMessageV(DBG_LOCATED, "v"), DBG_BREAK);
  const unsigned block[2] = {1, 2};
  Report(block, 0);
  DbgActivate("win-break", 1);
  GrpMsg("win-break", 1, "g");
  GrpError("win-break", 5, "e");
  GrpReport("win-break", 1, block, 0);
  EXPECT_EQ(_DDbgMessage("win-break", 1, "dd"), DBG_BREAK);
  EXPECT_EQ(sent().size(), 11u);  // every call reached the output function
  EXPECT_EQ(handler.seen(), 0);
}

}  // namespace
}  // namespace kt_test
