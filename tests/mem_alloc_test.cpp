// The allocator interface and the locked entry points, as a client module
// sees them. The client declares the interface itself, from the published
// slot table, so a slot out of order in the library's header or object
// shows up here.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "capture.h"
#include "host.h"

namespace kt_test {

// The client's own copy of the interface, slot by slot. Outside the unnamed
// namespace: the compiler must not conclude that no object of it can exist.
class ClientMemAlloc {
 public:
  virtual void* Alloc(size_t size, uint32_t a, uint32_t b) = 0;                 // 0
  virtual void* Alloc(size_t size) = 0;                                         // 1
  virtual void* Realloc(void* block, size_t size, uint32_t a, uint32_t b) = 0;  // 2
  virtual void* Realloc(void* block, size_t size) = 0;                          // 3
  virtual void Free(void* block, uint32_t a, uint32_t b) = 0;                   // 4
  virtual void Free(void* block) = 0;                                           // 5
  virtual void* Expand(void* block, size_t size, uint32_t a, uint32_t b) = 0;   // 6
  virtual void* Expand(void* block, size_t size) = 0;                           // 7
  virtual size_t GetSize(void* block) = 0;                                      // 8
  virtual void Aux09(uint32_t a, uint32_t b) = 0;
  virtual void Aux10() = 0;
  virtual int32_t Aux11(uint32_t a) = 0;
  virtual int32_t Aux12(uint32_t a, uint32_t b) = 0;
  virtual int32_t Aux13(uint32_t a) = 0;
  virtual int32_t Aux14() = 0;
  virtual int32_t Aux15(uint32_t a) = 0;
  virtual void Aux16(uint32_t a) = 0;
  virtual void Aux17(uint32_t a) = 0;
  virtual void Aux18() = 0;
  virtual int32_t Aux19(uint32_t a, uint32_t b) = 0;
  virtual int32_t Aux20(uint32_t a) = 0;
  virtual int32_t Aux21(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) = 0;
  virtual int32_t Aux22() = 0;
};

namespace {

// The object as another module sees it: only its address, hidden from the
// optimiser, which would otherwise reason about the object's real type.
[[gnu::noinline]] ClientMemAlloc* AsClient(MemAlloc* allocator) {
  void* address = allocator;
  asm volatile("" : "+r"(address));
  return static_cast<ClientMemAlloc*>(address);
}

// A client allocator over the C heap that records which slot ran, and can
// be told to refuse.
class RecordingAlloc : public MemAlloc {
 public:
  std::vector<int> slots;
  bool refuse = false;

  void* Alloc(size_t, uint32_t, uint32_t) override { return Note(0, nullptr); }
  void* Alloc(size_t n) override { return Note(1, refuse ? nullptr : malloc(n)); }
  void* Realloc(void*, size_t, uint32_t, uint32_t) override { return Note(2, nullptr); }
  void* Realloc(void* p, size_t n) override { return Note(3, refuse ? nullptr : realloc(p, n)); }
  void Free(void*, uint32_t, uint32_t) override { Note(4, nullptr); }
  void Free(void* p) override {
    Note(5, nullptr);
    free(p);
  }
  void* Expand(void*, size_t, uint32_t, uint32_t) override { return Note(6, nullptr); }
  void* Expand(void*, size_t) override { return Note(7, nullptr); }
  size_t GetSize(void*) override { return Note(8, 0); }
  void Aux09(uint32_t, uint32_t) override { Note(9, 0); }
  void Aux10() override { Note(10, 0); }
  int32_t Aux11(uint32_t) override { return Note(11, 0); }
  int32_t Aux12(uint32_t, uint32_t) override { return Note(12, 0); }
  int32_t Aux13(uint32_t) override { return Note(13, 0); }
  int32_t Aux14() override { return Note(14, 0); }
  int32_t Aux15(uint32_t) override { return Note(15, 0); }
  void Aux16(uint32_t) override { Note(16, 0); }
  void Aux17(uint32_t) override { Note(17, 0); }
  void Aux18() override { Note(18, 0); }
  int32_t Aux19(uint32_t, uint32_t) override { return Note(19, 0); }
  int32_t Aux20(uint32_t) override { return Note(20, 0); }
  int32_t Aux21(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return Note(21, 0); }
  int32_t Aux22() override { return Note(22, 0); }

