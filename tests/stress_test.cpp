// Concurrency stress through the exports: messages while the output
// function changes, filtered calls while groups are added, locked
// allocation while the allocator and the failure callback change, first
// clock calls, and thread naming while threads come and go.
//
// Each test is bounded by a fixed amount of work (well under a few seconds,
// under ThreadSanitizer too) and asserts on what arrived, never on how fast.
// They run in the normal suite and under ThreadSanitizer, which checks the
// same runs for races.
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "barrier.h"
#include "capture.h"
#include "host.h"

namespace kt_test {
namespace {

// ---- Messages while the output function changes --------------------------

constexpr int kSenders = 4;
constexpr int kRounds = 250;
constexpr char kOutGroup[] = "stress.out";
constexpr char kLocation[] = "stress.cpp (7) : ";

// One tag per way of sending, with the kind the output function must get.
struct Way {
  const char* tag;
  DbgType_t kind;
};
constexpr Way kWays[] = {
    {"MS", DBG_MESSAGE}, {"WA", DBG_WARNING}, {"LO", DBG_LOG},     {"ER", DBG_ERROR},
    {"LC", DBG_LOCATED}, {"VA", DBG_LOG},     {"DD", DBG_LOCATED}, {"GM", DBG_MESSAGE},
    {"GW", DBG_WARNING}, {"GL", DBG_LOG},     {"GE", DBG_ERROR},   {"RP", DBG_REPORT},
    {"GR", DBG_REPORT},
};
constexpr int kWayCount = sizeof kWays / sizeof kWays[0];

// The text of message `seq` of `sender` sent the `way`-th way, without the
// location and the line end: its length and letters follow from the three
// numbers, so a torn or mixed text never passes.
std::string Body(int way, int sender, int seq) {
  std::string body = std::string(kWays[way].tag) + " " + std::to_string(sender) + " " +
                     std::to_string(seq) + " ";
  body.append(static_cast<std::size_t>((sender * 7 + seq * 13 + way) % 300),
              static_cast<char>('a' + (sender + seq + way) % 26));
  return body;
}

class Tally {
 public:
  // Checks one text as it arrived; `kind` is -1 where it is not known.
  void Take(int kind, std::string_view text) {
    std::string_view body = text;
    bool located = body.substr(0, sizeof kLocation - 1) == kLocation;
    if (located) body.remove_prefix(sizeof kLocation - 1);
    if (body.empty() || body.back() != '\n') return Bad(text);
    body.remove_suffix(1);
    char tag[3] = {};
    int sender = -1;
    int seq = -1;
    std::string copy(body);
    if (std::sscanf(copy.c_str(), "%2s %d %d", tag, &sender, &seq) != 3) return Bad(text);
    int way = 0;
    while (way < kWayCount && std::strcmp(kWays[way].tag, tag) != 0) ++way;
    if (way == kWayCount || sender < 0 || sender >= kSenders || seq < 0 || seq >= kRounds) {
      return Bad(text);
    }
    if (Body(way, sender, seq) != body) return Bad(text);
    if (located != (kWays[way].kind == DBG_LOCATED)) return Bad(text);
    if (kind >= 0 && kind != kWays[way].kind) return Bad(text);
    counts_[sender][way].fetch_add(1, std::memory_order_relaxed);
  }

  // A report as the built-in output function shows it: its block's first
  // two words in hex, "RP 3 249" or the like, enough to know the report.
  bool TakeReportWords(std::string_view line) {
    unsigned words[2];
    char rest[8] = {};
    std::string copy(line);
    if (line.size() != 21 || std::sscanf(copy.c_str(), "%8X %8X%4s", &words[0], &words[1], rest) != 3 ||
        std::strcmp(rest, "...") != 0) {
      return false;
    }
    char head[9] = {};
    for (int i = 0; i < 8; ++i) head[i] = static_cast<char>(words[i / 4] >> (8 * (i % 4)));
    char tag[3] = {};
    int sender = -1;
    int seq = -1;
    if (std::sscanf(head, "%2s %d %d", tag, &sender, &seq) != 3) return Bad(line), true;
    int way = 0;
    while (way < kWayCount && std::strcmp(kWays[way].tag, tag) != 0) ++way;
    if (way == kWayCount || kWays[way].kind != DBG_REPORT || sender < 0 || sender >= kSenders ||
        seq < 0 || seq >= kRounds || Body(way, sender, seq).compare(0, 8, head) != 0) {
      return Bad(line), true;
    }
    counts_[sender][way].fetch_add(1, std::memory_order_relaxed);
    return true;
  }

