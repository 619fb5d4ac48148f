// A C++ exception thrown by a client's callback through the library: its
// allocator slot under Sys_Alloc, its failure callback, its output function
// under Msg and under Report. On x64 the exception passes through the DLL's
// frames (their unwind data is the system's), and the library is left as
// usable as before: the allocation lock free for another thread, the report
// word put back. On x86 the DLL's frames are known only to its own copy of
// the unwinder, so the client's throw finds no handler past them and the
// process ends with status 3 (std::terminate, abort()).
#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "capture.h"
#include "host.h"

namespace kt_test {
namespace {

struct ClientError {};

class ThrowingAlloc final : public SimpleMemAlloc {
 public:
  using SimpleMemAlloc::Alloc;
  using SimpleMemAlloc::Free;
  using SimpleMemAlloc::Realloc;
  void* Alloc(size_t) override { throw ClientError{}; }
  void* Realloc(void*, size_t) override { throw ClientError{}; }
  void Free(void*) override { throw ClientError{}; }
};

class RefusingAlloc final : public SimpleMemAlloc {
 public:
  using SimpleMemAlloc::Alloc;
  using SimpleMemAlloc::Free;
  using SimpleMemAlloc::Realloc;
  void* Alloc(size_t) override { return nullptr; }
  void* Realloc(void*, size_t) override { return nullptr; }
  void Free(void*) override {}
};

void KTBASE_CDECL ThrowOnFailure(size_t) { throw ClientError{}; }
DbgRetval_t KTBASE_CDECL ThrowingOutput(DbgType_t, const char*) { throw ClientError{}; }

ThrowingAlloc g_throwing;
RefusingAlloc g_refusing;

#if defined(_WIN64)
// Another thread's allocation finishes: the lock is free. Bounded, so that a
// lock left held fails the case instead of hanging it.
bool AnotherThreadCanAllocate() {
  auto other = std::async(std::launch::async, [] {
    void* block = Sys_Alloc(16);
    Sys_Free(block);
    return block != nullptr;
  });
  if (other.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "another thread's Sys_Alloc still waits for the lock";
    std::_Exit(9);  // the waiting thread would keep the program alive
  }
  return other.get();
}
#endif

const unsigned kBlock[2] = {0x2A, 7};

struct ThrowCase {
  const char* name;
  void (*throwThrough)();  // installs the client's callback and calls in
  void (*restore)();
};

const ThrowCase kThrowCases[] = {
    {"allocator slot under Sys_Alloc", [] { KT_pMemAlloc = &g_throwing; Sys_Alloc(10); },
     [] { KT_pMemAlloc = nullptr; }},
    {"allocator slot under Sys_Realloc", [] { KT_pMemAlloc = &g_throwing; Sys_Realloc(nullptr, 10); },
     [] { KT_pMemAlloc = nullptr; }},
    {"allocator slot under Sys_Free", [] { KT_pMemAlloc = &g_throwing; Sys_Free(nullptr); },
     [] { KT_pMemAlloc = nullptr; }},
    {"failure callback", [] {
       KT_pMemAlloc = &g_refusing;
       Sys_SetAllocErrorFn(ThrowOnFailure);
       Sys_Alloc(10);
     },
     [] { KT_pMemAlloc = nullptr; Sys_SetAllocErrorFn(nullptr); }},
    {"output function under Msg", [] { DbgOutputFunc(ThrowingOutput); Msg("m"); },
     [] { DbgOutputFunc(nullptr); }},
    {"output function under Report", [] { DbgOutputFunc(ThrowingOutput); Report(kBlock, 0); },
     [] { DbgOutputFunc(nullptr); }},
};

TEST(CallbackExceptionTest, AnExceptionFromEachCallbackLeavesTheLibraryUsable) {
#if defined(_WIN64)
  MemAlloc* const library = KT_pMemAlloc;
  for (const ThrowCase& c : kThrowCases) {
    SCOPED_TRACE(c.name);
    bool caught = false;
    try {
      c.throwThrough();
    } catch (const ClientError&) {
      caught = true;
    }
    c.restore();
    KT_pMemAlloc = library;
    EXPECT_TRUE(caught);
    EXPECT_TRUE(AnotherThreadCanAllocate());
    // With the word put back, a text that a client hands the built-in
    // output as DBG_REPORT is read as text, not as the old block.
    BuiltInOutputCapture capture;
    GetDbgOutputFunc()(DBG_REPORT, reinterpret_cast<const char*>(kBlock));
    std::string shown = capture.Finish();
    EXPECT_EQ(shown, std::string(reinterpret_cast<const char*>(kBlock),
                                 strnlen(reinterpret_cast<const char*>(kBlock), sizeof kBlock)));
  }
#else
  for (const ThrowCase& c : kThrowCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          try {
            c.throwThrough();
          } catch (const ClientError&) {
            std::_Exit(0);  // would be: the exception came through
          }
          std::_Exit(1);
        },
        ::testing::ExitedWithCode(3), "");
  }
#endif
}

}  // namespace
}  // namespace kt_test
