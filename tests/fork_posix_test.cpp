// fork() while another thread is inside the allocation lock: the child can
// allocate. The other thread runs an allocator of the test's own that holds
// the lock until the forking thread is seen waiting for it in the kernel.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "capture.h"
#include "child_process.h"

namespace kt_test {
namespace {

// True while thread `tid` of this process sleeps in the kernel (state S in
// its stat), as a thread does that waits for a lock held by another. Asked
// only once the thread is past its other sleeps. The state, not the system
// call's number in /proc/.../syscall: under an emulator that file shows
// the host's numbers.
bool Sleeps(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512] = {};
  ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return false;
  // "tid (name) S ...": the name may hold blanks and parentheses itself.
  const char* end_of_name = std::strrchr(text, ')');
  return end_of_name != nullptr && end_of_name[1] == ' ' && end_of_name[2] == 'S';
}

// Slots 1, 3 and 5 over the C heap; the armed one holds the allocation lock
// once, until the forking thread, past its own waits, sleeps: in fork(),
// which waits for the lock (at most 10 s).
class HoldingAlloc final : public SimpleMemAlloc {
 public:
  using SimpleMemAlloc::Alloc;
  using SimpleMemAlloc::Free;
  using SimpleMemAlloc::Realloc;

  std::atomic<int> armed_slot{-1};
  std::atomic<bool> inside{false};
  std::atomic<pid_t> forker{0};
  std::atomic<bool> forking{false};

  void* Alloc(size_t n) override { return Hold(1), malloc(n); }
  void* Realloc(void* p, size_t n) override { return Hold(3), realloc(p, n); }
  void Free(void* p) override {
    Hold(5);
    free(p);
  }

 private:
  void Hold(int slot) {
    int expected = slot;
    if (!armed_slot.compare_exchange_strong(expected, -1)) return;
    inside = true;
    WaitUntil([this] { return forking && Sleeps(forker); }, std::chrono::seconds(10));
  }
};

// In a process of its own: one thread inside `slot`, this one forks; the
// child must get through all three entry points. Returns the child's status.
int ForkWhileAnotherThreadIsInside(int slot) {
  static HoldingAlloc holding;
  KT_pMemAlloc = &holding;
  holding.forker = static_cast<pid_t>(syscall(SYS_gettid));
  void* block = malloc(16);
  holding.armed_slot = slot;
  std::thread inside([block, slot] {
    if (slot == 1) Sys_Free(Sys_Alloc(32));
    if (slot == 3) Sys_Free(Sys_Realloc(block, 64));
    if (slot == 5) Sys_Free(block);
  });
  WaitUntil([] { return holding.inside.load(); }, std::chrono::seconds(10));
  holding.forking = true;
  pid_t child = fork();
  if (child == 0) {
    alarm(20);  // a child stuck on the lock ends here
    void* p = Sys_Alloc(8);
    p = Sys_Realloc(p, 100);
    if (p == nullptr) EndForkedChild(2);
    Sys_Free(p);
    EndForkedChild(0);
  }
  int status = child < 0 ? 3 : WaitForExit(child, std::chrono::seconds(60));
  inside.join();
  if (slot == 1) free(block);
  return status;
}

TEST(ForkTest, AForkWhileAnotherThreadIsInsideTheAllocationLockLeavesTheChildAbleToAllocate) {
  const struct {
    const char* entry;
    int slot;
  } cases[] = {{"Sys_Alloc", 1}, {"Sys_Realloc", 3}, {"Sys_Free", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(InOwnProcess([&] { return ForkWhileAnotherThreadIsInside(c.slot); },
                           std::chrono::seconds(90)),
              0);
  }
}

}  // namespace
}  // namespace kt_test
