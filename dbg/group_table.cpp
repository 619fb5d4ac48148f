// The group table's search, insertion and publication. No OS code here.
//
// Readers load the latch and the copy it names with acquire, and search the
// copy with relaxed loads. A pair published by Grow() is complete before
// its addresses are. An insertion into a pair with room changes the copy
// that readers are not searching, moves the latch, then changes the other:
// a reader that may have read a changed word sees the latch moved when it
// looks again, and searches again. Nothing here relies on the processor's
// own ordering of loads or stores; the orderings below are the language's.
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

using Word = std::uint64_t;

constexpr int32_t kFirstCapacity = 8;

// A few entries are searched faster by name alone than through the index,
// which needs the whole name folded first (measured: bench/, the group rows).
constexpr int32_t kSearchedByNameUpTo = 16;

constexpr Word kEveryByte = 0x0101010101010101u;
constexpr Word kHighBits = kEveryByte * 0x80;

constinit std::atomic<void (*)()> g_insertionPauseForTesting{nullptr};

// The first zero byte's high bit is the lowest one set (borrows only ever
// mark bytes above it).
inline Word ZeroBytes(Word word) { return (word - kEveryByte) & ~word & kHighBits; }

// 'A' to 'Z' gain 0x20; every other byte, the high ones included, stays.
inline Word FoldWord(Word word) {
  const Word low7 = word & ~kHighBits;
  const Word at_least_a = low7 + kEveryByte * (0x80 - 'A');
  const Word past_z = low7 + kEveryByte * (0x80 - 'Z' - 1);
  const Word capitals = at_least_a & ~past_z & ~word & kHighBits;
  return word | capitals >> 2;
}

