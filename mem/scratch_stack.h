// The scratch stack: a last-in, first-out allocator carved from the end of
// one contiguous block. No OS code here, and no lock: callers serialise.
//
// While anything is outstanding the block grows only in place, so handed-out
// addresses never move. A request that cannot be met (the stack of sizes is
// full, a negative or overflowing size, a growth that fails) gets null and
// changes nothing but the count of outstanding requests: it still takes one
// release, so the caller's pairing of allocations and releases stays right.
#ifndef KTBASE_MEM_SCRATCH_STACK_H
#define KTBASE_MEM_SCRATCH_STACK_H

#include <cstddef>
#include <cstdint>

namespace kt {

// The heap routines the block comes from.
struct ScratchHeap {
  // A new block of at least `size` bytes, or null.
  void* (*allocate)(std::size_t size);
  // Resizes, maybe moving, keeping the contents; null leaves the block as it was.
  void* (*resize)(void* block, std::size_t size);
  // Resizes without moving: `block` or null, the block unchanged on null.
  void* (*resize_in_place)(void* block, std::size_t size);
};

class ScratchStack {
 public:
  static constexpr int32_t kMinimumCapacity = 0x100000;
  static constexpr int32_t kDepth = 32;  // outstanding requests with a size

  constexpr explicit ScratchStack(ScratchHeap heap) : heap_(heap) {}
  ScratchStack(const ScratchStack&) = delete;
  ScratchStack& operator=(const ScratchStack&) = delete;

  // `size` bytes right after the previous outstanding allocation, unaligned.
  // Null when the request cannot be met, and for 0 bytes before any block
  // exists. Either way the request is outstanding until Release().
  void* Allocate(int32_t size);
  // Gives back the most recent outstanding request; nothing when none is.
  void Release();

  const char* block() const { return block_; }
  int32_t used() const { return used_; }
  int32_t capacity() const { return capacity_; }
  int64_t outstanding() const { return top_ + 1 + beyond_; }

  // Hands the block to the caller, for it to free, and starts afresh with
  // none: for the library's unload.
  void* TakeBlock();

 private:
  // Allocate() past its common case: growth and every limit.
  [[gnu::noinline]] void* AllocateSlowly(int32_t size);
  // Makes the block hold `need` bytes; false leaves everything as it was.
  bool Reserve(int32_t need);
  void Push(int32_t size);

  ScratchHeap heap_;
  char* block_ = nullptr;
  int32_t used_ = 0;      // sum of sizes_[0..top_]
  int32_t capacity_ = 0;  // what the block was last grown to
  int32_t sizes_[kDepth] = {};
  int32_t top_ = -1;      // -1: nothing outstanding
  int64_t beyond_ = 0;    // requests past a full size stack, all answered null
};

// Unload step: frees the process's scratch block.
void ReleaseScratchStack();

}  // namespace kt

#endif  // KTBASE_MEM_SCRATCH_STACK_H
