// The table of message groups: names with levels, kept sorted, a hash index
// in front of them for the lookups, and one default level for every name
// that has no entry.
//
// Lookups are lock-free, allocate nothing and never wait for a writer: they
// run on every filtered message, and so in signal handlers (on the very
// thread that is activating), in the child of a fork that ran no handlers,
// and beside a writer that has been stopped. Activate() may run at the same
// time on another thread. Writers take a lock among themselves.
//
// The table is kept twice, and a latch tells readers which copy to search.
// A writer changes only the copy that readers are not told to search, moves
// them over to it, then brings the other copy level with it. A reader
// searches again only if the latch moved while it searched, which needs a
// writer to make progress: a writer that is stopped, or that the reader has
// interrupted, leaves it one search.
//
// Storage comes from the C heap (not the client's allocator) and is never
// freed: a reader may still be searching a table that has been outgrown.
// Both copies come in one allocation, the pair, and outgrown pairs stay
// linked from the current one. Capacities double, so the memory kept is
// bounded by twice the current pair: four times one copy of the table.
#ifndef KTBASE_DBG_GROUP_TABLE_H
#define KTBASE_DBG_GROUP_TABLE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "platform/os.h"

namespace kt {

// Names compare on at most this many characters: an entry's name field
// holds them and its terminator.
inline constexpr std::size_t kGroupNameLength = 47;

// Compares two group names as stored and searched: bytes unsigned, 'A'-'Z'
// folded to 'a'-'z' and nothing else, at most kGroupNameLength characters.
// Only the sign of the result means anything.
int CompareGroupNames(const char* a, const char* b);

class GroupTable {
 public:
  using AllocateFn = void* (*)(std::size_t);

  // `allocate` returns new memory or null; it is never given memory back.
  constexpr explicit GroupTable(AllocateFn allocate) : allocate_(allocate) {}
  GroupTable(const GroupTable&) = delete;
  GroupTable& operator=(const GroupTable&) = delete;

  // "*" sets the default level. Another name gets `level`, and an entry if
  // it has none. If memory for a new entry cannot be had, nothing changes.
  // A null name changes nothing.
  void Activate(const char* name, int32_t level);

  // The level of the entry equal to `name`, else (null included) the
  // default level.
  int32_t EffectiveLevel(const char* name) const;

  bool IsActive(const char* name, int32_t level) const { return EffectiveLevel(name) >= level; }

  // Around fork(): Activate() calls on other threads finish, and later ones
  // wait, so that the child's copy holds no insertion half done. The
  // forking thread itself may activate in between, in either process.
  void HoldWritersForFork() { writer_.HoldForFork(); }
  void ReleaseWritersAfterFork() { writer_.ReleaseAfterFork(); }

  int32_t CountForTesting() const;
  // Called by Activate() while it holds the writers' lock, in the middle of
  // an insertion into a table with room: once for each copy, while that
  // copy's entries have moved but their index slots have not.
  static void SetInsertionPauseForTesting(void (*pause)());
  // True once a writer has found the lock held and waited.
  bool WriterWaitedForTesting() const { return writer_.waited(); }

 private:
  using Word = std::uint64_t;
  static_assert(std::atomic<Word>::is_always_lock_free);
  static constexpr int32_t kNameWords = (kGroupNameLength + 1) / sizeof(Word);
  static_assert(kNameWords * sizeof(Word) == kGroupNameLength + 1);

  // A name as it is compared: its counted characters folded, then zeros, in
  // words whose first byte is the name's first. `used` words reach its
  // terminator; an entry's words past them are zero.
  struct FoldedName {
    Word words[kNameWords];
    int32_t used;
    Word hash;
  };
  // An entry: the name as it was first given, and its level. A search of a
  // few entries compares these names.
  struct Entry {
    std::atomic<char> name[kGroupNameLength + 1];
    std::atomic<int32_t> level;
  };
  // An entry's name as it is compared, all its words, kept apart from the
  // entries for the search through the index.
  struct StoredWords {
    std::atomic<Word> words[kNameWords];
  };
  // An index slot: a name's hash in the high half, its entry's position
  // plus one in the low half; zero when free.
  using Slot = Word;
  static constexpr std::size_t kSlotsPerEntry = 4;