  int count(int sender, int way) const { return counts_[sender][way].load(); }
  int bad() const { return bad_.load(); }
  std::string first_bad() {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_bad_;
  }

 private:
  void Bad(std::string_view text) {
    if (bad_.fetch_add(1) == 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      first_bad_ = std::string(text);
    }
  }

  std::array<std::array<std::atomic<int>, kWayCount>, kSenders> counts_{};
  std::atomic<int> bad_{0};
  std::mutex mutex_;
  std::string first_bad_;
};

Tally* g_tally = nullptr;

// Three client output functions, all honest: they check and count.
template <int N>
DbgRetval_t Counting(DbgType_t kind, const char* text) {
  g_tally->Take(static_cast<int>(kind),
                kind == DBG_REPORT ? std::string_view(text, strnlen(text, 1023)) : text);
  return DBG_CONTINUE;
}

void SendEveryWay(int sender, int seq) {
  for (int way = 0; way < kWayCount; ++way) {
    std::string body = Body(way, sender, seq);
    std::string text = kWays[way].kind == DBG_LOCATED ? body : body + "\n";
    const char* t = text.c_str();
    switch (way) {
      case 0: Msg("%s", t); break;
      case 1: Warning("%s", t); break;
      case 2: Log("%s", t); break;
      case 3: Error("%s", t); break;
      case 4: _DbgMessage("%s", t); break;
      case 5: CallDbgMessageV(DBG_LOG, "%s", t); break;
      case 6: _DDbgMessage(kOutGroup, 1, "%s", t); break;
      case 7: GrpMsg(kOutGroup, 1, "%s", t); break;
      case 8: GrpWarning(kOutGroup, 1, "%s", t); break;
      case 9: GrpLog(kOutGroup, 1, "%s", t); break;
      case 10: GrpError(kOutGroup, 9, "%s", t); break;
      case 11: Report(t, 0); break;  // the built-in one shows its first 8 bytes
      case 12: GrpReport(kOutGroup, 1, t, 0); break;
    }
  }
}

TEST(OutputStressTest, EveryMessageReachesAnInstalledFunctionWholeWhileTheyChange) {
  Tally tally;
  g_tally = &tally;
  DbgActivate(kOutGroup, 1);
  _DbgInfo(DBG_LOCATED, "dir/stress.cpp", 7);  // no sender records a location
  DbgOutputFunc(Counting<0>);
  const DbgOutputFunc_t installed[] = {Counting<1>, nullptr, Counting<2>, Counting<0>};
  int null_seen = 0;
  {
    BuiltInOutputCapture builtIn;
    std::atomic<int> running{kSenders};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([s, &running] {
        for (int seq = 0; seq < kRounds; ++seq) SendEveryWay(s, seq);
        running.fetch_sub(1);
      });
    }
    for (unsigned i = 0; running.load() > 0; ++i) {
      DbgOutputFunc(installed[i % 4]);
      if (GetDbgOutputFunc() == nullptr) ++null_seen;
      std::this_thread::yield();
    }
    for (auto& t : senders) t.join();
    DbgOutputFunc(nullptr);
    // Whatever reached the built-in one, line by line.
    std::string written = builtIn.Finish();
    std::size_t start = 0;
    while (start < written.size()) {
      std::size_t end = written.find('\n', start);
      end = end == std::string::npos ? written.size() : end + 1;
      std::string_view line = std::string_view(written).substr(start, end - start);
      if (!tally.TakeReportWords(line)) tally.Take(-1, line);
      start = end;
    }
  }
  g_tally = nullptr;
  EXPECT_EQ(null_seen, 0);
  EXPECT_EQ(tally.bad(), 0) << "first: " << tally.first_bad();
  for (int s = 0; s < kSenders; ++s) {
    for (int way = 0; way < kWayCount; ++way) {
      EXPECT_EQ(tally.count(s, way), kRounds) << "sender " << s << ", " << kWays[way].tag;
    }
  }
}

// ---- Located messages whose pairs are not serialised ----------------------

std::atomic<int> g_badLocated{0};

// A thread that sends without a record of its own takes the latest
// location of any thread, and each recorded value is read whole: the
// prefix names a file and a line that were recorded.
DbgRetval_t CheckLocated(DbgType_t kind, const char* text) {
  char file[16] = {};
  int line = 0;
  int number = 0;
  char end = 0;
  bool whole = kind == DBG_LOCATED &&
               std::sscanf(text, "%15s (%d) : body %d%c", file, &line, &number, &end) == 4 &&
               end == '\n' && (std::strcmp(file, "one.cpp") == 0 || std::strcmp(file, "two.cpp") == 0) &&
               (line == 1 || line == 2);
  if (!whole) g_badLocated.fetch_add(1);
  return DBG_CONTINUE;
}

TEST(LocatedStressTest, UnserialisedPairsStillNameARecordedFileAndLine) {
  _DbgInfo(DBG_LOCATED, "a/one.cpp", 1);
  DbgOutputFunc(CheckLocated);
  g_badLocated = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        if (t < 2) {
          _DbgInfo(DBG_LOCATED, i % 2 ? "a/one.cpp" : "b\\two.cpp", 1 + (i + t) % 2);
        } else {
          _DbgMessage("body %d", i);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  DbgOutputFunc(nullptr);
  EXPECT_EQ(g_badLocated.load(), 0);
}

constexpr int kPairThreads = 4;
constexpr int kRecorders = 2;
constexpr int kPairs = 20000;
constexpr char kPairGroup[] = "stress.pairs";
std::atomic<int> g_pairsChecked{0};

// Checked on the sending thread: the body says which thread sent it and in
// which pair, and that thread recorded "p<thread>.cpp" with the pair's
// number plus 1 as the line.
DbgRetval_t CheckOwnLocation(DbgType_t kind, const char* text) {
  char file[16] = {};
  int line = -1;
  int sender = -1;
  int pair = -1;
  char end = 0;
  bool own = kind == DBG_LOCATED &&
             std::sscanf(text, "%15s (%d) : pair %d %d%c", file, &line, &sender, &pair, &end) == 5 &&
             end == '\n' && file == "p" + std::to_string(sender) + ".cpp" && line == pair + 1;
  if (!own) {
    if (g_badLocated.fetch_add(1) == 0) std::fprintf(stderr, "first bad: %s", text);
  }
  g_pairsChecked.fetch_add(1, std::memory_order_relaxed);
  return DBG_CONTINUE;
}

TEST(LocatedStressTest, PairsOnManyThreadsAtOnceEachCarryTheirOwnLocation) {
  DbgActivate(kPairGroup, 1);
  DbgOutputFunc(CheckOwnLocation);
  g_badLocated = 0;
  g_pairsChecked = 0;
  static const std::string files[kPairThreads] = {"a/p0.cpp", "b\\p1.cpp", "c/p2.cpp", "p3.cpp"};
  Barrier start(kPairThreads + kRecorders);
  std::atomic<int> sending{kPairThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kPairThreads; ++t) {
    threads.emplace_back([t, &start, &sending] {
      start.arrive_and_wait();
      const char* file = files[t].c_str();
      for (int i = 0; i < kPairs; ++i) {
        // Each way of sending a located message, in turn.
        _DbgInfo(DBG_LOCATED, file, i + 1);
        switch (i % 3) {
          case 0: _DbgMessage("pair %d %d", t, i); break;
          case 1: CallDbgMessageV(DBG_LOCATED, "pair %d %d", t, i); break;
          case 2: _DDbgMessage(kPairGroup, 1, "pair %d %d", t, i); break;
        }
      }
      sending.fetch_sub(1);
    });
  }
  // Threads that only record, over and over, other locations and kinds.
  for (int r = 0; r < kRecorders; ++r) {
    threads.emplace_back([r, &start, &sending] {
      start.arrive_and_wait();
      for (int i = 0; sending.load() > 0; ++i) {
        _DbgInfo(r == 0 ? DBG_LOCATED : DBG_WARNING, "noise.cpp", -i);
      }
    });
  }
  for (auto& t : threads) t.join();
  DbgOutputFunc(nullptr);
  EXPECT_EQ(g_pairsChecked.load(), kPairThreads * kPairs);
  EXPECT_EQ(g_badLocated.load(), 0);
}

// ---- Filtered calls while groups are added -------------------------------

thread_local int t_emitted = 0;

DbgRetval_t CountEmitted(DbgType_t, const char*) {
  ++t_emitted;
  return DBG_ABORT;  // so that _DDbgMessage shows that it emitted
}

std::string Numbered(const char* stem, int i) {
  char name[48];
  std::snprintf(name, sizeof name, "%s%04d", stem, i);
  return name;
}

TEST(GroupStressTest, FilteredCallsSeeEveryLevelSetBeforeThemWhileGroupsAreAdded) {
  constexpr int kKnown = 64;
  constexpr int kReaders = 3;
  // Known groups with signed levels; new ones that sort before all of them
  // and among them, so that insertions move the known entries around.
  std::vector<std::string> known;
  for (int i = 0; i < kKnown; ++i) known.push_back(Numbered("stress.k", i * 10));
  auto known_level = [](int i) { return i % 7 - 3; };
  std::vector<std::string> added;
  for (int i = 399; i >= 0; --i) added.push_back(Numbered("stress.a", i));
  for (int i = kKnown * 10 - 1; i >= 0; --i) {
    if (i % 10 != 0 && i % 3 == 0) added.push_back(Numbered("stress.k", i));
  }
  constexpr int kAddedLevel = 3;
  const char kMoving[] = "stress.moving";

  for (int i = 0; i < kKnown; ++i) DbgActivate(known[i].c_str(), known_level(i));
  DbgActivate(kMoving, 0);
  _DbgInfo(DBG_MESSAGE, "stress.cpp", 1);
  DbgOutputFunc(CountEmitted);

  std::atomic<int> published_added{0};
  std::atomic<int> published_moving{0};
  std::atomic<bool> done{false};
  std::vector<std::future<std::string>> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.push_back(std::async(std::launch::async, [&, r]() -> std::string {
      std::mt19937 random(static_cast<unsigned>(r));
      int expected = 0;
      t_emitted = 0;
      for (int round = 0; round < 2000 || !done.load(); ++round) {
        int i = static_cast<int>(random() % kKnown);
        const char* name = known[i].c_str();
        int level = known_level(i);
        if (IsDbgActive(name, level) != 1 || IsDbgActive(name, level + 1) != 0) {
          return known[i] + ": wrong answer from IsDbgActive";
        }
        GrpMsg(name, level, "on");
        GrpMsg(name, level + 1, "off");
        ++expected;
        if (_DDbgMessage(name, level, "on") != DBG_ABORT ||
            _DDbgMessage(name, level + 1, "off") != DBG_CONTINUE) {
          return known[i] + ": wrong answer from _DDbgMessage";
        }
        ++expected;
        int moving = published_moving.load(std::memory_order_acquire);
        if (IsDbgActive(kMoving, moving) != 1) {
          return "stress.moving inactive at " + std::to_string(moving) + ", set before the call";
        }
        int count = published_added.load(std::memory_order_acquire);
        if (count > 0) {
          const std::string& name_added = added[random() % count];
          if (IsDbgActive(name_added.c_str(), kAddedLevel) != 1 ||
              IsDbgActive(name_added.c_str(), kAddedLevel + 1) != 0) {
            return name_added + ": wrong answer after it was added";
          }
        }
      }
      if (t_emitted != expected) {
        return std::to_string(t_emitted) + " messages emitted, " + std::to_string(expected) +
               " expected";
      }
      return {};
    }));
  }
  for (std::size_t i = 0; i < added.size(); ++i) {
    DbgActivate(added[i].c_str(), kAddedLevel);
    published_added.store(static_cast<int>(i) + 1, std::memory_order_release);
    DbgActivate(kMoving, static_cast<int>(i) + 1);
    published_moving.store(static_cast<int>(i) + 1, std::memory_order_release);
  }
  done = true;
  for (auto& reader : readers) EXPECT_EQ(reader.get(), "");
  DbgOutputFunc(nullptr);
}

// ---- Locked allocation while the allocator and the callback change --------

constexpr size_t kRefusedSize = 4099;

// Over the C heap, so that blocks pass freely between instances. Each of
// slots 1, 3 and 5 notes when another thread is inside any instance's slot
// at the same time, and lingers a little so that such an overlap would show.
class CheckingAlloc : public SimpleMemAlloc {
 public:
  using SimpleMemAlloc::Alloc;
  using SimpleMemAlloc::Free;
  using SimpleMemAlloc::Realloc;

