// The heap allocator and the exported allocator pointer. No OS code here.
//
// Both are constant-initialised: no code runs for them at load, so the
// pointer is valid before any load-time work and after exit-time work.
#include "mem/heap_alloc.h"

#include <cstdlib>
#include <type_traits>

#include "platform/os.h"

namespace kt {
namespace {

constinit HeapMemAlloc g_heapMemAlloc;
static_assert(std::is_trivially_destructible_v<HeapMemAlloc>, "never destroyed, not even at exit");

}  // namespace

MemAlloc* LibraryHeapAllocator() { return &g_heapMemAlloc; }

// The long forms ignore their further values.
void* HeapMemAlloc::Alloc(size_t size, uint32_t, uint32_t) { return HeapMemAlloc::Alloc(size); }
void* HeapMemAlloc::Alloc(size_t size) { return std::malloc(size); }

void* HeapMemAlloc::Realloc(void* block, size_t size, uint32_t, uint32_t) {
  return HeapMemAlloc::Realloc(block, size);
}
void* HeapMemAlloc::Realloc(void* block, size_t size) {
  // Callers rely on a block resized to 0 bytes being freed, with null back;
  // not every C library's realloc does that (some hand out a new minimal
  // block), so it is not left to realloc.
  if (block != nullptr && size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, size);
}

void HeapMemAlloc::Free(void* block, uint32_t, uint32_t) { HeapMemAlloc::Free(block); }
void HeapMemAlloc::Free(void* block) { std::free(block); }

void* HeapMemAlloc::Expand(void* block, size_t size, uint32_t, uint32_t) {
  return HeapMemAlloc::Expand(block, size);
}
void* HeapMemAlloc::Expand(void* block, size_t size) { return os::ResizeInPlace(block, size); }

size_t HeapMemAlloc::GetSize(void* block) { return os::UsableSize(block); }

// Operations that nothing in the library gives a meaning: fixed answers.
void HeapMemAlloc::Aux09(uint32_t, uint32_t) {}
void HeapMemAlloc::Aux10() {}
int32_t HeapMemAlloc::Aux11(uint32_t) { return 0; }
int32_t HeapMemAlloc::Aux12(uint32_t, uint32_t) { return 0; }
int32_t HeapMemAlloc::Aux13(uint32_t) { return 1; }
int32_t HeapMemAlloc::Aux14() { return 1; }
int32_t HeapMemAlloc::Aux15(uint32_t) { return 0; }
void HeapMemAlloc::Aux16(uint32_t) {}
void HeapMemAlloc::Aux17(uint32_t) {}
void HeapMemAlloc::Aux18() {}
int32_t HeapMemAlloc::Aux19(uint32_t, uint32_t) { return 0; }
int32_t HeapMemAlloc::Aux20(uint32_t) { return 0; }
int32_t HeapMemAlloc::Aux21(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
int32_t HeapMemAlloc::Aux22() { return -2; }

}  // namespace kt

extern "C" {
// Clients store their own allocator here directly, so it stays a plain
// pointer variable; the library reads it atomically (see alloc.cpp).
constinit KTBASE_API MemAlloc* KT_pMemAlloc = &kt::g_heapMemAlloc;
}