 private:
  template <typename T>
  T Note(int slot, T result) {
    slots.push_back(slot);
    return result;
  }
};

// Installs an allocator for one test and puts the previous one back.
class InstalledAlloc {
 public:
  explicit InstalledAlloc(MemAlloc* allocator) : previous_(KT_pMemAlloc) { KT_pMemAlloc = allocator; }
  ~InstalledAlloc() { KT_pMemAlloc = previous_; }

 private:
  MemAlloc* previous_;
};

// Failure callbacks record here; tests start with it empty.
std::vector<size_t> g_failures;
void RecordFailure(size_t size) { g_failures.push_back(size); }

class AllocEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_failures.clear();
    Sys_SetAllocErrorFn(RecordFailure);
  }
  void TearDown() override { Sys_SetAllocErrorFn(nullptr); }
};

TEST(AllocatorAfterLoadTest, KTpMemAllocNamesTheLibrarysHeapAllocator) {
  EXPECT_IN_FRESH_LIBRARY([] {
    if (KT_pMemAlloc == nullptr) return std::string("null after load");
    std::string type = typeid(*KT_pMemAlloc).name();
    if (type.find("HeapMemAlloc") == std::string::npos) return "names a " + type;
    return std::string();
  });
}

TEST(SlotOrderTest, EachClientSlotReachesTheOperationOfTheSameSlot) {
  RecordingAlloc recorder;
  ClientMemAlloc* client = AsClient(&recorder);
  int block = 0;
  client->Alloc(1, 2, 3);
  void* allocated = client->Alloc(1);
  client->Realloc(&block, 1, 2, 3);
  void* reallocated = client->Realloc(nullptr, 0);
  client->Free(&block, 2, 3);
  client->Free(nullptr);
  client->Expand(&block, 1, 2, 3);
  client->Expand(&block, 1);
  client->GetSize(&block);
  client->Aux09(1, 2);
  client->Aux10();
  client->Aux11(1);
  client->Aux12(1, 2);
  client->Aux13(1);
  client->Aux14();
  client->Aux15(1);
  client->Aux16(1);
  client->Aux17(1);
  client->Aux18();
  client->Aux19(1, 2);
  client->Aux20(1);
  client->Aux21(1, 2, 3, 4, 5);
  client->Aux22();
  std::vector<int> expected;
  for (int slot = 0; slot < 23; ++slot) expected.push_back(slot);
  EXPECT_EQ(recorder.slots, expected);
  free(allocated);  // the recorder's slots 1 and 3 hand out real blocks
  free(reallocated);
}

TEST(HeapAllocatorTest, FixedAnswersThroughTheClientsDeclaration) {
  ClientMemAlloc* heap = AsClient(KT_pMemAlloc);
  const uint32_t anything = 0xDEADBEEF;
  const struct {
    const char* slot;
    int32_t answer;
    int32_t expected;
  } answers[] = {
      {"Aux11", heap->Aux11(anything), 0},
      {"Aux12", heap->Aux12(anything, anything), 0},
      {"Aux13", heap->Aux13(anything), 1},
      {"Aux14", heap->Aux14(), 1},
      {"Aux15", heap->Aux15(anything), 0},
      {"Aux19", heap->Aux19(anything, anything), 0},
      {"Aux20", heap->Aux20(anything), 0},
      {"Aux21", heap->Aux21(anything, anything, anything, anything, anything), 0},
      {"Aux22", heap->Aux22(), static_cast<int32_t>(0xFFFFFFFEu)},
  };
  for (const auto& a : answers) EXPECT_EQ(a.answer, a.expected) << a.slot;
  // No effect, and nothing to crash on.
  heap->Aux09(anything, anything);
  heap->Aux10();
  heap->Aux16(anything);
  heap->Aux17(anything);
  heap->Aux18();
}

