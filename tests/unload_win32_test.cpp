// A host that loads ktbase.dll as a plugin: it is not linked with the DLL,
// loads and unloads it again and again, and reaches every call through
// GetProcAddress. Each unload must leave the process as the load found it:
// thread-local slots, handles and heap. And with no thread-local slot to be
// had, Report's block is still read no further than its two words.
#include "ktbase.h"

// Before <windows.h>, whose winnt.h makes DBG_CONTINUE a macro.
constexpr DbgRetval_t kContinue = DBG_CONTINUE;

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

namespace kt_test {
namespace {

// The entry points a cycle uses, as a plugin host finds them.
struct Library {
  HMODULE module = nullptr;
  decltype(&::DbgActivate) activate = nullptr;
  decltype(&::IsDbgActive) isActive = nullptr;
  decltype(&::Report) report = nullptr;
  decltype(&::Msg) msg = nullptr;
  decltype(&::DbgOutputFunc) setOutput = nullptr;
  decltype(&::Sys_Alloc) alloc = nullptr;
  decltype(&::Sys_Free) free = nullptr;
  decltype(&::MemAllocStack) allocStack = nullptr;
  decltype(&::MemFreeStack) freeStack = nullptr;
  decltype(&::Sys_SetThreadName) setThreadName = nullptr;
  decltype(&::Sys_RegisterThread) registerThread = nullptr;
  decltype(&::Sys_RunMSTime) msTime = nullptr;

  template <typename Fn>
  void Find(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  bool Load() {
    module = LoadLibraryA("ktbase.dll");
    if (module == nullptr) return false;
    Find(activate, "DbgActivate");
    Find(isActive, "IsDbgActive");
    Find(report, "Report");
    Find(msg, "Msg");
    Find(setOutput, "DbgOutputFunc");
    Find(alloc, "Sys_Alloc");
    Find(free, "Sys_Free");
    Find(allocStack, "MemAllocStack");
    Find(freeStack, "MemFreeStack");
    Find(setThreadName, "Sys_SetThreadName");
    Find(registerThread, "Sys_RegisterThread");
    Find(msTime, "Sys_RunMSTime");
    return activate && isActive && report && msg && setOutput && alloc && free && allocStack &&
           freeStack && setThreadName && registerThread && msTime;
  }
  void Unload() {
    FreeLibrary(module);
    module = nullptr;
  }
};

DbgRetval_t KTBASE_CDECL Quiet(DbgType_t, const char*) { return kContinue; }

// One load, a call of every family, one unload. False when anything failed.
bool Cycle() {
  Library library;
  if (!library.Load()) return false;
  bool ok = true;
  // Enough names for the group table to grow more than once.
  for (int i = 0; i < 40; ++i) {
    std::string name = "unload-" + std::to_string(i);
    library.activate(name.c_str(), 2);
  }
  ok = ok && library.isActive("unload-7", 2) == 1;
  const unsigned block[2] = {0x2A, 7};
  library.report(block, 0);  // the built-in output
  library.setOutput(Quiet);
  library.msg("cycle %d\n", 1);
  library.setOutput(nullptr);
  void* memory = library.alloc(100);
  ok = ok && memory != nullptr;
  library.free(memory);
  ok = ok && library.allocStack(64) != nullptr;
  library.freeStack();
  library.registerThread("kt-unload");
  library.setThreadName(GetCurrentThreadId(), "kt-unload-named");
  library.msTime();
  library.Unload();
  return ok;
}

// The index that the next TlsAlloc gets: the lowest free one.
DWORD NextSlot() {
  DWORD slot = TlsAlloc();
  if (slot != TLS_OUT_OF_INDEXES) TlsFree(slot);
  return slot;
}

// The value the next handle gets: the lowest free one.
std::uintptr_t NextHandle() {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(event);
  return reinterpret_cast<std::uintptr_t>(event);
}

DWORD HandleCount() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}

// Bytes in use in the C heap that the DLL shares with this program (msvcrt's).
std::size_t HeapInUse() {
  _HEAPINFO entry{};
  std::size_t used = 0;
  while (_heapwalk(&entry) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) used += entry._size;
  }
  return used;
}

// Holds every thread-local slot the process has left, but `spare`.
class SlotHog {
 public:
  explicit SlotHog(int spare = 0) {
    for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;) held_.push_back(slot);
    for (int i = 0; i < spare && !held_.empty(); ++i) {
      TlsFree(held_.back());
      held_.pop_back();
    }
  }
  ~SlotHog() {
    for (DWORD slot : held_) TlsFree(slot);
  }
  SlotHog(const SlotHog&) = delete;
  SlotHog& operator=(const SlotHog&) = delete;