  static inline std::atomic<int> inside{0};
  static inline std::atomic<int> overlaps{0};

  void* Alloc(size_t n) override {
    Enter();
    void* block = n == kRefusedSize ? nullptr : std::malloc(n);
    Leave();
    return block;
  }
  void* Realloc(void* p, size_t n) override {
    Enter();
    void* block = n == kRefusedSize ? nullptr : std::realloc(p, n);
    Leave();
    return block;
  }
  void Free(void* p) override {
    Enter();
    std::free(p);
    Leave();
  }

 private:
  static void Enter() {
    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    for (int i = 0; i < 3; ++i) std::this_thread::yield();
  }
  static void Leave() {
    if (inside.fetch_sub(1) != 1) overlaps.fetch_add(1);
  }
};

thread_local int t_failures = 0;
thread_local size_t t_failed_size = 0;
template <int N>
void NoteFailure(size_t size) {
  ++t_failures;
  t_failed_size = size;
}

// Clients store their allocator in the exported pointer; one that changes it
// while other threads allocate must store it atomically, as here.
void StoreAllocator(MemAlloc* allocator) {
  std::atomic_ref<MemAlloc*>(KT_pMemAlloc).store(allocator, std::memory_order_release);
}

TEST(AllocStressTest, SlotsNeverOverlapAndEveryFailureCallsBackOnceWhileBothChange) {
  constexpr int kWorkers = 3;
  CheckingAlloc first;
  CheckingAlloc second;
  MemAlloc* library = KT_pMemAlloc;
  MemAlloc* const allocators[] = {&first, &second, library, &second};
  const AllocErrorFn_t callbacks[] = {NoteFailure<0>, NoteFailure<1>};
  Sys_SetAllocErrorFn(NoteFailure<0>);
  StoreAllocator(&first);

  std::atomic<int> running{kWorkers};
  std::vector<std::future<std::string>> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.push_back(std::async(std::launch::async, [w, &running]() -> std::string {
      std::mt19937 random(static_cast<unsigned>(w));
      std::string failure;
      // Each call may meet any allocator: the refused size fails only in
      // the checking ones. Either way a null answer calls back exactly once
      // with the size asked for, and a block never does.
      auto check = [&](void* result, size_t size, int before, const char* call) {
        int calls = t_failures - before;
        if (result == nullptr && (calls != 1 || t_failed_size != size)) {
          failure = std::string(call) + " failed with " + std::to_string(calls) + " callbacks";
        } else if (result != nullptr && calls != 0) {
          failure = std::string(call) + " succeeded and called back";
        }
      };
      for (int i = 0; i < 1500 && failure.empty(); ++i) {
        size_t size = random() % 8 == 0 ? kRefusedSize : 1 + random() % 200;
        int before = t_failures;
        auto* block = static_cast<unsigned char*>(Sys_Alloc(size));
        check(block, size, before, "Sys_Alloc");
        if (block == nullptr) continue;
        unsigned char pattern = static_cast<unsigned char>(w * 64 + i);
        std::memset(block, pattern, size);
        size_t resized = random() % 8 == 0 ? kRefusedSize : 1 + random() % 400;
        before = t_failures;
        auto* moved = static_cast<unsigned char*>(Sys_Realloc(block, resized));
        check(moved, resized, before, "Sys_Realloc");
        unsigned char* kept = moved != nullptr ? moved : block;  // a refusal keeps the block
        size_t intact = moved != nullptr ? std::min(size, resized) : size;
        for (size_t b = 0; b < intact; ++b) {
          if (kept[b] != pattern) failure = "a block lost its contents";
        }
        Sys_Free(kept);
        if (i % 50 == 0) Sys_Free(nullptr);
      }
      running.fetch_sub(1);
      return failure;
    }));
  }
  for (unsigned i = 0; running.load() > 0; ++i) {
    StoreAllocator(allocators[i % 4]);
    Sys_SetAllocErrorFn(callbacks[i / 3 % 2]);
    std::this_thread::yield();
  }
  for (auto& worker : workers) EXPECT_EQ(worker.get(), "");
  StoreAllocator(library);
  Sys_SetAllocErrorFn(nullptr);
  EXPECT_EQ(CheckingAlloc::overlaps.load(), 0);
  EXPECT_EQ(CheckingAlloc::inside.load(), 0);
}

