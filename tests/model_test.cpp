// Randomized tests of the group table and the scratch stack against simple
// reference models: long seeded sequences of operations, every answer
// compared with the model's. A failure prints the seed; KTBASE_TEST_SEED
// replays it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "group_model.h"
#include "group_table_under_test.h"
#include "mem/scratch_stack.h"
#include "seed.h"

namespace kt {
namespace {

TEST(GroupTableModelTest, RandomActivationsAgreeWithTheModel) {
  std::uint64_t seed = kt_test::TestSeed();
  KT_TRACE_SEED(seed);
  std::mt19937_64 random(seed);
  for (int run = 0; run < 60; ++run) {
    std::vector<uint8_t> bytes(4000 + random() % 4000);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    kt_model::GroupTableUnderTest table;
    std::string failure = kt_model::RunGroupOperations(table, bytes.data(), bytes.size());
    ASSERT_EQ(failure, "") << "run " << run;
  }
}

// Real memory for the scratch stack. Each block gets some slack that it can
// grow into where it lies; a resize always moves the block, so that a stale
// address would show; any routine can be made to refuse. Requests above
// kLimit are refused, so that sizes near 2^31 cost nothing.
struct ModelHeap {
  enum Routine { kNone, kAllocate, kResize, kResizeInPlace };
  static constexpr std::size_t kLimit = std::size_t{16} << 20;

  static inline std::mt19937_64* random = nullptr;
  static inline std::map<void*, std::size_t> room;  // live block -> bytes it holds
  static inline unsigned refuse_percent = 0;
  static inline Routine last = kNone;
  static inline bool last_refused = false;
  static inline std::size_t last_size = 0;
  static inline int calls = 0;

