// A thread that leaves the client's own code by unwinding, while a library
// call runs it: an exception that its caller catches, pthread_exit, or a
// cancellation at a cancellation point. The thread leaves through the
// library's frames, the process carries on, and the allocation lock is free
// for every thread afterwards. This program is linked with the library as
// it is shipped, so the unwinding runs through the library's own runtime.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "child_process.h"
#include "ktbase.h"

namespace kt_test {
namespace {

enum class Leave { kThrow, kThreadExit, kCancel };
enum class Through { kAlloc, kRealloc, kFree, kFailureCallback, kMsg, kGrpMsg, kReport };

std::atomic<Leave> g_leave{Leave::kThrow};
std::atomic<bool> g_armed{false};
std::atomic<bool> g_inside{false};

pthread_mutex_t g_never = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_nobodySignals = PTHREAD_COND_INITIALIZER;

// What the client's code does once, when armed: the test's thread leaves here.
void LeaveIfArmed() {
  if (!g_armed.exchange(false)) return;
  g_inside = true;
  switch (g_leave.load()) {
    case Leave::kThrow:
      throw std::bad_alloc();
    case Leave::kThreadExit:
      pthread_exit(nullptr);
    case Leave::kCancel:
      // A cancellation point, as a wait for a pool's refill is.
      pthread_mutex_lock(&g_never);
      pthread_cleanup_push([](void*) { pthread_mutex_unlock(&g_never); }, nullptr);
      for (;;) pthread_cond_wait(&g_nobodySignals, &g_never);
      pthread_cleanup_pop(1);
  }
}

class LeavingAlloc final : public SimpleMemAlloc {
 public:
  using SimpleMemAlloc::Alloc;
  using SimpleMemAlloc::Free;
  using SimpleMemAlloc::Realloc;
  bool fail = false;  // for the failure callback's case: every request fails
  void* Alloc(size_t n) override {
    LeaveIfArmed();
    return fail ? nullptr : std::malloc(n);
  }
  void* Realloc(void* p, size_t n) override {
    LeaveIfArmed();
    return std::realloc(p, n);
  }
  void Free(void* p) override {
    LeaveIfArmed();
    std::free(p);
  }
};

LeavingAlloc g_alloc;

DbgRetval_t LeavingOutput(DbgType_t, const char*) {
  LeaveIfArmed();
  return DBG_CONTINUE;
}

void Call(Through through) {
  static const unsigned kBlock[2] = {1, 2};
  switch (through) {
    case Through::kAlloc:
      Sys_Free(Sys_Alloc(16));
      break;
    case Through::kRealloc:
      Sys_Free(Sys_Realloc(nullptr, 16));
      break;
    case Through::kFree: {
      void* block = std::malloc(16);
      Sys_Free(block);
      break;
    }
    case Through::kFailureCallback:
      g_alloc.fail = true;
      Sys_Alloc(16);
      break;
    case Through::kMsg:
      Msg("through the output function");
      break;
    case Through::kGrpMsg:
      GrpMsg("unwind", 0, "through the output function");
      break;
    case Through::kReport:
      Report(kBlock, 0);
      break;
  }
}

// True when another thread's allocation (and then this one's) completes:
// the lock was released on the way out.
bool AllocationLockIsFree() {
  std::atomic<bool> done{false};
  std::thread other([&] {
    Sys_Free(Sys_Alloc(8));
    done = true;
  });
  bool returned = WaitUntil([&] { return done.load(); }, std::chrono::seconds(10));
  if (!returned) return false;  // the process is ended by its deadline
  other.join();
  Sys_Free(Sys_Alloc(8));
  return true;
}

// In a process of its own: a thread makes the call and leaves through it.
// 0 when it left as asked and the library works on.
int LeaveThrough(Through through, Leave leave) {
  g_alloc.fail = false;
  KT_pMemAlloc = &g_alloc;
  DbgOutputFunc(LeavingOutput);
  Sys_SetAllocErrorFn([](size_t) { LeaveIfArmed(); });
  g_leave = leave;
  g_armed = true;
  std::atomic<bool> caught{false};
  std::atomic<bool> returned{false};
  pthread_t thread;
  struct Args {
    Through through;
    std::atomic<bool>* caught;
    std::atomic<bool>* returned;
  } args{through, &caught, &returned};
  auto body = [](void* raw) -> void* {
    auto* a = static_cast<Args*>(raw);
    try {
      Call(a->through);
      *a->returned = true;
    } catch (const std::bad_alloc&) {
      *a->caught = true;
    }
    return nullptr;
  };
  if (pthread_create(&thread, nullptr, body, &args) != 0) return 2;
  if (leave == Leave::kCancel) {
    if (!WaitUntil([] { return g_inside.load(); }, std::chrono::seconds(10))) return 3;
    pthread_cancel(thread);
  }
  void* result = nullptr;
  pthread_join(thread, &result);
  if (leave == Leave::kThrow && !caught) return 4;
  if (leave != Leave::kThrow && (caught || returned)) return 5;
  if (leave == Leave::kCancel && result != PTHREAD_CANCELED) return 6;
  g_alloc.fail = false;
  DbgOutputFunc(nullptr);
  return AllocationLockIsFree() ? 0 : 7;
}

TEST(UnwindTest, AThreadLeavesThroughTheLibrarysFramesAndTheLockIsFreeAfterIt) {
  const struct {
    const char* name;
    Through through;
  } calls[] = {
      {"Sys_Alloc", Through::kAlloc},
      {"Sys_Realloc", Through::kRealloc},
      {"Sys_Free", Through::kFree},
      {"the failure callback", Through::kFailureCallback},
      {"Msg", Through::kMsg},
      {"GrpMsg", Through::kGrpMsg},
      {"Report", Through::kReport},
  };
  const struct {
    const char* name;
    Leave leave;
  } ways[] = {
      {"a caught exception", Leave::kThrow},
      {"pthread_exit", Leave::kThreadExit},
      {"cancellation", Leave::kCancel},
  };
  for (const auto& call : calls) {
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(way.name) + " through " + call.name);
      auto run = [&] {
        int failed = LeaveThrough(call.through, way.leave);
        if (failed != 0) std::fprintf(stderr, "step %d failed\n", failed);
        return failed;
      };
      EXPECT_EQ(InOwnProcess(run, std::chrono::seconds(30)), 0);
    }
  }
}

}  // namespace
}  // namespace kt_test