// Each byte folded to lower case (ASCII only): a load in place of the
// compare-and-add, which measured a little faster in the search loop.
constexpr auto kFolded = [] {
  std::array<unsigned char, 256> folded{};
  for (unsigned c = 0; c < 256; ++c) {
    folded[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  return folded;
}();

// `byte_of_b(i)` reads the i-th byte of the second name, so that stored
// names can be read atomically and plain names plainly.
template <typename ByteOfB>
int CompareFolded(const char* a, ByteOfB byte_of_b) {
  for (std::size_t i = 0; i < kGroupNameLength; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(byte_of_b(i));
    // Equal bytes need no folding: the common case on every search path,
    // laid out to run straight through.
    if (x != y) [[unlikely]] {
      unsigned fx = kFolded[x];
      unsigned fy = kFolded[y];
      if (fx != fy) return fx < fy ? -1 : 1;
    } else if (x == 0) [[unlikely]] {
      return 0;
    }
  }
  return 0;  // the characters past the limit do not count
}

// Words hold a name's first character in their lowest byte; swapped, they
// order as the names do.
inline int OrderOf(Word a, Word b) {
  return __builtin_bswap64(a) < __builtin_bswap64(b) ? -1 : 1;
}

// A name's hash takes in its folded words one by one, each times an odd
// number of its own: the products do not wait for each other.
inline Word MixIn(Word hash, Word word, int32_t i) {
  static constexpr Word kOdd[kGroupNameLength / sizeof(Word) + 1] = {
      0x9E3779B97F4A7C15u, 0xC2B2AE3D27D4EB4Fu, 0x165667B19E3779F9u,
      0xD6E8FEB86659FD93u, 0xFF51AFD7ED558CCDu, 0xC4CEB9FE1A85EC53u};
  return hash + word * kOdd[i];
}

// Every bit of the sum into the low bits, which pick the slot, and into
// the high ones, which a slot keeps to tell names apart.
inline Word Finish(Word hash) {
  hash = (hash ^ hash >> 32) * 0xD6E8FEB86659FD93u;
  return hash ^ hash >> 32;
}

}  // namespace

// Reads the name a word at a time where no word can reach into the next
// page (no page is smaller than 4096 bytes), and byte by byte otherwise.
// Bytes past the terminator are read but count as zeros, so the sanitizers
// are kept out.
__attribute__((no_sanitize("address", "thread"))) inline GroupTable::FoldedName
GroupTable::Fold(const char* name) {
  static_assert(std::endian::native == std::endian::little);
  const bool words_in_page =
      (reinterpret_cast<std::uintptr_t>(name) & 4095) <= 4096 - kNameWords * sizeof(Word);
  FoldedName folded;  // words past `used` stay unwritten: nothing reads them
  Word hash = 0;
  // A loop, not unrolled: the masks stay in registers.
#pragma GCC unroll 1
  for (int32_t i = 0; i < kNameWords; ++i) {
    const char* at = name + i * sizeof(Word);
    Word word = 0;
    if (words_in_page) [[likely]] {
      std::memcpy(&word, at, sizeof word);
    } else {
      for (std::size_t b = 0; b < sizeof word && at[b] != '\0'; ++b) {
        word |= Word{static_cast<unsigned char>(at[b])} << 8 * b;
      }
    }
    // The last word's last byte is where the longest name's terminator goes.
    if (i == kNameWords - 1) word &= ~(Word{0xFF} << 56);
    const Word zeros = ZeroBytes(word);
    if (zeros != 0) word &= ((zeros & -zeros) >> 7) - 1;
    folded.words[i] = FoldWord(word);
    hash = MixIn(hash, folded.words[i], i);
    if (zeros != 0) {
      folded.used = i + 1;
      folded.hash = Finish(hash);
      return folded;
    }
  }
  __builtin_unreachable();  // the last word always holds a zero
}

int CompareGroupNames(const char* a, const char* b) {
  return CompareFolded(a, [b](std::size_t i) { return b[i]; });
}

// Words past `name.used` need no look: an entry that matches the word with
// the terminator ends there too.
inline int GroupTable::Compare(const FoldedName& name, const StoredWords& stored) {
  for (int32_t i = 0; i < name.used; ++i) {
    const Word there = stored.words[i].load(std::memory_order_relaxed);
    if (there != name.words[i]) return OrderOf(name.words[i], there);
  }
  return 0;
}

// Out of line, so that a search by name does not pay for the registers that
// this one needs.
__attribute__((noinline)) GroupTable::Position GroupTable::SearchIndex(const Block* block,
                                                                       const char* name) {
  const FoldedName folded = Fold(name);
  const Word hash = folded.hash;
  const std::size_t mask = block->slot_mask();
  const std::atomic<Slot>* slots = block->slots();
  // Bounded: a reader racing an insertion may find no free slot to stop at.
  for (std::size_t at = hash & mask, probes = 0; probes <= mask; at = (at + 1) & mask, ++probes) {
    const Slot slot = slots[at].load(std::memory_order_relaxed);
    if (slot == 0) break;
    if ((slot ^ hash) >> 32 != 0) continue;
    const auto index = static_cast<int32_t>(static_cast<std::uint32_t>(slot) - 1);
    if (Compare(folded, block->words()[index]) == 0) return {true, index};
  }
  return {false, 0};
}

// `order_at(i)`: the searched name against entry i, as CompareGroupNames.
template <typename OrderAt>
inline GroupTable::Position GroupTable::BinarySearch(int32_t count, OrderAt order_at) {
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
  return {false, low};  // where the name belongs
}

GroupTable::Position GroupTable::SearchSorted(const Block* block, int32_t count,
                                              const FoldedName& name) {
  return BinarySearch(count, [&](int32_t i) { return Compare(name, block->words()[i]); });
}

inline GroupTable::Position GroupTable::SearchByName(const Block* block, int32_t count,
                                                     const char* name) {
  return BinarySearch(count, [&](int32_t i) {
    const Entry& entry = block->entries()[i];
    return CompareFolded(name, [&entry](std::size_t c) {
      return entry.name[c].load(std::memory_order_relaxed);
    });
  });
}

// Aligned to a cache line, so that where its loops fall, and with that its
// speed (a nanosecond or two either way at up to 16 names, measured: bench/,
// the group rows), does not move with the size of the code placed before it.
__attribute__((aligned(64))) int32_t GroupTable::EffectiveLevel(const char* name) const {
  // A null name has no entry; reading it would crash the client's message.
  if (name == nullptr) [[unlikely]] return default_level_.load(std::memory_order_relaxed);
  for (;;) {
    // Acquire: the changes made to this copy before the latch moved to it.
    const uint32_t latch = latch_.load(std::memory_order_acquire);
    // Acquire: a pair published by Grow() is seen whole. The copy is picked
    // by a branch, not an index, so that loading it need not wait for the
    // latch: the latch moves once an insertion, and the branch is predicted.
    const Block* block = (latch & 1) == 0 ? copies_[0].load(std::memory_order_acquire)
                                          : copies_[1].load(std::memory_order_acquire);
    Position at{false, 0};
    int32_t level = 0;
    if (block != nullptr) {
      // A copy being changed under a reader keeps every count, slot and
      // position within its capacity: the search stays in bounds and ends,
      // and only its answer is void.
      const int32_t count = block->count.load(std::memory_order_relaxed);
      // The short search laid out straight; a jump is nothing beside the index.
      if (count <= kSearchedByNameUpTo) [[likely]] {
        at = SearchByName(block, count, name);
      } else {
        at = SearchIndex(block, name);
      }
      if (at.found) level = block->entries()[at.index].level.load(std::memory_order_relaxed);
    }
    // Pairs with the fence in MoveReaders(): a word that a writer changed
    // after moving the latch, read above, means the latch is seen moved.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (latch_.load(std::memory_order_relaxed) != latch) continue;
    return at.found ? level : default_level_.load(std::memory_order_relaxed);
  }
}

void GroupTable::AddToIndex(Block* block, Word hash, int32_t index) {
  const std::size_t mask = block->slot_mask();
  std::size_t at = hash & mask;
  while (block->slots()[at].load(std::memory_order_relaxed) != 0) at = (at + 1) & mask;
  const Slot slot = (hash & ~Slot{0xFFFFFFFF}) | static_cast<std::uint32_t>(index + 1);
  block->slots()[at].store(slot, std::memory_order_relaxed);
}

void GroupTable::CopyEntry(Block* to, int32_t to_index, const Block* from, int32_t from_index) {
  const Entry& source = from->entries()[from_index];
  Entry& target = to->entries()[to_index];
  for (std::size_t i = 0; i <= kGroupNameLength; ++i) {
    target.name[i].store(source.name[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  target.level.store(source.level.load(std::memory_order_relaxed), std::memory_order_relaxed);
  const StoredWords& source_words = from->words()[from_index];
  StoredWords& target_words = to->words()[to_index];
  for (int32_t i = 0; i < kNameWords; ++i) {
    target_words.words[i].store(source_words.words[i].load(std::memory_order_relaxed),
                                std::memory_order_relaxed);
  }
}

void GroupTable::WriteEntry(Block* block, int32_t index, const char* name,
                           const FoldedName& folded, int32_t level) {
  Entry& entry = block->entries()[index];
  std::size_t i = 0;
  for (; i < kGroupNameLength && name[i] != '\0'; ++i) {
    entry.name[i].store(name[i], std::memory_order_relaxed);
  }
  entry.name[i].store('\0', std::memory_order_relaxed);
  entry.level.store(level, std::memory_order_relaxed);
  StoredWords& stored = block->words()[index];
  for (int32_t w = 0; w < kNameWords; ++w) {
    stored.words[w].store(w < folded.used ? folded.words[w] : 0, std::memory_order_relaxed);
  }
}

GroupTable::FoldedName GroupTable::FoldedNameOf(const StoredWords& stored) {
  FoldedName name;
  Word hash = 0;
  for (int32_t i = 0; i < kNameWords; ++i) {
    name.words[i] = stored.words[i].load(std::memory_order_relaxed);
    hash = MixIn(hash, name.words[i], i);
    if (ZeroBytes(name.words[i]) != 0) {
      name.used = i + 1;
      name.hash = Finish(hash);
      return name;
    }
  }
  __builtin_unreachable();  // a stored name's last byte is always zero
}

void GroupTable::Fill(Block* copy, Block* old, int32_t capacity, int32_t count, int32_t insert_at,
                      const char* name, const FoldedName& folded, int32_t level) {
  new (copy) Block{old, capacity, {count + 1}};
  for (std::size_t at = 0; at <= copy->slot_mask(); ++at) {
    new (&copy->slots()[at]) std::atomic<Slot>{0};
  }
  for (int32_t i = 0; i < capacity; ++i) {
    new (&copy->words()[i]) StoredWords;
    new (&copy->entries()[i]) Entry;
  }
  for (int32_t i = 0; i < insert_at; ++i) CopyEntry(copy, i, old, i);
  WriteEntry(copy, insert_at, name, folded, level);
  for (int32_t i = insert_at; i < count; ++i) CopyEntry(copy, i + 1, old, i);
  for (int32_t i = 0; i <= count; ++i) AddToIndex(copy, FoldedNameOf(copy->words()[i]).hash, i);
}

GroupTable::Block* GroupTable::Grow(Block* old, int32_t count, int32_t insert_at, const char* name,
                                    const FoldedName& folded, int32_t level) {
  // Capacities double from the first, so they stay powers of two, and a
  // copy's size stays a multiple of its alignment.
  static_assert(BytesOfCopy(kFirstCapacity) % alignof(Block) == 0);
  constexpr int32_t kMaxCapacity = static_cast<int32_t>(std::bit_floor(std::min<std::size_t>(
      std::numeric_limits<int32_t>::max(),
      (std::numeric_limits<std::size_t>::max() / 2 - sizeof(Block)) / kBytesPerEntry)));
  if (count >= kMaxCapacity) return nullptr;
  const int32_t capacity = old == nullptr ? kFirstCapacity : old->capacity * 2;
  // Both copies at once: a refusal leaves everything as it was.
  void* memory = allocate_(2 * BytesOfCopy(capacity));
  if (memory == nullptr) return nullptr;
  auto* first = static_cast<Block*>(memory);
  auto* second = reinterpret_cast<Block*>(static_cast<char*>(memory) + BytesOfCopy(capacity));
  Fill(first, old, capacity, count, insert_at, name, folded, level);
  Fill(second, old, capacity, count, insert_at, name, folded, level);
  return first;
}

// Release: the changes made to the copy that readers now go to are seen by
// whoever sees the latch moved. The fence: the changes about to be made to
// the copy they leave come after the move for any reader that reads one
// (its acquire fence in EffectiveLevel() pairs with this one). A store alone
// would order only what came before it.
void GroupTable::MoveReaders() {
  const uint32_t latch = latch_.load(std::memory_order_relaxed);  // writers alone store it
  latch_.store(latch + 1, std::memory_order_release);
  std::atomic_thread_fence(std::memory_order_release);
}

void GroupTable::InsertInPlace(Block* block, int32_t count, int32_t insert_at, const char* name,
                               const FoldedName& folded, int32_t level) {
  for (int32_t i = count; i > insert_at; --i) CopyEntry(block, i, block, i - 1);
  if (auto pause = g_insertionPauseForTesting.load(std::memory_order_relaxed)) [[unlikely]] pause();
  WriteEntry(block, insert_at, name, folded, level);
  // Entries from the insertion on moved up by one, and so do their slots.
  for (std::size_t s = 0; s <= block->slot_mask(); ++s) {
    const Slot slot = block->slots()[s].load(std::memory_order_relaxed);
    if (slot != 0 && static_cast<std::uint32_t>(slot) > static_cast<std::uint32_t>(insert_at)) {
      block->slots()[s].store(slot + 1, std::memory_order_relaxed);
    }
  }
  AddToIndex(block, folded.hash, insert_at);
  block->count.store(count + 1, std::memory_order_relaxed);
}

void GroupTable::Activate(const char* name, int32_t level) {
  if (name == nullptr) return;  // names no group
  if (name[0] == '*' && name[1] == '\0') {
    // Groups that have an entry keep their own levels.
    default_level_.store(level, std::memory_order_relaxed);
    return;
  }
  std::lock_guard<WriterLock> lock(writer_);
  // The writers' lock orders these loads after the last writer's stores.
  const uint32_t latch = latch_.load(std::memory_order_relaxed);
  Block* shown = copies_[latch & 1].load(std::memory_order_relaxed);
  Block* hidden = copies_[(latch & 1) ^ 1].load(std::memory_order_relaxed);
  int32_t count = shown != nullptr ? shown->count.load(std::memory_order_relaxed) : 0;
  const FoldedName folded = Fold(name);
  Position at = SearchSorted(shown, count, folded);
  if (at.found) {
    // The name keeps its first spelling; only the level changes, with one
    // store in each copy. A reader meanwhile sees the old level or the new.
    hidden->entries()[at.index].level.store(level, std::memory_order_relaxed);
    shown->entries()[at.index].level.store(level, std::memory_order_relaxed);
    return;
  }
  if (shown == nullptr || count == shown->capacity) {
    // Readers of the old pair keep a consistent view of it: it never
    // changes again, and it is never freed. Release: each copy is seen
    // whole; a reader that finds one copy new and the other old is right
    // in either.
    Block* grown = Grow(copies_[0].load(std::memory_order_relaxed), count, at.index, name, folded,
                        level);
    if (grown == nullptr) return;
    copies_[0].store(grown, std::memory_order_release);
    copies_[1].store(reinterpret_cast<Block*>(reinterpret_cast<char*>(grown) +
                                              BytesOfCopy(grown->capacity)),
                     std::memory_order_release);
    return;
  }
  // Readers still searching `hidden` loaded the latch before its last move:
  // the fence in MoveReaders() makes them see it moved when they look again.
  InsertInPlace(hidden, count, at.index, name, folded, level);
  MoveReaders();
  InsertInPlace(shown, count, at.index, name, folded, level);
}

void GroupTable::SetInsertionPauseForTesting(void (*pause)()) {
  g_insertionPauseForTesting.store(pause, std::memory_order_relaxed);
}

int32_t GroupTable::CountForTesting() const {
  const Block* block = copies_[latch_.load(std::memory_order_acquire) & 1].load(
      std::memory_order_acquire);
  return block != nullptr ? block->count.load(std::memory_order_relaxed) : 0;
}

}  // namespace kt
