// ktbase's hot paths beside what a client would use instead (the anchors),
// measured in one binary and run. Each case checks, before it is timed,
// that it does the work it claims. After the run a table gives each case's
// median as a ratio to its anchor's median, with the goal it is held to.
//
// Machines are shared and noisy: read the ratios, never a lone time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/compile.h>
#include <fmt/format.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "ktbase.h"
#include "stb/stb_sprintf.h"

extern char** environ;

namespace {

// ---- Messages ---------------------------------------------------------------
// Each message is timed through the library's Msg and through the
// formatters a client would pick instead, every one into a 1024-byte
// buffer. Before timing, each side is checked to produce exactly the text
// that the C library gives for the message.

volatile char g_lastFirstChar = 0;
int g_outputCalls = 0;
std::string g_captured;

DbgRetval_t NullOutput(DbgType_t, const char* text) {
  g_lastFirstChar = text[0];
  ++g_outputCalls;
  return DBG_CONTINUE;
}

DbgRetval_t CaptureOutput(DbgType_t, const char* text) {
  g_captured = text;
  ++g_outputCalls;
  return DBG_CONTINUE;
}

__attribute__((format(printf, 1, 2))) std::string CLibraryText(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

__attribute__((format(printf, 1, 2))) void FormatOnStack(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  benchmark::DoNotOptimize(buffer);
}

// stb_sprintf, called as vsnprintf is: through a variadic function.
__attribute__((format(printf, 2, 3))) int StbFormat(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = stbsp_vsnprintf(buffer, 1024, format, args);
  va_end(args);
  return length;
}

// Times `send`, one message, through the null output, once a first message
// has reached the output as `expected`.
template <typename Send>
void TimeMessage(benchmark::State& state, const std::string& expected, Send send) {
  DbgOutputFunc(CaptureOutput);
  g_outputCalls = 0;
  send();
  DbgOutputFunc(NullOutput);
  if (g_outputCalls != 1 || g_captured != expected) state.SkipWithError("not the C library's text");
  for (auto _ : state) send();
  DbgOutputFunc(nullptr);
}

// Times `format`, which writes one message into a 1024-byte buffer and
// returns its length, once its text has been found to be `expected`.
template <typename Format>
void TimeFormatter(benchmark::State& state, const std::string& expected, Format format) {
  char buffer[1024];
  std::size_t length = format(buffer);
  if (std::string(buffer, length) != expected) state.SkipWithError("not the C library's text");
  for (auto _ : state) {
    benchmark::DoNotOptimize(format(buffer));
    benchmark::ClobberMemory();
  }
}

// {fmt} into the bounded buffer, cut as the others cut.
template <typename... Args>
std::size_t FmtToBuffer(char* buffer, fmt::format_string<Args...> format, Args&&... args) {
  auto result = fmt::format_to_n(buffer, 1023, format, std::forward<Args>(args)...);
  std::size_t length = std::min<std::size_t>(result.size, 1023);
  buffer[length] = '\0';
  return length;
}

// {fmt}'s compiled format into the bounded buffer. Its own format_to_n
// writes a compiled format through a character-at-a-time truncating
// iterator; the fixed buffer that its run-time format_to_n uses is far
// faster, so the anchor uses that: the strongest form of the peer.
#define KT_FMT_COMPILED_TO_BUFFER(buffer, format, ...)                                          \
  [&] {                                                                                         \
    fmt::detail::iterator_buffer<char*, char, fmt::detail::fixed_buffer_traits> bounded(buffer, \
                                                                                      1023);    \
    fmt::format_to(fmt::appender(bounded), FMT_COMPILE(format), __VA_ARGS__);                   \
    std::size_t length = std::min<std::size_t>(bounded.count(), 1023);                          \
    buffer[length] = '\0';                                                                      \
    return length;                                                                              \
  }()

// A logger whose sink keeps the formatted text, to check spdlog's bytes.
class CaptureSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  std::string text;

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    text.assign(message.payload.data(), message.payload.size());
  }
  void flush_() override {}
};

template <typename Log>
void TimeSpdlog(benchmark::State& state, const std::string& expected, Log log) {
  auto sink = std::make_shared<CaptureSink>();
  spdlog::logger check("bench-check", sink);
  check.set_level(spdlog::level::info);
  log(check);
  if (sink->text != expected) state.SkipWithError("not the C library's text");
  spdlog::logger logger("bench-null", std::make_shared<spdlog::sinks::null_sink_mt>());
  logger.set_level(spdlog::level::info);
  for (auto _ : state) log(logger);
}

