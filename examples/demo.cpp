// A client module's tour of ktbase: it routes the library's diagnostics to
// its own output, sends each kind of message, and steers groups by level.
#include <cstdio>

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

  std::puts("\nThe built-in output function writes to standard error:");
  std::fflush(stdout);
  DbgOutputFunc(nullptr);
  Msg("  a message on stderr\n");
  return 0;
}