// ---- First clock calls ----------------------------------------------------

// Several fresh libraries, each with threads whose first calls of the two
// clocks overlap. A clock seen half set up (the frequency in place but not
// the zero point) would count from the counter's origin, far beyond what the
// main thread reads after every thread has finished.
TEST(ClockStressTest, ConcurrentFirstCallsOfBothClocksShareOneZeroPoint) {
  for (int library = 0; library < 4; ++library) {
    EXPECT_IN_FRESH_LIBRARY([] {
      constexpr int kThreads = 8;
      Barrier start(kThreads);
      std::vector<double> first(kThreads);
      std::vector<std::string> failures(kThreads);
      std::vector<std::thread> threads;
      for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
          start.arrive_and_wait();
          first[i] = i % 2 ? Sys_RunMSTime() / 1000.0 : Sys_RunFloatTime();
          // Both clocks count from the same zero point: a millisecond
          // reading lies between two readings of seconds around it.
          for (int k = 0; k < 200; ++k) {
            double before = Sys_RunFloatTime();
            int64_t millis = Sys_RunMSTime();
            double after = Sys_RunFloatTime();
            if (before < first[i] || after < before ||
                millis < static_cast<int64_t>(std::floor(before * 1000)) - 1 ||
                millis > static_cast<int64_t>(std::floor(after * 1000)) + 1) {
              failures[i] = "clocks disagree: " + std::to_string(before) + " s, " +
                            std::to_string(millis) + " ms, " + std::to_string(after) + " s";
              return;
            }
          }
        });
      }
      for (auto& t : threads) t.join();
      double last = Sys_RunFloatTime();
      for (int i = 0; i < kThreads; ++i) {
        if (!failures[i].empty()) return failures[i];
        if (first[i] < 0 || first[i] > last) {
          return "a first call gave " + std::to_string(first[i]) + " s, later " +
                 std::to_string(last) + " s";
        }
      }
      return std::string();
    });
  }
}

