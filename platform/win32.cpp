// The platform seam on Windows, x86 and x64: msvcrt, built with mingw-w64.
//
// The debugger output is OutputDebugStringA; the notice a message box with a
// single OK button. The counters are QueryPerformanceCounter/Frequency, the
// processor count GetSystemInfo's. The allocation lock is a CRITICAL_SECTION;
// in-place resizing and the usable size are msvcrt's _expand and _msize. A
// thread's name goes to debuggers by their naming exception, and to
// SetThreadDescription where Windows has it, so that debuggers attached later
// and crash dumps see it too.
//
// mingw's g++ has no __try/__except. The three guarded operations (a CPUID
// that may fault, the naming exception that a debugger may pass on, the
// breakpoint that a debugger may pass on) use a vectored exception handler
// instead, put in front for the guarded call only, which answers for nothing
// but the library's own instruction or exception. Nothing here may let an
// exception reach a client's handler.
//
// A FreeLibrary gives back everything taken since load (DllMain, at the
// end); process exit gives back nothing.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // GetProcessIdOfThread
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// winnt.h on x64 makes these names macros; here they are the seam's own.
#undef ReadTimeStampCounter

#include <malloc.h>
#include <x86intrin.h>

#include <atomic>
#include <clocale>
#include <cstring>

#include "platform/os.h"

namespace kt::os {
namespace {

// ---- Guards -------------------------------------------------------------

// The debuggers' thread-naming exception (MSDN, "Setting a Thread Name in
// Native Code").
constexpr DWORD kNameThreadException = 0x406D1388;

}  // namespace
}  // namespace kt::os

// The library's one CPUID and one int3, at addresses of their own, so that
// the guard knows them by the faulting address alone and needs no
// thread-local state. kt_win32_cpuid(leaf, out) answers 0, or 1 when the
// guard skipped a faulting CPUID (it sets the register that is answered).
// Both are leaf routines that keep no frame, so on x64 they need no unwind
// data.
extern "C" {
std::uint32_t KtCpuid(std::uint32_t leaf, kt::os::CpuidRegisters* out) __asm__("kt_win32_cpuid");
extern const unsigned char kKtCpuidAt[] __asm__("kt_win32_cpuid_at");
void KtBreakpoint() __asm__("kt_win32_breakpoint");
}

#if defined(_WIN64)
__asm__(R"(
    .text
    .p2align 4
kt_win32_cpuid:
    movq %rbx, %r9
    movq %rdx, %r8
    movl %ecx, %eax
    xorl %ecx, %ecx
    xorl %r10d, %r10d
kt_win32_cpuid_at:
    cpuid
    movl %eax, 0(%r8)
    movl %ebx, 4(%r8)
    movl %ecx, 8(%r8)
    movl %edx, 12(%r8)
    movq %r9, %rbx
    movl %r10d, %eax
    ret
    .p2align 4
kt_win32_breakpoint:
    int3
    ret
)");
#else
__asm__(R"(
    .text
    .p2align 4
kt_win32_cpuid:
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 16(%esp), %eax
    movl 20(%esp), %esi
    xorl %ecx, %ecx
    xorl %edi, %edi
kt_win32_cpuid_at:
    cpuid
    movl %eax, 0(%esi)
    movl %ebx, 4(%esi)
    movl %ecx, 8(%esi)
    movl %edx, 12(%esi)
    movl %edi, %eax
    popl %edi
    popl %esi
    popl %ebx
    ret
    .p2align 4
kt_win32_breakpoint:
    int3
    ret
)");
#endif

