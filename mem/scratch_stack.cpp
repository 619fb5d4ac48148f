// The scratch stack and its two exports. No OS code here: the block comes
// from the C heap, and in-place growth through the platform seam. Never the
// client's allocator, and freed only when the library is unloaded.
#include "mem/scratch_stack.h"

#include <cstdlib>
#include <limits>
#include <type_traits>

#include "ktbase.h"
#include "platform/os.h"

namespace kt {

void* ScratchStack::Allocate(int32_t size) {
  // The common case, kept free of calls: room in the block and in the stack
  // of sizes. used_ never passes capacity_, so the subtraction cannot wrap.
  if (top_ < kDepth - 1 && size >= 0 && size <= capacity_ - used_ && block_ != nullptr) {
    char* address = block_ + used_;
    Push(size);
    return address;
  }
  return AllocateSlowly(size);
}

void* ScratchStack::AllocateSlowly(int32_t size) {
  if (top_ == kDepth - 1) {
    ++beyond_;  // no entry left to record a size in
    return nullptr;
  }
  int64_t need = int64_t{used_} + size;
  if (size < 0 || need > std::numeric_limits<int32_t>::max() ||
      !Reserve(static_cast<int32_t>(need))) {
    Push(0);
    return nullptr;
  }
  char* address = block_ != nullptr ? block_ + used_ : nullptr;
  Push(size);
  return address;
}

void ScratchStack::Release() {
  if (beyond_ > 0) {
    --beyond_;
  } else if (top_ >= 0) {
    used_ -= sizes_[top_--];
  }
}

bool ScratchStack::Reserve(int32_t need) {
  if (need <= capacity_) return true;
  // Exactly what is needed, but never a small block: every growth past the
  // capacity costs a heap call.
  int32_t capacity = need < kMinimumCapacity ? kMinimumCapacity : need;
  auto bytes = static_cast<std::size_t>(capacity);
  void* grown;
  if (block_ == nullptr) {
    grown = heap_.allocate(bytes);
  } else if (top_ < 0) {
    grown = heap_.resize(block_, bytes);
  } else {
    grown = heap_.resize_in_place(block_, bytes);  // outstanding addresses must not move
  }
  if (grown == nullptr) return false;
  block_ = static_cast<char*>(grown);
  capacity_ = capacity;
  return true;
}

void* ScratchStack::TakeBlock() {
  char* block = block_;
  block_ = nullptr;
  used_ = capacity_ = 0;
  top_ = -1;
  beyond_ = 0;
  return block;
}

void ScratchStack::Push(int32_t size) {
  sizes_[++top_] = size;
  used_ += size;
}

namespace {

void* HeapAllocate(std::size_t size) { return std::malloc(size); }
void* HeapResize(void* block, std::size_t size) { return std::realloc(block, size); }

// Constant-initialised: no code runs for it at load.
constinit ScratchStack g_scratch{ScratchHeap{&HeapAllocate, &HeapResize, &os::ResizeInPlace}};
static_assert(std::is_trivially_destructible_v<ScratchStack>);

}  // namespace

void ReleaseScratchStack() { std::free(g_scratch.TakeBlock()); }

}  // namespace kt

extern "C" {

KTBASE_API void* MemAllocStack(int size) { return kt::g_scratch.Allocate(size); }

KTBASE_API void MemFreeStack(void) { kt::g_scratch.Release(); }

}  // extern "C"
