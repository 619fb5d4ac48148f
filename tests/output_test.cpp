// The output channel and the plain messages.
#include <cstdio>
#include <cstring>
#include <string>

#include "capture.h"

namespace kt_test {
namespace {

class PlainMessageTest : public CaptureTest {};

TEST_F(PlainMessageTest, SendsItsKindAndExactlyTheFormattedText) {
  char expected[128];
  std::snprintf(expected, sizeof expected, "%d|%s|%5.2f|%x|%c%%", -12, "str", 3.14159, 255u, 'z');
  for (const PlainCase& c : kPlainMessages) {
    SCOPED_TRACE(c.name);
    sent().clear();
    c.send("%d|%s|%5.2f|%x|%c%%", -12, "str", 3.14159, 255u, 'z');
    Sent s = Only();
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.text, expected);  // no tag, no line end
  }
}

TEST_F(PlainMessageTest, LongTextIsCutAt1023Characters) {
  for (std::size_t length : {1022u, 1023u, 1024u, 5000u}) {
    SCOPED_TRACE(length);
    std::string text(length, 'q');
    for (const PlainCase& c : kPlainMessages) {
      sent().clear();
      c.send("%s", text.c_str());
      EXPECT_EQ(Only().text, text.substr(0, 1023));
    }
  }
}

TEST(OutputFunctionTest, NullReinstatesTheBuiltInOneAndTheCurrentIsNeverNull) {
  DbgOutputFunc_t builtin = GetDbgOutputFunc();
  ASSERT_NE(builtin, nullptr);
  auto client = [](DbgType_t, const char*) { return DBG_CONTINUE; };
  DbgOutputFunc(client);
  EXPECT_EQ(GetDbgOutputFunc(), static_cast<DbgOutputFunc_t>(client));
  DbgOutputFunc(nullptr);
  EXPECT_EQ(GetDbgOutputFunc(), builtin);
}

TEST(OutputFunctionTest, AfterLoadTheBuiltInOneIsCurrent) {
  EXPECT_IN_FRESH_LIBRARY([] {
    DbgOutputFunc_t atLoad = GetDbgOutputFunc();
    DbgOutputFunc(nullptr);  // reinstates the built-in one
    if (atLoad == nullptr) return std::string("null output function after load");
    if (GetDbgOutputFunc() != atLoad) return std::string("not the built-in one after load");
    return std::string();
  });
}

}  // namespace
}  // namespace kt_test
