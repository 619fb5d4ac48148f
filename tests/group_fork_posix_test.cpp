// An insertion held half-way: fork() from another thread (the child can
// filter and activate), _Fork() from another thread, which runs no fork
// handlers (the child can filter), and a signal on the writer's own thread
// (the handler can filter).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "child_process.h"
#include "dbg/groups.h"
#include "ktbase.h"

namespace kt_test {
namespace {

std::atomic<bool> g_pauseArmed{false};
std::atomic<bool> g_inside{false};

// Holds the insertion, entries half moved, until the forking thread waits
// for the writers' lock (at most 10 s).
void PauseUntilAWriterWaits() {
  if (!g_pauseArmed.exchange(false)) return;
  g_inside = true;
  WaitUntil([] { return kt::GroupsForTesting().WriterWaitedForTesting(); }, std::chrono::seconds(10));
}

int ForkDuringAnInsertion() {
  kt::InitGroupForkHandlers();  // as the library's load does
  DbgActivate("m", 1);          // a table with room: the next name moves "m" in place
  kt::GroupTable::SetInsertionPauseForTesting(PauseUntilAWriterWaits);
  g_pauseArmed = true;
  std::thread activating([] { DbgActivate("a", 2); });
  WaitUntil([] { return g_inside.load(); }, std::chrono::seconds(10));
  pid_t child = fork();
  if (child == 0) {
    alarm(20);  // a child that spins or waits for ever ends here
    if (IsDbgActive("a", 2) != 1 || IsDbgActive("m", 1) != 1 || IsDbgActive("m", 2) != 0) {
      EndForkedChild(2);
    }
    GrpMsg("z", 1, "filtered");
    DbgActivate("c", 3);
    if (IsDbgActive("c", 3) != 1) EndForkedChild(3);
    EndForkedChild(0);
  }
  int status = child < 0 ? 4 : WaitForExit(child, std::chrono::seconds(60));
  activating.join();
  return status;
}

TEST(GroupForkTest, AForkDuringAnInsertionLeavesTheChildAbleToFilterAndActivate) {
  EXPECT_EQ(InOwnProcess(ForkDuringAnInsertion, std::chrono::seconds(90)), 0);
}

// The groups that the cases below set up in a fresh process: names with
// levels of their own, the default, and a name that sorts before them all,
// so that inserting it moves every entry.
constexpr int kDefault = 4;
constexpr char kInserted[] = "a.new";
constexpr int kInsertedLevel = 9;
constexpr char kUnknown[] = "zz.none";
// Up to 16 names a lookup searches the entries; past them, the index. The
// table has room for the insertion in both (capacities 8 and 32).
constexpr int kKnownCounts[] = {3, 20};
constexpr int kMaxKnown = 20;
char g_known[kMaxKnown][16];
int g_knownCount = 0;

int KnownLevel(int i) { return i % 5 - 2; }

void SetUpGroups(int known) {
  DbgActivate("*", kDefault);
  for (int i = 0; i < known; ++i) {
    std::snprintf(g_known[i], sizeof g_known[i], "k%02d", i);
    DbgActivate(g_known[i], KnownLevel(i));
  }
  g_knownCount = known;
}

bool HasLevel(const char* name, int level) {
  return IsDbgActive(name, level) == 1 && IsDbgActive(name, level + 1) == 0;
}

// Lookups only, so fit for a signal handler.
bool FilteredCallsAreRight() {
  for (int i = 0; i < g_knownCount; ++i) {
    if (!HasLevel(g_known[i], KnownLevel(i))) return false;
  }
  if (!HasLevel(kUnknown, kDefault)) return false;
  // Until its insertion is done, the new name may still follow the default.
  return HasLevel(kInserted, kDefault) || HasLevel(kInserted, kInsertedLevel);
}

std::atomic<int> g_handled{0};
std::atomic<int> g_wrong{0};
static_assert(std::atomic<int>::is_always_lock_free);  // used in a handler

void AnswerInHandler(int) {
  g_handled.fetch_add(1);
  if (!FilteredCallsAreRight()) g_wrong.fetch_add(1);
}

void RaiseInTheWriter() { raise(SIGUSR1); }

int SignalDuringAnInsertion(int known) {
  SetUpGroups(known);
  struct sigaction action {};
  action.sa_handler = AnswerInHandler;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGUSR1, &action, nullptr) != 0) return 10;
  kt::GroupTable::SetInsertionPauseForTesting(RaiseInTheWriter);
  DbgActivate(kInserted, kInsertedLevel);
  kt::GroupTable::SetInsertionPauseForTesting(nullptr);
  if (g_handled != 2) return 11;  // one pause in each copy's change
  if (g_wrong != 0) return 12;
  return FilteredCallsAreRight() && HasLevel(kInserted, kInsertedLevel) ? 0 : 13;
}

// A lookup that waited for the writer would wait for ever here: the writer
// is the thread the handler interrupted.
TEST(GroupSignalTest, AHandlerOnTheWritersThreadAnswersWhileItsInsertionIsHalfDone) {
  for (int known : kKnownCounts) {
    SCOPED_TRACE(known);
    EXPECT_EQ(InOwnProcess([known] { return SignalDuringAnInsertion(known); },
                           std::chrono::seconds(30)),
              0);
  }
}

std::atomic<int> g_pausesToSkip{0};
std::atomic<bool> g_held{false};
std::atomic<bool> g_forked{false};

// Holds the insertion at the pause after the skipped ones (each copy of the
// table pauses once) until the forking thread has forked (at most 10 s).
void PauseUntilForked() {
  if (g_pausesToSkip.fetch_sub(1) != 0) return;
  g_held = true;
  WaitUntil([] { return g_forked.load(); }, std::chrono::seconds(10));
}

int NoHandlerForkDuringAnInsertion(int known, int pauses_to_skip) {
  SetUpGroups(known);
  g_pausesToSkip = pauses_to_skip;
  kt::GroupTable::SetInsertionPauseForTesting(PauseUntilForked);
  std::thread activating([] { DbgActivate(kInserted, kInsertedLevel); });
  int status = 5;  // the insertion never paused there
  if (WaitUntil([] { return g_held.load(); }, std::chrono::seconds(10))) {
    pid_t child = _Fork();
    if (child == 0) {
      alarm(20);  // a child that spins or waits for ever ends here
      EndForkedChild(FilteredCallsAreRight() ? 0 : 2);
    }
    status = child < 0 ? 4 : WaitForExit(child, std::chrono::seconds(30));
  }
  g_forked = true;
  activating.join();
  return status;
}

// The child has the writer's half-done copy and no writer to finish it.
TEST(GroupForkTest, ANoHandlerForkDuringAnInsertionLeavesTheChildAbleToFilter) {
  for (int known : kKnownCounts) {
    for (int pauses_to_skip : {0, 1}) {
      SCOPED_TRACE(testing::Message() << known << " names, held at pause " << pauses_to_skip + 1);
      EXPECT_EQ(InOwnProcess([=] { return NoHandlerForkDuringAnInsertion(known, pauses_to_skip); },
                             std::chrono::seconds(60)),
                0);
    }
  }
}

}  // namespace
}  // namespace kt_test
