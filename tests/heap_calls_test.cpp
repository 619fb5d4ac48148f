// Heap calls made by the library, seen by replacing the C heap's entry
// points in this executable (the library's calls bind to them at load).
// Counting is per thread and only inside a window, so that the test
// framework's own allocations do not count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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
// The last call seen in the window: which routine, and its arguments.
thread_local const char* t_lastRoutine = nullptr;
thread_local size_t t_lastSize = 0;
thread_local void* t_lastBlock = nullptr;

void Note(const char* routine, void* block, size_t size) {
  if (!t_counting) return;
  t_lastRoutine = routine;
  t_lastBlock = block;
  t_lastSize = size;
}

bool Intercept() {
  if (!t_counting) return false;
  ++t_calls;
  return t_failing;
}

}  // namespace

// Visible whatever the build's default visibility (clang gives them the
// hidden one): the library's calls find them in this program's dynamic
// symbol table.
#define KT_REPLACEMENT [[gnu::visibility("default")]]
extern "C" {
KT_REPLACEMENT void* malloc(size_t size) {
  Note("malloc", nullptr, size);
  return Intercept() ? nullptr : __libc_malloc(size);
}
KT_REPLACEMENT void* calloc(size_t n, size_t size) {
  Note("calloc", nullptr, n * size);
  return Intercept() ? nullptr : __libc_calloc(n, size);
}
KT_REPLACEMENT void* realloc(void* p, size_t size) {
  Note("realloc", p, size);
  return Intercept() ? nullptr : __libc_realloc(p, size);
}
KT_REPLACEMENT void free(void* p) {
  Note("free", p, 0);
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

// The scratch stack's heap calls, each case in a fresh library: the size of
// each growth, which routine it uses, and none while the capacity holds.
TEST(ScratchHeapCallsTest, GrowthCallsTheCHeapWithExactlyTheNeedAboveAMegabyte) {
  EXPECT_EXIT(
      {
        auto expect = [](int code, const char* routine, size_t size, int calls) {
          if (calls != 1 || t_lastRoutine == nullptr || std::strcmp(t_lastRoutine, routine) != 0 ||
              t_lastSize != size)
            std::_Exit(code);
        };
        char* start = nullptr;
        expect(2, "malloc", 0x100000, HeapCallsOf([&] { start = static_cast<char*>(MemAllocStack(10)); }));
        // Up to the capacity exactly: no heap call.
        if (HeapCallsOf([] { MemAllocStack(0x100000 - 10); }) != 0) std::_Exit(3);
        MemFreeStack();
        MemFreeStack();
        // Nothing outstanding: realloc, to exactly the need.
        expect(4, "realloc", 0x100001, HeapCallsOf([] { MemAllocStack(0x100001); }));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        int calls = HeapCallsOf([] { MemAllocStack(0x300000); });
        std::_Exit(calls == 1 && std::strcmp(t_lastRoutine, "malloc") == 0 && t_lastSize == 0x300000
                       ? 0
                       : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ScratchHeapCallsTest, AFailedFirstBlockIsNullAndALaterRequestGetsOne) {
  EXPECT_EXIT(
      {
        t_failing = true;
        void* refused = nullptr;
        HeapCallsOf([&] { refused = MemAllocStack(10); });
        t_failing = false;
        if (refused != nullptr) std::_Exit(2);
        char* block = static_cast<char*>(MemAllocStack(10));
        if (block == nullptr) std::_Exit(3);
        MemFreeStack();
        MemFreeStack();  // the refused one
        std::_Exit(MemAllocStack(1) == block ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// A client allocator that counts the calls it gets and serves none.
class Untouchable : public MemAlloc {
 public:
  int calls = 0;
  void* Alloc(size_t, uint32_t, uint32_t) override { return Count<void*>(); }
  void* Alloc(size_t) override { return Count<void*>(); }
  void* Realloc(void*, size_t, uint32_t, uint32_t) override { return Count<void*>(); }
  void* Realloc(void*, size_t) override { return Count<void*>(); }
  void Free(void*, uint32_t, uint32_t) override { Count<int>(); }
  void Free(void*) override { Count<int>(); }
  void* Expand(void*, size_t, uint32_t, uint32_t) override { return Count<void*>(); }
  void* Expand(void*, size_t) override { return Count<void*>(); }
  size_t GetSize(void*) override { return Count<size_t>(); }
  void Aux09(uint32_t, uint32_t) override { Count<int>(); }
  void Aux10() override { Count<int>(); }
  int32_t Aux11(uint32_t) override { return Count<int32_t>(); }
  int32_t Aux12(uint32_t, uint32_t) override { return Count<int32_t>(); }
  int32_t Aux13(uint32_t) override { return Count<int32_t>(); }
  int32_t Aux14() override { return Count<int32_t>(); }
  int32_t Aux15(uint32_t) override { return Count<int32_t>(); }
  void Aux16(uint32_t) override { Count<int>(); }
  void Aux17(uint32_t) override { Count<int>(); }
  void Aux18() override { Count<int>(); }
  int32_t Aux19(uint32_t, uint32_t) override { return Count<int32_t>(); }
  int32_t Aux20(uint32_t) override { return Count<int32_t>(); }
  int32_t Aux21(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return Count<int32_t>(); }
  int32_t Aux22() override { return Count<int32_t>(); }

 private:
  template <typename T>
  T Count() {
    ++calls;
    return T{};
  }
};

TEST(ScratchHeapCallsTest, TheScratchBlockAndTheGroupTableUseTheCHeapNotTheClientsAllocator) {
  EXPECT_EXIT(
      {
        static Untouchable client;
        KT_pMemAlloc = &client;
        int scratch = HeapCallsOf([] { MemAllocStack(10); });
        int groups = HeapCallsOf([] { DbgActivate("client-alloc", 1); });
        std::_Exit(client.calls != 0 ? 2 : scratch != 1 ? 3 : groups == 0 ? 4 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AllocHeapCallsTest, ReallocToZeroBytesFreesTheBlock) {
  void* block = Sys_Alloc(40);
  ASSERT_NE(block, nullptr);
  void* result = block;
  int calls = HeapCallsOf([&] { result = Sys_Realloc(block, 0); });
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_STREQ(t_lastRoutine, "free");
  EXPECT_EQ(t_lastBlock, block);
}

}  // namespace
