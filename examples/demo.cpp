// A client module's tour of ktbase: it routes the library's diagnostics to
// its own output, sends each kind of message, steers groups by level, and
// names its threads for debuggers.
#include <cstdio>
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

}  // namespace

int main() {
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
