// The scratch stack through the exports. Its state lives as long as the
// process, so each case runs in a freshly loaded library. The block's size
// shows through the C heap's usable-size query.

#include <climits>
#include <cstring>
#include <string>

#include "capture.h"
#include "host.h"

namespace kt_test {
namespace {

char* Scratch(int size) { return static_cast<char*>(MemAllocStack(size)); }

std::string Expect(bool ok, const std::string& what) { return ok ? std::string() : what; }

TEST(MemAllocStackTest, AddressesFollowEachOtherInOneBlockOfAtLeastAMegabyte) {
  EXPECT_IN_FRESH_LIBRARY([] {
    char* start = Scratch(10);
    if (start == nullptr) return std::string("no block");
    if (UsableHeapSize(start) < 0x100000) return std::string("block under 0x100000 bytes");
    if (Scratch(20) != start + 10) return std::string("20 bytes not right after 10");
    if (Scratch(3) != start + 30 || Scratch(4) != start + 33) return std::string("3 then 4 not 3 apart");
    MemFreeStack();
    if (Scratch(4) != start + 33) return std::string("the address given back not handed out again");
    for (int i = 0; i < 4; ++i) MemFreeStack();
    return Expect(Scratch(100) == start, "after everything was given back, not the start again");
  });
}

TEST(MemAllocStackTest, AFirstLargeRequestGetsABlockOfItsSize) {
  EXPECT_IN_FRESH_LIBRARY([] {
    char* start = Scratch(0x300000);
    if (start == nullptr) return std::string("no block");
    std::memset(start, 1, 0x300000);  // all of it is usable
    return Expect(UsableHeapSize(start) >= 0x300000, "block too small");
  });
}

TEST(MemAllocStackTest, ZeroBytesBeforeAnyBlockIsNullAndTakesARelease) {
  EXPECT_IN_FRESH_LIBRARY([] {
    if (Scratch(0) != nullptr) return std::string("not null");
    char* first = Scratch(10);
    if (first == nullptr) return std::string("no block after");
    MemFreeStack();
    MemFreeStack();  // the zero-byte request
    MemFreeStack();  // nothing outstanding: no effect
    return Expect(Scratch(5) == first, "stack not back at its start");
  });
}

// With one allocation outstanding the block grows only where it lies: up to
// its usable size it does; past it, the heap may extend it in place (msvcrt
// can, when the memory behind it is free) or refuse, and a request that it
// cannot meet in place gets null and changes nothing.
TEST(MemAllocStackTest, WhileOutstandingTheBlockGrowsInPlaceOrNotAtAll) {
  EXPECT_IN_FRESH_LIBRARY([] {
    char* start = Scratch(10);
    std::memcpy(start, "0123456789", 10);
    int usable = static_cast<int>(UsableHeapSize(start));
    // A heap that gives no slack (the sanitizers' own) has nothing to grow
    // into; its blocks can only refuse, which the rest shows.
    if (usable > 0x100000) {
      char* inPlace = Scratch(usable - 10);  // passes the capacity, fits the block
      if (inPlace != start + 10) return std::string("growth in place not right after");
      std::memset(inPlace, 'x', static_cast<size_t>(usable - 10));
      MemFreeStack();
    }

    if (char* past = Scratch(usable); past != nullptr) {
      if (past != start + 10) return std::string("growth past the block not right after");
      if (UsableHeapSize(start) < static_cast<size_t>(usable) + 10) {
        return std::string("block grown past its usable size");
      }
      std::memset(past, 'y', static_cast<size_t>(usable));
    }
    MemFreeStack();
    usable = static_cast<int>(UsableHeapSize(start));

    // Two gigabytes behind a small block: no heap has them in place.
    if (Scratch(INT_MAX - 10) != nullptr) return std::string("growth by 2 GiB in place not null");
    if (std::memcmp(start, "0123456789", 10) != 0) return std::string("contents changed");
    if (UsableHeapSize(start) != static_cast<size_t>(usable)) return std::string("block changed");
    if (Scratch(5) != start + 10) return std::string("failed request took room");
    MemFreeStack();
    MemFreeStack();  // the null one
    MemFreeStack();  // the first

    // Nothing outstanding now: the block may move to grow.
    char* grown = Scratch(usable + 0x100000);
    if (grown == nullptr) return std::string("growth with nothing outstanding failed");
    if (std::memcmp(grown, "0123456789", 10) != 0) return std::string("contents lost in the move");
    return Expect(UsableHeapSize(grown) >= static_cast<size_t>(usable + 0x100000),
                  "grown block too small");
  });
}

TEST(MemAllocStackTest, RequestsItCannotMeetGetNullAndLeaveEarlierOnesIntact) {
  EXPECT_IN_FRESH_LIBRARY([] {
    char* addresses[32];
    for (int i = 0; i < 32; ++i) {
      addresses[i] = Scratch(1);
      if (addresses[i] == nullptr) return "allocation " + std::to_string(i + 1) + " null";
      *addresses[i] = static_cast<char>('A' + i);
    }
    if (Scratch(1) != nullptr) return std::string("33rd not null");
    MemFreeStack();  // the 33rd
    MemFreeStack();  // the 32nd
    if (Scratch(-1) != nullptr) return std::string("negative count not null");
    MemFreeStack();
    if (Scratch(INT_MAX) != nullptr) return std::string("total past 31 bits not null");
    MemFreeStack();
    for (int i = 0; i < 31; ++i) {
      if (*addresses[i] != 'A' + i) return "contents of allocation " + std::to_string(i + 1) + " lost";
    }
    return Expect(Scratch(1) == addresses[31], "stack not where the 32nd was");
  });
}

}  // namespace
}  // namespace kt_test