// The forwarding slots, each pair once in its short and once in its long
// form: the long form must behave exactly as the short one.
TEST(HeapAllocatorTest, ForwardingSlotsInBothFormsThroughTheClientsDeclaration) {
  ClientMemAlloc* heap = AsClient(KT_pMemAlloc);
  for (bool longForm : {false, true}) {
    SCOPED_TRACE(longForm ? "long form" : "short form");
    const uint32_t a = longForm ? 7 : 0, b = longForm ? 0xFFFFFFFF : 0;
    auto alloc = [&](size_t n) { return longForm ? heap->Alloc(n, a, b) : heap->Alloc(n); };
    auto resize = [&](void* p, size_t n) { return longForm ? heap->Realloc(p, n, a, b) : heap->Realloc(p, n); };
    auto release = [&](void* p) { longForm ? heap->Free(p, a, b) : heap->Free(p); };
    auto expand = [&](void* p, size_t n) { return longForm ? heap->Expand(p, n, a, b) : heap->Expand(p, n); };

    void* empty = alloc(0);
    EXPECT_NE(empty, nullptr);
    release(empty);
    release(nullptr);

    char* block = static_cast<char*>(alloc(100));
    ASSERT_NE(block, nullptr);
    std::memset(block, 'k', 100);
    size_t usable = heap->GetSize(block);
    EXPECT_GE(usable, 100u);
    EXPECT_EQ(usable, UsableHeapSize(block));

    // In place: the same address when the block holds the size already,
    // null and the block untouched when it cannot.
    EXPECT_EQ(expand(block, usable), block);
    EXPECT_EQ(expand(block, usable + (1 << 20)), nullptr);
    EXPECT_EQ(std::string(block, 100), std::string(100, 'k'));
    EXPECT_GE(heap->GetSize(block), 100u);

    block = static_cast<char*>(resize(block, 5000));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block, 100), std::string(100, 'k'));
    EXPECT_EQ(resize(block, 0), nullptr);  // freed

    void* fresh = resize(nullptr, 30);
    EXPECT_NE(fresh, nullptr);
    EXPECT_GE(heap->GetSize(fresh), 30u);
    release(fresh);
  }
}

// Clients' allocators on the header's helper class: one that writes the
// short forms with Expand and GetSize and records what reaches them, and
// one that writes only Alloc, Realloc and Free.
struct HelperCall {
  char op;
  void* block;
  size_t size;
  bool operator==(const HelperCall& o) const { return op == o.op && block == o.block && size == o.size; }
};

class ShortFormsAlloc final : public SimpleMemAlloc {
 public:
  using SimpleMemAlloc::Alloc;
  using SimpleMemAlloc::Realloc;
  using SimpleMemAlloc::Free;
  using SimpleMemAlloc::Expand;
  std::vector<HelperCall> calls;

  void* Alloc(size_t n) override {
    calls.push_back({'A', nullptr, n});
    return malloc(n);
  }
  void* Realloc(void* p, size_t n) override {
    calls.push_back({'R', p, n});
    return realloc(p, n);
  }
  void Free(void* p) override {
    calls.push_back({'F', p, 0});
    free(p);
  }
  void* Expand(void* p, size_t n) override {
    calls.push_back({'E', p, n});
    return p;
  }
  size_t GetSize(void* p) override {
    calls.push_back({'S', p, 0});
    return 1234;
  }
};

class MinimalAlloc final : public SimpleMemAlloc {
 public:
  using SimpleMemAlloc::Alloc;
  using SimpleMemAlloc::Realloc;
  using SimpleMemAlloc::Free;
  void* Alloc(size_t n) override { return malloc(n); }
  void* Realloc(void* p, size_t n) override { return realloc(p, n); }
  void Free(void* p) override { free(p); }
};