// One message in each formatter's words: the printf format and arguments,
// and the equivalent {} format.
#define KT_DEFINE_MESSAGE_CASES(Name, fmt_format, fmt_arguments, ...)                             \
  void BM_Msg##Name(benchmark::State& state) {                                                    \
    TimeMessage(state, CLibraryText(__VA_ARGS__), [] { Msg(__VA_ARGS__); });                      \
  }                                                                                               \
  BENCHMARK(BM_Msg##Name);                                                                        \
  void BM_Vsnprintf##Name(benchmark::State& state) {                                              \
    if (CLibraryText(__VA_ARGS__).empty()) state.SkipWithError("no text");                        \
    for (auto _ : state) FormatOnStack(__VA_ARGS__);                                              \
  }                                                                                               \
  BENCHMARK(BM_Vsnprintf##Name);                                                                  \
  void BM_SpdlogNullSink##Name(benchmark::State& state) {                                         \
    TimeSpdlog(state, CLibraryText(__VA_ARGS__),                                                  \
               [](spdlog::logger& logger) { logger.info(fmt_format, KT_UNPACK fmt_arguments); }); \
  }                                                                                               \
  BENCHMARK(BM_SpdlogNullSink##Name);                                                             \
  void BM_Stb##Name(benchmark::State& state) {                                                    \
    TimeFormatter(state, CLibraryText(__VA_ARGS__), [](char* buffer) -> std::size_t {             \
      return static_cast<std::size_t>(StbFormat(buffer, __VA_ARGS__));                            \
    });                                                                                           \
  }                                                                                               \
  BENCHMARK(BM_Stb##Name);                                                                        \
  void BM_FmtFormatToN##Name(benchmark::State& state) {                                           \
    TimeFormatter(state, CLibraryText(__VA_ARGS__), [](char* buffer) {                            \
      return FmtToBuffer(buffer, fmt_format, KT_UNPACK fmt_arguments);                            \
    });                                                                                           \
  }                                                                                               \
  BENCHMARK(BM_FmtFormatToN##Name);                                                               \
  void BM_FmtCompiled##Name(benchmark::State& state) {                                            \
    TimeFormatter(state, CLibraryText(__VA_ARGS__), [](char* buffer) {                            \
      return KT_FMT_COMPILED_TO_BUFFER(buffer, fmt_format, KT_UNPACK fmt_arguments);              \
    });                                                                                           \
  }                                                                                               \
  BENCHMARK(BM_FmtCompiled##Name);

#define KT_UNPACK(...) __VA_ARGS__

#define KT_BENCH_MESSAGE "frame %d took %.3f ms in %s", 7, 16.667, "render"

KT_DEFINE_MESSAGE_CASES(, "frame {} took {:.3f} ms in {}", (7, 16.667, "render"), KT_BENCH_MESSAGE)

// Integers and a string, as most diagnostics are, with and without '#'.
KT_DEFINE_MESSAGE_CASES(Draws, "frame {}: {} draws in {}, flags {:#x}", (7, 1200u, "render", 0x1f3u),
                        "frame %d: %u draws in %s, flags %#x", 7, 1200u, "render", 0x1f3u)
KT_DEFINE_MESSAGE_CASES(DrawsHex, "frame {}: {} draws in {}, flags {:x}", (7, 1200u, "render", 0x1f3u),
                        "frame %d: %u draws in %s, flags %x", 7, 1200u, "render", 0x1f3u)

// Floating point with a width and the other two styles.
KT_DEFINE_MESSAGE_CASES(Floats, "{:8.2f} {:g} {:.3e}", (16.667, 0.000125, 6.02214076e23),
                        "%8.2f %g %.3e", 16.667, 0.000125, 6.02214076e23)

// The floor: each message written by hand, with nothing to read at run
// time, into a 1024-byte buffer that then goes through an output function
// as Msg's text does. Reported, not a goal: no formatter can beat it.
DbgOutputFunc_t volatile g_handOutput = NullOutput;

// A value the compiler cannot see, as a message's arguments are to Msg.
template <typename Value>
Value Opaque(Value value) {
  volatile Value hidden = value;
  return hidden;
}

char* Put(char* to, std::string_view text) {
  std::memcpy(to, text.data(), text.size());
  return to + text.size();
}

template <typename Number>
char* PutNumber(char* to, Number value, int base = 10) {
  return std::to_chars(to, to + 24, value, base).ptr;
}

char* PutFixed(char* to, double value, std::chars_format style, int precision) {
  return std::to_chars(to, to + 64, value, style, precision).ptr;
}

template <typename Write>
void TimeHandWritten(benchmark::State& state, const std::string& expected, Write write) {
  auto send = [&write] {
    char buffer[1024];
    *write(buffer) = '\0';
    g_handOutput(DBG_MESSAGE, buffer);
  };
  char buffer[1024];
  *write(buffer) = '\0';
  if (buffer != expected) state.SkipWithError("not the C library's text");
  for (auto _ : state) send();
}

void BM_HandWritten(benchmark::State& state) {
  TimeHandWritten(state, CLibraryText(KT_BENCH_MESSAGE), [](char* to) {
    int frame = Opaque(7);
    double ms = Opaque(16.667);
    const char* where = Opaque("render");
    to = PutNumber(Put(to, "frame "), frame);
    to = PutFixed(Put(to, " took "), ms, std::chars_format::fixed, 3);
    return Put(Put(to, " ms in "), where);
  });
}
BENCHMARK(BM_HandWritten);

template <bool kPrefix>
char* HandWrittenDraws(char* to) {
  int frame = Opaque(7);
  unsigned draws = Opaque(1200u), flags = Opaque(0x1f3u);
  const char* where = Opaque("render");
  to = PutNumber(Put(to, "frame "), frame);
  to = PutNumber(Put(to, ": "), draws);
  to = Put(Put(to, " draws in "), where);
  return PutNumber(Put(to, kPrefix ? ", flags 0x" : ", flags "), flags, 16);
}

void BM_HandWrittenDraws(benchmark::State& state) {
  TimeHandWritten(state, CLibraryText("frame %d: %u draws in %s, flags %#x", 7, 1200u, "render", 0x1f3u),
                  HandWrittenDraws<true>);
}
BENCHMARK(BM_HandWrittenDraws);

void BM_HandWrittenDrawsHex(benchmark::State& state) {
  TimeHandWritten(state, CLibraryText("frame %d: %u draws in %s, flags %x", 7, 1200u, "render", 0x1f3u),
                  HandWrittenDraws<false>);
}
BENCHMARK(BM_HandWrittenDrawsHex);

void BM_HandWrittenFloats(benchmark::State& state) {
  TimeHandWritten(state, CLibraryText("%8.2f %g %.3e", 16.667, 0.000125, 6.02214076e23), [](char* to) {
    double a = Opaque(16.667), b = Opaque(0.000125), c = Opaque(6.02214076e23);
    char* start = to;
    to = PutFixed(to, a, std::chars_format::fixed, 2);
    const std::size_t width = static_cast<std::size_t>(to - start);
    if (width < 8) {  // right-aligned in 8
      std::memmove(start + 8 - width, start, width);
      std::memset(start, ' ', 8 - width);
      to = start + 8;
    }
    to = PutFixed(Put(to, " "), b, std::chars_format::general, 6);
    return PutFixed(Put(to, " "), c, std::chars_format::scientific, 3);
  });
}
BENCHMARK(BM_HandWrittenFloats);

// More integers, zero-padded and long.
#define KT_BENCH_INTEGER_MESSAGE "frame %d of %u in %s: flags %08x, %lld bytes", 7, 120u, "render", \
                                 0x1f3u, 123456789ll

void BM_MsgIntegers(benchmark::State& state) {
  TimeMessage(state, CLibraryText(KT_BENCH_INTEGER_MESSAGE), [] { Msg(KT_BENCH_INTEGER_MESSAGE); });
}
BENCHMARK(BM_MsgIntegers);

void BM_VsnprintfIntegers(benchmark::State& state) {
  for (auto _ : state) FormatOnStack(KT_BENCH_INTEGER_MESSAGE);
}
BENCHMARK(BM_VsnprintfIntegers);

void BM_SpdlogNullSinkIntegers(benchmark::State& state) {
  TimeSpdlog(state, CLibraryText(KT_BENCH_INTEGER_MESSAGE), [](spdlog::logger& logger) {
    logger.info("frame {} of {} in {}: flags {:08x}, {} bytes", 7, 120u, "render", 0x1f3u, 123456789ll);
  });
}
BENCHMARK(BM_SpdlogNullSinkIntegers);

// Integers and a string with flags, widths and a prefix.
#define KT_BENCH_FLAGGED_MESSAGE "frame %5u of %+d in %-8s: flags %#x, %08llx bytes", 7u, 120, \
                                 "render", 0x1f3u, 123456789ull

void BM_MsgFlaggedIntegers(benchmark::State& state) {
  TimeMessage(state, CLibraryText(KT_BENCH_FLAGGED_MESSAGE), [] { Msg(KT_BENCH_FLAGGED_MESSAGE); });
}
BENCHMARK(BM_MsgFlaggedIntegers);

void BM_VsnprintfFlaggedIntegers(benchmark::State& state) {
  for (auto _ : state) FormatOnStack(KT_BENCH_FLAGGED_MESSAGE);
}
BENCHMARK(BM_VsnprintfFlaggedIntegers);

// ---- Groups -----------------------------------------------------------------
// The library's table only grows, so the sizes run in increasing order.

// Names as clients give them: a subsystem and a topic. The first 16 differ
// in their subsystem; larger tables hold every topic of every subsystem,
// and past 4096 each again for a side of the product.
std::string GroupName(int i) {
  static const char* const kSubsystems[64] = {
      "net",     "render",  "audio",   "physics", "input",   "ai",      "anim",    "ui",
      "file",    "script",  "video",   "shader",  "mesh",    "cache",   "http",    "save",
      "world",   "terrain", "water",   "sky",     "light",   "shadow",  "decal",   "particle",
      "cloth",   "rope",    "vehicle", "weapon",  "player",  "camera",  "cinema",  "dialog",
      "quest",   "inv",     "craft",   "loot",    "econ",    "chat",    "voice",   "lobby",
      "match",   "replay",  "stats",   "achieve", "profile", "config",  "locale",  "font",
      "text",    "image",   "texture", "stream",  "thread",  "job",     "memory",  "alloc",
      "pool",    "gc",      "debug",   "trace",   "log",     "crash",   "update",  "patch"};
  static const char* const kTopics[64] = {
      "init",   "load",    "save",   "tick",   "draw",   "sync",   "send",   "recv",
      "open",   "close",   "read",   "write",  "parse",  "build",  "cull",   "sort",
      "batch",  "flush",   "alloc",  "free",   "grow",   "shrink", "lock",   "wait",
      "spawn",  "kill",    "join",   "leave",  "enter",  "exit",   "start",  "stop",
      "pause",  "resume",  "seek",   "skip",   "retry",  "fail",   "error",  "warn",
      "info",   "verbose", "timing", "budget", "limit",  "quota",  "cache",  "evict",
      "hit",    "miss",    "fetch",  "store",  "query",  "index",  "merge",  "split",
      "queue",  "drain",   "poll",   "notify", "auth",   "crypt",  "zip",    "unzip"};
  static const char* const kSides[4] = {"", ".server", ".client", ".tool"};
  char name[48];
  std::snprintf(name, sizeof name, "%s.%s%s", kSubsystems[i % 64], kTopics[i / 64 % 64],
                kSides[i / 4096 % 4]);
  return name;
}

int g_groupsActivated = 0;

// Activates groups 0..n-1 at level 0 (inactive at level 1) and names the
// group that the cases ask for: the last one, so every size asks anew.
std::string ActivateGroups(int n) {
  for (; g_groupsActivated < n; ++g_groupsActivated) {
    DbgActivate(GroupName(g_groupsActivated).c_str(), 0);
  }
  return GroupName(n - 1);
}

unsigned Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32u : c; }

