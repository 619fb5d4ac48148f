// The platform seam on Linux.
//
// The debugger output is standard error; a debugger is a ptrace tracer of
// the calling thread; the notice is a line on standard error, since a
// library has no window to show.
// The performance counter is the monotonic clock in nanoseconds. The
// allocation lock is our own recursive futex lock; in-place resizing and the
// usable size come from glibc's malloc_usable_size. A thread's id is the
// kernel's thread id and its name the kernel's name of the task, which gdb,
// ps -L and top -H read.
#include <fcntl.h>
#include <langinfo.h>
#include <linux/futex.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/single_threaded.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/os.h"
#include "platform/tracer_pid.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#elif defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>

#include "platform/main_id.h"
#else
#error "posix.cpp knows the processor queries of x86 and aarch64 only"
#endif

namespace kt::os {
namespace {

// One write() call keeps a message whole against other threads' messages
// (a pipe takes up to PIPE_BUF bytes atomically). The loop only finishes
// what a signal or a full pipe cut short.
void WriteAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report it: diagnostics must never fail the caller
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
}

// The allocation lock: a futex word (0 free, 1 held, 2 held and waited
// for) with the owner and a depth for re-entry. It is what a recursive
// pthread mutex does, inlined, without the kind to dispatch on. The owner is
// known by its thread key, which the thread that forks keeps in the child:
// its own fork handlers, and any of the client's that run while the lock is
// held for the fork, take the lock again as its holder.
//
// Ordering, which must hold on Arm as on x86: the lock is taken by an
// acquire (the compare-and-swap, or the exchange to 2) and given back by a
// release exchange, so what the client's allocator does inside it is seen
// by the next holder on any processor. owner_ is relaxed: a thread compares
// it with its own key alone, which it can find there only when it stored it
// itself and has not stored 0 since (a thread reads its own last store or a
// later one). With one thread in the process the release is a relaxed
// store: there is nobody to order against, and pthread_create() orders it
// before any thread started later.
class RecursiveLock {
 public:
  void Lock(std::uintptr_t self) {
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    int expected = 0;
    if (!word_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) [[unlikely]] {
      WaitForIt();
    }
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }

  void Unlock() {
    if (--depth_ != 0) return;
    owner_.store(0, std::memory_order_relaxed);
    // With one thread in the process nobody can be waiting, and a plain
    // store saves the second atomic, as glibc's own locks do. Asked here and
    // not when locking: a thread started inside the lock may be waiting now.
    if (__libc_single_threaded) {
      word_.store(0, std::memory_order_relaxed);
    } else if (word_.exchange(0, std::memory_order_release) == 2) [[unlikely]] {
      WakeOne();
    }
  }