TEST_F(AllocEntryTest, OnTheHelperTheEntryPointsReachTheShortFormsAndTheLongFormsForward) {
  ShortFormsAlloc recorder;
  {
    InstalledAlloc installed(&recorder);
    void* first = Sys_Alloc(10);
    void* second = Sys_Realloc(first, 20);
    Sys_Free(second);
    EXPECT_EQ(recorder.calls, (std::vector<HelperCall>{{'A', nullptr, 10}, {'R', first, 20}, {'F', second, 0}}));
  }
  // Slots 0, 2, 4 and 6, as another module calls them, with values that
  // must not reach the short forms.
  recorder.calls.clear();
  ClientMemAlloc* client = AsClient(&recorder);
  void* first = client->Alloc(11, 7, 8);
  void* second = client->Realloc(first, 21, 7, 8);
  EXPECT_EQ(client->Expand(second, 22, 7, 8), second);
  EXPECT_EQ(client->GetSize(second), 1234u);
  client->Free(second, 7, 8);
  EXPECT_EQ(recorder.calls, (std::vector<HelperCall>{{'A', nullptr, 11}, {'R', first, 21}, {'E', second, 22},
                                                     {'S', second, 0}, {'F', second, 0}}));
  EXPECT_TRUE(g_failures.empty());
}

TEST(SimpleMemAllocTest, SlotsAClientLeavesOutAnswerAsTheLibrarysAllocatorOrMeanUnknown) {
  MinimalAlloc minimal;
  ClientMemAlloc* client = AsClient(&minimal);
  ClientMemAlloc* heap = AsClient(KT_pMemAlloc);
  for (uint32_t v : {0u, 1u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(v);
    const struct {
      const char* slot;
      int32_t client, library;
    } answers[] = {
        {"Aux11", client->Aux11(v), heap->Aux11(v)},
        {"Aux12", client->Aux12(v, v), heap->Aux12(v, v)},
        {"Aux13", client->Aux13(v), heap->Aux13(v)},
        {"Aux14", client->Aux14(), heap->Aux14()},
        {"Aux15", client->Aux15(v), heap->Aux15(v)},
        {"Aux19", client->Aux19(v, v), heap->Aux19(v, v)},
        {"Aux20", client->Aux20(v), heap->Aux20(v)},
        {"Aux21", client->Aux21(v, v, v, v, v), heap->Aux21(v, v, v, v, v)},
        {"Aux22", client->Aux22(), heap->Aux22()},
    };
    for (const auto& a : answers) EXPECT_EQ(a.client, a.library) << a.slot;
    client->Aux09(v, v);
    client->Aux10();
    client->Aux16(v);
    client->Aux17(v);
    client->Aux18();
  }
  // Without the client's Expand and GetSize: never in place, size unknown.
  void* block = client->Alloc(16, 1, 2);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(client->Expand(block, 8), nullptr);
  EXPECT_EQ(client->Expand(block, 8, 1, 2), nullptr);
  EXPECT_EQ(client->GetSize(block), 0u);
  block = client->Realloc(block, 32, 1, 2);
  ASSERT_NE(block, nullptr);
  client->Free(block, 1, 2);
}

TEST_F(AllocEntryTest, AClientAllocatorGetsSlots135AlsoForBlocksOfThePreviousOne) {
  void* earlier = Sys_Alloc(64);  // from the heap allocator
  void* earlier2 = Sys_Alloc(64);
  ASSERT_NE(earlier, nullptr);
  RecordingAlloc recorder;
  {
    InstalledAlloc installed(&recorder);
    void* block = Sys_Alloc(10);
    EXPECT_NE(block, nullptr);
    block = Sys_Realloc(block, 20);
    Sys_Free(block);
    earlier = Sys_Realloc(earlier, 128);
    EXPECT_NE(earlier, nullptr);
    Sys_Free(earlier2);
    EXPECT_EQ(recorder.slots, (std::vector<int>{1, 3, 5, 3, 5}));
  }
  Sys_Free(earlier);  // back with the heap allocator
  EXPECT_EQ(recorder.slots.size(), 5u);
  EXPECT_TRUE(g_failures.empty());
}

TEST_F(AllocEntryTest, TheHeapAllocatorsAnswersThroughTheEntryPoints) {
  void* empty = Sys_Alloc(0);
  EXPECT_NE(empty, nullptr);
  Sys_Free(empty);
  Sys_Free(nullptr);
  void* fresh = Sys_Realloc(nullptr, 40);
  EXPECT_NE(fresh, nullptr);
  EXPECT_TRUE(g_failures.empty());

  // A block resized to 0 bytes is freed, and that counts as a failure of 0.
  EXPECT_EQ(Sys_Realloc(fresh, 0), nullptr);
  EXPECT_EQ(g_failures, (std::vector<size_t>{0}));
}

TEST_F(AllocEntryTest, AFailureCallsTheCallbackOnceWithTheRequestedCount) {
  const size_t tooMuch = SIZE_MAX - 4096;  // no heap has this
  const struct {
    const char* call;
    void* (*run)(size_t);
  } calls[] = {
      {"Sys_Alloc", [](size_t n) { return Sys_Alloc(n); }},
      {"Sys_Realloc of null", [](size_t n) { return Sys_Realloc(nullptr, n); }},
      {"Sys_Realloc of a block", [](size_t n) {
         void* block = Sys_Alloc(16);
         void* result = Sys_Realloc(block, n);
         Sys_Free(block);  // kept on failure
         return result;
       }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.call);
    g_failures.clear();
    EXPECT_EQ(c.run(tooMuch), nullptr);
    EXPECT_EQ(g_failures, (std::vector<size_t>{tooMuch}));
  }
  // A refusing client allocator, too.
  RecordingAlloc refusing;
  refusing.refuse = true;
  InstalledAlloc installed(&refusing);
  g_failures.clear();
  EXPECT_EQ(Sys_Alloc(12), nullptr);
  EXPECT_EQ(Sys_Realloc(nullptr, 34), nullptr);
  EXPECT_EQ(g_failures, (std::vector<size_t>{12, 34}));
}

TEST_F(AllocEntryTest, NullReinstatesTheBuiltInCallback) {
  RecordingAlloc refusing;
  refusing.refuse = true;
  InstalledAlloc installed(&refusing);
  Sys_SetAllocErrorFn(nullptr);
  EXPECT_EQ(Sys_Alloc(8), nullptr);  // must not call through null
  EXPECT_EQ(Sys_Realloc(nullptr, 8), nullptr);
  EXPECT_TRUE(g_failures.empty());
}

TEST_F(AllocEntryTest, WithKTpMemAllocNullTheLibrarysHeapAllocatorServes) {
  InstalledAlloc installed(nullptr);
  char* block = static_cast<char*>(Sys_Alloc(10));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "0123456789", 10);
  block = static_cast<char*>(Sys_Realloc(block, 100000));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block, 10), "0123456789");
  Sys_Free(block);
  EXPECT_EQ(Sys_Realloc(Sys_Alloc(1), 0), nullptr);
  EXPECT_EQ(g_failures, (std::vector<size_t>{0}));
}

