// The group table's internals: comparison, growth, allocation failure and
// lookups that overlap insertions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbg/group_table.h"

namespace kt {
namespace {

// Reduces a comparison result to -1, 0 or 1, so a test depends only on its sign and can negate the
// expected order for swapped arguments.
int Sign(int x) { return (x > 0) - (x < 0); }

// Two cases depend on how a byte is read. "[" (0x5B) sorts before "A" only because "A" counts as
// "a" (0x61); unfolded, 0x41 would come first. "z" (0x7A) sorts before 0x80 only if bytes are
// unsigned; as a signed char 0x80 is -128.
TEST(CompareGroupNamesTest, FoldsOnlyAsciiCapitalsAndComparesBytesUnsigned) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"net", "NET", 0},     {"Net", "net", 0},        {"a", "b", -1},        {"B", "a", 1},
      {"", "a", -1},         {"ab", "abc", -1},        {"abc", "ab", 1},      {"\xC4", "\xE4", -1},
      {"z", "\x80", -1},     {"[", "a", -1},           {"[", "A", -1},        {"_", "a", -1},
      {"Z", "[", 1},  // 'Z' folds to 'z', which lies above '['
      {"*", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(Sign(CompareGroupNames(c.a, c.b)), c.order);
    // The swapped call must give the opposite sign, since a sorted search needs both directions to
    // agree; equal names stay at 0.
    EXPECT_EQ(Sign(CompareGroupNames(c.b, c.a)), -c.order);
  }
}

TEST(CompareGroupNamesTest, CharactersPastTheFieldDoNotCount) {
  std::string stem(kGroupNameLength, 'k');
  EXPECT_EQ(CompareGroupNames((stem + "a").c_str(), (stem + "b").c_str()), 0);
  EXPECT_EQ(CompareGroupNames((stem + "a").c_str(), stem.c_str()), 0);
  // Dropping one character of the stem makes the suffix the last character that still counts, so
  // here the difference must show.
  EXPECT_NE(CompareGroupNames((stem.substr(1) + "a").c_str(), (stem.substr(1) + "b").c_str()), 0);
}

// Hands out memory for a table under test, fails on request, and frees it
// all when the test ends (the library's own table is never freed).
class TestHeap {
 public:
  static void* Allocate(std::size_t bytes) {
    // Counted before the failure check, so refused requests show up in calls() too; the allocation
    // failure tests rely on that.
    ++calls_;
    if (failing_) return nullptr;
    blocks_.emplace_back(static_cast<char*>(std::malloc(bytes)));
    return blocks_.back().get();
  }
  // Frees every block handed out, so no table that took memory from here may be used afterwards.
  static void Reset() {
    blocks_.clear();
    calls_ = 0;
    failing_ = false;
  }
  static void Fail(bool failing) { failing_ = failing; }
  static int calls() { return calls_; }

 private:
  // The blocks come from malloc, so they must go back through free rather than the delete that
  // unique_ptr uses by default.
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  static inline std::vector<std::unique_ptr<char, Free>> blocks_;
  static inline int calls_ = 0;
  static inline bool failing_ = false;
};

class GroupTableTest : public ::testing::Test {
 protected:
  void SetUp() override { TestHeap::Reset(); }
  // Tables are locals of the test body and are gone by now, so their blocks can be released.
  void TearDown() override { TestHeap::Reset(); }
};

// Zero padding to five digits makes the order of the names match the order of the numbers for 0 to
// 99999: 42 gives "g00042", which sorts before "g00500".
std::string NameOf(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "g%05d", i);
  return name;
}

TEST_F(GroupTableTest, NamesGivenInDescendingOrderAreAllFound) {
  GroupTable table(&TestHeap::Allocate);
  // Descending order puts each new name in front of all the earlier ones.
  for (int i = 299; i >= 0; --i) table.Activate(NameOf(i).c_str(), i);
  EXPECT_EQ(table.CountForTesting(), 300);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(table.EffectiveLevel(NameOf(i).c_str()), i);
  // "g" sorts before every stored name and "g99999" after them, so both ends of the search miss
  // and give the default level 0.
  EXPECT_EQ(table.EffectiveLevel("g"), 0);
  EXPECT_EQ(table.EffectiveLevel("g99999"), 0);
}

