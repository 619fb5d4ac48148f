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
#include <cpuid.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/single_threaded.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <x86intrin.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "platform/os.h"
#include "platform/tracer_pid.h"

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
// for) with the owner's thread id and a depth for re-entry. It is what a
// recursive pthread mutex does, inlined, without the kind to dispatch on.
class RecursiveLock {
 public:
  void Lock(std::uint32_t self) {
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

  // In a forked child, for the lock that the forking thread took before the
  // fork: the child's only thread is that thread, under a new id.
  void ReleaseInChild(std::uint32_t self) {
    if (--depth_ != 0) {
      owner_.store(self, std::memory_order_relaxed);
      word_.store(1, std::memory_order_relaxed);  // no thread left to wait
      return;
    }
    owner_.store(0, std::memory_order_relaxed);
    word_.store(0, std::memory_order_relaxed);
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
  // Other threads read it, but a thread only ever finds its own id there
  // when it stored it itself.
  std::atomic<std::uint32_t> owner_{0};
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

// While any thread breaks, SIGTRAP is ignored by the process. A tracer still
// sees an ignored signal and decides: a debugger swallows it, a tracer that
// passes signals on (strace -f) hands it back, and ignored it then neither
// ends the process nor reaches the client's handler. The client's own action
// is put back when the last breaking thread is done.
pthread_mutex_t g_breakLock = PTHREAD_MUTEX_INITIALIZER;
int g_threadsBreaking = 0;
struct sigaction g_clientTrapAction;

void IgnoreTrapWhileBreaking() {
  pthread_mutex_lock(&g_breakLock);
  if (g_threadsBreaking++ == 0) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGTRAP, &ignore, &g_clientTrapAction);
  }
  pthread_mutex_unlock(&g_breakLock);
}

void RestoreTrapAfterBreaking() {
  pthread_mutex_lock(&g_breakLock);
  if (--g_threadsBreaking == 0) ::sigaction(SIGTRAP, &g_clientTrapAction, nullptr);
  pthread_mutex_unlock(&g_breakLock);
}

}  // namespace

namespace {

// Around fork(): the forking thread takes the library's platform locks, so
// that no other thread is half-way through what they guard when the child's
// copy is made, and the child finds them free. The allocation lock first,
// then the break lock, the order in which a thread may hold them.
void TakeLocksBeforeFork() {
  g_allocLock.Lock(CurrentThreadId());
  pthread_mutex_lock(&g_breakLock);
}

void ReleaseLocksInParent() {
  pthread_mutex_unlock(&g_breakLock);
  g_allocLock.Unlock();
}

void ReleaseLocksInChild() {
  // The threads that were breaking are gone: the client's action comes back.
  if (g_threadsBreaking != 0) {
    g_threadsBreaking = 0;
    ::sigaction(SIGTRAP, &g_clientTrapAction, nullptr);
  }
  pthread_mutex_unlock(&g_breakLock);
  // Not CurrentThreadId(): its own fork handler may not have run yet.
  g_allocLock.ReleaseInChild(static_cast<std::uint32_t>(::gettid()));
}

}  // namespace

void BreakIntoDebugger() {
  // Without a tracer of this thread SIGTRAP's default action would kill the
  // process, and a client's handler would see a signal it never asked for.
  if (!DebuggerAttached()) return;
  IgnoreTrapWhileBreaking();
  // Blocked, the signal would wait for the client's action to come back.
  sigset_t trap;
  sigset_t mask;
  sigemptyset(&trap);
  sigaddset(&trap, SIGTRAP);
  pthread_sigmask(SIG_UNBLOCK, &trap, &mask);
  ::raise(SIGTRAP);  // delivered to this thread before raise() returns
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  RestoreTrapAfterBreaking();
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

// CPUID cannot fault in a Linux process on x86, so the guard never trips.
bool GuardedCpuid(std::uint32_t leaf, CpuidRegisters& out) {
  __cpuid_count(leaf, 0, out.eax, out.ebx, out.ecx, out.edx);
  return true;
}

std::uint64_t ReadTimeStampCounter() { return __rdtsc(); }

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
void InitAllocLock() {
  // The lock is constant-initialised; what load adds is its fork handlers.
  ::pthread_atfork(TakeLocksBeforeFork, ReleaseLocksInParent, ReleaseLocksInChild);
}

void AtFork(void (*prepare)(), void (*parent)(), void (*child)()) {
  ::pthread_atfork(prepare, parent, child);
}

void LockAlloc() { g_allocLock.Lock(CurrentThreadId()); }

void UnlockAlloc() { g_allocLock.Unlock(); }

void* ResizeInPlace(void* block, std::size_t size) {
  // glibc cannot grow a chunk in place on request, but the slack that the
  // chunk already has can be used without touching it.
  if (block == nullptr) return nullptr;
  return ::malloc_usable_size(block) >= size ? block : nullptr;
}

std::size_t UsableSize(void* block) { return ::malloc_usable_size(block); }

namespace {

// The calling thread's id, asked of the kernel once per thread rather than
// on every call. 0 means not asked yet: no thread has id 0. Initial-exec
// storage is one load off the thread pointer instead of a call into the
// dynamic loader on every use; its four bytes fit the space glibc keeps for
// libraries loaded later with dlopen.
[[gnu::tls_model("initial-exec")]] thread_local std::uint32_t t_threadId = 0;

// A forked child runs on a copy of the forking thread's storage, which
// holds the parent's id.
void ForgetThreadIdInChild() { t_threadId = 0; }

}  // namespace

std::uint32_t CurrentThreadId() {
  std::uint32_t id = t_threadId;
  if (id == 0) [[unlikely]] {
    // Registered before any thread keeps an id, so no child inherits one
    // unseen. A child of vfork() shares the parent's storage and must not
    // call in, as with most of libc.
    static const bool forgets_in_child =
        pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild) == 0;
    (void)forgets_in_child;
    // Thread ids are positive pids, at most 2^22 on Linux: they fit.
    id = static_cast<std::uint32_t>(::gettid());
    t_threadId = id;
  }
  return id;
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
