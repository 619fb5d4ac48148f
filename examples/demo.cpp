// A client module's tour of ktbase: it shows the processor record, routes
// the library's diagnostics to its own output, sends each kind of message
// (with the header's located-message, check and assertion macros too),
// steers groups by level, replaces the allocator, uses the scratch stack and
// names its threads for debuggers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <thread>

#include "ktbase.h"

namespace {

const char* KindName(DbgType_t kind) {
  switch (kind) {
    case DBG_MESSAGE: return "message";
    case DBG_WARNING: return "warning";
    case DBG_LOCATED: return "located";
    case DBG_ERROR: return "error";
    case DBG_LOG: return "log";
    case DBG_REPORT: return "report";
  }
  return "?";
}

// A client's output function: may be called from any thread at once.
DbgRetval_t ToStdout(DbgType_t kind, const char* text) {
  if (kind == DBG_REPORT) {
    std::printf("  [%-7s] block at %p\n", KindName(kind), static_cast<const void*>(text));
  } else {
    std::printf("  [%-7s] %s%s", KindName(kind), text,
                kind == DBG_LOCATED ? "" : "\n");  // located text ends its own line
  }
  return DBG_CONTINUE;
}

void ShowProcessor() {
  const CpuInfo_t* cpu = Sys_CPUInfo();
  std::printf("Processor: %s, %u logical / %u physical, %.3f GHz measured at load\n",
              cpu->szVendor, cpu->nLogical, cpu->nPhysical, cpu->nClockFreq / 1e9);
  const struct { int mask; const char* name; } features[] = {
      {KTBASE_CPU_TSC, "TSC"}, {KTBASE_CPU_CMOV, "CMOV"}, {KTBASE_CPU_PAT, "PAT"},
      {KTBASE_CPU_MMX, "MMX"}, {KTBASE_CPU_SSE, "SSE"},   {KTBASE_CPU_SSE2, "SSE2"},
      {KTBASE_CPU_3DNOW, "3DNow!"}};
  std::printf("  features:");
  for (const auto& f : features) {
    if (cpu->fFeatures & f.mask) std::printf(" %s", f.name);
  }
  std::printf("\n  g_ClockFreq %lld Hz, g_dwClockFreq %u\n", static_cast<long long>(g_ClockFreq),
              g_dwClockFreq);
  std::printf("  one cycle: %.6g us, %.6g ms, %.6g s\n", g_MrPeriods, g_MsPeriods, g_SsPeriods);
  double start = Sys_RunFloatTime();
  long long startMs = static_cast<long long>(Sys_RunMSTime());
  double busy = 0;
  while (Sys_RunFloatTime() - start < 0.01) busy += 1;
  std::printf("  Sys_RunFloatTime %.6f s and Sys_RunMSTime %lld ms after %.0f clock reads\n\n",
              Sys_RunFloatTime(), static_cast<long long>(Sys_RunMSTime()) - startMs, busy);
}

// A client's allocator: counts what passes through and hands it to the C
// heap. SimpleMemAlloc answers every other slot; final keeps
// -Wnon-virtual-dtor quiet.
class CountingAlloc final : public SimpleMemAlloc {
 public:
  using SimpleMemAlloc::Alloc;  // the long forms, which forward here
  using SimpleMemAlloc::Realloc;
  using SimpleMemAlloc::Free;

  int allocs = 0, reallocs = 0, frees = 0;

