// DBG_BREAK on Windows without a debugger: every call returns, and no
// breakpoint exception reaches the client's handlers (unhandled, it would
// end the process). The C99 conversions that msvcrt's own printf lacks.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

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

class C99ConversionTest : public CaptureTest {};

// The DLL formats these as C99 says, and its format attribute tells mingw
// clients so: in its own formatter, and in the runtime's vsnprintf, which
// formats any text that holds a conversion the formatter leaves (%ls).
TEST_F(C99ConversionTest, SizesLongLongsWidestIntegersAndCharsOnBothPaths) {
  const signed char lowest = SCHAR_MIN;
  const std::string expected = std::to_string(SIZE_MAX) + " " + std::to_string(LLONG_MIN) + " " +
                               std::to_string(INTMAX_MAX) + " -128 " +
                               std::to_string(PTRDIFF_MIN) + " " + std::to_string(UINTMAX_MAX);
  Msg("%zu %lld %jd %hhd %td %ju", SIZE_MAX, LLONG_MIN, INTMAX_MAX, lowest, PTRDIFF_MIN,
      UINTMAX_MAX);
  EXPECT_EQ(Only().text, expected);
  sent().clear();
  Msg("%zu %lld %jd %hhd %td %ju%ls", SIZE_MAX, LLONG_MIN, INTMAX_MAX, lowest, PTRDIFF_MIN,
      UINTMAX_MAX, L" wide");
  EXPECT_EQ(Only().text, expected + " wide");
}

}  // namespace
}  // namespace kt_test
