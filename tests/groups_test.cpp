// Message groups through the exports. Each test uses names of its own, since
// the table lives as long as the process; the default level is only changed
// in a fresh library.
#include <string>

#include "capture.h"
#include "host.h"

namespace kt_test {
namespace {

class GroupsTest : public CaptureTest {};

// A pointer that crashes the process if a filtered call formats it.
const char* const kUnreadable = reinterpret_cast<const char*>(16);

TEST(GroupsFreshTest, WithNothingActivatedEveryNameHasLevelZero) {
  EXPECT_IN_FRESH_LIBRARY([] {
    static int calls = 0;
    DbgOutputFunc([](DbgType_t, const char*) {
      ++calls;
      return DBG_CONTINUE;
    });
    for (const char* name : {"net", "", "*", "anything"}) {
      if (IsDbgActive(name, 0) != 1 || IsDbgActive(name, -100) != 1 || IsDbgActive(name, 1) != 0)
        return "wrong answer for '" + std::string(name) + "'";
    }
    GrpMsg("net", 1, "%s", kUnreadable);
    if (calls != 0) return std::string("inactive GrpMsg emitted");
    return std::string();
  });
}

TEST(GroupsFreshTest, StarSetsTheDefaultButNotLevelsAlreadyGiven) {
  EXPECT_IN_FRESH_LIBRARY([] {
    DbgActivate("early", 1);
    DbgActivate("*", 3);
    const struct {
      const char* name;
      int level;
      int active;
    } asks[] = {{"unknown", 3, 1}, {"unknown", 4, 0}, {"*", 3, 1},     {"*", 4, 0},
                {"early", 1, 1},   {"early", 2, 0},   {"**", 3, 1},    {"*x", 4, 0}};
    for (const auto& ask : asks) {
      if (IsDbgActive(ask.name, ask.level) != ask.active)
        return "IsDbgActive(" + std::string(ask.name) + ", " + std::to_string(ask.level) + ")";
    }
    // A name that merely starts with '*' is a group of its own.
    DbgActivate("**", -7);
    if (IsDbgActive("**", -6) != 0 || IsDbgActive("*", 3) != 1) return std::string("'**' vs '*'");
    return std::string();
  });
}

TEST(GroupsFreshTest, ANullNameIsNoGroupAndChangesNothing) {
  EXPECT_IN_FRESH_LIBRARY([] {
    static std::string sent;
    DbgOutputFunc([](DbgType_t, const char* text) {
      sent += text;
      return DBG_CONTINUE;
    });
    // A variable, not a literal: the header asks compilers to warn about
    // null texts where they can see them.
    const char* volatile none = nullptr;
    DbgActivate("a", 1);
    DbgActivate("b", 2);  // the table has entries for a search to read
    DbgActivate(none, 9);
    if (IsDbgActive("a", 2) != 0 || IsDbgActive("unknown", 1) != 0) return std::string("levels moved");
    if (IsDbgActive(none, 0) != 1 || IsDbgActive(none, 1) != 0) return std::string("null: not level 0");
    DbgActivate("*", 3);
    if (IsDbgActive(none, 3) != 1 || IsDbgActive(none, 4) != 0) return std::string("null: not default");
    GrpMsg(none, 3, "shown;");
    GrpWarning(none, 4, "filtered;");
    GrpLog(none, 1, "shown;");
    _DDbgMessage(none, 2, "shown;");
    const unsigned block[2] = {1, 2};
    GrpReport(none, 4, block, 0);
    if (sent != "shown;shown;shown;") return "sent " + sent;
    return std::string();
  });
}

TEST_F(GroupsTest, AsciiLettersMatchWithoutCaseOtherBytesDoNot) {
  DbgActivate("Net", 2);
  DbgActivate("NET", 5);
  EXPECT_EQ(IsDbgActive("net", 5), 1);
  EXPECT_EQ(IsDbgActive("nEt", 6), 0);
  DbgActivate("gr\xC4", 4);  // 0xC4 and 0xE4 differ only by 0x20, like a case pair
  EXPECT_EQ(IsDbgActive("gr\xC4", 4), 1);
  EXPECT_EQ(IsDbgActive("gr\xE4", 4), 0);
  EXPECT_EQ(IsDbgActive("GR\xC4", 4), 1);
  // '[' and '{' sit next to the letters but are not folded.
  DbgActivate("x[", 9);
  EXPECT_EQ(IsDbgActive("x{", 9), 0);
}

// A search through the index reads a name a word at a time: a name that
// ends right before an unreadable page, at every length up to and past the
// longest that counts, is read up to its terminator and no further, and
// names that differ only at their last counted character stay apart.
TEST_F(GroupsTest, NamesEndingBeforeAnUnreadablePage) {
  // Enough entries of this test's own that the table is searched through
  // its index, as it is past a few names.
  for (int i = 0; i < 20; ++i) DbgActivate(("page-" + std::to_string(i)).c_str(), 1);
  constexpr std::size_t kCounted = 47;  // the characters of a name that count
  for (std::size_t length = 0; length <= kCounted + 3; ++length) {
    SCOPED_TRACE(std::to_string(length) + " characters");
    GuardedBytes guarded(length + 1);
    char* name = guarded.data();
    std::string lower;
    for (std::size_t i = 0; i < length; ++i) {
      name[i] = static_cast<char>('A' + i % 26);
      lower += static_cast<char>('a' + i % 26);
    }
    name[length] = '\0';
    const int level = 40 + static_cast<int>(length);
    DbgActivate(name, level);
    EXPECT_EQ(IsDbgActive(name, level), 1);
    EXPECT_EQ(IsDbgActive(lower.c_str(), level), 1);
    EXPECT_EQ(IsDbgActive(name, level + 1), 0);
    if (length == 0 || length > kCounted) continue;
    std::string other = lower;
    other.back() = '@';  // the last character differs, folded or not
    EXPECT_EQ(IsDbgActive(other.c_str(), 1), 0);
  }
}

TEST_F(GroupsTest, LevelsCompareSigned) {
  DbgActivate("signed-levels", -1);
  EXPECT_EQ(IsDbgActive("signed-levels", 0), 0);
  EXPECT_EQ(IsDbgActive("signed-levels", -1), 1);
  DbgActivate("signed-levels", INT32_MIN);
  EXPECT_EQ(IsDbgActive("signed-levels", INT32_MIN), 1);
  EXPECT_EQ(IsDbgActive("signed-levels", INT32_MIN + 1), 0);
  DbgActivate("signed-levels", INT32_MAX);
  EXPECT_EQ(IsDbgActive("signed-levels", INT32_MAX), 1);
}

TEST_F(GroupsTest, EmptyNameIsAGroupOfItsOwn) {
  DbgActivate("", 11);
  EXPECT_EQ(IsDbgActive("", 11), 1);
  EXPECT_EQ(IsDbgActive("*", 11), 0);
}

TEST_F(GroupsTest, LongNamesCountTheirFirst47Characters) {
  const std::string stem(47, 'L');
  DbgActivate((stem + "-one-suffix-of-many-characters").c_str(), 8);
  EXPECT_EQ(IsDbgActive((stem + "-one-suffix-of-many-characters").c_str(), 8), 1);
  EXPECT_EQ(IsDbgActive((stem + "-another").c_str(), 8), 1);
  EXPECT_EQ(IsDbgActive(stem.c_str(), 8), 1);
  EXPECT_EQ(IsDbgActive(stem.substr(0, 46).c_str(), 8), 0);
}

using GroupMessage = void (*)(const char*, int, const char*, ...);

TEST_F(GroupsTest, FilteredMessagesEmitOnlyWhenActiveAndNeverReadArgumentsOtherwise) {
  const struct {
    const char* name;
    GroupMessage send;
    DbgType_t kind;
  } cases[] = {{"GrpMsg", GrpMsg, DBG_MESSAGE},
               {"GrpWarning", GrpWarning, DBG_WARNING},
               {"GrpLog", GrpLog, DBG_LOG}};
  DbgActivate("filtered", 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent().clear();
    c.send("filtered", 3, "%s", kUnreadable);
    EXPECT_TRUE(sent().empty());
    c.send("FILTERED", 2, "v=%d", 2);
    Sent s = Only();
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.text, "v=2");
  }
}

TEST_F(GroupsTest, GrpErrorAlwaysEmits) {
  DbgActivate("quiet", -50);
  GrpError("quiet", 1000, "e=%d", 1);
  Sent s = Only();
  EXPECT_EQ(s.kind, DBG_ERROR);
  EXPECT_EQ(s.text, "e=1");
}

TEST_F(GroupsTest, GrpReportReportsOnlyWhenActive) {
  const unsigned block[2] = {1, 2};
  DbgActivate("reports", 1);
  GrpReport("reports", 2, block, 0);
  EXPECT_TRUE(sent().empty());
  GrpReport("reports", 1, block, 5);
  Sent s = Only();
  EXPECT_EQ(s.kind, DBG_REPORT);
  EXPECT_EQ(s.address, static_cast<const void*>(block));
}

TEST_F(GroupsTest, DDbgMessageUsesTheRecordedKindAndLocation) {
  DbgActivate("located-group", 1);
  Answer(static_cast<DbgRetval_t>(5));
  _DbgInfo(DBG_LOCATED, "x/y/z.cpp", 77);
  EXPECT_EQ(_DDbgMessage("located-group", 2, "%s", kUnreadable), DBG_CONTINUE);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(_DDbgMessage("located-group", 1, "a%d", 1), 5);
  EXPECT_EQ(_DDbgMessage("located-group", 0, "b%d", 2), 5);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0].text, "z.cpp (77) : a1\n");
  EXPECT_EQ(sent()[1].kind, DBG_LOCATED);
  EXPECT_EQ(sent()[1].text, "z.cpp (77) : b2\n");

  sent().clear();
  _DbgInfo(DBG_LOG, "x/y/z.cpp", 77);
  _DDbgMessage("located-group", 1, "c");
  EXPECT_EQ(Only().kind, DBG_LOG);
  EXPECT_EQ(Only().text, "c");
}

}  // namespace
}  // namespace kt_test