  void* Alloc(size_t n) override { ++allocs; return std::malloc(n); }
  void* Realloc(void* p, size_t n) override { ++reallocs; return std::realloc(p, n); }
  void Free(void* p) override { ++frees; std::free(p); }
};

void OnNoMemory(size_t size) { std::printf("  failure callback: %zu bytes refused\n", size); }

void MemoryTour() {
  std::puts("\nA replaced allocator behind Sys_Alloc, Sys_Realloc, Sys_Free:");
  static CountingAlloc counting;
  MemAlloc* previous = KT_pMemAlloc;
  KT_pMemAlloc = &counting;
  Sys_SetAllocErrorFn(OnNoMemory);
  char* name = static_cast<char*>(Sys_Alloc(8));
  std::strcpy(name, "scratch");
  name = static_cast<char*>(Sys_Realloc(name, 64));
  Sys_Free(name);
  Sys_Alloc(static_cast<size_t>(-1) / 2);  // no heap has that much
  std::printf("  counted: %d Alloc, %d Realloc, %d Free\n", counting.allocs, counting.reallocs,
              counting.frees);
  KT_pMemAlloc = previous;
  Sys_SetAllocErrorFn(nullptr);

  std::puts("\nThe scratch stack, last in, first out:");
  char* a = static_cast<char*>(MemAllocStack(10));
  char* b = static_cast<char*>(MemAllocStack(3));
  char* c = static_cast<char*>(MemAllocStack(4));
  std::printf("  10, 3 and 4 bytes at +0, +%d, +%d from the block's start\n",
              static_cast<int>(b - a), static_cast<int>(c - a));
  MemFreeStack();
  std::printf("  after one release, 4 bytes again at +%d\n",
              static_cast<int>(static_cast<char*>(MemAllocStack(4)) - a));
  std::printf("  a negative count gets %p (and still takes its release)\n", MemAllocStack(-1));
  for (int i = 0; i < 4; ++i) MemFreeStack();
}

}  // namespace

int main() {
  ShowProcessor();
  std::puts("Diagnostics through the client's output function:");
  DbgOutputFunc(ToStdout);
  Msg("hello from %s", "ktbase");
  Warning("disk %d%% full", 91);
  Log("frame %d took %.2f ms", 7, 16.67);
  Error("cannot open '%s'", "settings.cfg");

  _DbgInfo(DBG_LOCATED, "src/net/socket.cpp", 42);
  _DbgMessage("connect failed, errno %d", 111);

  // The same from the header's macros, which take the call site: this file.
  int retries = 3;
  KT_LOCATED("retrying in %d ms", 250);
  KT_CHECK_MSG(retries == 0, "%d retries left", retries);  // always compiled in
  KT_ASSERT(retries < 3);  // compiled out where NDEBUG is defined
#ifdef NDEBUG
  std::puts("  (KT_ASSERT is compiled out in this build: NDEBUG is defined)");
#endif

  const unsigned block[2] = {42, 7};
  Report(block, 0);

  std::puts("\nGroups and levels (default level 0):");
  DbgActivate("net", 2);
  DbgActivate("Render", -1);
  const struct { const char* group; int level; } asks[] = {
      {"net", 1}, {"NET", 2}, {"net", 3}, {"render", 0}, {"audio", 0}, {"audio", 1}};
  for (const auto& ask : asks) {
    std::printf("  IsDbgActive(\"%s\", %d) = %d\n", ask.group, ask.level,
                IsDbgActive(ask.group, ask.level));
  }
  GrpMsg("net", 2, "net at level 2: shown");
  GrpMsg("net", 3, "net at level 3: filtered out");
  GrpError("render", 99, "errors always pass");

  MemoryTour();

  std::puts("\nThreads, named for debuggers (gdb's info threads, ps -L, top -H):");
  uint32_t mainId = Sys_RegisterThread("demo-main");
  std::latch started(2);
  std::latch done(1);
  uint32_t workerId = 0;
  uint32_t loaderId = 0;
  std::thread worker([&] {
    workerId = Sys_RegisterThread("demo-worker");  // names itself
    started.count_down();
    done.wait();
  });
  std::thread loader([&] {
    loaderId = Sys_GetCurrentThreadID();
    started.count_down();
    done.wait();
  });
  started.wait();
  Sys_SetThreadName(loaderId, "demo-loader");  // named from outside, by its id
  std::printf("  main   id %u, named demo-main (current id %u)\n", mainId,
              Sys_GetCurrentThreadID());
  std::printf("  worker id %u, named demo-worker by itself\n", workerId);
  std::printf("  loader id %u, named demo-loader by main\n", loaderId);
  done.count_down();
  worker.join();
  loader.join();

  std::puts("\nThe built-in output function writes to standard error:");
  std::fflush(stdout);
  DbgOutputFunc(nullptr);
  Msg("  a message on stderr\n");
  return 0;
}