  // One copy of a table: its index, its entries' words and its entries;
  // words i are entry i's. The index has four times as many slots as the
  // table has room for entries, so that a search seldom probes more than
  // one. A pair is two copies of one capacity, back to back in one
  // allocation.
  struct alignas(alignof(std::atomic<Word>)) Block {
    Block* outgrown;  // the pair this pair replaced, kept for its readers
    int32_t capacity;  // a power of two
    std::atomic<int32_t> count;
    std::size_t slot_mask() const {
      return kSlotsPerEntry * static_cast<std::size_t>(capacity) - 1;
    }
    std::atomic<Slot>* slots() { return reinterpret_cast<std::atomic<Slot>*>(this + 1); }
    const std::atomic<Slot>* slots() const {
      return reinterpret_cast<const std::atomic<Slot>*>(this + 1);
    }
    StoredWords* words() { return reinterpret_cast<StoredWords*>(slots() + slot_mask() + 1); }
    const StoredWords* words() const {
      return reinterpret_cast<const StoredWords*>(slots() + slot_mask() + 1);
    }
    Entry* entries() { return reinterpret_cast<Entry*>(words() + capacity); }
    const Entry* entries() const { return reinterpret_cast<const Entry*>(words() + capacity); }
  };
  static_assert(alignof(std::atomic<Slot>) % alignof(StoredWords) == 0);
  static_assert(alignof(StoredWords) % alignof(Entry) == 0);
  static constexpr std::size_t kBytesPerEntry =
      kSlotsPerEntry * sizeof(std::atomic<Slot>) + sizeof(StoredWords) + sizeof(Entry);
  static constexpr std::size_t BytesOfCopy(int32_t capacity) {
    return sizeof(Block) + static_cast<std::size_t>(capacity) * kBytesPerEntry;
  }

  struct Position {
    bool found;
    int32_t index;  // the entry, or where the name belongs
  };

  static FoldedName Fold(const char* name);
  static FoldedName FoldedNameOf(const StoredWords& stored);
  static int Compare(const FoldedName& name, const StoredWords& stored);
  template <typename OrderAt>
  [[gnu::always_inline]] static inline Position BinarySearch(int32_t count, OrderAt order_at);
  // The lookups' two ways: past a few entries through the index, else by
  // the name's bytes. Only insertion needs the sorted order's position.
  static Position SearchIndex(const Block* block, const char* name);
  [[gnu::always_inline]] static inline Position SearchByName(const Block* block, int32_t count,
                                                             const char* name);
  static Position SearchSorted(const Block* block, int32_t count, const FoldedName& name);
  static void AddToIndex(Block* block, Word hash, int32_t index);
  static void CopyEntry(Block* to, int32_t to_index, const Block* from, int32_t from_index);
  static void WriteEntry(Block* block, int32_t index, const char* name, const FoldedName& folded,
                        int32_t level);
  static void InsertInPlace(Block* block, int32_t count, int32_t insert_at, const char* name,
                            const FoldedName& folded, int32_t level);
  static void Fill(Block* copy, Block* old, int32_t capacity, int32_t count, int32_t insert_at,
                   const char* name, const FoldedName& folded, int32_t level);
  // `old` is the current pair's first copy; returns the new pair's, or null.
  Block* Grow(Block* old, int32_t count, int32_t insert_at, const char* name,
              const FoldedName& folded, int32_t level);
  void MoveReaders();

  // Serialises the writers. Not std::mutex: that is neither constexpr nor
  // trivially destructible everywhere (mingw's winpthreads), and the table
  // must be both. Nor atomic_flag::wait, whose shared waiter pool would be
  // exported from the ELF library. Writers are rare: a waiting one yields.
  //
  // Around a fork the forking thread holds it, and that thread alone may
  // take it again meanwhile: fork handlers of the client's that run while
  // the hold stands (in the parent and in the child) can still activate.
  class WriterLock {
   public:
    void lock() {
      if (fork_holder_.load(std::memory_order_relaxed) == os::CurrentThreadKey()) {
        ++fork_holder_depth_;
        return;
      }
      while (held_.test_and_set(std::memory_order_acquire)) {
        waited_.store(true, std::memory_order_relaxed);
        std::this_thread::yield();
      }
    }
    void unlock() {
      // Only the fork's holder ever counts here, and only while it holds.
      if (fork_holder_depth_ != 0) {
        --fork_holder_depth_;
        return;
      }
      held_.clear(std::memory_order_release);
    }
    void HoldForFork() {
      lock();
      fork_holder_.store(os::CurrentThreadKey(), std::memory_order_relaxed);
    }
    void ReleaseAfterFork() {
      fork_holder_.store(0, std::memory_order_relaxed);
      unlock();
    }
    bool waited() const { return waited_.load(std::memory_order_relaxed); }

   private:
    std::atomic_flag held_;
    std::atomic<std::uintptr_t> fork_holder_{0};
    std::uint32_t fork_holder_depth_ = 0;  // the fork's holder's alone
    std::atomic<bool> waited_{false};      // for tests only
  };

  AllocateFn allocate_;
  WriterLock writer_;
  // Readers search copies_[latch_ & 1]. Between activations both copies
  // hold the same entries at the same places. Copy 0 is its pair's start.
  std::atomic<Block*> copies_[2]{};
  // Moves once for each name added in place, and names are never removed:
  // it stays below the largest capacity and never wraps.
  std::atomic<uint32_t> latch_{0};
  std::atomic<int32_t> default_level_{0};
};

}  // namespace kt

#endif  // KTBASE_DBG_GROUP_TABLE_H
