// A client's allocator as the README shows it: it must compile without a
// warning under the strict sets, the header's helper and interface included.
#include <cstdlib>

#include "ktbase.h"

class TrackingAlloc final : public SimpleMemAlloc {
 public:
  // Keeps the long forms visible beside the short ones written here.
  using SimpleMemAlloc::Alloc;
  using SimpleMemAlloc::Realloc;
  using SimpleMemAlloc::Free;

  void *Alloc(size_t size) override { return std::malloc(size); }
  void *Realloc(void *block, size_t size) override { return std::realloc(block, size); }
  void Free(void *block) override { std::free(block); }
};

void InstallsTheClientsAllocator() {
  static TrackingAlloc tracking;
  KT_pMemAlloc = &tracking;
}
