// The output channel and the plain messages.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "capture.h"
#include "host.h"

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

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

// The formatter reads formats several bytes at a time: a format that ends
// right before an unreadable page, at every length around those reads,
// must be read up to its terminator and no further.
TEST_F(PlainMessageTest, AFormatEndingBeforeAnUnreadablePageIsReadNoFurther) {
  for (std::size_t length = 1; length <= 40; ++length) {
    for (const char* ending : {"", "%d", "%%", "%-3x"}) {
      std::size_t ending_length = std::strlen(ending);
      if (ending_length >= length) continue;
      SCOPED_TRACE(std::to_string(length) + " bytes, ending \"" + ending + "\"");
      GuardedBytes guarded(length);
      char* format = guarded.data();
      for (std::size_t i = 0; i + 1 < length; ++i) format[i] = static_cast<char>('a' + i % 26);
      std::memcpy(format + length - 1 - ending_length, ending, ending_length);
      format[length - 1] = '\0';
      char expected[64];
      std::snprintf(expected, sizeof expected, format, 42);
      sent().clear();
      Msg(format, 42);
      EXPECT_EQ(Only().text, expected);
    }
  }
}

// A format read once runs onto the next page, then is cut short to end
// before it, and that page becomes unreadable: the changed text must be
// seen without a read past its new end.
TEST_F(PlainMessageTest, AFormatCutShortBeforeAPageThatWentUnreadableIsReadNoFurther) {
  for (std::size_t before : {3u, 5u, 15u, 16u, 17u, 31u, 40u}) {
    SCOPED_TRACE(std::to_string(before) + " bytes before the page's end");
    GuardedBytes guarded(before, false);
    char* format = guarded.data();
    const std::string whole = "%d" + std::string(before + 20, 'a');  // 20 letters and the end on the next page
    std::memcpy(format, whole.c_str(), whole.size() + 1);
    for (int time = 0; time < 2; ++time) {
      sent().clear();
      Msg(format, 42);
      EXPECT_EQ(Only().text, "42" + whole.substr(2));
    }
    format[before - 1] = '\0';
    guarded.Guard();
    sent().clear();
    Msg(format, 42);
    EXPECT_EQ(Only().text, "42" + std::string(before - 3, 'a'));
  }
}

// Strings are read several bytes at a time too: one that ends right before
// an unreadable page, at every length around those reads, must be read up
// to its terminator and no further, the first time a format is met and
// each time after.
TEST_F(PlainMessageTest, AStringEndingBeforeAnUnreadablePageIsReadNoFurther) {
  for (std::size_t length = 1; length <= 40; ++length) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    GuardedBytes guarded(length);
    char* text = guarded.data();
    for (std::size_t i = 0; i + 1 < length; ++i) text[i] = static_cast<char>('a' + i % 26);
    text[length - 1] = '\0';
    for (int time = 0; time < 2; ++time) {
      sent().clear();
      Msg("[%s|%s]", text, text);
      EXPECT_EQ(Only().text, "[" + std::string(text) + "|" + text + "]");
    }
  }
}

// What the C library refuses to format (it answers a negative count), such
// as an encoding error or a format that ends inside a directive (a text
// longer than INT_MAX is refused too, but takes seconds to count). The
// formatted part of the message is then empty: a plain message
// goes out once as the empty text, a located one as its prefix and line
// end. Whatever the platform's C library does format must match it.
char g_formatted[64];
int g_count = 0;
void ThroughTheCLibrary(const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_count = std::vsnprintf(g_formatted, sizeof g_formatted, format, args);
  va_end(args);
}
void AsPlainMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  _DbgMessage(DBG_MESSAGE, format, args);
  va_end(args);
}
void AsLocatedMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  _DbgMessage(DBG_LOCATED, format, args);
  va_end(args);
}

TEST_F(PlainMessageTest, WhatTheCLibraryRefusesToFormatGoesOutEmpty) {
  using Sink = void (*)(const char*, ...);
  const struct {
    const char* name;
    void (*send)(Sink);
  } cases[] = {
      {"a wide character that the C locale cannot encode",
       [](Sink sink) { sink("a%lsb", L"\u00e9"); }},
      {"a format that ends inside a directive", [](Sink sink) { sink("abc %"); }},
  };
  int refused = 0;
  _DbgInfo(DBG_MESSAGE, "refused.cpp", 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.send(ThroughTheCLibrary);
    std::string expected = g_count < 0 ? "" : g_formatted;
    refused += g_count < 0;
    sent().clear();
    c.send(AsPlainMessage);
    EXPECT_EQ(Only().text, expected);
    sent().clear();
    c.send(AsLocatedMessage);
    EXPECT_EQ(Only().text, "refused.cpp (3) : " + expected + "\n");
  }
#if defined(__GLIBC__)
  EXPECT_EQ(refused, 2);  // glibc refuses both; mingw-w64's runtime formats both
#endif
  (void)refused;
}

#pragma GCC diagnostic pop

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
