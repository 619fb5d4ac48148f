// The randomized model tests run through the exports, each in a freshly
// loaded library so that the process-wide group table and scratch stack
// start empty. A failure prints the seed; KTBASE_TEST_SEED replays it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "group_model.h"
#include "seed.h"

namespace kt_test {
namespace {

// DbgActivate and IsDbgActive as the model runner asks for them. Memory
// cannot be refused here; the internal model test covers that.
struct ExportedGroups {
  bool Activate(const char* name, int32_t level) {
    DbgActivate(name, level);
    return false;
  }
  bool IsActive(const char* name, int32_t level) {
    int answer = IsDbgActive(name, level);
    if (answer != 0 && answer != 1) not_a_truth_value = answer;
    return answer != 0;
  }
  void RefuseNextAllocation() {}
  long Count() { return -1; }
  int not_a_truth_value = 0;
};

TEST(GroupsModelTest, IsDbgActiveAgreesWithTheModel) {
  std::uint64_t seed = TestSeed();
  KT_TRACE_SEED(seed);
  EXPECT_IN_FRESH_LIBRARY([seed] {
    std::mt19937_64 random(seed);
    std::vector<uint8_t> bytes(60000);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    ExportedGroups groups;
    std::string failure = kt_model::RunGroupOperations(groups, bytes.data(), bytes.size());
    if (failure.empty() && groups.not_a_truth_value != 0) {
      failure = "IsDbgActive answered " + std::to_string(groups.not_a_truth_value);
    }
    return failure;
  });
}

// MemAllocStack and MemFreeStack over the C heap. The block's address is
// known only once a request has been met; every later request, until the
// stack empties, must follow the bytes in use.
std::string RunScratchStack(std::uint64_t seed) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  std::mt19937_64 random(seed);
  struct Region {
    char* address;
    int size;
    unsigned char pattern;
  };
  // Every byte holds the pattern: the first does, and each equals the next.
  auto intact = [](const Region& r) {
    return r.size == 0 || (static_cast<unsigned char>(r.address[0]) == r.pattern &&
                           std::memcmp(r.address, r.address + 1, static_cast<std::size_t>(r.size - 1)) == 0);
  };
  std::vector<Region> outstanding;
  int64_t used = 0;
  char* base = nullptr;  // the block's start, while it cannot move
  unsigned char pattern = 0;
  for (int step = 0; step < 20000; ++step) {
    std::string where = "step " + std::to_string(step) + ": ";
    if (random() % 40 < 40 - outstanding.size()) {
      int size;
      switch (random() % 16) {
        case 0: size = 0; break;
        case 1: size = -1 - static_cast<int>(random() % 1000); break;
        case 2:  // one byte past the count (with nothing in use, no size can pass it)
          size = used > 0 ? static_cast<int>(kMax - used + 1) : 1;
          break;
        case 3: size = 0x80000 + static_cast<int>(random() % 0x180000); break;
        default: size = 1 + static_cast<int>(random() % 500);
      }
      bool cannot = outstanding.size() >= 32 || size < 0 || used + size > kMax;
      char* got = static_cast<char*>(MemAllocStack(size));
      if (cannot && got != nullptr) return where + "a request it cannot meet got memory";
      if (got != nullptr && base != nullptr && got != base + used) {
        return where + "the address does not follow the bytes in use";
      }
      if (got == nullptr && !cannot && outstanding.empty() && size > 0 && size <= 0x200000) {
        return where + "no memory for " + std::to_string(size) + " bytes with nothing outstanding";
      }
      if (got != nullptr) {
        base = got - used;
        std::memset(got, ++pattern, static_cast<std::size_t>(size));
      }
      outstanding.push_back({got, got != nullptr ? size : 0, pattern});
      used += outstanding.back().size;
    } else {
      if (!outstanding.empty()) {
        if (!intact(outstanding.back())) return where + "a released region was overwritten";
        used -= outstanding.back().size;
        outstanding.pop_back();
        if (outstanding.empty()) base = nullptr;  // the block may move now
      }
      MemFreeStack();
    }
    if (step % 101 == 0) {
      for (const Region& r : outstanding) {
        if (!intact(r)) return where + "an outstanding region was overwritten";
      }
    }
  }
  return {};
}

TEST(MemAllocStackModelTest, RandomRequestsKeepEveryOutstandingRegion) {
  std::uint64_t seed = TestSeed();
  KT_TRACE_SEED(seed);
  EXPECT_IN_FRESH_LIBRARY([seed] { return RunScratchStack(seed); });
}

}  // namespace
}  // namespace kt_test
