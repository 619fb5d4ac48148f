// fork() while another thread is inside DbgActivate, half-way through an
// insertion: the child can filter and activate.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

}  // namespace
}  // namespace kt_test
