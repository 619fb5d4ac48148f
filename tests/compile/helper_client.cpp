// A client's allocator as the README shows it: it must compile without a
// warning under the strict sets, the header's helper and interface included.
#include <cstdlib>

#include "ktbase.h"

class CountingAlloc final : public SimpleMemAlloc {
 public:
  using SimpleMemAlloc::Alloc;   /* the long forms, which forward here */
  using SimpleMemAlloc::Realloc;
  using SimpleMemAlloc::Free;
  void *Alloc(size_t n) override { ++calls; return std::malloc(n); }
  void *Realloc(void *p, size_t n) override { ++calls; return std::realloc(p, n); }
  void Free(void *p) override { ++calls; std::free(p); }
  int calls = 0;                 /* Sys_* calls come under the library's lock */
};

void InstallsTheClientsAllocator() {
  static CountingAlloc counting;
  KT_pMemAlloc = &counting;
}
