// Located messages, reports and the validation no-ops.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"

namespace kt_test {
namespace {

class LocatedTest : public CaptureTest {};

TEST_F(LocatedTest, FileNameIsWhatFollowsTheLastSlashOfEitherKind) {
  // The last separator decides, whichever kind it is, even when both are mixed in one path. A path
  // that ends in a separator has an empty name, and its message reads " (9) : m" with the line
  // end.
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
  // _DbgMessage sends with the recorded kind, but only DBG_LOCATED brings the prefix and the line
  // end.
  _DbgInfo(DBG_WARNING, "src/a", 42);
  EXPECT_EQ(_DbgMessage("x=%d", 5), DBG_CONTINUE);
  Sent s = Only();
  EXPECT_EQ(s.kind, DBG_WARNING);
  EXPECT_EQ(s.text, "x=5");
}

TEST_F(LocatedTest, TheRecordedLocationStaysForLaterMessages) {
  // The line number is printed as a signed value. The second message shows that sending does not
  // erase the location: with no newer record from any thread, it is used again.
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
  // The kind passed to the va_list form overrides the recorded one, while file and line still come
  // from the record. So a DBG_LOCATED record sent as DBG_ERROR gives the bare "e1", and a
  // DBG_WARNING record sent as DBG_LOCATED gives "a (42) : l2".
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
  // Reaching the second call shows that the library itself does not end the process on this
  // verdict.
  EXPECT_EQ(_DbgMessage("x"), DBG_ABORT);
  EXPECT_EQ(CallDbgMessageV(DBG_MESSAGE, "y"), DBG_ABORT);
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(LocatedTest, ALongLocatedMessageIsCutButKeepsItsLineEnd) {
  const std::string longFile = "dir/" + std::string(3000, 'f');
  // The longest text is 1023 characters, line end included. The prefix "a (42) : " takes 9, so a
  // body of 1013 gives 1022 and the line end makes 1023. A body of 1014 loses its last character
  // to make room for the line end. In the last case the 3000 characters of the file name fill the
  // text before the line number is reached.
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
    // The whole message as it would be without a limit and without the line end; the text sent
    // must be a beginning of it.
    std::string whole = std::string(c.file.substr(c.file.rfind('/') + 1)) + " (42) : " + body;
    std::string text = Only().text;
    EXPECT_EQ(text.size(), std::min<std::size_t>(whole.size() + 1, 1023));
    EXPECT_EQ(text.substr(0, text.size() - 1), whole.substr(0, text.size() - 1));
    EXPECT_EQ(text.back(), '\n');
  }
}

TEST(LocatedFreshTest, BeforeAnyRecordMessagesAreUnlocatedAndThePrefixShowsNull) {
  EXPECT_IN_FRESH_LIBRARY([] {
    // Static, because the output function is a lambda converted to a plain function pointer and so
    // cannot capture locals.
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
  // The record from above still applies, so a null format text gives the prefix and the line end
  // with nothing between them.
  located(none);
  EXPECT_EQ(Only().text, "(null) (5) : \n");
}

// ---- Locations recorded and sent on different threads ---------------------

// A thread that runs one job at a time, when asked, while the asking thread
// waits: every step of a case happens in a fixed order, on a thread of its
// own, and nothing runs side by side. A job that never ends stops the test
// program after a minute.
class Worker {
 public:
  Worker() : thread_([this] { Serve(); }) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() {
    // An empty job tells the thread to leave its loop. Run returns once that is acknowledged, and
    // the join then waits only for the thread to finish.
    Run(nullptr);
    thread_.join();
  }

  // Hands over one job and waits until it has run, so a job may refer to the caller's locals.
  // Meant for one calling thread at a time, since there is room for a single job.
  void Run(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = std::move(job);
    pending_ = true;
    // Both directions share one condition variable: the worker waits for pending_ to become true,
    // the caller for it to become false. Each checks the flag under the mutex, so a spurious
    // wakeup does no harm.
    changed_.notify_all();
    if (!changed_.wait_for(lock, std::chrono::minutes(1), [this] { return !pending_; })) {
      std::fprintf(stderr, "worker: a job did not end within a minute\n");
      std::abort();
    }
  }

 private:
  void Serve() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return pending_; });  // ended by the destructor's job
      // The flag is cleared here too, or the destructor would wait in Run for a thread that has
      // already left.
      if (!job_) {
        pending_ = false;
        changed_.notify_all();
        return;
      }
      // Runs with the mutex held, so a job must not call Run on its own worker: it would wait for
      // itself.
      job_();
      pending_ = false;
      changed_.notify_all();
    }
  }

