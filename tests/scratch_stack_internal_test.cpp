// The scratch stack over a scripted heap: which routine each growth uses,
// with what size, and what every limit leaves behind. The scripted heap
// hands out addresses in a reserved, inaccessible range; the stack never
// touches the bytes, so nothing here reads or writes them.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mem/scratch_stack.h"

namespace kt {
namespace {

enum Routine { kAllocate, kResize, kResizeInPlace };

struct Call {
  Routine routine;
  std::size_t size;
  bool operator==(const Call&) const = default;
};

// 2 GiB of address space, as far as a block's 31-bit sizes reach; that much
// is still free in a 32-bit process. A resize that moves puts the block right
// after the minimum first block.
constexpr std::size_t kReserved = std::size_t{1} << 31;
constexpr std::size_t kSecondPlace = ScratchStack::kMinimumCapacity;

struct ScriptedHeap {
  static char* Base() {
    static char* base = static_cast<char*>(
        mmap(nullptr, kReserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    return base;
  }
  static inline std::vector<Call> calls;
  static inline bool refuse = false;  // every routine fails
  static inline std::size_t in_place_room = 0;  // the most a block holds where it lies

  static void* Allocate(std::size_t size) {
    calls.push_back({kAllocate, size});
    if (refuse) return nullptr;
    in_place_room = size;
    return Base();
  }
  // Always moves, to the other place.
  static void* Resize(void* block, std::size_t size) {
    calls.push_back({kResize, size});
    if (refuse) return nullptr;
    in_place_room = size;
    return block == Base() ? Base() + kSecondPlace : Base();
  }
  static void* ResizeInPlace(void* block, std::size_t size) {
    calls.push_back({kResizeInPlace, size});
    return refuse || size > in_place_room ? nullptr : block;
  }
};

class ScratchStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ScriptedHeap::Base(), MAP_FAILED);
    ScriptedHeap::calls.clear();
    ScriptedHeap::refuse = false;
    ScriptedHeap::in_place_room = 0;
  }

  char* base() const { return ScriptedHeap::Base(); }
  std::vector<Call>& calls() const { return ScriptedHeap::calls; }