int FoldedCompare(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned x = Fold(static_cast<unsigned char>(*a));
    unsigned y = Fold(static_cast<unsigned char>(*b));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

struct BareEntry {
  char name[48];
  int level;
};

// The plain binary search over sorted names that a filtered call amounts to,
// behind a call as any lookup is.
__attribute__((noinline)) int BareLevel(const std::vector<BareEntry>& table, const char* name) {
  int low = 0;
  int high = static_cast<int>(table.size()) - 1;
  while (low <= high) {
    int middle = (low + high) / 2;
    int order = FoldedCompare(name, table[middle].name);
    if (order == 0) return table[middle].level;
    if (order < 0) {
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  return 0;
}

std::vector<BareEntry> BareTable(int n) {
  std::vector<BareEntry> table(n);
  for (int i = 0; i < n; ++i) {
    std::snprintf(table[i].name, sizeof table[i].name, "%s", GroupName(i).c_str());
    table[i].level = 0;
  }
  std::sort(table.begin(), table.end(),
            [](const BareEntry& a, const BareEntry& b) { return FoldedCompare(a.name, b.name) < 0; });
  return table;
}

void BM_GrpMsgInactive(benchmark::State& state) {
  std::string name = ActivateGroups(static_cast<int>(state.range(0)));
  DbgOutputFunc(NullOutput);
  g_outputCalls = 0;
  GrpMsg(name.c_str(), 1, KT_BENCH_MESSAGE);
  if (g_outputCalls != 0 || IsDbgActive(name.c_str(), 0) != 1) state.SkipWithError("group not inactive");
  for (auto _ : state) GrpMsg(name.c_str(), 1, KT_BENCH_MESSAGE);
  DbgOutputFunc(nullptr);
}

void BM_IsDbgActive(benchmark::State& state) {
  std::string name = ActivateGroups(static_cast<int>(state.range(0)));
  if (IsDbgActive(name.c_str(), 1) != 0) state.SkipWithError("group not inactive");
  for (auto _ : state) benchmark::DoNotOptimize(IsDbgActive(name.c_str(), 1));
}

void BM_BareSearch(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::vector<BareEntry> table = BareTable(n);
  std::string name = GroupName(n - 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(BareLevel(table, name.c_str()) >= 1);
  }
}

void BM_SpdlogGetShouldLog(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) {
    if (spdlog::get(GroupName(i)) == nullptr) {
      auto logger =
          std::make_shared<spdlog::logger>(GroupName(i), std::make_shared<spdlog::sinks::null_sink_mt>());
      logger->set_level(spdlog::level::info);
      spdlog::register_logger(logger);
    }
  }
  std::string name = GroupName(n - 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(spdlog::get(name)->should_log(spdlog::level::debug));
  }
}

constexpr int kGroupSizes[] = {1, 16, 256, 4096, 16384};

// Size by size, every case of a size before the table grows to the next:
// the library's table cannot shrink.
void RegisterGroupBenchmarks() {
  for (int size : kGroupSizes) {
    benchmark::RegisterBenchmark("BM_GrpMsgInactive", BM_GrpMsgInactive)->Arg(size);
    benchmark::RegisterBenchmark("BM_IsDbgActive", BM_IsDbgActive)->Arg(size);
    benchmark::RegisterBenchmark("BM_BareSearch", BM_BareSearch)->Arg(size);
    benchmark::RegisterBenchmark("BM_SpdlogGetShouldLog", BM_SpdlogGetShouldLog)->Arg(size);
  }
}

// ---- Clocks -------------------------------------------------------------------

void BM_RunFloatTime(benchmark::State& state) {
  if (Sys_RunFloatTime() < 0) state.SkipWithError("clock not running");
  for (auto _ : state) benchmark::DoNotOptimize(Sys_RunFloatTime());
}
BENCHMARK(BM_RunFloatTime);

void BM_RunMSTime(benchmark::State& state) {
  if (Sys_RunMSTime() < 0) state.SkipWithError("clock not running");
  for (auto _ : state) benchmark::DoNotOptimize(Sys_RunMSTime());
}
BENCHMARK(BM_RunMSTime);

void BM_ClockGettime(benchmark::State& state) {
  for (auto _ : state) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    benchmark::DoNotOptimize(now);
  }
}
BENCHMARK(BM_ClockGettime);

// The floor of the floating clock: the same read, then the conversion to
// seconds that the clock must return, one division. The next read is fenced
// and waits for that division, so its latency is paid on every call.
void BM_ClockGettimeThenDivide(benchmark::State& state) {
  auto nanoseconds = [] {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  };
  const std::int64_t base = nanoseconds();
  for (auto _ : state) benchmark::DoNotOptimize(static_cast<double>(nanoseconds() - base) / 1e9);
}
BENCHMARK(BM_ClockGettimeThenDivide);


// ---- Allocation ---------------------------------------------------------------

constexpr std::size_t kBlockSize = 64;

void BM_SysAllocFree(benchmark::State& state) {
  if (KT_pMemAlloc == nullptr || Sys_Alloc(0) == nullptr) state.SkipWithError("no allocator");
  for (auto _ : state) {
    void* block = Sys_Alloc(kBlockSize);
    benchmark::DoNotOptimize(block);
    Sys_Free(block);
  }
}

void BM_MallocFree(benchmark::State& state) {
  for (auto _ : state) {
    void* block = std::malloc(kBlockSize);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
}

pthread_mutex_t g_anchorLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

// The same calls, each under one process-wide recursive mutex.
void BM_MallocFreeUnderRecursiveMutex(benchmark::State& state) {
  for (auto _ : state) {
    pthread_mutex_lock(&g_anchorLock);
    void* block = std::malloc(kBlockSize);
    pthread_mutex_unlock(&g_anchorLock);
    benchmark::DoNotOptimize(block);
    pthread_mutex_lock(&g_anchorLock);
    std::free(block);
    pthread_mutex_unlock(&g_anchorLock);
  }
}

BENCHMARK(BM_SysAllocFree);
BENCHMARK(BM_MallocFree);
BENCHMARK(BM_MallocFreeUnderRecursiveMutex);
BENCHMARK(BM_SysAllocFree)->Threads(2)->UseRealTime();
BENCHMARK(BM_MallocFree)->Threads(2)->UseRealTime();
BENCHMARK(BM_MallocFreeUnderRecursiveMutex)->Threads(2)->UseRealTime();

// ---- Scratch stack --------------------------------------------------------------

void BM_MemAllocStackFree(benchmark::State& state) {
  char* first = static_cast<char*>(MemAllocStack(kBlockSize));
  MemFreeStack();
  if (first == nullptr || MemAllocStack(kBlockSize) != first) state.SkipWithError("not last in, first out");
  MemFreeStack();
  for (auto _ : state) {
    void* block = MemAllocStack(kBlockSize);
    benchmark::DoNotOptimize(block);
    MemFreeStack();
  }
}
BENCHMARK(BM_MemAllocStackFree);

// A bare bump pointer over a fixed block, behind calls as the library's is.
alignas(64) char g_bumpBlock[1 << 20];
std::size_t g_bumpUsed = 0;
__attribute__((noinline)) void* BumpAllocate(std::size_t size) {
  void* block = g_bumpBlock + g_bumpUsed;
  g_bumpUsed += size;
  return block;
}
__attribute__((noinline)) void BumpRelease(std::size_t size) { g_bumpUsed -= size; }

void BM_BumpPointer(benchmark::State& state) {
  for (auto _ : state) {
    void* block = BumpAllocate(kBlockSize);
    benchmark::DoNotOptimize(block);
    BumpRelease(kBlockSize);
  }
}
BENCHMARK(BM_BumpPointer);

void BM_MonotonicBufferResource(benchmark::State& state) {
  static char buffer[1 << 20];
  std::pmr::monotonic_buffer_resource arena(buffer, sizeof buffer, std::pmr::null_memory_resource());
  std::size_t handed = 0;
  for (auto _ : state) {
    if (handed + kBlockSize > sizeof buffer) {
      arena.release();  // it cannot give back one block: start over, amortised
      handed = 0;
    }
    void* block = arena.allocate(kBlockSize, 1);
    benchmark::DoNotOptimize(block);
    arena.deallocate(block, kBlockSize, 1);
    handed += kBlockSize;
  }
}
BENCHMARK(BM_MonotonicBufferResource);

// ---- Threads ----------------------------------------------------------------------

void BM_GetCurrentThreadID(benchmark::State& state) {
  if (Sys_GetCurrentThreadID() != static_cast<uint32_t>(syscall(SYS_gettid))) {
    state.SkipWithError("not this thread's id");
  }
  for (auto _ : state) benchmark::DoNotOptimize(Sys_GetCurrentThreadID());
}
BENCHMARK(BM_GetCurrentThreadID);

void BM_GettidSyscall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(syscall(SYS_gettid));
}
BENCHMARK(BM_GettidSyscall);

std::string CommOf(uint32_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%u/comm", tid);
  char name[32] = {};
  int fd = open(path, O_RDONLY);
  if (fd >= 0) {
    ssize_t got = read(fd, name, sizeof name - 1);
    close(fd);
    if (got > 0 && name[got - 1] == '\n') name[got - 1] = '\0';
  }
  return name;
}

void BM_SetThreadNameSelf(benchmark::State& state) {
  uint32_t self = Sys_GetCurrentThreadID();
  Sys_SetThreadName(self, "bench-self");
  if (CommOf(self) != "bench-self") state.SkipWithError("name not set");
  for (auto _ : state) Sys_SetThreadName(self, "bench-self");
}
BENCHMARK(BM_SetThreadNameSelf);

void BM_PthreadSetnameSelf(benchmark::State& state) {
  for (auto _ : state) pthread_setname_np(pthread_self(), "bench-self");
}
BENCHMARK(BM_PthreadSetnameSelf);

// A thread that waits to be named by others.
class ParkedThread {
 public:
  ParkedThread() : thread_([this] { Run(); }) {
    while (id_.load() == 0) std::this_thread::yield();
  }
  ~ParkedThread() {
    done_.store(true);
    thread_.join();
  }
  uint32_t id() const { return id_.load(); }

 private:
  void Run() {
    id_.store(Sys_GetCurrentThreadID());
    while (!done_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::atomic<uint32_t> id_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

void BM_SetThreadNameOther(benchmark::State& state) {
  ParkedThread other;
  Sys_SetThreadName(other.id(), "bench-other");
  if (CommOf(other.id()) != "bench-other") state.SkipWithError("name not set");
  for (auto _ : state) Sys_SetThreadName(other.id(), "bench-other");
}
BENCHMARK(BM_SetThreadNameOther);

void BM_WriteCommOther(benchmark::State& state) {
  ParkedThread other;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%u/comm", other.id());
  for (auto _ : state) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    benchmark::DoNotOptimize(write(fd, "bench-other", 11));
    close(fd);
  }
}
BENCHMARK(BM_WriteCommOther);

// ---- Loading ------------------------------------------------------------------

// Nanoseconds that a fresh process took to load and unload `library`.
double LoadInFreshProcess(const char* library) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const char* argv[] = {KTBASE_LOAD_PROBE, library, nullptr};
  pid_t child;
  int spawned = posix_spawn(&child, KTBASE_LOAD_PROBE, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char text[64] = {};
  ssize_t got = spawned == 0 ? read(out[0], text, sizeof text - 1) : -1;
  close(out[0]);
  int status = 0;
  if (spawned == 0) waitpid(child, &status, 0);
  if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::strtod(text, nullptr);
}

void LoadCase(benchmark::State& state, const char* library) {
  if (LoadInFreshProcess(library) < 0) state.SkipWithError("library did not load");
  for (auto _ : state) state.SetIterationTime(LoadInFreshProcess(library) / 1e9);
}

void BM_LoadKtbase(benchmark::State& state) { LoadCase(state, KTBASE_LIBRARY_FILE); }
void BM_LoadEmptyLibrary(benchmark::State& state) { LoadCase(state, KTBASE_EMPTY_LIBRARY_FILE); }

double NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}

// The wait that loading must do: 1/32 s of the counter, spinning.
void BM_BusyWait32nd(benchmark::State& state) {
  for (auto _ : state) {
    double start = NowNs();
    double now;
    while ((now = NowNs()) - start < 1e9 / 32) {
    }
    state.SetIterationTime((now - start) / 1e9);
  }
}

BENCHMARK(BM_LoadKtbase)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadEmptyLibrary)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BusyWait32nd)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