namespace kt::os {
namespace {

// The calling thread's value in `slot`. TlsGetValue clears the last error,
// which the interrupted code or the caller may still want.
void* SlotValue(DWORD slot) {
  DWORD lastError = GetLastError();
  void* value = TlsGetValue(slot);
  SetLastError(lastError);
  return value;
}

// Thread-local slots, taken at load (or at first use, where the process had
// none left then) and given back at unload. The naming slot holds the name
// that the calling thread is raising, so that the guard knows the exception
// for its own; the other is the thread word.
constinit std::atomic<DWORD> g_namingSlot{TLS_OUT_OF_INDEXES};
constinit std::atomic<DWORD> g_threadWordSlot{TLS_OUT_OF_INDEXES};

// The slot in `published`, taken now if it has none yet. Every first caller
// takes one; the first to publish it wins, and the others give theirs back.
// TLS_OUT_OF_INDEXES where the process has no slot left.
DWORD SlotOf(std::atomic<DWORD>& published) {
  DWORD slot = published.load(std::memory_order_acquire);
  if (slot != TLS_OUT_OF_INDEXES) return slot;
  DWORD fresh = TlsAlloc();
  if (fresh == TLS_OUT_OF_INDEXES) return fresh;
  if (!published.compare_exchange_strong(slot, fresh, std::memory_order_acq_rel)) {
    TlsFree(fresh);
    return slot;
  }
  return fresh;
}

void GiveBack(std::atomic<DWORD>& published) {
  DWORD slot = published.exchange(TLS_OUT_OF_INDEXES, std::memory_order_acq_rel);
  if (slot != TLS_OUT_OF_INDEXES) TlsFree(slot);
}

std::uintptr_t InstructionPointer(const CONTEXT& context) {
#if defined(_WIN64)
  return context.Rip;
#else
  return context.Eip;
#endif
}

void SetInstructionPointer(CONTEXT& context, const void* at) {
#if defined(_WIN64)
  context.Rip = reinterpret_cast<DWORD64>(at);
#else
  context.Eip = reinterpret_cast<DWORD>(at);
#endif
}

// Vectored handlers run before every frame-based handler, so the client's
// own handlers around the call never see what this one answers for. It
// answers for the library's own instructions and the naming exception that
// this thread is raising, nothing else, whichever thread armed it.
LONG CALLBACK GuardHandler(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD& record = *info->ExceptionRecord;
  CONTEXT& context = *info->ContextRecord;
  const auto at = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
  switch (record.ExceptionCode) {
    case EXCEPTION_BREAKPOINT: {
      // A debugger passed our breakpoint on, or took it and let it go on to
      // the process. Windows reports it on the int3, Wine past it: resume
      // right after it either way.
      const auto int3 = reinterpret_cast<std::uintptr_t>(&KtBreakpoint);
      if (at != int3 && at != int3 + 1) break;
      SetInstructionPointer(context, reinterpret_cast<const void*>(int3 + 1));
      return EXCEPTION_CONTINUE_EXECUTION;
    }
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
      // A processor without CPUID faults on its two bytes 0F A2: skip them
      // and tell the routine.
      if (at != reinterpret_cast<std::uintptr_t>(kKtCpuidAt) ||
          InstructionPointer(context) != at) {
        break;
      }
      SetInstructionPointer(context, kKtCpuidAt + 2);
#if defined(_WIN64)
      context.R10 = 1;
#else
      context.Edi = 1;
#endif
      return EXCEPTION_CONTINUE_EXECUTION;
    case kNameThreadException: {
      // Resumes right after RaiseException: the debugger did not take it.
      DWORD slot = g_namingSlot.load(std::memory_order_acquire);
      if (slot == TLS_OUT_OF_INDEXES || record.NumberParameters < 2) break;
      void* raising = SlotValue(slot);
      if (raising == nullptr || record.ExceptionInformation[1] != reinterpret_cast<ULONG_PTR>(raising)) {
        break;
      }
      return EXCEPTION_CONTINUE_EXECUTION;
    }
    default:
      break;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// Puts the guard in front of the vectored handlers for the life of this
// object: handlers that the client added before the call come after it.
class ArmedGuard {
 public:
  ArmedGuard() : handler_(AddVectoredExceptionHandler(1, GuardHandler)) {}
  ~ArmedGuard() {
    if (handler_ != nullptr) RemoveVectoredExceptionHandler(handler_);
  }
  ArmedGuard(const ArmedGuard&) = delete;
  ArmedGuard& operator=(const ArmedGuard&) = delete;

  bool armed() const { return handler_ != nullptr; }

 private:
  void* handler_;
};

// ---- Thread names ---------------------------------------------------------

void RaiseNameException(std::uint32_t thread_id, const char* name) {
  // With no debugger the exception has no one to tell, and a client's
  // handler that another thread puts in front of the guard would see it.
  if (!IsDebuggerPresent()) return;
  DWORD slot = SlotOf(g_namingSlot);
  if (slot == TLS_OUT_OF_INDEXES) return;
  ArmedGuard armed;
  // Unguarded, the exception would end the process when the debugger
  // passes it on.
  if (!armed.armed() || !TlsSetValue(slot, const_cast<char*>(name))) return;
  // The record debuggers read: type 0x1000, the name, the thread id and
  // flags 0, each 32 bits but the name. On x64 the record keeps its natural
  // alignment, so the id and the flags share the third parameter.
  const auto type = static_cast<ULONG_PTR>(0x1000);
  const auto text = reinterpret_cast<ULONG_PTR>(name);
#if defined(_WIN64)
  const ULONG_PTR record[3] = {type, text, static_cast<ULONG_PTR>(thread_id)};
#else
  const ULONG_PTR record[4] = {type, text, thread_id, 0};
#endif
  RaiseException(kNameThreadException, 0, sizeof record / sizeof record[0], record);
  TlsSetValue(slot, nullptr);
}

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Windows 10 1607 and later; older Windows and some Wine versions lack it.
SetThreadDescriptionFn FindSetThreadDescription() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  FARPROC found = GetProcAddress(kernel, "SetThreadDescription");
  return reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(found));
}

// Longer names are cut: the description is converted on the stack.
constexpr int kDescriptionChars = 256;

void DescribeThread(std::uint32_t thread_id, const char* name) {
  SetThreadDescriptionFn setDescription = FindSetThreadDescription();
  if (setDescription == nullptr) return;
  HANDLE thread = OpenThread(THREAD_SET_LIMITED_INFORMATION | THREAD_QUERY_LIMITED_INFORMATION,
                             FALSE, thread_id);
  if (thread == nullptr) return;
  // OpenThread finds the threads of every process: rename only our own.
  if (GetProcessIdOfThread(thread) == GetCurrentProcessId()) {
    wchar_t wide[kDescriptionChars];
    int length = static_cast<int>(strnlen(name, kDescriptionChars - 1));
    int converted = MultiByteToWideChar(CP_ACP, 0, name, length, wide, kDescriptionChars - 1);
    wide[converted] = L'\0';
    setDescription(thread, wide);
  }
  CloseHandle(thread);
}

// ---- Writing ------------------------------------------------------------

// Deleted at unload only: at exit, allocations may still come from other
// modules' exit-time code.
CRITICAL_SECTION g_allocLock;
constinit bool g_allocLockMade = false;

}  // namespace

void WriteDebugOutput(const char* text, std::size_t length) {
  // OutputDebugStringA wants a terminated text; a message fits one piece.
  char piece[1024];
  do {
    std::size_t n = length < sizeof piece - 1 ? length : sizeof piece - 1;
    std::memcpy(piece, text, n);
    piece[n] = '\0';
    OutputDebugStringA(piece);
    text += n;
    length -= n;
  } while (length > 0);
}

bool DebuggerAttached() { return IsDebuggerPresent() != FALSE; }

void BreakIntoDebugger() {
  // Without a debugger the breakpoint exception would reach the client's
  // handlers or end the process.
  if (!DebuggerAttached()) return;
  // A debugger that does not take the breakpoint (it answers "not handled",
  // as debuggers do for exceptions that are not theirs) hands it on to the
  // process: the guard takes it there, before any handler of the client's.
  ArmedGuard armed;
  if (!armed.armed()) return;
  KtBreakpoint();
}

void ShowNotice(const char* caption, const char* text) {
  MessageBoxA(nullptr, text, caption, MB_OK);
}

bool GuardedCpuid(std::uint32_t leaf, CpuidRegisters& out) {
  ArmedGuard armed;
  return KtCpuid(leaf, &out) == 0;
}

bool ReadMainIdRegister(std::uint64_t&) { return false; }

std::uint64_t ReadTimeStampCounter() { return __rdtsc(); }

std::int64_t PerformanceCounter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

std::int64_t PerformanceFrequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

const char* DecimalPoint() { return std::localeconv()->decimal_point; }

std::uint32_t ProcessorCount() {
  SYSTEM_INFO info;
  std::memset(&info, 0, sizeof info);
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

void InitAllocLock() {
  InitializeCriticalSection(&g_allocLock);
  g_allocLockMade = true;
}

void LockAlloc() { EnterCriticalSection(&g_allocLock); }

void UnlockAlloc() { LeaveCriticalSection(&g_allocLock); }

void AtFork(void (*)(), void (*)(), void (*)()) {}  // Windows does not fork

void* ResizeInPlace(void* block, std::size_t size) {
  if (block == nullptr) return nullptr;
  return ::_expand(block, size);
}

std::size_t UsableSize(void* block) { return ::_msize(block); }

std::uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

std::uintptr_t CurrentThreadKey() { return GetCurrentThreadId(); }

std::uintptr_t ThreadWord() {
  DWORD slot = g_threadWordSlot.load(std::memory_order_acquire);
  if (slot == TLS_OUT_OF_INDEXES) return 0;
  return reinterpret_cast<std::uintptr_t>(SlotValue(slot));
}

void SetThreadWord(std::uintptr_t value) {
  DWORD slot = SlotOf(g_threadWordSlot);
  if (slot != TLS_OUT_OF_INDEXES) TlsSetValue(slot, reinterpret_cast<void*>(value));
}

namespace {
// The record's words, one slot each, all taken at load or none: TlsAlloc
// takes the loader's lock, which a message must not wait for. Only the
// first TLS_MINIMUM_AVAILABLE slots live in the thread's own block; a later
// one takes heap at a thread's first TlsSetValue, so the record goes
// without such slots.
constinit std::atomic<DWORD> g_threadRecordSlots[kThreadRecordWords] = {
    TLS_OUT_OF_INDEXES, TLS_OUT_OF_INDEXES, TLS_OUT_OF_INDEXES};
static_assert(kThreadRecordWords == 3);
}  // namespace

void InitThreadRecord() {
  DWORD taken[kThreadRecordWords];
  int count = 0;
  while (count < kThreadRecordWords) {
    DWORD slot = TlsAlloc();
    if (slot == TLS_OUT_OF_INDEXES) break;
    taken[count++] = slot;
    if (slot >= TLS_MINIMUM_AVAILABLE) break;
  }
  bool usable = count == kThreadRecordWords && taken[count - 1] < TLS_MINIMUM_AVAILABLE;
  for (int i = 0; i < count; ++i) {
    if (usable) {
      g_threadRecordSlots[i].store(taken[i], std::memory_order_release);
    } else {
      TlsFree(taken[i]);
    }
  }
}

std::uintptr_t ThreadRecordWord(int index) {
  DWORD slot = g_threadRecordSlots[index].load(std::memory_order_acquire);
  if (slot == TLS_OUT_OF_INDEXES) return 0;
  return reinterpret_cast<std::uintptr_t>(SlotValue(slot));
}

void SetThreadRecordWord(int index, std::uintptr_t value) {
  DWORD slot = g_threadRecordSlots[index].load(std::memory_order_acquire);
  if (slot != TLS_OUT_OF_INDEXES) TlsSetValue(slot, reinterpret_cast<void*>(value));
}

void NameThread(std::uint32_t thread_id, const char* name) {
  RaiseNameException(thread_id, name);
  DescribeThread(thread_id, name);
}

namespace {
constinit std::atomic<void (*)()> g_releaseAtUnload{nullptr};
}  // namespace

void AtUnload(void (*release)()) { g_releaseAtUnload.store(release, std::memory_order_release); }

}  // namespace kt::os

namespace __gnu_cxx {
// libstdc++'s own: frees the pool that it takes at load for exceptions
// thrown while the heap is exhausted.
void __freeres() noexcept;
}  // namespace __gnu_cxx

// The CRT's DLL start-up calls this after the library's initialiser on
// attach, and before the exit-time routines on detach.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  using namespace kt::os;
  if (reason == DLL_PROCESS_ATTACH) {
    // Taken now rather than at first use, so that a process that runs out
    // of slots later still has them.
    SlotOf(g_namingSlot);
    SlotOf(g_threadWordSlot);
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    // FreeLibrary: give back everything taken since load, so that a host
    // may load and unload the library as often as it likes. At process exit
    // (`reserved` not null) nothing is given back, as other modules'
    // exit-time code may still call in.
    if (void (*release)() = g_releaseAtUnload.load(std::memory_order_acquire)) release();
    if (g_allocLockMade) DeleteCriticalSection(&g_allocLock);
    GiveBack(g_namingSlot);
    GiveBack(g_threadWordSlot);
    for (std::atomic<DWORD>& slot : g_threadRecordSlots) GiveBack(slot);
    __gnu_cxx::__freeres();
  }
  return TRUE;
}

// The statically linked runtime's pthread_once, routed here by the linker
// (--wrap). winpthreads' own takes a thread-local slot, an event, a thread
// handle and a record for the calling thread at its first call, and never
// gives them back: on x86 the unwinder's frame registration calls it at
// every load. States as winpthreads has them: 0 not run, 1 done; 2 running.
// A second caller waits only while the first runs the routine.
extern "C" int __wrap_pthread_once(volatile LONG* once, void (*routine)()) {
  if (*once == 1) return 0;
  if (InterlockedCompareExchange(once, 2, 0) == 0) {
    routine();
    InterlockedExchange(once, 1);
    return 0;
  }
  while (InterlockedCompareExchange(once, 1, 1) != 1) SwitchToThread();
  return 0;
}
