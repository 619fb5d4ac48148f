// Every message function at and around the 1023-character limit, plain and
// located: the text that reaches the output function is what the C library
// formats, cut at 1023 characters, and a located message keeps its line end
// whatever the lengths of its file name and text.
#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "seed.h"

namespace kt_test {
namespace {

constexpr std::size_t kLimit = 1023;
constexpr char kGroup[] = "format.limit";

struct MessageFunction {
  const char* name;
  DbgType_t kind;        // what the output function receives
  DbgType_t recorded;    // the kind given to _DbgInfo before the call
  void (*send)(const char* text);
};

// The call sends `text` through "%s", so that the length is exact.
const MessageFunction kFunctions[] = {
    {"Msg", DBG_MESSAGE, DBG_MESSAGE, [](const char* t) { Msg("%s", t); }},
    {"Warning", DBG_WARNING, DBG_MESSAGE, [](const char* t) { Warning("%s", t); }},
    {"Log", DBG_LOG, DBG_MESSAGE, [](const char* t) { Log("%s", t); }},
    {"Error", DBG_ERROR, DBG_MESSAGE, [](const char* t) { Error("%s", t); }},
    {"_DbgMessage", DBG_WARNING, DBG_WARNING, [](const char* t) { _DbgMessage("%s", t); }},
    {"_DbgMessage", DBG_LOCATED, DBG_LOCATED, [](const char* t) { _DbgMessage("%s", t); }},
    {"_DbgMessage(va_list)", DBG_ERROR, DBG_LOCATED,
     [](const char* t) { CallDbgMessageV(DBG_ERROR, "%s", t); }},
    {"_DbgMessage(va_list)", DBG_LOCATED, DBG_WARNING,
     [](const char* t) { CallDbgMessageV(DBG_LOCATED, "%s", t); }},
    {"_DDbgMessage", DBG_LOG, DBG_LOG, [](const char* t) { _DDbgMessage(kGroup, 1, "%s", t); }},
    {"_DDbgMessage", DBG_LOCATED, DBG_LOCATED,
     [](const char* t) { _DDbgMessage(kGroup, 1, "%s", t); }},
    {"GrpMsg", DBG_MESSAGE, DBG_MESSAGE, [](const char* t) { GrpMsg(kGroup, 1, "%s", t); }},
    {"GrpWarning", DBG_WARNING, DBG_MESSAGE, [](const char* t) { GrpWarning(kGroup, 1, "%s", t); }},
    {"GrpLog", DBG_LOG, DBG_MESSAGE, [](const char* t) { GrpLog(kGroup, 1, "%s", t); }},
    {"GrpError", DBG_ERROR, DBG_MESSAGE, [](const char* t) { GrpError(kGroup, 99, "%s", t); }},
};

// A text of `length` characters whose every position is recognisable.
std::string TextOf(std::size_t length) {
  std::string text(length, ' ');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('!' + i % 90);
  return text;
}

std::string Expected(const MessageFunction& f, const std::string& file, int line,
                     const std::string& text) {
  if (f.kind != DBG_LOCATED) return text.substr(0, kLimit);
  std::string whole = file + " (" + std::to_string(line) + ") : " + text;
  return whole.substr(0, kLimit - 1) + "\n";
}

class FormatLimitTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    DbgActivate(kGroup, 1);
  }

  // Sends `text` with `f` after recording `file` and `line`, and checks what
  // arrives.
  void Check(const MessageFunction& f, const std::string& file, int line, const std::string& text) {
    SCOPED_TRACE(std::string(f.name) + " as kind " + std::to_string(f.kind) + ", file of " +
                 std::to_string(file.size()) + ", line " + std::to_string(line) + ", text of " +
                 std::to_string(text.size()));
    std::string path = "dir/" + file;
    _DbgInfo(f.recorded, path.c_str(), line);
    sent().clear();
    f.send(text.c_str());
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].kind, f.kind);
    std::string expected = Expected(f, file, line, text);
    ASSERT_LE(sent()[0].text.size(), kLimit);
    EXPECT_EQ(sent()[0].text, expected);
  }
};

TEST_F(FormatLimitTest, EveryFunctionCutsAt1023AndLocatedOnesKeepTheirLineEnd) {
  std::vector<std::size_t> lengths{0, 1, 500, 2000, 5000};
  for (std::size_t n = kLimit - 12; n <= kLimit + 12; ++n) lengths.push_back(n);
  for (const MessageFunction& f : kFunctions) {
    for (std::size_t length : lengths) Check(f, "a.cpp", 42, TextOf(length));
  }
}

TEST_F(FormatLimitTest, LocatedMessagesAroundTheLimitWithLongFileNamesAndLines) {
  // The prefix alone can reach, meet or pass the limit.
  std::vector<std::size_t> file_lengths{0, 1, 100, 990, 1000, 1100, 3000};
  for (std::size_t n = kLimit - 20; n <= kLimit + 4; ++n) file_lengths.push_back(n);
  const int lines[] = {0, -1, 42, INT_MAX, INT_MIN};
  const std::size_t text_lengths[] = {0, 1, 5, 30};
  for (const MessageFunction& f : kFunctions) {
    if (f.kind != DBG_LOCATED) continue;
    for (std::size_t file_length : file_lengths) {
      for (int line : lines) {
        for (std::size_t text_length : text_lengths) {
          Check(f, std::string(file_length, 'f'), line, TextOf(text_length));
        }
      }
    }
  }
}

// Several conversions, one of them across the limit, against the C library's
// own formatting into a buffer that is large enough.
TEST_F(FormatLimitTest, ConversionsAcrossTheLimitMatchTheCLibraryCut) {
  std::uint64_t seed = TestSeed();
  KT_TRACE_SEED(seed);
  std::mt19937_64 random(seed);
  static char whole[8192];
  for (int i = 0; i < 400; ++i) {
    std::string a(random() % 1100, 'a');
    std::string b(random() % 40, 'b');
    int number = static_cast<int>(random());
    char c = static_cast<char>('A' + random() % 26);
    double d = static_cast<double>(random() % 100000) / 7.0;
    unsigned x = static_cast<unsigned>(random());
#define KT_FORMAT "%s|%d|%c|%-9s|%08x|%.3f|%s"
    std::snprintf(whole, sizeof whole, KT_FORMAT, a.c_str(), number, c, b.c_str(), x, d, a.c_str());
    std::string expected = std::string(whole).substr(0, kLimit);

    sent().clear();
    Warning(KT_FORMAT, a.c_str(), number, c, b.c_str(), x, d, a.c_str());
    GrpLog(kGroup, 1, KT_FORMAT, a.c_str(), number, c, b.c_str(), x, d, a.c_str());
    _DbgInfo(DBG_LOCATED, "x/y.cpp", 7);
    _DbgMessage(KT_FORMAT, a.c_str(), number, c, b.c_str(), x, d, a.c_str());
#undef KT_FORMAT
    ASSERT_EQ(sent().size(), 3u);
    EXPECT_EQ(sent()[0].text, expected);
    EXPECT_EQ(sent()[1].text, expected);
    EXPECT_EQ(sent()[2].text, ("y.cpp (7) : " + std::string(whole)).substr(0, kLimit - 1) + "\n");
  }
}

}  // namespace
}  // namespace kt_test