 private:
  [[gnu::noinline]] void WaitForIt() {
    while (word_.exchange(2, std::memory_order_acquire) != 0) {
      ::syscall(SYS_futex, &word_, FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
    }
  }
  [[gnu::noinline]] void WakeOne() {
    ::syscall(SYS_futex, &word_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }

  std::atomic<int> word_{0};
  // Other threads read it, but a thread only ever finds its own key there
  // when it stored it itself.
  std::atomic<std::uintptr_t> owner_{0};
  std::uint32_t depth_ = 0;  // the owner's alone
};

// Constant-initialised and trivially destructible: it works before load-time
// code runs and after exit-time code, where other modules may still allocate.
constinit RecursiveLock g_allocLock;
static_assert(std::is_trivially_destructible_v<RecursiveLock>);

}  // namespace

void WriteDebugOutput(const char* text, std::size_t length) {
  WriteAll(STDERR_FILENO, text, length);
}

bool DebuggerAttached() {
  // The calling thread's own status: a tracer may trace some threads of the
  // process and not others (strace -p without -f traces the main thread).
  // The status file is about 1.5 KiB and TracerPid is in its first lines;
  // a stack buffer keeps this free of the heap.
  char status[4096];
  int fd = ::open("/proc/thread-self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t filled = 0;
  while (filled < sizeof status) {
    ssize_t got = ::read(fd, status + filled, sizeof status - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return ParseTracerPid(std::string_view(status, filled)) != 0;
}

namespace {

// ---- Breaks ---------------------------------------------------------------
//
// A break raises SIGTRAP in the calling thread for its tracer to see. A
// debugger swallows it; a tracer that passes signals on (strace -f) hands it
// back, and the process's action for SIGTRAP would then kill the process or
// run the client's handler. So while threads break, the action is
// ForwardTrap(): it drops a breaking thread's own trap and gives every other
// SIGTRAP to the client's action as the kernel would have, so that another
// thread's trap (the client's int3, a single step) reaches what it always
// reached. The client's action is back when the last breaking thread is done.
//
// Nothing here waits: a thread that finds our action being installed or
// taken away by another carries on without stopping, rather than wait on
// another thread's system call, which a fork or a signal could make last
// for ever.

// The number of threads breaking under our action, and kChanging while one
// of them installs it or puts the client's back.
constexpr unsigned kChanging = 1u << 31;
constinit std::atomic<unsigned> g_breakState{0};

// The state word's ordering: the thread that installs (0 to 1|kChanging)
// writes g_clientTrapAction, then clears kChanging with release. Every
// later change of the word is a read-modify-write, which continues that
// release: so the last leaver's acq_rel compare-and-swap (1 to kChanging)
// reads the whole action as the installer wrote it, on any processor. The
// leaver's release store of 0 likewise comes before the next installer's
// acquire.

// The client's action while ours stands in for it. The whole action is
// read only by the thread that installs ours or puts the client's back.
struct sigaction g_clientTrapAction;

// What ForwardTrap() needs of it, read in a handler on any thread while the
// installing thread may write a newer one: each copy is written whole, then
// its index published with release, and a handler takes the index with
// acquire. So no handler pairs one action's handler with another's flags
// (without SA_SIGINFO taken from the right one, the client's handler would
// be called with arguments it does not take). Three relaxed fields held
// together on no processor, and on Arm their loads may pass each other too.
// A copy is written again two keeps later, a system call apart: a handler
// is long done with it by then.
struct TrapActionCopy {
  std::atomic<std::uintptr_t> handler{0};
  std::atomic<int> flags{0};
  std::atomic<std::uint64_t> mask{0};  // signals 1 to 64
};
constinit TrapActionCopy g_clientTrapCopies[2];
constinit std::atomic<unsigned> g_clientTrapCopy{0};

// Set while this thread raises its own trap; a count, as a signal handler
// may break inside a break.
[[gnu::tls_model("initial-exec")]] thread_local unsigned t_raisingTrap = 0;

bool IsOwnTrap(const siginfo_t* info) {
  return t_raisingTrap != 0 && info->si_code == SI_TKILL && info->si_pid == ::getpid();
}

// The kernel's signals, the only ones a mask can hold there.
constexpr int kMaskedSignals = 64;

std::uint64_t MaskBits(const sigset_t& set) {
  std::uint64_t bits = 0;
  for (int signal = 1; signal <= kMaskedSignals; ++signal) {
    if (sigismember(&set, signal) == 1) bits |= std::uint64_t{1} << (signal - 1);
  }
  return bits;
}

// What ForwardTrap() tells the client's handler from: actions as the kernel
// handed them out (glibc copies only the kernel's part of the mask).
bool SameAction(const struct sigaction& a, const struct sigaction& b) {
  return a.sa_sigaction == b.sa_sigaction && a.sa_flags == b.sa_flags &&
         MaskBits(a.sa_mask) == MaskBits(b.sa_mask);
}

// Only the installing thread keeps an action (under kChanging).
void KeepClientTrapAction(const struct sigaction& client) {
  g_clientTrapAction = client;
  unsigned next = g_clientTrapCopy.load(std::memory_order_relaxed) ^ 1;
  TrapActionCopy& copy = g_clientTrapCopies[next];
  copy.handler.store(reinterpret_cast<std::uintptr_t>(client.sa_sigaction), std::memory_order_relaxed);
  copy.flags.store(client.sa_flags, std::memory_order_relaxed);
  copy.mask.store(MaskBits(client.sa_mask), std::memory_order_relaxed);
  g_clientTrapCopy.store(next, std::memory_order_release);
}

// What the client's action does with a trap that is not ours.
void ForwardTrap(int signal, siginfo_t* info, void* context) {
  if (IsOwnTrap(info)) return;  // handed back by a tracer that passes signals on
  // A handler runs here only once sigaction() put ours in, after the first
  // keep: the kernel's own locking orders that keep before the delivery.
  const TrapActionCopy& client = g_clientTrapCopies[g_clientTrapCopy.load(std::memory_order_acquire)];
  std::uintptr_t handler = client.handler.load(std::memory_order_relaxed);
  int flags = client.flags.load(std::memory_order_relaxed);
  bool ignored = handler == reinterpret_cast<std::uintptr_t>(SIG_IGN);
  // The kernel drops an ignored signal that a process sent, but cannot
  // ignore a trap of the processor's: that one kills, as the default does.
  if (ignored && info->si_code <= 0) return;
  if (ignored || handler == reinterpret_cast<std::uintptr_t>(SIG_DFL)) {
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGTRAP, &default_action, nullptr);
    sigset_t trap;
    sigemptyset(&trap);
    sigaddset(&trap, SIGTRAP);
    ::syscall(SYS_tgkill, ::getpid(), ::gettid(), SIGTRAP);
    pthread_sigmask(SIG_UNBLOCK, &trap, nullptr);  // delivered, and fatal, here
    return;
  }
  // Blocked as the client's action would have them blocked; the return
  // from this handler gives the thread its mask back.
  std::uint64_t mask = client.mask.load(std::memory_order_relaxed);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int s = 1; s <= kMaskedSignals; ++s) {
    if (mask & (std::uint64_t{1} << (s - 1))) sigaddset(&blocked, s);
  }
  if (!(flags & SA_NODEFER)) sigaddset(&blocked, SIGTRAP);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  if (flags & SA_SIGINFO) {
    reinterpret_cast<void (*)(int, siginfo_t*, void*)>(handler)(signal, info, context);
  } else {
    reinterpret_cast<void (*)(int)>(handler)(signal);
  }
}

bool IsForwardTrap(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == ForwardTrap;
}

// sigaction() exchanges the old action for the new one atomically, and only
// that: so ours goes in by one exchange, and whatever it replaced is the
// client's. Our flags cannot depend on the client's action, which is known
// only afterwards: ForwardTrap() blocks what the client's mask and
// SA_NODEFER say; SA_ONSTACK and SA_RESTART are always on.
void InstallForwardTrap() {
  // For a trap of another thread's that arrives between the exchange and
  // the look at what it replaced.
  struct sigaction before;
  ::sigaction(SIGTRAP, nullptr, &before);
  if (!IsForwardTrap(before)) KeepClientTrapAction(before);
  struct sigaction ours = {};
  ours.sa_sigaction = ForwardTrap;
  sigemptyset(&ours.sa_mask);
  ours.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK | SA_RESTART;
  struct sigaction replaced;
  ::sigaction(SIGTRAP, &ours, &replaced);
  // A child of a process that was breaking may still have ours: it keeps
  // the client's action that it inherited.
  if (!IsForwardTrap(replaced) && !SameAction(replaced, before)) KeepClientTrapAction(replaced);
}

// Puts the client's action back, unless the client has set one of its own
// since ours went in: that one stays. Each exchange hands back what it
// replaced; when that is not what we put there, the client set it since,
// and it goes back in, as the newest. Ends once nobody sets one meanwhile.
void RestoreClientTrapAction() {
  struct sigaction expected;
  ::sigaction(SIGTRAP, nullptr, &expected);
  if (!IsForwardTrap(expected)) return;
  struct sigaction put = g_clientTrapAction;
  for (;;) {
    struct sigaction replaced;
    ::sigaction(SIGTRAP, &put, &replaced);
    if (SameAction(replaced, expected)) return;
    expected = put;
    put = replaced;
  }
}

// True when this thread may raise its trap: our action stands until
// LeaveBreak().
bool EnterBreak() {
  unsigned state = g_breakState.load(std::memory_order_acquire);
  for (;;) {
    if (state & kChanging) return false;
    unsigned next = state == 0 ? (1 | kChanging) : state + 1;
    if (g_breakState.compare_exchange_weak(state, next, std::memory_order_acquire)) break;
  }
  if (state == 0) {
    InstallForwardTrap();
    g_breakState.fetch_and(~kChanging, std::memory_order_release);
  }
  return true;
}

void LeaveBreak() {
  unsigned state = g_breakState.load(std::memory_order_relaxed);
  for (;;) {
    // While this thread counts, nobody else can set kChanging.
    unsigned next = state == 1 ? kChanging : state - 1;
    if (g_breakState.compare_exchange_weak(state, next, std::memory_order_acq_rel)) break;
  }
  if (state != 1) return;
  RestoreClientTrapAction();
  g_breakState.store(0, std::memory_order_release);
}

// In a forked child: the threads that were breaking are gone.
void EndBreaksInChild() {
  if (g_breakState.load(std::memory_order_relaxed) == 0) return;
  RestoreClientTrapAction();
  g_breakState.store(0, std::memory_order_relaxed);
}

// ---- fork() ---------------------------------------------------------------

// The thread that forks takes the allocation lock, so that no other thread
// is half-way through the client's allocator when the child's copy is made;
// the child finds the lock free.
void TakeLocksBeforeFork() { g_allocLock.Lock(CurrentThreadKey()); }

void ReleaseLocksInParent() { g_allocLock.Unlock(); }

void ForgetThreadIdsInChild();

// A host's child handlers run before this one, and one of them may have
// started a thread that now waits for the lock: the release wakes it, as in
// the parent.
void ReleaseLocksInChild() {
  EndBreaksInChild();
  ForgetThreadIdsInChild();
  g_allocLock.Unlock();
}

}  // namespace

void BreakIntoDebugger() {
  // Without a tracer of this thread SIGTRAP's default action would kill the
  // process, and a client's handler would see a signal it never asked for.
  if (!DebuggerAttached()) return;
  if (!EnterBreak()) return;
  // Blocked, the signal would wait for the client's action to come back.
  sigset_t trap;
  sigset_t mask;
  sigemptyset(&trap);
  sigaddset(&trap, SIGTRAP);
  pthread_sigmask(SIG_UNBLOCK, &trap, &mask);
  ++t_raisingTrap;
  ::raise(SIGTRAP);  // delivered to this thread before raise() returns
  --t_raisingTrap;
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  LeaveBreak();
}

void ShowNotice(const char* caption, const char* text) {
  // Caption and text in one write, so that the notice cannot be split.
  char line[1100];
  std::size_t used = 0;
  auto append = [&](const char* piece) {
    std::size_t n = std::strlen(piece);
    if (n > sizeof line - used) n = sizeof line - used;
    std::memcpy(line + used, piece, n);
    used += n;
  };
  append(caption);
  append(": ");
  append(text);
  WriteAll(STDERR_FILENO, line, used);
}

// ---- The processor's own queries -------------------------------------------

#if defined(__x86_64__) || defined(__i386__)

// CPUID cannot fault in a Linux process on x86, so the guard never trips.
bool GuardedCpuid(std::uint32_t leaf, CpuidRegisters& out) {
  __cpuid_count(leaf, 0, out.eax, out.ebx, out.ecx, out.edx);
  return true;
}

bool ReadMainIdRegister(std::uint64_t&) { return false; }

std::uint64_t ReadTimeStampCounter() { return __rdtsc(); }

#elif defined(__aarch64__)

bool GuardedCpuid(std::uint32_t, CpuidRegisters&) { return false; }

// EL1's identification registers trap in a program; the kernel answers the
// trap with the register's value where it says so by HWCAP_CPUID (Linux
// 4.11, Documentation/arm64/cpu-feature-registers.rst). Elsewhere sysfs has
// the register as text. Processor 0's, as both sources are one processor's:
// a system of mixed cores has one implementer, and only that is decoded.
bool ReadMainIdRegister(std::uint64_t& out) {
  if (getauxval(AT_HWCAP) & HWCAP_CPUID) {
    __asm__ volatile("mrs %0, midr_el1" : "=r"(out));
    return true;
  }
  char text[32];
  int fd = ::open("/sys/devices/system/cpu/cpu0/regs/identification/midr_el1", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t got;
  do {
    got = ::read(fd, text, sizeof text);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  return got > 0 && ParseMainIdText(std::string_view(text, static_cast<std::size_t>(got)), out);
}

// The generic timer's count may be read ahead of the instructions before it
// (the Arm Architecture Reference Manual, on reading CNTVCT_EL0): the isb
// keeps a measurement's reads in program order, as the system calls around
// them are.
std::uint64_t ReadTimeStampCounter() {
  std::uint64_t count;
  __asm__ volatile("isb\n\tmrs %0, cntvct_el0" : "=r"(count) : : "memory");
  return count;
}

#endif

std::int64_t PerformanceCounter() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::int64_t PerformanceFrequency() { return kFixedPerformanceFrequency; }

std::uint32_t ProcessorCount() {
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::uint32_t>(online) : 0;
}
// glibc's printf takes it from the same place; localeconv() would build
// the whole numeric record on every call.
const char* DecimalPoint() { return nl_langinfo(RADIXCHAR); }

void InitAllocLock() {
  // The lock is constant-initialised; what load adds is its fork handlers.
  ::pthread_atfork(TakeLocksBeforeFork, ReleaseLocksInParent, ReleaseLocksInChild);
}

void AtFork(void (*prepare)(), void (*parent)(), void (*child)()) {
  ::pthread_atfork(prepare, parent, child);
}

void LockAlloc() { g_allocLock.Lock(CurrentThreadKey()); }

void UnlockAlloc() { g_allocLock.Unlock(); }

void* ResizeInPlace(void* block, std::size_t size) {
  // glibc cannot grow a chunk in place on request, but the slack that the
  // chunk already has can be used without touching it.
  if (block == nullptr) return nullptr;
  return ::malloc_usable_size(block) >= size ? block : nullptr;
}

std::size_t UsableSize(void* block) { return ::malloc_usable_size(block); }

namespace {
// Its address is the key: an offset from the thread pointer, with no call
// (pthread_self is one), the same for the forking thread in the child.
[[gnu::tls_model("initial-exec")]] thread_local char t_threadKey = 0;
}  // namespace

std::uintptr_t CurrentThreadKey() { return reinterpret_cast<std::uintptr_t>(&t_threadKey); }

namespace {
[[gnu::tls_model("initial-exec")]] thread_local std::uintptr_t t_threadWord = 0;
}  // namespace

std::uintptr_t ThreadWord() { return t_threadWord; }

void SetThreadWord(std::uintptr_t value) { t_threadWord = value; }

namespace {
[[gnu::tls_model("initial-exec")]] thread_local std::uintptr_t t_threadRecord[kThreadRecordWords] =
    {};
}  // namespace

void InitThreadRecord() {}  // initial-exec storage needs nothing at load

std::uintptr_t ThreadRecordWord(int index) { return t_threadRecord[index]; }

void SetThreadRecordWord(int index, std::uintptr_t value) { t_threadRecord[index] = value; }

namespace {

// The calling thread's id, asked of the kernel once per thread rather than
// on every call, and kept with the generation of the process that asked.
// A forked child runs on a copy of the forking thread's storage, which holds
// the parent's id; the kernel gives the child the generation's word zeroed
// (MADV_WIPEONFORK), so the copy is known stale before any fork handler or
// other code of the child runs, and whatever the child's first call is.
// Initial-exec storage is one load off the thread pointer instead of a call
// into the dynamic loader; its bytes fit the space glibc keeps for libraries
// loaded later with dlopen.
struct KeptThreadId {
  std::uint32_t id;
  std::uint32_t generation;  // 0: none kept
};
[[gnu::tls_model("initial-exec")]] thread_local KeptThreadId t_threadId = {0, 0};

// The word that names this process's generation, in a page of its own that
// a child gets zeroed; g_noGeneration where the kernel cannot do that.
constinit std::atomic<std::uint32_t> g_noGeneration{0};
constinit std::atomic<std::atomic<std::uint32_t>*> g_generation{nullptr};
// A child inherits it, so that its own generation is one that no id its
// thread kept from an ancestor carries.
constinit std::atomic<std::uint32_t> g_lastGeneration{0};

// Ordering: the word's page is published once, by an acq_rel
// compare-and-swap after it is made, and every first use takes it with
// acquire. CurrentThreadId() loads it relaxed and reads through it only
// when the thread kept a generation, which it did after its own acquire of
// the same pointer (a later load cannot return an earlier value). The
// generations are only compared: fetch_add hands out distinct numbers
// under any ordering, and the compare-and-swap makes one of them the
// process's.

std::atomic<std::uint32_t>* GenerationWord() {
  std::atomic<std::uint32_t>* word = g_generation.load(std::memory_order_acquire);
  if (word != nullptr) return word;
  // Every first caller maps a page; the first to publish it wins and the
  // others give theirs back: nothing waits, even inside a fork handler.
  std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* mapped = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  std::atomic<std::uint32_t>* fresh = &g_noGeneration;
  if (mapped != MAP_FAILED) {
    if (::madvise(mapped, page, MADV_WIPEONFORK) == 0) {
      fresh = new (mapped) std::atomic<std::uint32_t>(0);
    } else {
      ::munmap(mapped, page);  // Linux before 4.14
    }
  }
  if (g_generation.compare_exchange_strong(word, fresh, std::memory_order_acq_rel)) return fresh;
  if (fresh != &g_noGeneration) ::munmap(mapped, page);
  return word;
}

// Where the page is not wiped after all (qemu's user-mode emulator accepts
// MADV_WIPEONFORK and does nothing), the children of fork() still start a
// generation of their own here, once the library's child handler runs.
void ForgetThreadIdsInChild() {
  std::atomic<std::uint32_t>* word = g_generation.load(std::memory_order_relaxed);
  if (word != nullptr) word->store(0, std::memory_order_relaxed);
}

[[gnu::noinline]] std::uint32_t AskForThreadId() {
  // Thread ids are positive pids, at most 2^22 on Linux: they fit.
  auto id = static_cast<std::uint32_t>(::gettid());
  std::atomic<std::uint32_t>* word = GenerationWord();
  if (word == &g_noGeneration) return id;  // nothing can tell a stale copy: ask every time
  std::uint32_t generation = word->load(std::memory_order_acquire);
  if (generation == 0) {
    std::uint32_t fresh = g_lastGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
    if (fresh == 0) fresh = g_lastGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
    generation = word->compare_exchange_strong(generation, fresh, std::memory_order_acq_rel)
                     ? fresh
                     : generation;
  }
  t_threadId = {id, generation};
  return id;
}

}  // namespace

std::uint32_t CurrentThreadId() {
  KeptThreadId kept = t_threadId;
  std::atomic<std::uint32_t>* word = g_generation.load(std::memory_order_relaxed);
  if (kept.generation != 0 && kept.generation == word->load(std::memory_order_relaxed)) [[likely]] {
    return kept.id;
  }
  return AskForThreadId();
}

// ---- Unloading -----------------------------------------------------------
//
// A library's destructors run both when dlclose() unloads it and at exit,
// where other modules' exit-time code may still call in: only the first
// may give anything back. glibc runs a library's atexit routines at exit
// before any library's destructor, and at dlclose after the library's own
// destructors (its __cxa_finalize comes last): a destructor that finds the
// library's atexit routine not yet run is an unload's.
}  // namespace kt::os

#if defined(KTBASE_PRIVATE_CXX_RUNTIME)
namespace __gnu_cxx {
// libstdc++'s own: frees the pool that it takes at load for exceptions
// thrown while the heap is exhausted. Only the library's private copy's:
// a shared libstdc++'s pool is the whole process's.
void __freeres() noexcept;
}  // namespace __gnu_cxx
#endif

namespace kt::os {
namespace {

constinit std::atomic<void (*)()> g_releaseAtUnload{nullptr};
constinit std::atomic<bool> g_exitRoutinesRan{false};

void NoteExitRoutinesRan() { g_exitRoutinesRan.store(true, std::memory_order_relaxed); }

[[gnu::destructor]] void ReleaseIfUnloading() {
  if (g_exitRoutinesRan.load(std::memory_order_relaxed)) return;
  void (*release)() = g_releaseAtUnload.load(std::memory_order_acquire);
  if (release == nullptr) return;
  release();
  std::atomic<std::uint32_t>* word = g_generation.exchange(nullptr, std::memory_order_relaxed);
  if (word != nullptr && word != &g_noGeneration) {
    ::munmap(word, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  }
#if defined(KTBASE_PRIVATE_CXX_RUNTIME)
  __gnu_cxx::__freeres();
#endif
}

}  // namespace

void AtUnload(void (*release)()) {
  // Without the routine an exit would look like an unload: then nothing is
  // ever given back.
  if (std::atexit(NoteExitRoutinesRan) == 0) {
    g_releaseAtUnload.store(release, std::memory_order_release);
  }
}

void NameThread(std::uint32_t thread_id, const char* name) {
  // The kernel keeps 15 bytes and a NUL (TASK_COMM_LEN). Cutting here, not
  // in the kernel, means neither way below can refuse a long name.
  constexpr std::size_t kKeptBytes = 15;
  char kept[kKeptBytes + 1];
  std::size_t length = strnlen(name, kKeptBytes);
  std::memcpy(kept, name, length);
  kept[length] = '\0';

  if (thread_id == CurrentThreadId()) {
    ::prctl(PR_SET_NAME, kept);
    return;
  }
  // /proc/self/task lists only this process's threads, so an id of another
  // process, or of a thread that has ended, finds no file. The path is made
  // of the number alone.
  char path[sizeof "/proc/self/task/4294967295/comm"];
  std::snprintf(path, sizeof path, "/proc/self/task/%" PRIu32 "/comm", thread_id);
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  // A failed write leaves the old name, which is all we could do about it.
  [[maybe_unused]] ssize_t written = ::write(fd, kept, length);
  ::close(fd);
}

}  // namespace kt::os
