// The output channel on Linux: the built-in output function writes to
// standard error, and DBG_BREAK without a debugger raises no signal.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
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

TEST(BuiltInOutputTest, ShowsAReportAsItsTwoWordsInHexAndReadsNothingPastThem) {
  DbgOutputFunc(nullptr);
  DbgOutputFunc_t builtin = GetDbgOutputFunc();
  // Two 32-bit words, all that a report block must hold, right before an
  // unreadable page. No zero byte anywhere, and little-endian words.
  GuardedBytes guarded(8);
  const unsigned char words[8] = {0xEF, 0xBE, 0xAD, 0xDE, 0x0D, 0xF0, 0xAD, 0x0B};
  std::memcpy(guarded.data(), words, sizeof words);
  const char* block = guarded.data();
  EXPECT_EQ(StandardErrorOf([&] { EXPECT_EQ(builtin(DBG_REPORT, block), DBG_CONTINUE); }),
            "DEADBEEF 0BADF00D...\n");
  EXPECT_EQ(StandardErrorOf([&] {
              Report(block, 0);
              DbgActivate("guarded-report", 1);
              GrpReport("guarded-report", 1, block, 0);
            }),
            "DEADBEEF 0BADF00D...\nDEADBEEF 0BADF00D...\n");
  EXPECT_EQ(StandardErrorOf([&] { Report(nullptr, 0); }), "(null)...\n");
}

}  // namespace
}  // namespace kt_test