  ScratchStack stack_{ScratchHeap{&ScriptedHeap::Allocate, &ScriptedHeap::Resize,
                                  &ScriptedHeap::ResizeInPlace}};
};

TEST_F(ScratchStackTest, AllocationsFollowEachOtherUnalignedInOneMinimumBlock) {
  EXPECT_EQ(stack_.Allocate(10), base());
  EXPECT_EQ(stack_.Allocate(20), base() + 10);
  EXPECT_EQ(stack_.Allocate(3), base() + 30);
  EXPECT_EQ(stack_.Allocate(4), base() + 33);
  stack_.Release();
  EXPECT_EQ(stack_.Allocate(4), base() + 33);  // the address just given back
  EXPECT_EQ(calls(), (std::vector<Call>{{kAllocate, 0x100000}}));
  EXPECT_EQ(stack_.used(), 37);
  EXPECT_EQ(stack_.outstanding(), 4);
}

TEST_F(ScratchStackTest, GrowthTakesExactlyTheNeedAboveTheMinimum) {
  EXPECT_EQ(stack_.Allocate(0x300000), base());
  EXPECT_EQ(stack_.capacity(), 0x300000);
  EXPECT_EQ(stack_.Allocate(0), base() + 0x300000);  // exactly at capacity: no growth
  EXPECT_EQ(calls(), (std::vector<Call>{{kAllocate, 0x300000}}));
}

TEST_F(ScratchStackTest, FillingToCapacityDoesNotGrowAndOneByteMoreGrowsInPlace) {
  ScriptedHeap::in_place_room = 0;
  ASSERT_EQ(stack_.Allocate(0x100000 - 5), base());
  ScriptedHeap::in_place_room = 0x200000;
  EXPECT_EQ(stack_.Allocate(5), base() + 0x100000 - 5);
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_EQ(stack_.Allocate(1), base() + 0x100000);
  EXPECT_EQ(calls().back(), (Call{kResizeInPlace, 0x100001}));
  EXPECT_EQ(stack_.block(), base());
  EXPECT_EQ(stack_.capacity(), 0x100001);
}

TEST_F(ScratchStackTest, WithNothingOutstandingGrowthMayMoveTheBlock) {
  ASSERT_EQ(stack_.Allocate(10), base());
  stack_.Release();
  char* moved = base() + kSecondPlace;
  EXPECT_EQ(stack_.Allocate(0x200000), moved);
  EXPECT_EQ(calls().back(), (Call{kResize, 0x200000}));
  EXPECT_EQ(stack_.block(), moved);
}

TEST_F(ScratchStackTest, ZeroBytesBeforeAnyBlockIsNullButOutstanding) {
  EXPECT_EQ(stack_.Allocate(0), nullptr);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(stack_.outstanding(), 1);
  // The block that comes later must not move under the outstanding request.
  ScriptedHeap::in_place_room = 0;
  EXPECT_EQ(stack_.Allocate(10), base());
  EXPECT_EQ(calls(), (std::vector<Call>{{kAllocate, 0x100000}}));
  stack_.Release();
  stack_.Release();
  EXPECT_EQ(stack_.outstanding(), 0);
  EXPECT_EQ(stack_.used(), 0);
}

TEST_F(ScratchStackTest, AllReleasedKeepsTheBlockAndStartsAgainAtItsStart) {
  ASSERT_EQ(stack_.Allocate(100), base());
  ASSERT_NE(stack_.Allocate(200), nullptr);
  stack_.Release();
  stack_.Release();
  EXPECT_EQ(stack_.block(), base());
  EXPECT_EQ(stack_.capacity(), 0x100000);
  EXPECT_EQ(stack_.Allocate(50), base());
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(ScratchStackTest, ReleaseWithNothingOutstandingChangesNothing) {
  stack_.Release();
  EXPECT_EQ(stack_.outstanding(), 0);
  ASSERT_EQ(stack_.Allocate(10), base());
  stack_.Release();
  stack_.Release();
  stack_.Release();
  EXPECT_EQ(stack_.outstanding(), 0);
  EXPECT_EQ(stack_.used(), 0);
  EXPECT_EQ(stack_.Allocate(7), base());
  EXPECT_EQ(stack_.Allocate(1), base() + 7);
}

// Every request that cannot be met: null, the block, its capacity and the
// bytes in use as they were, and one more outstanding request, whose release
// gives back nothing. Afterwards the stack carries on where it was.
TEST_F(ScratchStackTest, ARequestThatCannotBeMetGetsNullAndChangesOnlyTheCount) {
  struct Case {
    const char* limit;
    std::function<void(ScratchStack&)> prepare;
    int32_t request;
  };
  const Case cases[] = {
      {"33rd outstanding", [](ScratchStack& s) { for (int i = 0; i < 32; ++i) s.Allocate(1); }, 1},
      {"negative count", [](ScratchStack& s) { s.Allocate(10); }, -1},
      {"most negative count", [](ScratchStack& s) { s.Allocate(10); }, INT32_MIN},
      {"negative count with no block", [](ScratchStack&) {}, -5},
      {"total past 31 bits",
       [](ScratchStack& s) { ScriptedHeap::in_place_room = SIZE_MAX; s.Allocate(0x40000000); },
       0x40000000},
      {"total past 31 bits by one",
       [](ScratchStack& s) { ScriptedHeap::in_place_room = SIZE_MAX; s.Allocate(INT32_MAX); }, 1},
      {"first block refused", [](ScratchStack&) { ScriptedHeap::refuse = true; }, 10},
      {"resize refused, nothing outstanding",
       [](ScratchStack& s) { s.Allocate(10); s.Release(); ScriptedHeap::refuse = true; }, 0x200000},
      {"in-place growth impossible while outstanding",
       [](ScratchStack& s) { s.Allocate(10); ScriptedHeap::in_place_room = 0x100000; }, 0x100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    SetUp();
    ScratchStack stack{ScratchHeap{&ScriptedHeap::Allocate, &ScriptedHeap::Resize,
                                   &ScriptedHeap::ResizeInPlace}};
    c.prepare(stack);
    const char* block = stack.block();
    int32_t capacity = stack.capacity();
    int32_t used = stack.used();
    int64_t outstanding = stack.outstanding();

    EXPECT_EQ(stack.Allocate(c.request), nullptr);
    EXPECT_EQ(stack.block(), block);
    EXPECT_EQ(stack.capacity(), capacity);
    EXPECT_EQ(stack.used(), used);
    EXPECT_EQ(stack.outstanding(), outstanding + 1);

    stack.Release();
    EXPECT_EQ(stack.used(), used);
    EXPECT_EQ(stack.outstanding(), outstanding);
    ScriptedHeap::refuse = false;
    if (outstanding < ScratchStack::kDepth && block != nullptr) {
      EXPECT_EQ(stack.Allocate(0), block + used);  // carries on right after
    }
  }
}

TEST_F(ScratchStackTest, RequestsPastAFullStackEachTakeOneReleaseBeforeTheRestUnwind) {
  for (int32_t i = 1; i <= 32; ++i) ASSERT_NE(stack_.Allocate(i), nullptr);
  const int32_t full = stack_.used();  // 1 + 2 + ... + 32
  ASSERT_EQ(full, 528);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(stack_.Allocate(1), nullptr);
  EXPECT_EQ(stack_.outstanding(), 35);
  for (int i = 0; i < 3; ++i) stack_.Release();
  EXPECT_EQ(stack_.used(), full);  // the 32nd is still outstanding
  stack_.Release();
  EXPECT_EQ(stack_.used(), full - 32);
  EXPECT_EQ(stack_.Allocate(5), base() + full - 32);
}

TEST_F(ScratchStackTest, AFailedGrowthCanBeRetriedOnceTheHeapRecovers) {
  ScriptedHeap::refuse = true;
  EXPECT_EQ(stack_.Allocate(10), nullptr);
  EXPECT_EQ(stack_.block(), nullptr);
  ScriptedHeap::refuse = false;
  EXPECT_EQ(stack_.Allocate(10), base());  // on top of the failed one, which holds 0 bytes
  stack_.Release();
  stack_.Release();
  EXPECT_EQ(stack_.outstanding(), 0);
}

}  // namespace
}  // namespace kt