TEST_F(GroupTableTest, ANameDifferingOnlyInCaseKeepsOneEntry) {
  GroupTable table(&TestHeap::Allocate);
  table.Activate("Net", 2);
  table.Activate("NET", 5);
  EXPECT_EQ(table.CountForTesting(), 1);
  EXPECT_EQ(table.EffectiveLevel("net"), 5);
}

TEST_F(GroupTableTest, StarIsNeverAnEntry) {
  GroupTable table(&TestHeap::Allocate);
  table.Activate("*", 4);
  EXPECT_EQ(table.CountForTesting(), 0);
  EXPECT_EQ(TestHeap::calls(), 0);
  EXPECT_EQ(table.EffectiveLevel("anything"), 4);
  EXPECT_EQ(table.EffectiveLevel("*"), 4);
}

TEST_F(GroupTableTest, FailedFirstAllocationChangesNothing) {
  GroupTable table(&TestHeap::Allocate);
  TestHeap::Fail(true);
  table.Activate("first", 3);
  EXPECT_EQ(TestHeap::calls(), 1);
  EXPECT_EQ(table.CountForTesting(), 0);
  EXPECT_EQ(table.EffectiveLevel("first"), 0);
  TestHeap::Fail(false);
  table.Activate("first", 3);
  EXPECT_EQ(table.CountForTesting(), 1);
  EXPECT_EQ(table.EffectiveLevel("first"), 3);
}

TEST_F(GroupTableTest, FailedGrowthKeepsEveryEntryAndTheCount) {
  GroupTable table(&TestHeap::Allocate);
  // Takes the one allocation that succeeds before the heap starts to fail.
  table.Activate(NameOf(500).c_str(), 500);
  TestHeap::Fail(true);
  // New names go in while the table has room; once it must grow, they fail.
  std::vector<int> stored{500};
  std::vector<int> refused;
  for (int i = 1; i <= 60; ++i) {
    // Odd steps go down and even steps go up: 499, 502, 497, 504 and so on, to 441 and 560.
    int name = i % 2 ? 500 - i : 500 + i;  // in front of and behind the others
    table.Activate(NameOf(name).c_str(), name);
    (table.CountForTesting() == static_cast<int>(stored.size()) + 1 ? stored : refused)
        .push_back(name);
  }
  // With no refusal the test would prove nothing, and refused[0] is read below.
  ASSERT_FALSE(refused.empty());
  // One request for the first entry, then exactly one for each refused name: names that fit ask
  // for nothing, and a refused growth is not retried within the call.
  EXPECT_EQ(TestHeap::calls(), 1 + static_cast<int>(refused.size()));
  for (int name : stored) EXPECT_EQ(table.EffectiveLevel(NameOf(name).c_str()), name);
  for (int name : refused) EXPECT_EQ(table.EffectiveLevel(NameOf(name).c_str()), 0);

  table.Activate(NameOf(500).c_str(), -1);  // levels of existing names still change
  EXPECT_EQ(table.EffectiveLevel(NameOf(500).c_str()), -1);

  TestHeap::Fail(false);
  table.Activate(NameOf(refused[0]).c_str(), 7);
  EXPECT_EQ(table.CountForTesting(), static_cast<int>(stored.size()) + 1);
  EXPECT_EQ(table.EffectiveLevel(NameOf(refused[0]).c_str()), 7);
  for (int name : stored) {
    // Its level was changed to -1 above, so it no longer equals its number.
    if (name == 500) continue;
    EXPECT_EQ(table.EffectiveLevel(NameOf(name).c_str()), name);
  }
}

TEST_F(GroupTableTest, LookupsDuringInsertionsSeeEveryEarlierLevel) {
  GroupTable table(&TestHeap::Allocate);
  // Known names spread through the order, so insertions move them around.
  constexpr int kKnown = 64;
  for (int i = 0; i < kKnown; ++i) table.Activate(NameOf(i * 100).c_str(), i);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      // Relaxed order is enough because the flag only ends the loop; the final count is read after
      // the joins.
      while (!done.load(std::memory_order_relaxed)) {
        for (int i = 0; i < kKnown; ++i) {
          if (table.EffectiveLevel(NameOf(i * 100).c_str()) != i) wrong.fetch_add(1);
        }
      }
    });
  }
  for (int i = 6399; i >= 0; --i) {
    // New names get negative levels while the known ones have 0 to 63, so a lookup that picks up a
    // new entry's level by mistake is counted as wrong.
    if (i % 100 != 0) table.Activate(NameOf(i).c_str(), -i);
  }
  done = true;
  // The readers use the table and the counters by reference, so they must end before the checks
  // and before those locals go.
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(table.CountForTesting(), 6400);
  EXPECT_EQ(table.EffectiveLevel(NameOf(6399).c_str()), -6399);
}