// ---- Thread names while threads come and go -------------------------------

TEST(ThreadStressTest, NamingSelfAndOthersWhileThreadsComeAndGo) {
  constexpr int kNamers = 3;
  constexpr int kComers = 150;
  // Ids of threads that have come, some long gone; 0 is never a thread.
  std::array<std::atomic<uint32_t>, 32> seen{};

  std::promise<uint32_t> parked_id;
  std::promise<void> release;
  std::thread parked_thread([&] {
    parked_id.set_value(Sys_GetCurrentThreadID());
    release.get_future().wait();
  });
  uint32_t parked = parked_id.get_future().get();

  std::atomic<bool> comers_done{false};
  std::vector<std::future<std::string>> namers;
  for (int n = 0; n < kNamers; ++n) {
    namers.push_back(std::async(std::launch::async, [&, n]() -> std::string {
      uint32_t own = Sys_RegisterThread(("namer-" + std::to_string(n)).c_str());
      if (own != Sys_GetCurrentThreadID()) return "register and get disagree";
      for (int i = 0; i < 300 || !comers_done.load(); ++i) {
        Sys_SetThreadName(seen[static_cast<std::size_t>(i + n) % seen.size()].load(),
                          ("nm-" + std::to_string(n) + "-" + std::to_string(i)).c_str());
        Sys_SetThreadName(parked, ("parked-" + std::to_string(i % 10)).c_str());
        Sys_SetThreadName(own, "namer-self-named-past-fifteen-bytes");
        if (Sys_GetCurrentThreadID() != own) return "the id changed";
      }
      return {};
    }));
  }
  std::string comer_failure;
  for (int c = 0; c < kComers; c += 2) {
    std::future<std::string> pair[2];
    for (int k = 0; k < 2; ++k) {
      pair[k] = std::async(std::launch::async, [&seen, c, k]() -> std::string {
        std::string name = "c-" + std::to_string(c + k);
        uint32_t id = Sys_RegisterThread(name.c_str());
        if (id != Sys_GetCurrentThreadID()) return "register and get disagree";
        seen[static_cast<std::size_t>(c + k) % seen.size()].store(id);
        // A namer may have renamed this thread since; nothing else may have.
        std::string now = ThreadNameOf(id);
        if (now != name && now.rfind("nm-", 0) != 0) return name + " reads back as " + now;
        return {};
      });
    }
    for (auto& f : pair) {
      std::string failure = f.get();
      if (comer_failure.empty()) comer_failure = failure;
    }
  }
  comers_done = true;
  for (auto& namer : namers) EXPECT_EQ(namer.get(), "");
  EXPECT_EQ(comer_failure, "");

  std::string parked_name = ThreadNameOf(parked);
  EXPECT_EQ(parked_name.rfind("parked-", 0), 0u) << parked_name;
  Sys_SetThreadName(parked, "parked-last");
  EXPECT_EQ(ThreadNameOf(parked), "parked-last");
  release.set_value();
  parked_thread.join();
}

}  // namespace
}  // namespace kt_test
