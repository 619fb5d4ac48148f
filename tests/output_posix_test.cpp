// The output channel on Linux: the built-in output function writes to
// standard error, and DBG_BREAK without a debugger raises no signal.
#include <fcntl.h>
#include <printf.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "capture.h"
#include "host.h"

namespace kt_test {
namespace {

class PlainMessageSignalTest : public CaptureTest {};

volatile std::sig_atomic_t g_traps = 0;
void CountTrap(int) { g_traps = g_traps + 1; }

TEST_F(PlainMessageSignalTest, EveryVerdictReturnsAndBreakRaisesNoSignalWithoutDebugger) {
  struct sigaction count{};
  count.sa_handler = CountTrap;
  struct sigaction previous{};
  ASSERT_EQ(sigaction(SIGTRAP, &count, &previous), 0);
  g_traps = 0;
  for (DbgRetval_t verdict : {DBG_BREAK, DBG_CONTINUE, DBG_ABORT, static_cast<DbgRetval_t>(7)}) {
    Answer(verdict);
    for (const PlainCase& c : kPlainMessages) c.send("verdict %d", verdict);
  }
  sigaction(SIGTRAP, &previous, nullptr);
  EXPECT_EQ(sent().size(), 16u);  // every call returned to us
  EXPECT_EQ(g_traps, 0);
}

// Captures what the library writes to standard error while `body` runs.
template <typename Body>
std::string StandardErrorOf(Body body) {
  int pipeEnds[2];
  EXPECT_EQ(pipe(pipeEnds), 0);
  std::fflush(stderr);
  int saved = dup(STDERR_FILENO);
  dup2(pipeEnds[1], STDERR_FILENO);
  close(pipeEnds[1]);
  body();
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string out;
  char chunk[4096];
  for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof chunk)) > 0;) out.append(chunk, n);
  close(pipeEnds[0]);
  return out;
}

TEST(BuiltInOutputTest, WritesTheTextUnchangedToStandardError) {
  DbgOutputFunc(nullptr);
  EXPECT_EQ(StandardErrorOf([] { Msg("x=%d", 5); }), "x=5");
  EXPECT_EQ(StandardErrorOf([] { Warning("%s\n", "two\nlines"); }), "two\nlines\n");
  EXPECT_EQ(StandardErrorOf([] { Msg("%s", std::string(3000, 'w').c_str()); }),
            std::string(1023, 'w'));
}

TEST(BuiltInOutputTest, AnswersContinueForEveryKind) {
  DbgOutputFunc(nullptr);
  DbgOutputFunc_t builtin = GetDbgOutputFunc();
  std::string out = StandardErrorOf([&] {
    for (int kind = DBG_MESSAGE; kind <= DBG_REPORT + 1; ++kind) {
      if (kind == DBG_REPORT) continue;  // a block, not text: below
      EXPECT_EQ(builtin(static_cast<DbgType_t>(kind), "k"), DBG_CONTINUE);
    }
  });
  EXPECT_EQ(out, "kkkkkk");
}

DbgOutputFunc_t g_handOnTo = nullptr;

// A client's output function that hands every text on to the one before it.
DbgRetval_t HandOn(DbgType_t kind, const char* text) { return g_handOnTo(kind, text); }

// One that hands on another text of its own in place of what it was given.
const char* g_anotherText = nullptr;
DbgRetval_t HandOnAnotherText(DbgType_t kind, const char*) { return g_handOnTo(kind, g_anotherText); }

