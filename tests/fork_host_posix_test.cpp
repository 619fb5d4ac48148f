// A host that registers its own fork handlers and only then loads ktbase, as
// a program does that loads its modules at run time: its prepare handler runs
// after the library's, and its parent and child handlers before the
// library's, so they run while the library holds what it holds for the fork.
// The forking thread may call every entry point from there, in both
// processes, and every child of fork() has its own thread id, whatever the
// process's first use of the id was.
//
// This program is not linked with the library: each case loads it afresh
// with dlopen in a process of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "child_process.h"
#include "host.h"
#include "ktbase.h"

namespace kt_test {
namespace {

// The entry points the cases call, found by name as a client module does.
struct Library {
  decltype(&::DbgActivate) DbgActivate;
  decltype(&::IsDbgActive) IsDbgActive;
  decltype(&::DbgOutputFunc) DbgOutputFunc;
  decltype(&::Msg) Msg;
  decltype(&::GrpMsg) GrpMsg;
  decltype(&::Sys_RunFloatTime) Sys_RunFloatTime;
  decltype(&::Sys_RunMSTime) Sys_RunMSTime;
  decltype(&::Sys_Alloc) Sys_Alloc;
  decltype(&::Sys_Realloc) Sys_Realloc;
  decltype(&::Sys_Free) Sys_Free;
  decltype(&::MemAllocStack) MemAllocStack;
  decltype(&::MemFreeStack) MemFreeStack;
  decltype(&::Sys_GetCurrentThreadID) Sys_GetCurrentThreadID;
  decltype(&::Sys_RegisterThread) Sys_RegisterThread;
};

Library g_library;

template <typename Function>
bool Find(void* handle, const char* name, Function& out) {
  out = reinterpret_cast<Function>(dlsym(handle, name));
  return out != nullptr;
}

bool Load() {
  void* handle = dlopen(KTBASE_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  Library& l = g_library;
  return Find(handle, "DbgActivate", l.DbgActivate) && Find(handle, "IsDbgActive", l.IsDbgActive) &&
         Find(handle, "DbgOutputFunc", l.DbgOutputFunc) && Find(handle, "Msg", l.Msg) &&
         Find(handle, "GrpMsg", l.GrpMsg) && Find(handle, "Sys_RunFloatTime", l.Sys_RunFloatTime) &&
         Find(handle, "Sys_RunMSTime", l.Sys_RunMSTime) && Find(handle, "Sys_Alloc", l.Sys_Alloc) &&
         Find(handle, "Sys_Realloc", l.Sys_Realloc) && Find(handle, "Sys_Free", l.Sys_Free) &&
         Find(handle, "MemAllocStack", l.MemAllocStack) &&
         Find(handle, "MemFreeStack", l.MemFreeStack) &&
         Find(handle, "Sys_GetCurrentThreadID", l.Sys_GetCurrentThreadID) &&
         Find(handle, "Sys_RegisterThread", l.Sys_RegisterThread);
}

std::uint32_t KernelThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

std::atomic<int> g_messages{0};
DbgRetval_t CountAndBreak(DbgType_t, const char*) {
  ++g_messages;
  return DBG_BREAK;  // no debugger: the call carries on
}

// What each case calls inside a handler; true when it worked.
bool Activate() {
  g_library.DbgActivate("fork-host", 3);
  return g_library.IsDbgActive("fork-host", 3) == 1 && g_library.IsDbgActive("fork-host", 4) == 0;
}
bool FirstClockCall() { return g_library.Sys_RunFloatTime() >= 0 && g_library.Sys_RunMSTime() >= 0; }
bool Allocate() {
  void* block = g_library.Sys_Realloc(g_library.Sys_Alloc(16), 64);
  g_library.Sys_Free(block);
  return block != nullptr;
}
bool ScratchStack() {
  void* scratch = g_library.MemAllocStack(64);
  g_library.MemFreeStack();
  return scratch != nullptr;
}
bool AskTheThreadId() { return g_library.Sys_GetCurrentThreadID() == KernelThreadId(); }
bool NameThisThread() {
  return g_library.Sys_RegisterThread("fork-host") == KernelThreadId() &&
         ThreadNameOf(KernelThreadId()) == "fork-host";
}
bool SendMessages() {
  g_messages = 0;
  g_library.DbgOutputFunc(CountAndBreak);
  g_library.Msg("in a fork handler");
  g_library.DbgActivate("fork-host-messages", 1);
  g_library.GrpMsg("fork-host-messages", 1, "filtered in");
  g_library.DbgOutputFunc(nullptr);
  return g_messages == 2;
}

// Another thread makes the process's first clock call while this one is
// inside fork(): the call must come back before the fork goes on.
std::atomic<bool> g_callNow{false};
std::atomic<bool> g_callReturned{false};
bool AnotherThreadsFirstClockCall() {
  g_callNow = true;
  return WaitUntil([] { return g_callReturned.load(); }, std::chrono::seconds(10));
}
void StartTheOtherCaller() {
  std::thread([] {
    WaitUntil([] { return g_callNow.load(); }, std::chrono::seconds(20));
    g_library.Sys_RunFloatTime();
    g_callReturned = true;
  }).detach();
}

enum Phase { kPrepare, kParent, kChild };

struct Case {
  const char* name;
  Phase phase;
  bool (*call)();
  void (*set_up)();
};

const Case* g_case = nullptr;
// Written by the handler of the case's phase, in the process it ran in.
std::atomic<int> g_handlerResult{-1};

void RunIn(Phase phase) {
  if (g_case->phase == phase) g_handlerResult = g_case->call() ? 1 : 0;
}

// After the fork, in the child: everything works, and the child's thread
// has its own id, as does a child of the child.
bool ChildCarriesOn() {
  auto self = static_cast<std::uint32_t>(getpid());
  if (g_library.Sys_GetCurrentThreadID() != self) return false;
  if (!Activate() || !FirstClockCall() || !Allocate() || !SendMessages()) return false;
  pid_t grandchild = fork();
  if (grandchild == 0) {
    EndForkedChild(g_library.Sys_GetCurrentThreadID() == static_cast<std::uint32_t>(getpid()) ? 0
                                                                                              : 1);
  }
  return grandchild > 0 && WaitForExit(grandchild, std::chrono::seconds(20)) == 0;
}

// In a process of its own: handlers first, then the library, then a fork.
// 0 when the handler's call worked in its process and both processes carry on.
int RunCase(const Case& c) {
  g_case = &c;
  pthread_atfork([] { RunIn(kPrepare); }, [] { RunIn(kParent); }, [] { RunIn(kChild); });
  if (!Load()) return 10;
  if (c.set_up != nullptr) c.set_up();
  pid_t child = fork();
  if (child == 0) {
    alarm(30);  // a child that waits for ever ends here
    bool handled = c.phase == kParent || g_handlerResult == 1;
    EndForkedChild(!handled ? 11 : ChildCarriesOn() ? 0 : 12);
  }
  if (child < 0) return 13;
  if (c.phase != kChild && g_handlerResult != 1) return 14;
  if (g_library.Sys_GetCurrentThreadID() != static_cast<std::uint32_t>(getpid())) return 15;
  return WaitForExit(child, std::chrono::seconds(60));
}

// The case's status in a process of its own; a step that failed is named on
// standard error.
int RunInOwnProcess(const Case& c) {
  auto run = [&] {
    int failed = RunCase(c);
    if (failed != 0) std::fprintf(stderr, "%s: step %d failed\n", c.name, failed);
    return failed;
  };
  return InOwnProcess(run, std::chrono::seconds(60));
}

TEST(HostForkHandlerTest, TheForkingThreadMayCallEveryEntryPointInItsOwnHandlers) {
  const Case cases[] = {
      {"DbgActivate in prepare", kPrepare, Activate, nullptr},
      {"DbgActivate in parent", kParent, Activate, nullptr},
      {"DbgActivate in child", kChild, Activate, nullptr},
      {"first clock call in prepare", kPrepare, FirstClockCall, nullptr},
      {"first clock call in parent", kParent, FirstClockCall, nullptr},
      {"first clock call in child", kChild, FirstClockCall, nullptr},
      {"another thread's first clock call during prepare", kPrepare, AnotherThreadsFirstClockCall,
       StartTheOtherCaller},
      {"allocation in prepare", kPrepare, Allocate, nullptr},
      {"allocation in parent", kParent, Allocate, nullptr},
      {"allocation in child", kChild, Allocate, nullptr},
      {"scratch stack in child", kChild, ScratchStack, nullptr},
      {"first use of the thread id in prepare", kPrepare, AskTheThreadId, nullptr},
      {"first use of the thread id in child", kChild, AskTheThreadId, nullptr},
      {"naming the thread in child", kChild, NameThisThread, nullptr},
      {"messages and a break in prepare", kPrepare, SendMessages, nullptr},
      {"messages and a break in child", kChild, SendMessages, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunInOwnProcess(c), 0);
  }
}

// A host's child handler restarts a worker thread, as libraries with
// threads of their own do, and the worker allocates or activates at once:
// it waits for the lock that the forking thread still holds for the fork,
// and must get it when the library's child handler lets it go.
enum class WorkerCall { kAllocate, kActivate };

WorkerCall g_workerCall;
std::atomic<bool> g_workerDone{false};
std::atomic<bool> g_workerOk{false};
std::atomic<pid_t> g_workerTid{0};

// True while thread `tid` of this process sleeps, as one waiting for a lock
// does (the third field of its stat is its state).
bool Sleeps(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return false;
  char text[512] = {};
  std::size_t got = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  const char* state = std::strrchr(text, ')');  // the name may hold spaces
  return got > 0 && state != nullptr && state[1] == ' ' && state[2] == 'S';
}

void StartWorkerInChild() {
  std::thread([] {
    g_workerTid = static_cast<pid_t>(syscall(SYS_gettid));
    g_workerOk = g_workerCall == WorkerCall::kAllocate ? Allocate() : Activate();
    g_workerDone = true;
  }).detach();
  // The allocation lock's waiter sleeps in the kernel; the writers' lock
  // yields, so there is nothing to see but that the worker has started.
  WaitUntil([] { return g_workerTid.load() != 0; }, std::chrono::seconds(10));
  if (g_workerCall == WorkerCall::kAllocate) {
    WaitUntil([] { return Sleeps(g_workerTid.load()) || g_workerDone.load(); },
              std::chrono::seconds(10));
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int RunWorkerCase(WorkerCall call) {
  g_workerCall = call;
  pthread_atfork(nullptr, nullptr, StartWorkerInChild);
  if (!Load()) return 10;
  pid_t child = fork();
  if (child == 0) {
    alarm(30);
    bool done = WaitUntil([] { return g_workerDone.load(); }, std::chrono::seconds(10));
    EndForkedChild(!done ? 11 : !g_workerOk ? 12 : ChildCarriesOn() ? 0 : 13);
  }
  if (child < 0) return 14;
  return WaitForExit(child, std::chrono::seconds(60));
}

TEST(HostForkHandlerTest, AThreadThatTheHostsChildHandlerStartsGetsTheLocks) {
  const struct {
    const char* name;
    WorkerCall call;
  } cases[] = {
      {"allocation", WorkerCall::kAllocate},
      {"activation", WorkerCall::kActivate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&] {
      int failed = RunWorkerCase(c.call);
      if (failed != 0) std::fprintf(stderr, "%s: step %d failed\n", c.name, failed);
      return failed;
    };
    EXPECT_EQ(InOwnProcess(run, std::chrono::seconds(60)), 0);
  }
}

}  // namespace
}  // namespace kt_test