TEST_F(AllocEntryTest, ACallbackThatAllocatesDoesNotBlock) {
  static void* fromCallback = nullptr;
  Sys_SetAllocErrorFn([](size_t) {
    fromCallback = Sys_Alloc(32);
    Sys_Free(Sys_Realloc(nullptr, 8));
  });
  EXPECT_EQ(Sys_Alloc(SIZE_MAX - 4096), nullptr);
  EXPECT_NE(fromCallback, nullptr);
  Sys_Free(fromCallback);
}

// Another thread allocates while the callback runs: it could not if the
// callback ran inside the lock. In a child, so that a thread stuck on the
// lock cannot hold up the test run.
TEST(AllocLockTest, TheCallbackRunsOutsideTheLock) {
  EXPECT_IN_FRESH_LIBRARY([] {
    static std::string failure = "callback not called";
    static MemAlloc* heap = KT_pMemAlloc;
    Sys_SetAllocErrorFn([](size_t size) {
      failure = size == 77 ? "" : "wrong count " + std::to_string(size);
      KT_pMemAlloc = heap;  // the other thread's request succeeds, once it gets the lock
      std::packaged_task<void*()> other([] { return Sys_Alloc(16); });
      std::future<void*> done = other.get_future();
      std::thread(std::move(other)).detach();
      if (done.wait_for(std::chrono::minutes(1)) != std::future_status::ready)
        failure = "another thread could not take the lock";
    });
    static RecordingAlloc refusing;
    refusing.refuse = true;
    KT_pMemAlloc = &refusing;
    if (Sys_Alloc(77) != nullptr) return std::string("not null");
    return failure;
  });
}

