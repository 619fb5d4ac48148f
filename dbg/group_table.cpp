// The group table's search, insertion and publication. No OS code here.
//
// Readers load the current block with acquire and search it with relaxed
// loads; a block published by Grow() is complete before its address is.
// Only an insertion into a block that has room moves entries that readers
// may be looking at; it runs inside an odd sequence count, and a reader who
// saw the count change searches again.
#include "dbg/group_table.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace kt {
namespace {

constexpr int32_t kFirstCapacity = 8;

// A few names are searched faster by name alone than by first making the
// key (measured: bench/, the group rows).
constexpr int32_t kSearchedByNameUpTo = 16;

constinit std::atomic<void (*)()> g_insertionPauseForTesting{nullptr};

// Each byte folded to lower case (ASCII only): a load in place of the
// compare-and-add, which measured a little faster in the search loop.
constexpr auto kFolded = [] {
  std::array<unsigned char, 256> folded{};
  for (unsigned c = 0; c < 256; ++c) {
    folded[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  return folded;
}();

inline unsigned Fold(unsigned char c) { return kFolded[c]; }

// `byte_of_b(i)` reads the i-th byte of the second name, so that stored
// names can be read atomically and plain names plainly.
template <typename ByteOfB>
int CompareFolded(const char* a, ByteOfB byte_of_b) {
  for (std::size_t i = 0; i < kGroupNameLength; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(byte_of_b(i));
    // Equal bytes need no folding: the common case on every search path.
    if (x == y) {
      if (x == 0) return 0;
      continue;
    }
    unsigned fx = Fold(x);
    unsigned fy = Fold(y);
    if (fx != fy) return fx < fy ? -1 : 1;
  }
  return 0;  // the characters past the limit do not count
}

}  // namespace

int CompareGroupNames(const char* a, const char* b) {
  return CompareFolded(a, [b](std::size_t i) { return b[i]; });
}

inline int GroupTable::CompareWithEntry(const char* name, const Entry& entry) {
  return CompareFolded(name,
                       [&entry](std::size_t i) { return entry.name[i].load(std::memory_order_relaxed); });
}

// Reads 8 bytes at once where they cannot reach into the next page (no page
// is smaller than 4096 bytes), and folds them together. Bytes past the
// terminator are read but count as zeros, so the sanitizers are kept out.
__attribute__((noinline, no_sanitize("address", "thread"))) GroupTable::Key GroupTable::KeyOf(
    const char* name) {
  static_assert(std::endian::native == std::endian::little && sizeof(Key) == 8);
  constexpr Key kEveryByte = 0x0101010101010101u;
  constexpr Key kHighBits = kEveryByte * 0x80;
  Key word;
  if ((reinterpret_cast<std::uintptr_t>(name) & 4095) <= 4096 - sizeof word) {
    std::memcpy(&word, name, sizeof word);
    // The first zero byte's high bit is the lowest set; keep the bytes before it.
    if (Key zeros = (word - kEveryByte) & ~word & kHighBits) word &= ((zeros & -zeros) >> 7) - 1;
  } else {
    word = 0;
    for (std::size_t i = 0; i < sizeof word && name[i] != '\0'; ++i) {
      word |= static_cast<Key>(static_cast<unsigned char>(name[i])) << 8 * i;
    }
  }
  // 'A' to 'Z' gain 0x20; bytes with the high bit set stay as they are.
  const Key low7 = word & ~kHighBits;
  const Key at_least_a = low7 + kEveryByte * (0x80 - 'A');
  const Key past_z = low7 + kEveryByte * (0x80 - 'Z' - 1);
  const Key capitals = at_least_a & ~past_z & ~word & kHighBits;
  return __builtin_bswap64(word | capitals >> 2);  // the first character most significant
}

inline GroupTable::Position GroupTable::Find(const Block* block, int32_t count, const char* name) {
  // `order_at(i)`: the searched name against entry i, as CompareGroupNames.
  auto search = [count](auto order_at) -> Position {
    int32_t low = 0;
    int32_t high = count - 1;
    while (low <= high) {
      int32_t middle = low + (high - low) / 2;
      int order = order_at(middle);
      if (order == 0) return {true, middle};
      if (order < 0) {
        high = middle - 1;
      } else {
        low = middle + 1;
      }
    }
    return {false, low};
  };
  if (count <= kSearchedByNameUpTo) {
    return search([&](int32_t i) { return CompareWithEntry(name, block->entries()[i]); });
  }
  const Key key = KeyOf(name);
  const std::atomic<Key>* keys = block->keys();
  return search([&](int32_t i) {
    const Key there = keys[i].load(std::memory_order_relaxed);
    // Equal keys of a name shorter than a key are equal names; longer ones
    // are told apart by the rest of the name.
    return key < there ? -1 : key > there ? 1 : CompareWithEntry(name, block->entries()[i]);
  });
}

int32_t GroupTable::EffectiveLevel(const char* name) const {
  // A null name has no entry; reading it would crash the client's message.
  if (name == nullptr) [[unlikely]] return default_level_.load(std::memory_order_relaxed);
  for (;;) {
    uint32_t before = sequence_.load(std::memory_order_acquire);
    if (before & 1) continue;  // entries are moving; the writer is brief
    const Block* block = block_.load(std::memory_order_acquire);
    Position at{false, 0};
    int32_t level = 0;
    if (block != nullptr) {
      at = Find(block, block->count.load(std::memory_order_relaxed), name);
      if (at.found) level = block->entries()[at.index].level.load(std::memory_order_relaxed);
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) != before) continue;
    return at.found ? level : default_level_.load(std::memory_order_relaxed);
  }
}

void GroupTable::CopySlot(Block* to, int32_t to_index, const Block* from, int32_t from_index) {
  const Entry& source = from->entries()[from_index];
  Entry& target = to->entries()[to_index];
  for (std::size_t i = 0; i <= kGroupNameLength; ++i) {
    target.name[i].store(source.name[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  target.level.store(source.level.load(std::memory_order_relaxed), std::memory_order_relaxed);
  to->keys()[to_index].store(from->keys()[from_index].load(std::memory_order_relaxed),
                             std::memory_order_relaxed);
}

void GroupTable::WriteSlot(Block* block, int32_t index, const char* name, int32_t level) {
  Entry& entry = block->entries()[index];
  std::size_t i = 0;
  for (; i < kGroupNameLength && name[i] != '\0'; ++i) {
    entry.name[i].store(name[i], std::memory_order_relaxed);
  }
  entry.name[i].store('\0', std::memory_order_relaxed);
  entry.level.store(level, std::memory_order_relaxed);
  block->keys()[index].store(KeyOf(name), std::memory_order_relaxed);
}

GroupTable::Block* GroupTable::Grow(Block* old, int32_t count, int32_t insert_at, const char* name,
                                    int32_t level) {
  constexpr int32_t kMaxCapacity = static_cast<int32_t>(
      std::min<std::size_t>(std::numeric_limits<int32_t>::max(),
                            (std::numeric_limits<std::size_t>::max() - sizeof(Block)) / kSlotSize));
  if (count >= kMaxCapacity) return nullptr;
  int32_t capacity = old == nullptr ? kFirstCapacity
                     : old->capacity > kMaxCapacity / 2 ? kMaxCapacity
                                                        : old->capacity * 2;
  void* memory = allocate_(sizeof(Block) + static_cast<std::size_t>(capacity) * kSlotSize);
  if (memory == nullptr) return nullptr;

  Block* grown = new (memory) Block{old, capacity, {count + 1}};
  for (int32_t i = 0; i < capacity; ++i) {
    new (&grown->keys()[i]) std::atomic<Key>;
    new (&grown->entries()[i]) Entry;
  }
  for (int32_t i = 0; i < insert_at; ++i) CopySlot(grown, i, old, i);
  WriteSlot(grown, insert_at, name, level);
  for (int32_t i = insert_at; i < count; ++i) CopySlot(grown, i + 1, old, i);
  return grown;
}

void GroupTable::Activate(const char* name, int32_t level) {
  if (name == nullptr) return;  // names no group
  if (name[0] == '*' && name[1] == '\0') {
    // Groups that have an entry keep their own levels.
    default_level_.store(level, std::memory_order_relaxed);
    return;
  }
  std::lock_guard<WriterLock> lock(writer_);
  Block* block = block_.load(std::memory_order_relaxed);
  int32_t count = block != nullptr ? block->count.load(std::memory_order_relaxed) : 0;
  Position at = Find(block, count, name);
  if (at.found) {
    // The name keeps its first spelling; only the level changes.
    block->entries()[at.index].level.store(level, std::memory_order_relaxed);
    return;
  }
  if (block == nullptr || count == block->capacity) {
    // Readers of the old block keep a consistent view of it: it never
    // changes again, and it is never freed.
    Block* grown = Grow(block, count, at.index, name, level);
    if (grown != nullptr) block_.store(grown, std::memory_order_release);
    return;
  }
  uint32_t sequence = sequence_.load(std::memory_order_relaxed);
  sequence_.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  if (auto pause = g_insertionPauseForTesting.load(std::memory_order_relaxed)) [[unlikely]] pause();
  for (int32_t i = count; i > at.index; --i) CopySlot(block, i, block, i - 1);
  WriteSlot(block, at.index, name, level);
  block->count.store(count + 1, std::memory_order_relaxed);
  sequence_.store(sequence + 2, std::memory_order_release);
}

void GroupTable::SetInsertionPauseForTesting(void (*pause)()) {
  g_insertionPauseForTesting.store(pause, std::memory_order_relaxed);
}

int32_t GroupTable::CountForTesting() const {
  const Block* block = block_.load(std::memory_order_acquire);
  return block != nullptr ? block->count.load(std::memory_order_relaxed) : 0;
}

}  // namespace kt
