// Located messages, reports and the validation no-ops.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "capture.h"

namespace kt_test {
namespace {

class LocatedTest : public CaptureTest {};

TEST_F(LocatedTest, FileNameIsWhatFollowsTheLastSlashOfEitherKind) {
  const struct {
    const char* file;
    const char* name;
  } cases[] = {
      {"D:\\dev\\lib/io\\sock", "sock"},
      {"dev/lib\\io/file", "file"},
      {"main", "main"},
      {"dir\\", ""},
      {"/", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    sent().clear();
    _DbgInfo(DBG_LOCATED, c.file, 9);
    _DbgMessage("m");
    EXPECT_EQ(Only().text, std::string(c.name) + " (9) : m\n");
  }
}

TEST_F(LocatedTest, LocatedKindPutsTheLocationInFrontAndALineEndBehind) {
  Answer(static_cast<DbgRetval_t>(7));
  _DbgInfo(DBG_LOCATED, "src/a", 42);
  EXPECT_EQ(_DbgMessage("x=%d", 5), 7);  // the verdict comes back unchanged
  Sent s = Only();
  EXPECT_EQ(s.kind, DBG_LOCATED);
  EXPECT_EQ(s.text, "a (42) : x=5\n");
}

TEST_F(LocatedTest, OtherRecordedKindsAddNothing) {
  _DbgInfo(DBG_WARNING, "src/a", 42);
  EXPECT_EQ(_DbgMessage("x=%d", 5), DBG_CONTINUE);
  Sent s = Only();
  EXPECT_EQ(s.kind, DBG_WARNING);
  EXPECT_EQ(s.text, "x=5");
}

TEST_F(LocatedTest, TheRecordedLocationStaysForLaterMessages) {
  _DbgInfo(DBG_LOCATED, "dir/b.cpp", -3);
  _DbgMessage("one");
  _DbgMessage("two");
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[1].kind, DBG_LOCATED);
  EXPECT_EQ(sent()[1].text, "b.cpp (-3) : two\n");
}

TEST_F(LocatedTest, KindsOutsideTheEnumerationPassUnchanged) {
  _DbgInfo(static_cast<DbgType_t>(77), "f", 1);
  _DbgMessage("t");
  EXPECT_EQ(Only().kind, 77);
}

TEST_F(LocatedTest, TheOverloadsKindDecidesThePrefix) {
  _DbgInfo(DBG_LOCATED, "src/a", 42);
  CallDbgMessageV(DBG_ERROR, "e%d", 1);
  _DbgInfo(DBG_WARNING, "src/a", 42);
  CallDbgMessageV(DBG_LOCATED, "l%d", 2);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0].kind, DBG_ERROR);
  EXPECT_EQ(sent()[0].text, "e1");
  EXPECT_EQ(sent()[1].kind, DBG_LOCATED);
  EXPECT_EQ(sent()[1].text, "a (42) : l2\n");
}

TEST_F(LocatedTest, AbortFromTheOutputFunctionIsOnlyHandedBack) {
  Answer(DBG_ABORT);
  _DbgInfo(DBG_LOCATED, "src/a", 42);
  EXPECT_EQ(_DbgMessage("x"), DBG_ABORT);
  EXPECT_EQ(CallDbgMessageV(DBG_MESSAGE, "y"), DBG_ABORT);
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(LocatedTest, ALongLocatedMessageIsCutButKeepsItsLineEnd) {
  const std::string longFile = "dir/" + std::string(3000, 'f');
  const struct {
    const char* name;
    std::string file;
    std::size_t body;
  } cases[] = {
      {"body fits exactly", "src/a", 1022 - std::string("a (42) : ").size()},
      {"body one too long", "src/a", 1023 - std::string("a (42) : ").size()},
      {"body far too long", "src/a", 4000},
      {"file name alone too long", longFile, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent().clear();
    _DbgInfo(DBG_LOCATED, c.file.c_str(), 42);
    std::string body(c.body, 'b');
    _DbgMessage("%s", body.c_str());
    std::string whole = std::string(c.file.substr(c.file.rfind('/') + 1)) + " (42) : " + body;
    std::string text = Only().text;
    EXPECT_EQ(text.size(), std::min<std::size_t>(whole.size() + 1, 1023));
    EXPECT_EQ(text.substr(0, text.size() - 1), whole.substr(0, text.size() - 1));
    EXPECT_EQ(text.back(), '\n');
  }
}

TEST(LocatedFreshTest, BeforeAnyRecordMessagesAreUnlocatedAndThePrefixShowsNull) {
  EXPECT_IN_FRESH_LIBRARY([] {
    static std::string last;
    static DbgType_t lastKind;
    DbgOutputFunc([](DbgType_t kind, const char* text) {
      lastKind = kind;
      last = text;
      return DBG_CONTINUE;
    });
    _DbgMessage("x=%d", 5);
    if (lastKind != DBG_MESSAGE || last != "x=5") return "variadic sent " + last;
    CallDbgMessageV(DBG_LOCATED, "y");
    if (last != "(null) (0) : y\n") return "overload sent " + last;
    return std::string();
  });
}

TEST_F(LocatedTest, NullFileNameAndNullFormatAreHarmless) {
  // A variable, and calls through pointers: the header asks compilers to
  // warn about null format texts where they can see them.
  const char* volatile none = nullptr;
  PlainMessage send = Msg;
  DbgRetval_t (*located)(const char*, ...) = _DbgMessage;
  _DbgInfo(DBG_LOCATED, none, 5);
  _DbgMessage("m");
  EXPECT_EQ(Only().text, "(null) (5) : m\n");
  sent().clear();
  send(none);
  EXPECT_EQ(Only().text, "");
  sent().clear();
  located(none);
  EXPECT_EQ(Only().text, "(null) (5) : \n");
}

class ReportTest : public CaptureTest {};

TEST_F(ReportTest, HandsTheBlocksOwnAddressToTheOutputFunction) {
  const unsigned block[2] = {42, 7};
  for (DbgRetval_t verdict : {DBG_CONTINUE, DBG_BREAK, static_cast<DbgRetval_t>(9)}) {
    Answer(verdict);
    sent().clear();
    Report(block, static_cast<int>(verdict) * 1000 - 1);  // the second argument is never read
    Sent s = Only();
    EXPECT_EQ(s.kind, DBG_REPORT);
    EXPECT_EQ(s.address, static_cast<const void*>(block));
  }
}

TEST_F(ReportTest, NullBlockWithContinueIsHandedOn) {
  Report(nullptr, 0);
  EXPECT_EQ(Only().address, nullptr);
}

TEST_F(CaptureTest, ValidationExportsDoNothingWhateverTheyAreGiven) {
  int value = 0;
  _AssertValidReadPtr(nullptr);
  _AssertValidWritePtr(nullptr, 0);
  _AssertValidReadWritePtr(reinterpret_cast<const void*>(1), 4, 5, 6);
  AssertValidStringPtr(&value, -1);
  _AssertValidReadPtr(&value, sizeof value);
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace kt_test
