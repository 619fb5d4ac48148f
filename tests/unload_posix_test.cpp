// A host that loads and unloads the library again and again, as a plugin
// host does with a module built on it: each dlclose gives back what the
// library took since its load, and an exit gives back nothing, since the
// exit-time code of modules that outlive it may still call in.
//
// This program is not linked with the library: it loads it with dlopen.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "child_process.h"
#include "ktbase.h"
#include "last_words.h"

namespace kt_test {
namespace {

struct Library {
  void* handle = nullptr;
  decltype(&::DbgActivate) DbgActivate;
  decltype(&::IsDbgActive) IsDbgActive;
  decltype(&::DbgOutputFunc) DbgOutputFunc;
  decltype(&::GrpMsg) GrpMsg;
  decltype(&::Report) Report;
  decltype(&::Sys_RunFloatTime) Sys_RunFloatTime;
  decltype(&::Sys_Alloc) Sys_Alloc;
  decltype(&::Sys_Free) Sys_Free;
  decltype(&::MemAllocStack) MemAllocStack;
  decltype(&::MemFreeStack) MemFreeStack;
  decltype(&::Sys_RegisterThread) Sys_RegisterThread;
};

template <typename Function>
bool Find(void* handle, const char* name, Function& out) {
  out = reinterpret_cast<Function>(dlsym(handle, name));
  return out != nullptr;
}

bool Load(Library& l) {
  l.handle = dlopen(KTBASE_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  return l.handle != nullptr && Find(l.handle, "DbgActivate", l.DbgActivate) &&
         Find(l.handle, "IsDbgActive", l.IsDbgActive) &&
         Find(l.handle, "DbgOutputFunc", l.DbgOutputFunc) && Find(l.handle, "GrpMsg", l.GrpMsg) &&
         Find(l.handle, "Report", l.Report) &&
         Find(l.handle, "Sys_RunFloatTime", l.Sys_RunFloatTime) &&
         Find(l.handle, "Sys_Alloc", l.Sys_Alloc) && Find(l.handle, "Sys_Free", l.Sys_Free) &&
         Find(l.handle, "MemAllocStack", l.MemAllocStack) &&
         Find(l.handle, "MemFreeStack", l.MemFreeStack) &&
         Find(l.handle, "Sys_RegisterThread", l.Sys_RegisterThread);
}

bool Unloaded() { return dlopen(KTBASE_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD) == nullptr; }

DbgRetval_t Swallow(DbgType_t, const char*) { return DBG_CONTINUE; }

// Every family that takes something on first use: the group table grown
// past its first block, the scratch stack's block, the clock, a thread id
// and name, a report and messages through an output function.
bool UseEveryFamily(const Library& l) {
  l.DbgOutputFunc(Swallow);
  char name[16];
  for (int i = 0; i < 40; ++i) {
    std::snprintf(name, sizeof name, "plugin-%d", i);
    l.DbgActivate(name, i);
  }
  l.GrpMsg("plugin-3", 3, "shown");
  const unsigned block[2] = {1, 2};
  l.Report(block, 0);
  void* scratch = l.MemAllocStack(100);
  l.MemFreeStack();
  l.Sys_Free(l.Sys_Alloc(64));
  l.Sys_RunFloatTime();
  l.Sys_RegisterThread("unload-test");
  l.DbgOutputFunc(nullptr);
  return scratch != nullptr && l.IsDbgActive("plugin-39", 39) == 1;
}

// GCC says so by macros, clang by __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KT_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KT_TEST_SANITIZED 1
#endif
#endif

#if defined(KT_TEST_SANITIZED)
// The sanitizers' own heap serves malloc there, and their shadow and
// allocator regions come and go with it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
std::size_t HeapInUse() { return __sanitizer_get_current_allocated_bytes(); }
constexpr bool kMappingsTell = false;
#else
std::size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}
constexpr bool kMappingsTell = true;
#endif

std::size_t Mappings() {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return 0;
  std::size_t lines = 0;
  for (int c; (c = std::fgetc(maps)) != EOF;) lines += c == '\n';
  std::fclose(maps);
  return lines;
}

// In a process of its own. The first cycles set up what the loader and the
// C library keep for good; after them, a cycle must leave the heap and the
// mappings as it found them, and a fork finds no handler of a library that
// is gone.
int CycleAndCompare() {
  constexpr int kWarmUp = 3;
  constexpr int kCycles = 40;
  std::size_t heap = 0;
  std::size_t mappings = 0;
  for (int cycle = 0; cycle < kWarmUp + kCycles; ++cycle) {
    if (cycle == kWarmUp) {
      heap = HeapInUse();
      mappings = Mappings();
    }
    Library library;
    if (!Load(library)) return 2;
    if (!UseEveryFamily(library)) return 3;
    if (dlclose(library.handle) != 0 || !Unloaded()) return 4;
  }
  // glibc's loader keeps some 30 bytes per load of any library with
  // thread-local storage of its own, ours a little more, ThreadSanitizer
  // some 500 for its record of the module: all below a kilobyte a cycle,
  // where one cycle's blocks (the scratch block alone is a megabyte) are
  // far more.
  std::size_t grown = HeapInUse() - heap;
  if (HeapInUse() < heap) grown = 0;
  if (grown > kCycles * 1024u) {
    std::fprintf(stderr, "the heap grew by %zu bytes in %d cycles\n", grown, kCycles);
    return 5;
  }
  if (kMappingsTell && Mappings() != mappings) return 6;
  pid_t child = fork();
  if (child == 0) _exit(0);
  return child > 0 && WaitForExit(child, std::chrono::seconds(20)) == 0 ? 0 : 7;
}

TEST(UnloadTest, CyclesOfEveryFamilyGiveBackTheHeapAndTheMappings) {
  auto run = [] {
    int failed = CycleAndCompare();
    if (failed != 0) std::fprintf(stderr, "step %d failed\n", failed);
    return failed;
  };
  EXPECT_EQ(InOwnProcess(run, std::chrono::seconds(60)), 0);
}

// At exit the library stays as it was for whatever runs after its own
// exit-time routines and destructors: here a module that the program loads
// after it, whose destructor runs after the library's and finds the group
// table and the scratch stack's block still there.
Library g_atExit;
void* g_firstScratch = nullptr;

void UseTheLibraryAfterItsOwnExitTimeCode() {
  // Still the same block, not freed (the heap would have written its own
  // links over the region) nor replaced: the next region follows it.
  const bool intact = std::string(static_cast<const char*>(g_firstScratch)) == "still ours here";
  char* next = static_cast<char*>(g_atExit.MemAllocStack(16));
  bool same_block = intact && next == static_cast<char*>(g_firstScratch) + 16;
  bool level_kept = g_atExit.IsDbgActive("at-exit", 5) == 1;
  g_atExit.DbgActivate("at-exit-later", 1);
  bool activates = g_atExit.IsDbgActive("at-exit-later", 1) == 1;
  _exit(same_block && level_kept && activates ? 0 : 1);
}

TEST(UnloadTest, AtExitTheLibraryGivesNothingBack) {
  auto run = [] {
    if (!Load(g_atExit)) return 2;
    g_atExit.DbgActivate("at-exit", 5);
    g_firstScratch = g_atExit.MemAllocStack(16);
    if (g_firstScratch == nullptr) return 3;
    std::snprintf(static_cast<char*>(g_firstScratch), 16, "still ours here");
    void* last_words = dlopen(KTBASE_LAST_WORDS_FILE, RTLD_NOW | RTLD_LOCAL);
    decltype(&SayAtTheVeryEnd) say = nullptr;
    if (last_words == nullptr || !Find(last_words, "SayAtTheVeryEnd", say)) return 5;
    say(UseTheLibraryAfterItsOwnExitTimeCode);
    std::exit(4);  // the last words end the process first
  };
  EXPECT_EQ(InOwnProcess(run, std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace kt_test
