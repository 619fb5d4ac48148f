// The locked allocation entry points. No OS code here.
//
// The lock covers only the call into the allocator object, so that the
// failure callback may allocate again, from this thread or another. The
// allocator pointer and the callback are plain variables that clients may
// change at any time; the library reads each once per call, atomically.
#include "mem/alloc.h"

#include <atomic>
#include <cstdlib>

#include "ktbase.h"
#include "mem/heap_alloc.h"
#include "platform/os.h"

namespace kt {
namespace {

void KTBASE_CDECL DefaultAllocErrorFn(size_t) {}

// Stores replace null by the default, so the failure path never calls null.
constinit std::atomic<AllocErrorFn_t> g_allocError{&DefaultAllocErrorFn};

class AllocLockHold {
 public:
  AllocLockHold() { os::LockAlloc(); }
  ~AllocLockHold() { os::UnlockAlloc(); }
  AllocLockHold(const AllocLockHold&) = delete;
  AllocLockHold& operator=(const AllocLockHold&) = delete;
};

// Read anew at every call, inside the lock. A client that stores null gets
// the library's own heap allocator rather than a call through null.
MemAlloc* CurrentAllocator() {
  MemAlloc* current = std::atomic_ref<MemAlloc*>(KT_pMemAlloc).load(std::memory_order_acquire);
  return current != nullptr ? current : LibraryHeapAllocator();
}

void* Checked(void* block, size_t size) {
  if (block == nullptr) g_allocError.load(std::memory_order_acquire)(size);
  return block;
}

}  // namespace

// Deliberately empty: other modules' exit-time code may still allocate, so
// the lock outlives exit (only an unload of the library deletes it).
static void KeepAllocationLock() {}

void InitAllocationLock() {
  os::InitAllocLock();
  std::atexit(KeepAllocationLock);
}

}  // namespace kt

extern "C" {

KTBASE_API void* Sys_Alloc(size_t size) {
  void* block;
  {
    kt::AllocLockHold hold;
    block = kt::CurrentAllocator()->Alloc(size);
  }
  return kt::Checked(block, size);
}

KTBASE_API void* Sys_Realloc(void* block, size_t size) {
  void* resized;
  {
    kt::AllocLockHold hold;
    resized = kt::CurrentAllocator()->Realloc(block, size);
  }
  return kt::Checked(resized, size);
}

KTBASE_API void Sys_Free(void* block) {
  kt::AllocLockHold hold;
  kt::CurrentAllocator()->Free(block);
}

KTBASE_API void Sys_SetAllocErrorFn(AllocErrorFn_t func) {
  kt::g_allocError.store(func != nullptr ? func : &kt::DefaultAllocErrorFn,
                         std::memory_order_release);
}

}  // extern "C"