// A report's block holds two 32-bit words, all that it must hold, right
// before an unreadable page: no zero byte anywhere, and little-endian words.
// Texts of the report's kind are texts: the built-in output writes them
// whole and reads nothing past their terminator.
TEST(BuiltInOutputTest, ShowsOnlyReportsBlocksAsTwoWordsInHexAndReadsNothingPastWhatItShows) {
  DbgOutputFunc(nullptr);
  DbgOutputFunc_t builtin = GetDbgOutputFunc();
  g_handOnTo = builtin;
  GuardedBytes guarded(8);
  const unsigned char words[8] = {0xEF, 0xBE, 0xAD, 0xDE, 0x0D, 0xF0, 0xAD, 0x0B};
  std::memcpy(guarded.data(), words, sizeof words);
  const char* block = guarded.data();
  GuardedBytes short_text(3);
  std::memcpy(short_text.data(), "ab", 3);
  DbgActivate("guarded-report", 1);

  const struct {
    const char* name;
    DbgOutputFunc_t output;
    void (*send)(const char* block, const char* text);
    const char* shown;
  } cases[] = {
      {"Report", nullptr, [](const char* b, const char*) { Report(b, 0); },
       "DEADBEEF 0BADF00D...\n"},
      {"GrpReport", nullptr,
       [](const char* b, const char*) { GrpReport("guarded-report", 1, b, 0); },
       "DEADBEEF 0BADF00D...\n"},
      {"Report handed on by a client's output function", HandOn,
       [](const char* b, const char*) { Report(b, 0); }, "DEADBEEF 0BADF00D...\n"},
      {"Report of a null block", nullptr, [](const char*, const char*) { Report(nullptr, 0); },
       "(null)...\n"},
      {"a message recorded as a report", nullptr,
       [](const char*, const char*) {
         _DbgInfo(DBG_REPORT, "disk.cpp", 7);
         _DbgMessage("disk %s is full", "/var");
       },
       "disk /var is full"},
      {"a two-character message recorded as a report, handed on", HandOn,
       [](const char*, const char*) {
         _DbgInfo(DBG_REPORT, "disk.cpp", 7);
         _DbgMessage("%s", "ok");
       },
       "ok"},
      {"the va_list overload with the report's kind", nullptr,
       [](const char*, const char*) { CallDbgMessageV(DBG_REPORT, "%d%%", 99); }, "99%"},
      {"the built-in output called directly with a text", nullptr,
       [](const char*, const char* text) { GetDbgOutputFunc()(DBG_REPORT, text); }, "ab"},
      {"inside a Report, a text handed to the built-in output in place of the block",
       HandOnAnotherText, [](const char* b, const char*) { Report(b, 0); }, "ab"},
  };
  g_anotherText = short_text.data();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DbgOutputFunc(c.output);
    EXPECT_EQ(StandardErrorOf([&] { c.send(block, short_text.data()); }), c.shown);
  }
  DbgOutputFunc(nullptr);
}

// glibc lets a program redefine a conversion or add one. The library's own
// formatting knows only the standard conversions: a redefined standard one
// keeps its standard text in messages; a new one goes to vsnprintf, which
// follows the program's handler.
int PrintInBrackets(FILE* stream, const printf_info*, const void* const* args) {
  const char* text = *static_cast<const char* const*>(args[0]);
  // Not printf: its %s is this very handler now.
  std::fputc('<', stream);
  std::fputs(text, stream);
  std::fputc('>', stream);
  return static_cast<int>(std::strlen(text)) + 2;
}
int OneStringArgument(const printf_info*, size_t n, int* types, int*) {
  if (n > 0) types[0] = PA_STRING;
  return 1;
}

[[gnu::format(printf, 1, 2)]] std::string FormattedByTheCLibrary(const char* format, ...) {
  char text[64];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

#pragma GCC diagnostic push  // the compiler knows no %W
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
void SendWithTheNewConversion() { Msg("name %W", "abc"); }
#pragma GCC diagnostic pop

TEST_F(CaptureTest, ConversionsAProgramRedefinesKeepTheirStandardTextNewOnesFollowIt) {
  EXPECT_IN_FRESH_LIBRARY([] {
    if (register_printf_specifier('s', PrintInBrackets, OneStringArgument) != 0 ||
        register_printf_specifier('W', PrintInBrackets, OneStringArgument) != 0) {
      return std::string("glibc refused the handlers");
    }
    std::string failure;
    auto expect = [&](const std::string& got, const char* wanted) {
      if (got != wanted) failure += "got '" + got + "', wanted '" + wanted + "'; ";
    };
    expect(FormattedByTheCLibrary("name %s", "abc"), "name <abc>");
    DbgOutputFunc(nullptr);
    expect(StandardErrorOf([] { Msg("name %s", "abc"); }), "name abc");
    // The sanitizers' printf checks warn once about the letter they do not
    // know, on standard error too.
    std::string sent = StandardErrorOf(SendWithTheNewConversion);
    if (!sent.ends_with("name <abc>")) expect(sent, "name <abc>");
    return failure;
  });
}

}  // namespace
}  // namespace kt_test