  // Guards job_ and pending_.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;
  // True from the moment a job is handed over until it has run.
  bool pending_ = false;
  // Declared last, so that it is constructed last: Serve starts at once and uses the members
  // above.
  std::thread thread_;
};

// One step of a case, on thread A or B.
struct Step {
  char thread;
  // kSend uses _DbgMessage, whose kind comes from the record, so the step's own kind is not read;
  // kSendV passes the step's kind on. The two filtered steps call _DDbgMessage with a level above
  // the group's and one equal to it.
  enum { kRecord, kSend, kSendV, kFilteredOut, kFilteredIn } what;
  DbgType_t kind;  // of kRecord, and the kind the va_list form is given
  int line;        // of kRecord; the file is "t<line>.cpp"
};

class LocatedThreadsTest : public CaptureTest {};

// Each case runs on two fresh threads, after a third one has recorded
// "start (0)" and ended: no thread has a record of its own to begin with.
// The departures from one location for the whole process are marked.
TEST_F(LocatedThreadsTest, AMessageTakesItsOwnThreadsRecordElseTheLatestOfAnyThread) {
  constexpr char kGroup[] = "located.threads";
  // At level 1 the group lets messages of level 1 through and drops those of level 2.
  DbgActivate(kGroup, 1);
  // A thread's own record wins until that thread sends; after that, the latest record of any
  // thread applies. For example, A records 13 and B records 14. A's first send takes 13, though as
  // DBG_ERROR it shows only "v"; its second finds no record of its own left and shows 14. A
  // filtered-out send adds no text but still uses up the record: A loses 19 that way and next
  // shows 20.
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> texts;  // what each send shows
  } cases[] = {
      {"recorded on A, sent on B",
       {{'A', Step::kRecord, DBG_LOCATED, 1}, {'B', Step::kSend, DBG_MESSAGE, 0}},
       {"t1.cpp (1) : m\n"}},
      {"B's pair, then A sends without a record: B's",
       {{'B', Step::kRecord, DBG_LOCATED, 2},
        {'B', Step::kSend, DBG_MESSAGE, 0},
        {'A', Step::kSend, DBG_MESSAGE, 0}},
       {"t2.cpp (2) : m\n", "t2.cpp (2) : m\n"}},
      {"a sent record is taken: later ones of other threads reach this thread again",
       {{'A', Step::kRecord, DBG_LOCATED, 3},
        {'A', Step::kSend, DBG_MESSAGE, 0},
        {'B', Step::kRecord, DBG_LOCATED, 4},
        {'A', Step::kSend, DBG_MESSAGE, 0}},
       {"t3.cpp (3) : m\n", "t4.cpp (4) : m\n"}},
      {"departure: A records, B's whole pair comes between, A sends its own",
       {{'A', Step::kRecord, DBG_LOCATED, 5},
        {'B', Step::kRecord, DBG_LOCATED, 6},
        {'B', Step::kSend, DBG_MESSAGE, 0},
        {'A', Step::kSend, DBG_MESSAGE, 0}},
       {"t6.cpp (6) : m\n", "t5.cpp (5) : m\n"}},
      {"departure: both record, then each sends its own",
       {{'A', Step::kRecord, DBG_LOCATED, 7},
        {'B', Step::kRecord, DBG_LOCATED, 8},
        {'A', Step::kSend, DBG_MESSAGE, 0},
        {'B', Step::kSend, DBG_MESSAGE, 0}},
       {"t7.cpp (7) : m\n", "t8.cpp (8) : m\n"}},
      {"departure: the kind comes with the thread's own record",
       {{'A', Step::kRecord, DBG_WARNING, 9},
        {'B', Step::kRecord, DBG_LOCATED, 10},
        {'A', Step::kSend, DBG_MESSAGE, 0}},
       {"m"}},
      {"departure: a message sent on B does not take A's record",
       {{'A', Step::kRecord, DBG_LOCATED, 11},
        {'B', Step::kSend, DBG_MESSAGE, 0},
        {'B', Step::kRecord, DBG_LOCATED, 12},
        {'A', Step::kSend, DBG_MESSAGE, 0}},
       {"t11.cpp (11) : m\n", "t11.cpp (11) : m\n"}},
      {"the va_list form takes the record, whatever kind it is given",
       {{'A', Step::kRecord, DBG_LOCATED, 13},
        {'B', Step::kRecord, DBG_LOCATED, 14},
        {'A', Step::kSendV, DBG_ERROR, 0},
        {'A', Step::kSendV, DBG_LOCATED, 0}},
       {"v", "t14.cpp (14) : v\n"}},
      {"departure: the va_list form sends the thread's own location",
       {{'A', Step::kRecord, DBG_MESSAGE, 15},
        {'B', Step::kRecord, DBG_LOCATED, 16},
        {'A', Step::kSendV, DBG_LOCATED, 0}},
       {"t15.cpp (15) : v\n"}},
      {"departure: _DDbgMessage sends the thread's own location",
       {{'A', Step::kRecord, DBG_LOCATED, 17},
        {'B', Step::kRecord, DBG_LOCATED, 18},
        {'A', Step::kFilteredIn, DBG_MESSAGE, 0},
        {'A', Step::kSend, DBG_MESSAGE, 0}},
       {"t17.cpp (17) : g\n", "t18.cpp (18) : m\n"}},
      {"a filtered-out _DDbgMessage takes the record too",
       {{'A', Step::kRecord, DBG_LOCATED, 19},
        {'B', Step::kRecord, DBG_LOCATED, 20},
        {'A', Step::kFilteredOut, DBG_MESSAGE, 0},
        {'A', Step::kSend, DBG_MESSAGE, 0}},
       {"t20.cpp (20) : m\n"}},
  };
  std::vector<std::string> files;  // kept: only pointers into them are recorded
  // Filled completely before any pointer is taken, because growing the vector could move the
  // characters of short strings. Index and line number agree, and 20 is the highest line in the
  // cases.
  for (int line = 0; line <= 20; ++line) files.push_back("dir/t" + std::to_string(line) + ".cpp");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes "start" the latest record, so that nothing left by the previous case can show up in
    // this one. The join makes sure it comes before the first step.
    std::thread([] { _DbgInfo(DBG_LOCATED, "start", 0); }).join();
    sent().clear();
    {
      // New workers for each case start without records of their own. The inner scope ends both
      // threads before the texts are read below.
      Worker a;
      Worker b;
      for (const Step& step : c.steps) {
        (step.thread == 'A' ? a : b).Run([&] {
          switch (step.what) {
            case Step::kRecord:
              _DbgInfo(step.kind, files[static_cast<std::size_t>(step.line)].c_str(), step.line);
              break;
            case Step::kSend: _DbgMessage("m"); break;
            case Step::kSendV: CallDbgMessageV(step.kind, "v"); break;
            case Step::kFilteredOut: _DDbgMessage(kGroup, 2, "f"); break;
            case Step::kFilteredIn: _DDbgMessage(kGroup, 1, "g"); break;
          }
        });
      }
    }
    std::vector<std::string> texts;
    for (const Sent& s : sent()) texts.push_back(s.text);
    // Compares number and order as well as content, so an extra, missing or misplaced message
    // fails too.
    EXPECT_EQ(texts, c.texts);
  }
}

class ReportTest : public CaptureTest {};

TEST_F(ReportTest, HandsTheBlocksOwnAddressToTheOutputFunction) {
  const unsigned block[2] = {42, 7};
  // The address handed over must be the same whatever the output function answers. The second
  // argument changes along with the verdict, to 8999 for the verdict 9.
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
  // Nothing can be read at address 1, so an access through the pointer would fault and end the
  // test program.
  _AssertValidReadWritePtr(reinterpret_cast<const void*>(1), 4, 5, 6);
  AssertValidStringPtr(&value, -1);
  _AssertValidReadPtr(&value, sizeof value);
  // A write through one of the pointers to the variable would show here, and a complaint sent as a
  // message in the next check.
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace kt_test