// A writer stopped half-way through an insertion, at each copy's pause in
// turn, while threads that it started there look names up: they must all
// finish before it goes on. Waits are bounded, so a lookup that waited for
// the writer fails the case instead of hanging it.
struct StoppedWriter {
  static constexpr int kReaders = 3;
  static constexpr int kDefault = -7;
  static constexpr int kInsertedLevel = 11;
  static inline const char* const kInserted = "a.new";  // before every other name
  static inline GroupTable* table = nullptr;
  static inline int known = 0;
  static inline std::vector<std::thread> readers;
  static inline std::atomic<int> finished{0};
  static inline std::atomic<int> wrong{0};
  static inline int pauses = 0;
  static inline int pauses_outwaited = 0;

  // Gives -20, -17, -14 and so on. These are all 1 modulo 3, while kDefault (-7) and
  // kInsertedLevel (11) are 2, so a known name can't be mistaken for a miss or for the inserted
  // entry.
  static int KnownLevel(int i) { return 3 * i - 20; }

  static void LookUp() {
    for (int round = 0; round < 100; ++round) {
      for (int i = 0; i < known; ++i) {
        if (table->EffectiveLevel(NameOf(i * 10 + 5).c_str()) != KnownLevel(i)) wrong.fetch_add(1);
      }
      if (table->EffectiveLevel("z.none") != kDefault) wrong.fetch_add(1);
      // Read once and then compared with both levels, because the insertion may take effect
      // between two lookups. Either answer is right while it is under way.
      const int32_t inserted = table->EffectiveLevel(kInserted);
      if (inserted != kDefault && inserted != kInsertedLevel) wrong.fetch_add(1);
    }
    finished.fetch_add(1);
  }

  // Runs inside the writer's Activate, which can't continue until this returns. Each pause starts
  // its own readers and waits for that many more to finish: from 0 to 3, then from 3 to 6.
  static void Pause() {
    ++pauses;
    const int before = finished.load();
    for (int r = 0; r < kReaders; ++r) readers.emplace_back(LookUp);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (finished.load() != before + kReaders) {
      // Giving up leaves pauses_outwaited behind pauses, which fails the test. The readers stay in
      // the vector and are joined once Activate has returned.
      if (std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ++pauses_outwaited;
  }
};

TEST_F(GroupTableTest, LookupsOnOtherThreadsFinishWhileTheWriterIsStoppedMidInsertion) {
  // Searched by name, and through the index; both with room for one more.
  for (int known : {5, 24}) {
    SCOPED_TRACE(known);
    GroupTable table(&TestHeap::Allocate);
    table.Activate("*", StoppedWriter::kDefault);
    for (int i = 0; i < known; ++i) {
      table.Activate(NameOf(i * 10 + 5).c_str(), StoppedWriter::KnownLevel(i));
    }
    StoppedWriter::table = &table;
    StoppedWriter::known = known;
    // The counters are static, so the second round would otherwise start from the first round's
    // values.
    StoppedWriter::finished = 0;
    StoppedWriter::wrong = 0;
    StoppedWriter::pauses = 0;
    StoppedWriter::pauses_outwaited = 0;
    // Set only after the known names are in, so that just the insertion under test pauses, and
    // cleared right after because the hook isn't tied to one table.
    GroupTable::SetInsertionPauseForTesting(StoppedWriter::Pause);
    table.Activate(StoppedWriter::kInserted, StoppedWriter::kInsertedLevel);
    GroupTable::SetInsertionPauseForTesting(nullptr);
    // Readers that outlasted a pause may still be using the table, a local of this round, and
    // adding to wrong.
    for (auto& reader : StoppedWriter::readers) reader.join();
    StoppedWriter::readers.clear();
    EXPECT_EQ(StoppedWriter::pauses, 2);  // one for each copy
    EXPECT_EQ(StoppedWriter::pauses_outwaited, StoppedWriter::pauses);
    EXPECT_EQ(StoppedWriter::wrong.load(), 0);
    EXPECT_EQ(table.EffectiveLevel(StoppedWriter::kInserted), StoppedWriter::kInsertedLevel);
  }
}

}  // namespace
}  // namespace kt
