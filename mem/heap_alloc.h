// The library's allocator object: MemAlloc over the C heap, and the one
// instance that KT_pMemAlloc names at load. No OS code here: in-place
// resizing and the usable size come through the platform seam.
//
// It keeps no state and adds nothing to blocks, so a block it hands out is a
// plain block of the C heap; it takes no lock of its own.
#ifndef KTBASE_MEM_HEAP_ALLOC_H
#define KTBASE_MEM_HEAP_ALLOC_H

#include "ktbase.h"

namespace kt {

class HeapMemAlloc final : public MemAlloc {
 public:
  constexpr HeapMemAlloc() = default;

  void* Alloc(size_t size, uint32_t arg1, uint32_t arg2) override;
  void* Alloc(size_t size) override;
  void* Realloc(void* block, size_t size, uint32_t arg1, uint32_t arg2) override;
  void* Realloc(void* block, size_t size) override;
  void Free(void* block, uint32_t arg1, uint32_t arg2) override;
  void Free(void* block) override;
  void* Expand(void* block, size_t size, uint32_t arg1, uint32_t arg2) override;
  void* Expand(void* block, size_t size) override;
  size_t GetSize(void* block) override;
  void Aux09(uint32_t a, uint32_t b) override;
  void Aux10() override;
  int32_t Aux11(uint32_t a) override;
  int32_t Aux12(uint32_t a, uint32_t b) override;
  int32_t Aux13(uint32_t a) override;
  int32_t Aux14() override;
  int32_t Aux15(uint32_t a) override;
  void Aux16(uint32_t a) override;
  void Aux17(uint32_t a) override;
  void Aux18() override;
  int32_t Aux19(uint32_t a, uint32_t b) override;
  int32_t Aux20(uint32_t a) override;
  int32_t Aux21(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) override;
  int32_t Aux22() override;
};

// The library's own instance: what KT_pMemAlloc names at load, and what the
// entry points use while a client has stored null there.
MemAlloc* LibraryHeapAllocator();

}  // namespace kt

#endif  // KTBASE_MEM_HEAP_ALLOC_H
