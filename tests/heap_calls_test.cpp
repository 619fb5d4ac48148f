// Heap calls made by the library, seen by replacing the C heap's entry
// points in this executable (the library's calls bind to them at load).
// Counting is per thread and only inside a window, so that the test
// framework's own allocations do not count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "ktbase.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {

thread_local bool t_counting = false;
thread_local bool t_failing = false;
thread_local int t_calls = 0;

bool Intercept() {
  if (!t_counting) return false;
  ++t_calls;
  return t_failing;
}

}  // namespace

extern "C" {
void* malloc(size_t size) { return Intercept() ? nullptr : __libc_malloc(size); }
void* calloc(size_t n, size_t size) { return Intercept() ? nullptr : __libc_calloc(n, size); }
void* realloc(void* p, size_t size) { return Intercept() ? nullptr : __libc_realloc(p, size); }
void free(void* p) {
  if (t_counting) ++t_calls;
  __libc_free(p);
}
}

namespace {

// Heap calls made by `body`.
template <typename Body>
int HeapCallsOf(Body body) {
  t_calls = 0;
  t_counting = true;
  body();
  t_counting = false;
  return t_calls;
}

DbgRetval_t Quiet(DbgType_t, const char*) { return DBG_CONTINUE; }

TEST(HeapCallsTest, MessagePathsAllocateNothing) {
  DbgOutputFunc(Quiet);
  DbgActivate("heap-on", 5);
  std::string longText(4000, 'x');
  const unsigned block[2] = {1, 2};
  int calls = HeapCallsOf([&] {
    Msg("%s %d %f", "m", 1, 2.5);
    Warning("%s", longText.c_str());
    Log("l");
    Error("e%c", 'x');
    _DbgInfo(DBG_LOCATED, "a/b/c.cpp", 3);
    _DbgMessage("%s", longText.c_str());
    GrpMsg("heap-on", 5, "on %d", 1);
    GrpMsg("heap-off", 5, "off %d", 1);
    GrpWarning("HEAP-ON", 1, "w");
    GrpLog("heap-on", 9, "l");
    GrpError("x", 0, "e");
    _DDbgMessage("heap-on", 1, "d");
    IsDbgActive("heap-on", 1);
    Report(block, 0);
    GrpReport("heap-on", 1, block, 0);
    DbgActivate("heap-on", 6);  // an existing name: only its level changes
  });
  DbgOutputFunc(nullptr);
  EXPECT_EQ(calls, 0);
}

TEST(HeapCallsTest, TheBuiltInOutputAllocatesNothing) {
  DbgOutputFunc(nullptr);
  EXPECT_EQ(HeapCallsOf([] { Msg("%s", ""); }), 0);
}

TEST(HeapCallsTest, ThreadCallsAllocateNothing) {
  uint32_t mainThread = Sys_GetCurrentThreadID();
  std::string longName(100, 'n');
  int calls = -1;
  // On a thread of its own, so that naming itself leaves the test's name alone.
  std::thread([&] {
    calls = HeapCallsOf([&] {
      Sys_GetCurrentThreadID();
      Sys_RegisterThread(nullptr);
      Sys_RegisterThread(longName.c_str());
      Sys_SetThreadName(Sys_GetCurrentThreadID(), "self");
      Sys_SetThreadName(mainThread, "heap-main");  // another thread: through /proc
    });
  }).join();
  Sys_RegisterThread("ktbase_heap_tests");
  EXPECT_EQ(calls, 0);
}

TEST(HeapCallsTest, AFailedTableAllocationLeavesTheTableAsItWas) {
  EXPECT_EXIT(
      {
        DbgActivate("kept", 4);
        t_failing = true;
        // Enough new names to need a larger table at some point.
        for (int i = 0; i < 100; ++i) {
          std::string name = "refused-" + std::to_string(i);
          t_counting = true;
          DbgActivate(name.c_str(), 9);
          t_counting = false;
        }
        t_failing = false;
        int stored = 0;
        for (int i = 0; i < 100; ++i) {
          std::string name = "refused-" + std::to_string(i);
          int level9 = IsDbgActive(name.c_str(), 9);
          int level1 = IsDbgActive(name.c_str(), 1);
          if (level9 != level1) std::_Exit(2);  // half an entry
          stored += level9;
        }
        if (stored == 100 || IsDbgActive("kept", 4) != 1 || IsDbgActive("kept", 5) != 0)
          std::_Exit(3);
        DbgActivate("after", 2);
        std::_Exit(IsDbgActive("after", 2) == 1 && IsDbgActive("kept", 4) == 1 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