  std::size_t held() const { return held_.size(); }

 private:
  std::vector<DWORD> held_;
};

// Each load measures the clock for 1/32 s: 300 cycles take about 15 s.
constexpr int kCycles = 300;

TEST(UnloadTest, CyclesOfEveryFamilyLeaveSlotsHandlesAndHeapAsTheyWere) {
  // The first loads bring in system DLLs that stay, with their own slots.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Cycle());
  const DWORD slot = NextSlot();
  const std::uintptr_t handle = NextHandle();
  const DWORD handles = HandleCount();
  const std::size_t heap = HeapInUse();
  int failed = 0;
  for (int i = 0; i < kCycles; ++i) failed += Cycle() ? 0 : 1;
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(NextSlot(), slot);
  EXPECT_EQ(NextHandle(), handle);
  EXPECT_EQ(HandleCount(), handles);
#if defined(_WIN64)
  EXPECT_EQ(HeapInUse(), heap);
#else
  // Left on x86: the unwinder's mutex, which winpthreads allocates at its
  // first lock (the frame registration at load) and nothing destroys: a
  // few dozen bytes per load.
  EXPECT_LE(HeapInUse() - heap, 32u * kCycles);
#endif
}

// With a handful of slots left, the old library ran out after a few cycles
// (it kept two or three per load); now every load finds what the last one
// gave back.
TEST(UnloadTest, WithEightSlotsLeftTheLibraryLoadsCycleAfterCycle) {
  ASSERT_TRUE(Cycle());
  SlotHog hog(8);
  ASSERT_GT(hog.held(), 0u);
  int loaded = 0;
  while (loaded < kCycles && Cycle()) ++loaded;
  EXPECT_EQ(loaded, kCycles);
  EXPECT_NE(NextSlot(), static_cast<DWORD>(TLS_OUT_OF_INDEXES));
}

// ---- No slot to be had ----------------------------------------------------

constexpr char kChildMarker[] = "KTBASE_UNLOAD_CHILD";

bool InChild() {
  const char* marker = std::getenv(kChildMarker);
  return marker != nullptr && marker[0] != '\0';
}

// In a child: the library's Report, through its built-in output, of a
// two-word block that ends right before an unreadable page. Reading a byte
// past the words faults; the output shows them.
void ReportTwoWordsBeforeAnUnreadablePage(Library& library) {
  GuardedBytes bytes(8);
  const unsigned words[2] = {0x2A, 7};
  std::memcpy(bytes.data(), words, sizeof words);
  BuiltInOutputCapture capture;
  library.setOutput(nullptr);
  library.report(bytes.data(), 0);
  std::string shown = capture.Finish();
  if (shown != "0000002A 00000007...\n") {
    std::fprintf(stderr, "shown: %s\n", shown.c_str());
    std::_Exit(2);
  }
}

TEST(NoSlotTest, SlotsExhaustedAfterLoadReportShowsTheBlocksTwoWords) {
  if (InChild()) {
    Library library;
    if (!library.Load()) std::_Exit(3);
    SlotHog hog;
    ReportTwoWordsBeforeAnUnreadablePage(library);
    std::_Exit(0);
  }
  EXPECT_TRUE(RunThisProgramAgain("NoSlotTest.SlotsExhaustedAfterLoadReportShowsTheBlocksTwoWords",
                                  kChildMarker));
}

TEST(NoSlotTest, LoadedWithNoSlotLeftReportShowsTheBlocksTwoWords) {
  if (InChild()) {
    Library library;
    // The loader takes one for the DLL's own thread-locals (its TLS
    // directory): none is left for the library's code.
    SlotHog hog(1);
    if (!library.Load()) std::_Exit(3);
    if (NextSlot() != TLS_OUT_OF_INDEXES) std::_Exit(4);
    ReportTwoWordsBeforeAnUnreadablePage(library);
    library.Unload();
    std::_Exit(0);
  }
  EXPECT_TRUE(RunThisProgramAgain("NoSlotTest.LoadedWithNoSlotLeftReportShowsTheBlocksTwoWords",
                                  kChildMarker));
}

}  // namespace
}  // namespace kt_test
