// The thread client under a real debugger: gdb in batch mode runs it to the
// first DBG_BREAK stop, lists the threads, prints the backtrace and
// continues, then prints the backtrace of the second stop and continues.
// One gdb run serves every check here; its output is parsed loosely, line by
// line, since its exact layout varies between gdb versions.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr int kClientFinished = 7;

struct Finished {
  std::string output;
  int status = -1;  // of the command as `system` reports it
};

Finished RunToEnd(const std::string& command) {
  Finished run;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, got);
  run.status = pclose(pipe);
  return run;
}

bool GdbIsInstalled() { return std::system("command -v gdb >/dev/null 2>&1") == 0; }

// The first group of every match of `pattern` in `text`.
std::vector<std::string> Matches(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

class DebuggerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!GdbIsInstalled()) return;
    // timeout ends a gdb that hangs; nothing here should take a second.
    // LeakSanitizer cannot work under a tracer (it stops threads with ptrace
    // itself): in AddressSanitizer builds the client's leak check is left to
    // its run without gdb (ThreadClientTest).
    gdb_ = new Finished(RunToEnd(
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" timeout -k 10 180 gdb -nx -batch"
        " -iex 'set debuginfod enabled off'"
        " -ex 'set startup-with-shell off'"
        " -ex run -ex 'info threads' -ex bt -ex continue -ex bt -ex continue"
        " --args '" KTBASE_THREAD_CLIENT_FILE "'"));
  }
  static void TearDownTestSuite() {
    delete gdb_;
    gdb_ = nullptr;
  }
  void SetUp() override {
    if (gdb_ == nullptr) GTEST_SKIP() << "gdb is not installed";
    ASSERT_NE(gdb_->status, -1) << "could not start gdb";
    // 124 and 137: timeout ended gdb.
    ASSERT_TRUE(WIFEXITED(gdb_->status) && WEXITSTATUS(gdb_->status) != 124 &&
                WEXITSTATUS(gdb_->status) != 137)
        << "gdb did not finish:\n" << gdb_->output;
  }
  static const std::string& output() { return gdb_->output; }

  static Finished* gdb_;
};

Finished* DebuggerTest::gdb_ = nullptr;

TEST_F(DebuggerTest, InfoThreadsShowsTheNamesGivenByTheThreadAndFromOutside) {
  std::smatch ids;
  ASSERT_TRUE(std::regex_search(output(), ids,
                                std::regex(R"(ids main=(\d+) self=(\d+) outside=(\d+))")))
      << output();
  const struct {
    std::string id;
    const char* name;
  } expected[] = {
      {ids[1], "kt-client-main"},   // Sys_RegisterThread on the main thread
      {ids[2], "kt-self-named"},    // Sys_RegisterThread on a worker
      {ids[3], "kt-from-outside"},  // Sys_SetThreadName from main, cut at 15 bytes
  };
  for (const auto& thread : expected) {
    SCOPED_TRACE(thread.name);
    // e.g.  2    Thread 0x7ffff7a8b6c0 (LWP 1237) "kt-self-named" syscall () at ...
    std::regex row("LWP " + thread.id + R"re(\)?\s+"([^"]*)")re");
    auto rows = Matches(output(), row);
    ASSERT_FALSE(rows.empty()) << output();
    EXPECT_EQ(rows.front(), thread.name) << output();
  }
}

TEST_F(DebuggerTest, DbgBreakStopsInsideMsg) {
  EXPECT_NE(output().find("received signal SIGTRAP"), std::string::npos) << output();
  // A frame of the backtrace, e.g. "#4  0x... in Msg (format=0x...) at ..."
  // or "#4  Msg (format=...)".
  EXPECT_FALSE(Matches(output(), std::regex(R"((^|\n)#\d+\s+(0x[0-9a-f]+ in )?Msg \()")).empty())
      << output();
}

TEST_F(DebuggerTest, AFailedCheckStopsWithItsOwnLineRightBelowTheLibrary) {
  std::smatch line;
  ASSERT_TRUE(std::regex_search(output(), line, std::regex(R"(check line (\d+))"))) << output();
  // The second stop's backtrace.
  const std::string trap = "received signal SIGTRAP";
  std::size_t first = output().find(trap);
  ASSERT_NE(first, std::string::npos) << output();
  std::size_t second = output().find(trap, first + trap.size());
  ASSERT_NE(second, std::string::npos) << output();
  auto frames = Matches(output().substr(second), std::regex(R"((?:^|\n)(#\d+\s[^\n]*))"));
  // e.g. "#5  0x... in main () at .../thread_client.cpp:63": the first
  // frame of the client's code, and the library's _DbgMessage right above it.
  std::size_t client = 0;
  while (client < frames.size() && frames[client].find("thread_client.cpp:") == std::string::npos) {
    ++client;
  }
  ASSERT_LT(client, frames.size()) << output();
  ASSERT_GT(client, 0u) << output();
  EXPECT_NE(frames[client].find(" main ("), std::string::npos) << frames[client];
  EXPECT_NE(frames[client].find("thread_client.cpp:" + line[1].str()), std::string::npos)
      << frames[client];
  EXPECT_NE(frames[client - 1].find("_DbgMessage"), std::string::npos) << frames[client - 1];
}

TEST_F(DebuggerTest, AfterContinueTheClientFinishesWithItsOwnStatus) {
  EXPECT_NE(output().find("finished"), std::string::npos) << output();
  // gdb prints the status in octal: "exited with code 07".
  auto exits = Matches(output(), std::regex(R"(exited with code ([0-7]+))"));
  ASSERT_EQ(exits.size(), 1u) << output();
  EXPECT_EQ(std::strtol(exits.front().c_str(), nullptr, 8), kClientFinished) << output();
}

TEST(ThreadClientTest, WithoutDebuggerNamingAndBreakReturnAndNoSignalArrives) {
  Finished run = RunToEnd("'" KTBASE_THREAD_CLIENT_FILE "'");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  // Status 3 would mean a signal reached the client's handler.
  EXPECT_EQ(WEXITSTATUS(run.status), kClientFinished) << run.output;
}

}  // namespace