  static bool Refuses(Routine routine, std::size_t size) {
    ++calls;
    last = routine;
    last_size = size;
    last_refused = size > kLimit || (*random)() % 100 < refuse_percent;
    return last_refused;
  }
  static void* NewBlock(std::size_t size) {
    std::size_t bytes = size + (*random)() % 3 * 4096;
    void* block = std::malloc(bytes);
    room[block] = bytes;
    return block;
  }
  static void* Allocate(std::size_t size) {
    if (Refuses(kAllocate, size)) return nullptr;
    return NewBlock(size);
  }
  static void* Resize(void* block, std::size_t size) {
    if (Refuses(kResize, size)) return nullptr;
    void* moved = NewBlock(size);
    std::memcpy(moved, block, std::min(room[block], size));
    room.erase(block);
    std::free(block);
    return moved;
  }
  static void* ResizeInPlace(void* block, std::size_t size) {
    if (Refuses(kResizeInPlace, size)) return nullptr;
    if (size > room[block]) {
      last_refused = true;
      return nullptr;
    }
    return block;
  }
  static void FreeAll() {
    for (auto& [block, bytes] : room) std::free(block);
    room.clear();
  }
};

struct Region {
  char* address;
  int32_t size;
  unsigned char pattern;
};

// Every byte holds the pattern: the first does, and each equals the next
// (one memcmp, which the sanitizers check as one range, not byte by byte).
bool Intact(const Region& region) {
  if (region.size == 0) return true;
  return static_cast<unsigned char>(region.address[0]) == region.pattern &&
         std::memcmp(region.address, region.address + 1, static_cast<std::size_t>(region.size - 1)) == 0;
}

// Byte counts that reach every branch: zero, small, growth past the
// capacity, negative, and totals at and past 2^31 - 1.
int32_t DrawScratchSize(std::mt19937_64& random, int64_t used) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  switch (random() % 20) {
    case 0:
      return 0;
    case 1:
      return -1 - static_cast<int32_t>(random() % 3);
    case 2:
      return std::numeric_limits<int32_t>::min();
    case 3:
      return static_cast<int32_t>(kMax - used);  // fits the count exactly; the heap refuses it
    case 4:
      return static_cast<int32_t>(std::min<int64_t>(kMax, kMax - used + 1));  // passes the count
    case 5:
    case 6:
      return 0x40000 + static_cast<int32_t>(random() % 0x200000);  // forces growth now and then
    case 7:
      return ScratchStack::kMinimumCapacity - static_cast<int32_t>(used % 7);
    default:
      return 1 + static_cast<int32_t>(random() % 300);
  }
}

TEST(ScratchStackModelTest, RandomRequestsAgreeWithTheModel) {
  std::uint64_t seed = kt_test::TestSeed();
  KT_TRACE_SEED(seed);
  std::mt19937_64 random(seed);
  ModelHeap::random = &random;
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();

  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ScratchStack stack{ScratchHeap{&ModelHeap::Allocate, &ModelHeap::Resize,
                                   &ModelHeap::ResizeInPlace}};
    ModelHeap::refuse_percent = static_cast<unsigned>(random() % 30);
    std::vector<Region> outstanding;  // failed requests hold a null address
    int64_t used = 0;
    int64_t capacity = 0;
    const char* block = nullptr;
    unsigned char next_pattern = 1;

    for (int step = 0; step < 3000; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      // Mostly allocations while the stack is shallow, mostly releases near
      // its depth, and now and then past it either way.
      bool allocate = random() % 40 < 40 - outstanding.size();
      if (allocate) {
        int32_t size = DrawScratchSize(random, used);
        ModelHeap::calls = 0;
        ModelHeap::last = ModelHeap::kNone;
        char* got = static_cast<char*>(stack.Allocate(size));

        char* expected = nullptr;
        int expected_calls = 0;
        if (outstanding.size() >= ScratchStack::kDepth || size < 0 || used + size > kMax) {
          // no memory, no heap call
        } else if (used + size <= capacity) {
          expected = block != nullptr ? const_cast<char*>(block) + used : nullptr;
        } else {
          expected_calls = 1;
          ModelHeap::Routine routine = block == nullptr      ? ModelHeap::kAllocate
                                       : outstanding.empty() ? ModelHeap::kResize
                                                             : ModelHeap::kResizeInPlace;
          ASSERT_EQ(ModelHeap::last, routine);
          ASSERT_EQ(ModelHeap::last_size,
                    static_cast<std::size_t>(std::max<int64_t>(used + size,
                                                               ScratchStack::kMinimumCapacity)));
          if (!ModelHeap::last_refused) {
            if (routine != ModelHeap::kResizeInPlace) block = stack.block();
            capacity = std::max<int64_t>(used + size, ScratchStack::kMinimumCapacity);
            expected = const_cast<char*>(block) + used;
          }
        }
        ASSERT_EQ(ModelHeap::calls, expected_calls) << "size " << size;
        ASSERT_EQ(got, expected) << "size " << size;
        Region region{got, got != nullptr ? size : 0, next_pattern++};
        if (next_pattern == 0) next_pattern = 1;
        if (got != nullptr) {
          ASSERT_GE(got, stack.block());
          ASSERT_LE(got + size, stack.block() + ModelHeap::room[const_cast<char*>(stack.block())]);
          std::memset(got, region.pattern, static_cast<std::size_t>(size));
        }
        used += region.size;
        outstanding.push_back(region);
      } else {
        if (!outstanding.empty()) {
          ASSERT_TRUE(Intact(outstanding.back())) << "released region overwritten";
          used -= outstanding.back().size;
          outstanding.pop_back();
        }
        stack.Release();
      }
      ASSERT_EQ(stack.outstanding(), static_cast<int64_t>(outstanding.size()));
      ASSERT_EQ(stack.used(), used);
      ASSERT_EQ(stack.capacity(), capacity);
      ASSERT_EQ(stack.block(), block);
      if (step % 97 == 0) {
        for (const Region& region : outstanding) ASSERT_TRUE(Intact(region));
      }
    }
    for (const Region& region : outstanding) ASSERT_TRUE(Intact(region));
    ModelHeap::FreeAll();
  }
}

}  // namespace
}  // namespace kt