// ---- The ratio table -----------------------------------------------------------

// Keeps each case's median (in ns) as the console shows the run.
class MedianCollector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median" || run.error_occurred) continue;
      medians_[Key(run)] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& medians() const { return medians_; }

 private:
  static std::string Key(const Run& run) {
    std::string key = run.run_name.function_name;
    if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
    if (!run.run_name.threads.empty()) key += "/" + run.run_name.threads;
    return key;
  }
  std::map<std::string, double> medians_;
};

struct Comparison {
  std::string library_case;
  std::string anchor;
  double goal;  // the largest ratio that meets the goal; 0: reported only
};

std::vector<Comparison> Comparisons() {
  std::vector<Comparison> table = {
      // Against the C library and spdlog, the goals are those of the
      // first figures; against the other formatters, no worse than the
      // library was when they were added, and half of {fmt}'s compiled
      // format.
      {"BM_Msg", "BM_Vsnprintf", 0.45},
      {"BM_Msg", "BM_SpdlogNullSink", 0.80},
      {"BM_Msg", "BM_Stb", 0.69},
      {"BM_Msg", "BM_FmtFormatToN", 0.63},
      {"BM_Msg", "BM_FmtCompiled", 0.50},
      {"BM_MsgDraws", "BM_VsnprintfDraws", 0.50},
      {"BM_MsgDraws", "BM_SpdlogNullSinkDraws", 0.42},
      {"BM_MsgDraws", "BM_StbDraws", 0.72},
      {"BM_MsgDraws", "BM_FmtFormatToNDraws", 0.66},
      {"BM_MsgDraws", "BM_FmtCompiledDraws", 0.50},
      {"BM_MsgDrawsHex", "BM_VsnprintfDrawsHex", 0.48},
      {"BM_MsgDrawsHex", "BM_SpdlogNullSinkDrawsHex", 0.44},
      {"BM_MsgDrawsHex", "BM_StbDrawsHex", 0.73},
      {"BM_MsgDrawsHex", "BM_FmtFormatToNDrawsHex", 0.71},
      {"BM_MsgDrawsHex", "BM_FmtCompiledDrawsHex", 0.50},
      {"BM_MsgFloats", "BM_VsnprintfFloats", 0.50},
      {"BM_MsgFloats", "BM_SpdlogNullSinkFloats", 0.62},
      {"BM_MsgFloats", "BM_StbFloats", 0.60},
      {"BM_MsgFloats", "BM_FmtFormatToNFloats", 0.75},
      {"BM_MsgFloats", "BM_FmtCompiledFloats", 0.50},
      {"BM_Msg", "BM_HandWritten", 0},
      {"BM_MsgDraws", "BM_HandWrittenDraws", 0},
      {"BM_MsgDrawsHex", "BM_HandWrittenDrawsHex", 0},
      {"BM_MsgFloats", "BM_HandWrittenFloats", 0},
      {"BM_MsgIntegers", "BM_VsnprintfIntegers", 0.5},
      {"BM_MsgIntegers", "BM_SpdlogNullSinkIntegers", 1.0},
      {"BM_MsgFlaggedIntegers", "BM_VsnprintfFlaggedIntegers", 0.5},
  };
  for (std::string size : {"1", "16", "256", "4096", "16384"}) {  // kGroupSizes
    const bool large = size == "4096" || size == "16384";
    for (std::string library_case : {"BM_GrpMsgInactive", "BM_IsDbgActive"}) {
      table.push_back({library_case + "/" + size, "BM_BareSearch/" + size, 1.2});
      table.push_back({library_case + "/" + size, "BM_SpdlogGetShouldLog/" + size, large ? 0.8 : 1.0});
    }
  }
  table.push_back({"BM_RunFloatTime", "BM_ClockGettime", 1.10});
  table.push_back({"BM_RunFloatTime", "BM_ClockGettimeThenDivide", 1.10});
  table.push_back({"BM_RunMSTime", "BM_ClockGettime", 1.10});
  table.push_back({"BM_SysAllocFree", "BM_MallocFreeUnderRecursiveMutex", 1.0});
  table.push_back({"BM_SysAllocFree", "BM_MallocFree", 0});
  table.push_back({"BM_SysAllocFree/threads:2", "BM_MallocFreeUnderRecursiveMutex/threads:2", 1.0});
  table.push_back({"BM_SysAllocFree/threads:2", "BM_MallocFree/threads:2", 0});
  table.push_back({"BM_MemAllocStackFree", "BM_BumpPointer", 1.5});
  table.push_back({"BM_MemAllocStackFree", "BM_MonotonicBufferResource", 0});
  table.push_back({"BM_GetCurrentThreadID", "BM_GettidSyscall", 0.1});
  table.push_back({"BM_SetThreadNameSelf", "BM_PthreadSetnameSelf", 1.2});
  table.push_back({"BM_SetThreadNameOther", "BM_WriteCommOther", 1.2});
  table.push_back({"BM_LoadKtbase", "BM_BusyWait32nd", 1.05});
  table.push_back({"BM_LoadKtbase", "BM_LoadEmptyLibrary", 0});
  return table;
}

