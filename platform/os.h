// The platform seam: every service that ktbase takes from the operating
// system or the processor. One implementation file per platform
// (posix.cpp, win32.cpp); the library's logic calls nothing else of the OS.
//
// Each primitive may be called from any thread, and none allocates from the
// heap unless its contract says so.
#ifndef KTBASE_PLATFORM_OS_H
#define KTBASE_PLATFORM_OS_H

#include <cstddef>
#include <cstdint>

namespace kt::os {

// Hands `length` bytes of `text` to the debugger output as one piece, with
// nothing added. `text` need not be NUL-terminated.
void WriteDebugOutput(const char* text, std::size_t length);

// True when a debugger is attached right now to the calling thread (to the
// process, where the platform does not tell its threads apart).
bool DebuggerAttached();

// Stops in an attached debugger at the caller's point; returns when the
// debugger resumes. Does nothing without a debugger. Whatever traces the
// process, and whether it takes the stop or passes it on, it must never end
// the process or reach the client's signal or exception handlers, and other
// threads' own signals and exceptions go where they always went. Waits on
// no other thread: where it cannot stop without waiting, it returns.
void BreakIntoDebugger();

// Shows `text` under `caption` to the user and returns once it has been
// acknowledged (or at once, where nobody can acknowledge it).
void ShowNotice(const char* caption, const char* text);

// The four registers that CPUID answers for one leaf.
struct CpuidRegisters {
  std::uint32_t eax, ebx, ecx, edx;
};

// The instruction set the library is built for: it tells which of the
// identification queries below the processor answers.
enum class InstructionSet { kX86, kArm64 };
#if defined(__aarch64__) || defined(_M_ARM64)
inline constexpr InstructionSet kInstructionSet = InstructionSet::kArm64;
#else
inline constexpr InstructionSet kInstructionSet = InstructionSet::kX86;
#endif

// Runs CPUID for `leaf` (sub-leaf 0). False when the instruction faulted or
// the processor has none; `out` then means nothing.
bool GuardedCpuid(std::uint32_t leaf, CpuidRegisters& out);

// Arm's Main ID Register (MIDR_EL1). False where the processor has none or
// the system lets no program read it; `out` then means nothing.
bool ReadMainIdRegister(std::uint64_t& out);

// The processor's time-stamp counter (RDTSC); on Arm, the generic timer's
// virtual count (CNTVCT_EL0), which runs at a fixed rate of its own, not
// with the processor's cycles.
std::uint64_t ReadTimeStampCounter();

// A steadily increasing counter and its ticks per second, constant for the
// life of the process. Cheap enough to read on every clock call.
std::int64_t PerformanceCounter();
std::int64_t PerformanceFrequency();
// That rate, where the platform fixes it when the library is built (0 where
// it is known only at run time): dividing by it is then dividing by a
// constant.
#if defined(_WIN32)
inline constexpr std::int64_t kFixedPerformanceFrequency = 0;
#else
inline constexpr std::int64_t kFixedPerformanceFrequency = 1000000000;  // nanoseconds
#endif

// The number of processors the system runs now.
std::uint32_t ProcessorCount();
// The allocation lock: one process-wide recursive lock. InitAllocLock()
// creates it; it must run once, before any other use, and the lock is not
// destroyed before an unload of the library (never at process exit). The holder may take it again and releases it as often as it
// took it; other threads wait. Where processes fork, a fork waits for the
// lock, and the child finds it as the forking thread held it; the forking
// thread may take it again in its fork handlers, in both processes.
void InitAllocLock();
void LockAlloc();
void UnlockAlloc();

// Registers functions that run in the thread that calls fork(): `prepare`
// before the fork, `parent` and `child` after it, each in its process.
// Prepare functions run in the reverse order of registration, the others in
// order. Does nothing where processes do not fork.
void AtFork(void (*prepare)(), void (*parent)(), void (*child)());

// Resizes a block of the C heap to `size` bytes without moving it: returns
// `block` when the block now holds `size` usable bytes, else null with the
// block, its size and its contents unchanged. Never another address.
void* ResizeInPlace(void* block, std::size_t size);

// The usable size of a block of the C heap, at least the size it was last
// allocated or resized to.
std::size_t UsableSize(void* block);
// The calling thread's identifier: tells the live threads of this process
// apart. A forked child's thread has its own from the child's first
// instruction on, fork handlers included. Never fails.
std::uint32_t CurrentThreadId();

// The calling thread as a key that tells the live threads of this process
// apart and that, unlike its identifier, the thread that calls fork() keeps
// in the child: what its fork handlers hold, it holds in both processes.
std::uintptr_t CurrentThreadKey();

// One word of the calling thread's own, for the library's logic: 0 until
// the thread sets it. Neither call allocates from the C heap; where the
// platform has no room left for it, the word stays 0.
std::uintptr_t ThreadWord();
void SetThreadWord(std::uintptr_t value);

// A record of the calling thread's own, kThreadRecordWords words besides
// the thread word, for the library's logic: each 0 until the thread sets it.
// InitThreadRecord() takes the platform's room for it, once, at load,
// before any thread sets a word; where there is none, the words stay 0.
// Reading and setting them never waits, locks or allocates.
inline constexpr int kThreadRecordWords = 3;
void InitThreadRecord();
std::uintptr_t ThreadRecordWord(int index);
void SetThreadRecordWord(int index, std::uintptr_t value);

// The decimal point that the C library's printf writes in the calling
// thread's locale now: "." unless a client chose a locale with another.
const char* DecimalPoint();

// Gives thread `thread_id` of this process the name that debuggers show.
// `name` is not null and is read during the call only; the platform may keep
// only a prefix of it. An identifier that is no thread of this process
// changes nothing. Never fails and raises nothing that a client could see.
void NameThread(std::uint32_t thread_id, const char* name);

// Registers the routine that gives back, when the library is unloaded
// before the process ends (FreeLibrary, dlclose), what the library's logic
// took since load. The platform calls it once, on that unload only, never
// at process exit, and then gives back its own.
void AtUnload(void (*release)());

}  // namespace kt::os

#endif  // KTBASE_PLATFORM_OS_H