// Slot 1 waits a while for the other thread to arrive; without the lock it
// would, and the overlap would be seen.
class OverlapProbe : public RecordingAlloc {
 public:
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};

  void* Alloc(size_t n) override {
    if (inside.fetch_add(1) != 0) overlapped = true;
    for (int i = 0; i < 200 && inside.load() == 1; ++i) std::this_thread::yield();
    if (inside.load() != 1) overlapped = true;
    inside.fetch_sub(1);
    return malloc(n);
  }
  void Free(void* p) override { free(p); }
};

TEST(AllocLockTest, TwoThreadsNeverRunSlot1AtTheSameTime) {
  OverlapProbe probe;
  InstalledAlloc installed(&probe);
  auto work = [] {
    for (int i = 0; i < 300; ++i) Sys_Free(Sys_Alloc(8));
  };
  std::thread first(work), second(work);
  first.join();
  second.join();
  EXPECT_FALSE(probe.overlapped.load());
}

// The lock is taken while the process has one thread and given back when it
// has two: the second, started inside the lock, must wait for it and then be
// let in. In a child, so that the process starts with one thread.
TEST(AllocLockTest, AThreadStartedInsideTheLockWaitsForIt) {
  EXPECT_IN_FRESH_LIBRARY([] {
    struct StartsAThread : RecordingAlloc {
      std::future<void> second;
      std::atomic<bool> secondCalling{false};
      std::atomic<int> inside{0};
      std::atomic<bool> overlapped{false};
      void* Alloc(size_t n) override {
        if (inside.fetch_add(1) != 0) overlapped = true;
        if (n == 1) {
          second = std::async(std::launch::async, [this] {
            secondCalling = true;
            Sys_Free(Sys_Alloc(2));
          });
          while (!secondCalling.load()) std::this_thread::yield();
          std::this_thread::sleep_for(std::chrono::milliseconds(50));  // for it to block
        }
        inside.fetch_sub(1);
        return malloc(n);
      }
      void Free(void* p) override { free(p); }
    };
    static StartsAThread probe;
    KT_pMemAlloc = &probe;
    Sys_Free(Sys_Alloc(1));
    if (probe.second.wait_for(std::chrono::minutes(1)) != std::future_status::ready)
      return std::string("the second thread was never let in");
    if (probe.overlapped.load()) return std::string("the second thread got in while the lock was held");
    return std::string();
  });
}

// An allocator whose operations call the entry points again on the same
// thread: the lock lets its holder in again.
// The recording allocator keeps a plain vector: only the lock keeps many
// threads from tearing it, and every call must be recorded exactly once.
TEST(AllocLockTest, ManyThreadsThroughTheLockLoseNoCall) {
  RecordingAlloc recording;
  InstalledAlloc installed(&recording);
  constexpr int kThreads = 4;
  constexpr int kRounds = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kRounds; ++i) Sys_Free(Sys_Realloc(Sys_Alloc(16), 32));
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(recording.slots.size(), 3u * kThreads * kRounds);
  for (int slot : {1, 3, 5}) {
    EXPECT_EQ(std::count(recording.slots.begin(), recording.slots.end(), slot), kThreads * kRounds)
        << "slot " << slot;
  }
}

TEST(AllocLockTest, AnAllocatorMayReenterTheEntryPoints) {
  struct Reentrant : RecordingAlloc {
    MemAlloc* heap = nullptr;
    void* Alloc(size_t n) override {
      KT_pMemAlloc = heap;
      void* block = Sys_Alloc(n);  // inside the lock
      KT_pMemAlloc = this;
      return block;
    }
  } reentrant;
  reentrant.heap = KT_pMemAlloc;
  InstalledAlloc installed(&reentrant);
  void* block = Sys_Alloc(24);
  EXPECT_NE(block, nullptr);
  KT_pMemAlloc = reentrant.heap;
  Sys_Free(block);
}

}  // namespace
}  // namespace kt_test
