// A C++ client built against the installed tree through find_package: it
// puts its own allocator, on the header's helper, behind the library's
// locked entry points.
#include <cstdio>
#include <cstdlib>
#include <new>

#include <ktbase.h>

// How the client got the library: the subproject builds say which way.
#ifndef KTBASE_CONSUMER_HOW
#define KTBASE_CONSUMER_HOW "find_package"
#endif

namespace {

class Counting final : public SimpleMemAlloc {
 public:
  using SimpleMemAlloc::Alloc;
  using SimpleMemAlloc::Realloc;
  using SimpleMemAlloc::Free;
  int calls = 0;
  bool refuse = false;
  void* Alloc(size_t n) override {
    ++calls;
    if (refuse) throw std::bad_alloc();
    return std::malloc(n);
  }
  void* Realloc(void* p, size_t n) override { ++calls; return std::realloc(p, n); }
  void Free(void* p) override { ++calls; std::free(p); }
};

}  // namespace

int main() {
  Counting counting;
  MemAlloc* previous = KT_pMemAlloc;
  KT_pMemAlloc = &counting;
  Sys_Free(Sys_Realloc(Sys_Alloc(16), 64));
  // Another module may call a long form: it reaches the short one.
  KT_pMemAlloc->Free(KT_pMemAlloc->Alloc(8, 1, 2), 1, 2);
  // An allocator's exception reaches the caller through the library, which
  // lets its lock go on the way (not on 32-bit Windows, where the DLL's
  // frames cannot be unwound by the client's runtime).
#if !defined(_WIN32) || defined(_WIN64)
  counting.refuse = true;
  bool caught = false;
  try {
    Sys_Alloc(16);
  } catch (const std::bad_alloc&) {
    caught = true;
  }
  counting.refuse = false;
  if (!caught) return 2;
  Sys_Free(Sys_Alloc(16));
  counting.calls -= 3;
#endif
  KT_pMemAlloc = previous;
  if (counting.calls != 5) return 1;
  std::printf("C++ consumer (%s) ran against ktbase %s\n", KTBASE_CONSUMER_HOW,
              KTBASE_VERSION_STRING);
  return 0;
}