void PrintRatios(const std::map<std::string, double>& medians) {
  std::printf("\n| library case | anchor | case (ns) | anchor (ns) | ratio | goal | meets |\n");
  std::printf("|---|---|---:|---:|---:|---:|---|\n");
  for (const Comparison& c : Comparisons()) {
    auto mine = medians.find(c.library_case);
    auto theirs = medians.find(c.anchor);
    if (mine == medians.end() || theirs == medians.end()) continue;
    double ratio = mine->second / theirs->second;
    char goal[16] = "-";
    if (c.goal > 0) std::snprintf(goal, sizeof goal, "<= %.2f", c.goal);
    std::printf("| %s | %s | %.1f | %.1f | %.3f | %s | %s |\n", c.library_case.c_str(), c.anchor.c_str(),
                mine->second, theirs->second, ratio, goal,
                c.goal <= 0 ? "-" : ratio <= c.goal ? "yes" : "NO");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Medians of several repetitions unless the command line says otherwise.
  // Not shuffled (random interleaving): the group cases rely on the table
  // growing size by size.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=7";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  bool given = false;
  for (int i = 1; i < argc; ++i) given |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
  if (!given) {
    args.push_back(repetitions.data());
    args.push_back(aggregates.data());
  }
  int count = static_cast<int>(args.size());
  RegisterGroupBenchmarks();
  benchmark::Initialize(&count, args.data());
  // Clients run threads. While a process has never had a second one,
  // glibc's locks skip their atomic instructions and the library's lock one
  // of its two: start one now, so that no figure depends on which case ran
  // first.
  std::thread([] {}).join();
  MedianCollector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter.medians());
  benchmark::Shutdown();
  return 0;
}
