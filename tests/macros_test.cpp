// The located-message, assertion and check macros, through the exports.
// Assertions stay compiled in here whatever the build type says.
#define KTBASE_ASSERT_ALWAYS
#include <string>
#include <vector>

#include "capture.h"

extern "C" {
// The caller passes 14 zeroed counters and room for 10 line numbers: the function only increments,
// and its unbraced ifs rely on evaluated[0] having become nonzero.
void ktbase_macros_c(int* evaluated, int* lines);
int ktbase_macros_switch_default(void);
int ktbase_macros_switch_ndebug(void);
int ktbase_macros_switch_ndebug_always(void);
int ktbase_macros_switch_no_assert(void);
}

namespace kt_test {
namespace {

class MacrosTest : public CaptureTest {};

// The expected prefix has the file name without directories: At(12) gives "macros_test.cpp (12) :
// ".
std::string At(int line) { return "macros_test.cpp (" + std::to_string(line) + ") : "; }

TEST_F(MacrosTest, EachKindSendsFromTheCallSite) {
  const struct {
    const char* name;
    // Macro and return must stay on one source line, or __LINE__ would answer a different line
    // from the one the macro recorded.
    int (*send)();  // sends, and answers the line it sent from
    DbgType_t kind;
    // For the other kinds this is the whole text, with neither location nor line end.
    std::string text;  // after the location, for DBG_LOCATED
  } cases[] = {
      {"KT_LOCATED", [] { KT_LOCATED("x=%d", 5); return __LINE__; }, DBG_LOCATED, "x=5\n"},
      {"KT_MSG", [] { KT_MSG("x=%d", 5); return __LINE__; }, DBG_MESSAGE, "x=5"},
      {"KT_WARNING", [] { KT_WARNING("x=%d", 5); return __LINE__; }, DBG_WARNING, "x=5"},
      {"KT_LOG", [] { KT_LOG("x=%d", 5); return __LINE__; }, DBG_LOG, "x=5"},
      {"KT_ERROR", [] { KT_ERROR("x=%d", 5); return __LINE__; }, DBG_ERROR, "x=5"},
      {"KT_ASSERT", [] { KT_ASSERT(1 + 1 == 3); return __LINE__; }, DBG_LOCATED,
       "assertion failed: 1 + 1 == 3\n"},
      {"KT_ASSERT_MSG", [] { KT_ASSERT_MSG(2 < 1, "%s %d%%", "at", 50); return __LINE__; },
       DBG_LOCATED, "assertion failed: 2 < 1: at 50%\n"},
      {"KT_CHECK", [] { KT_CHECK(sizeof(int) == 0); return __LINE__; }, DBG_LOCATED,
       "check failed: sizeof(int) == 0\n"},
      {"KT_CHECK_MSG", [] { KT_CHECK_MSG(std::string("a\"b").empty(), "plain"); return __LINE__; },
       DBG_LOCATED, "check failed: std::string(\"a\\\"b\").empty(): plain\n"},
      // A '%' in the condition is only text.
      {"KT_CHECK of a remainder", [] { KT_CHECK(7 % 2 == 0); return __LINE__; }, DBG_LOCATED,
       "check failed: 7 % 2 == 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Messages pile up across cases, so each case starts from an empty record.
    sent().clear();
    int line = c.send();
    Sent s = Only();
    EXPECT_EQ(s.kind, c.kind);
    // The sum belongs to the first branch alone: KT_LOCATED expects At(line) + "x=5\n", KT_LOG
    // just "x=5".
    EXPECT_EQ(s.text, c.kind == DBG_LOCATED ? At(line) + c.text : c.text);
  }
}

TEST_F(MacrosTest, AReportRecordsTheCallSiteAndHandsTheBlockOn) {
  const unsigned block[2] = {3, 4};
  const int line = __LINE__; KT_REPORT(block);
  // Compares addresses, not contents: the block's own pointer has to arrive.
  EXPECT_EQ(Only().address, static_cast<const void*>(block));
  sent().clear();
  // The location it recorded, as the next message without one shows it.
  CallDbgMessageV(DBG_LOCATED, "after");
  // The direct call passes no location, so the prefix can only come from what KT_REPORT left
  // behind; the line end is added to "after" on the way.
  EXPECT_EQ(Only().text, At(line) + "after\n");
}

TEST_F(MacrosTest, ALongFailureMessageIsCutButKeepsItsLineEnd) {
  // 2000 characters alone exceed the 1023 that a sent text may have, whatever the length of the
  // location before them.
  const std::string body(2000, 'b');
  const int line = __LINE__; KT_CHECK_MSG(body.empty(), "%s", body.c_str());
  std::string whole = At(line) + "check failed: body.empty(): " + body;
  std::string text = Only().text;
  // 1023 is 1022 characters of the message plus the line end. A fatal check, because back() below
  // needs a text that is not empty.
  ASSERT_EQ(text.size(), 1023u);
  EXPECT_EQ(text.substr(0, 1022), whole.substr(0, 1022));
  EXPECT_EQ(text.back(), '\n');
}

// The value 7 stands for an answer outside the named verdicts.
TEST_F(MacrosTest, FailuresReturnWhateverTheOutputFunctionAnswers) {
  // No debugger is attached: DBG_BREAK returns too, and DBG_ABORT is not
  // acted on. The statement after each runs.
  for (DbgRetval_t verdict : {DBG_CONTINUE, DBG_BREAK, DBG_ABORT, static_cast<DbgRetval_t>(7)}) {
    SCOPED_TRACE(static_cast<int>(verdict));
    Answer(verdict);
    sent().clear();
    int after = 0;
    // Each condition compares the counter with the value it has at that moment, so all four fail:
    // 0 != 0, 1 != 1, 2 != 2, 3 != 3. The counter reaches 4 only if every failure returned.
    KT_ASSERT(after != 0);
    ++after;
    KT_ASSERT_MSG(after != 1, "m");
    ++after;
    KT_CHECK(after != 2);
    ++after;
    KT_CHECK_MSG(after != 3, "m");
    ++after;
    EXPECT_EQ(after, 4);
    EXPECT_EQ(sent().size(), 4u);
  }
}

TEST_F(MacrosTest, ConditionsThatHoldSendNothingAndEvaluateNoMessage) {
  int evaluated = 0;
  int message = 0;
  // The expected count rises by one per macro, so a condition evaluated twice would show in the
  // final count of 4, and one that came out false would send a message.
  KT_ASSERT(++evaluated == 1);
  KT_ASSERT_MSG(++evaluated == 2, "%d", ++message);
  KT_CHECK(++evaluated == 3);
  KT_CHECK_MSG(++evaluated == 4, "%d", ++message);
  EXPECT_EQ(evaluated, 4);
  EXPECT_EQ(message, 0);
  EXPECT_TRUE(sent().empty());
}

TEST_F(MacrosTest, EveryArgumentIsEvaluatedOnce) {
  int a = 0, b = 0, c = 0, d = 0;
  KT_LOCATED("%d %d", ++a, ++b);
  // The conditions have to fail, since a message argument is evaluated only on failure. Two macros
  // share c and d, so once each makes 2.
  KT_ASSERT_MSG(++c < 0, "%d", ++d);
  KT_CHECK_MSG(++c < 0, "%d", ++d);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(c, 2);
  EXPECT_EQ(d, 2);
  EXPECT_EQ(sent().size(), 3u);
}

TEST_F(MacrosTest, EachIsOneStatementUnderAnIfWithoutBraces) {
  int elses = 0;
  for (bool take : {true, false}) {
    // A macro that expanded to a bare if would capture the else, and one that ended in its own
    // semicolon would not compile here. The round with true sends five messages, the round with
    // false counts five elses.
    if (take) KT_LOCATED("%s", "taken"); else ++elses;
    if (take) KT_ASSERT(!take); else ++elses;
    if (take) KT_ASSERT_MSG(!take, "taken"); else ++elses;
    if (take) KT_CHECK(!take); else ++elses;
    if (take) KT_CHECK_MSG(!take, "taken"); else ++elses;
  }
  EXPECT_EQ(elses, 5);
  EXPECT_EQ(sent().size(), 5u);
}

TEST_F(MacrosTest, FromC) {
  // Must start at zero, as the C function increments these and the results are compared as
  // absolute counts.
  int evaluated[14] = {};
  int lines[10] = {};
  ktbase_macros_c(evaluated, lines);
  // Arguments 0 to 10 once each; three elses; two conditions that hold,
  // whose message is never evaluated.
  const std::vector<int> once = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 2, 0};
  EXPECT_EQ(std::vector<int>(evaluated, evaluated + 14), once);
  // Index i is the position of the message in the C function, so at(5) is the line of its first
  // KT_ASSERT.
  auto at = [&](int i) { return "macros_c.c (" + std::to_string(lines[i]) + ") : "; };
  const struct {
    DbgType_t kind;
    std::string text;
  } expected[] = {
      {DBG_LOCATED, at(0) + "located 1\n"},
      {DBG_MESSAGE, "message 1"},
      {DBG_WARNING, "warning 1"},
      {DBG_LOG, "log 1"},
      {DBG_ERROR, "error 1"},
      {DBG_LOCATED, at(5) + "assertion failed: ++evaluated[5] < 0\n"},
      {DBG_LOCATED, at(6) + "assertion failed: ++evaluated[6] < 0: no text\n"},
      {DBG_LOCATED, at(7) + "check failed: ++evaluated[7] < 0\n"},
      {DBG_LOCATED, at(8) + "check failed: ++evaluated[8] < 0: 1%\n"},
      {DBG_REPORT, ""},
  };
  // Ten messages: the untaken ifs and the conditions that hold add none. Fatal, because the loop
  // indexes sent() up to this size.
  ASSERT_EQ(sent().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent()[i].kind, expected[i].kind);
    EXPECT_EQ(sent()[i].text, expected[i].text);
  }
  // KT_REPORT recorded its line.
  sent().clear();
  CallDbgMessageV(DBG_LOCATED, "x");
  // KT_REPORT is the last macro there to send anything, so its line, lines[9], is the location
  // still recorded.
  EXPECT_EQ(Only().text, at(9) + "x\n");
}

TEST_F(MacrosTest, AssertionsAreCompiledOutByNdebugOrTheLibrarysSwitches) {
  const struct {
    const char* name;
    int (*run)();
    int evaluated;  // 3 compiled in, 0 out
  } cases[] = {
      {"neither NDEBUG nor a switch", ktbase_macros_switch_default, 3},
      {"NDEBUG", ktbase_macros_switch_ndebug, 0},
      {"NDEBUG and KTBASE_ASSERT_ALWAYS", ktbase_macros_switch_ndebug_always, 3},
      {"KTBASE_NO_ASSERT without NDEBUG", ktbase_macros_switch_no_assert, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent().clear();
    EXPECT_EQ(c.run(), c.evaluated);
    // Three evaluations make two messages: KT_ASSERT evaluates its condition, KT_ASSERT_MSG its
    // condition and its argument, and each sends one. The KT_CHECK holds and sends nothing.
    EXPECT_EQ(sent().size(), c.evaluated == 0 ? 0u : 2u);
  }
}

}  // namespace
}  // namespace kt_test
