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
// that may fault, the naming exception that no debugger may take, the
// breakpoint that a debugger may pass on) use a vectored exception handler
// instead, armed on the calling thread for the guarded call only, which
// answers for nothing but the one exception it guards. Nothing here may let
// an exception reach a client's handler.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // GetProcessIdOfThread
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// winnt.h on x64 makes these names macros; here they are the seam's own.
#undef ReadTimeStampCounter

#include <cpuid.h>
#include <malloc.h>
#include <x86intrin.h>

#include <atomic>
#include <clocale>
#include <cstring>

#include "platform/os.h"

namespace kt::os {
namespace {

// ---- Guards -------------------------------------------------------------

enum class GuardKind { kCpuid, kNameThread, kBreakpoint };

struct Guard {
  GuardKind kind;
  volatile bool faulted;  // written by the handler, on this thread
};

// The debuggers' thread-naming exception (MSDN, "Setting a Thread Name in
// Native Code").
constexpr DWORD kNameThreadException = 0x406D1388;

// A thread-local slot, taken on first use and never given back. Every first
// caller takes one; the first to publish it wins, and the others give theirs
// back. TLS_OUT_OF_INDEXES where the process has no slot left.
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

// The calling thread's value in `slot`. TlsGetValue clears the last error,
// which the interrupted code or the caller may still want.
void* SlotValue(DWORD slot) {
  DWORD lastError = GetLastError();
  void* value = TlsGetValue(slot);
  SetLastError(lastError);
  return value;
}

// The slot that holds the calling thread's armed guard: a process that has
// run out of slots gets no guard.
constinit std::atomic<DWORD> g_guardSlot{TLS_OUT_OF_INDEXES};

DWORD GuardSlot() { return SlotOf(g_guardSlot); }

// Vectored handlers run before every frame-based handler, so the client's
// own handlers around the call never see what this one answers for.
LONG CALLBACK GuardHandler(EXCEPTION_POINTERS* info) {
  DWORD slot = g_guardSlot.load(std::memory_order_acquire);
  if (slot == TLS_OUT_OF_INDEXES) return EXCEPTION_CONTINUE_SEARCH;
  auto* guard = static_cast<Guard*>(SlotValue(slot));
  if (guard == nullptr) return EXCEPTION_CONTINUE_SEARCH;  // another thread's exception

  const EXCEPTION_RECORD& record = *info->ExceptionRecord;
  switch (guard->kind) {
    case GuardKind::kNameThread:
      // Resumes right after RaiseException: no debugger took the name.
      if (record.ExceptionCode == kNameThreadException) return EXCEPTION_CONTINUE_EXECUTION;
      break;
    case GuardKind::kBreakpoint:
      // A debugger passed our breakpoint on, or took it and let it go on to
      // the process. Windows leaves the thread on the int3, Wine past it:
      // resume right after it either way.
      if (record.ExceptionCode == EXCEPTION_BREAKPOINT) {
#if defined(_WIN64)
        DWORD64& ip = info->ContextRecord->Rip;
#else
        DWORD& ip = info->ContextRecord->Eip;
#endif
        if (ip == reinterpret_cast<std::uintptr_t>(record.ExceptionAddress)) ++ip;
        return EXCEPTION_CONTINUE_EXECUTION;
      }
      break;
    case GuardKind::kCpuid: {
      // A processor without CPUID faults on its two bytes 0F A2: skip them.
      const auto* at = static_cast<const unsigned char*>(record.ExceptionAddress);
      bool isCpuid = at != nullptr && at[0] == 0x0F && at[1] == 0xA2;
      if (isCpuid && (record.ExceptionCode == EXCEPTION_ILLEGAL_INSTRUCTION ||
                      record.ExceptionCode == EXCEPTION_PRIV_INSTRUCTION)) {
        guard->faulted = true;
#if defined(_WIN64)
        info->ContextRecord->Rip += 2;
#else
        info->ContextRecord->Eip += 2;
#endif
        return EXCEPTION_CONTINUE_EXECUTION;
      }
      break;
    }
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// Arms `guard` on the calling thread for the life of this object.
class ArmedGuard {
 public:
  explicit ArmedGuard(Guard& guard) : slot_(GuardSlot()) {
    if (slot_ == TLS_OUT_OF_INDEXES) return;
    handler_ = AddVectoredExceptionHandler(1, GuardHandler);
    if (handler_ != nullptr) TlsSetValue(slot_, &guard);
  }
  ~ArmedGuard() {
    if (handler_ == nullptr) return;
    TlsSetValue(slot_, nullptr);
    RemoveVectoredExceptionHandler(handler_);
  }
  ArmedGuard(const ArmedGuard&) = delete;
  ArmedGuard& operator=(const ArmedGuard&) = delete;

  bool armed() const { return handler_ != nullptr; }

 private:
  DWORD slot_;
  void* handler_ = nullptr;
};

// ---- Thread names ---------------------------------------------------------

void RaiseNameException(std::uint32_t thread_id, const char* name) {
  Guard guard{GuardKind::kNameThread, false};
  ArmedGuard armed(guard);
  // Unguarded, the exception would end the process when no debugger takes it.
  if (!armed.armed()) return;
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

// Never deleted: allocations may come from other modules' exit-time code.
CRITICAL_SECTION g_allocLock;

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
  Guard guard{GuardKind::kBreakpoint, false};
  ArmedGuard armed(guard);
  if (!armed.armed()) return;
  __asm__ volatile("int3");
}

void ShowNotice(const char* caption, const char* text) {
  MessageBoxA(nullptr, text, caption, MB_OK);
}

bool GuardedCpuid(std::uint32_t leaf, CpuidRegisters& out) {
  Guard guard{GuardKind::kCpuid, false};
  ArmedGuard armed(guard);
  __cpuid_count(leaf, 0, out.eax, out.ebx, out.ecx, out.edx);
  return !guard.faulted;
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

void InitAllocLock() { InitializeCriticalSection(&g_allocLock); }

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

namespace {
constinit std::atomic<DWORD> g_threadWordSlot{TLS_OUT_OF_INDEXES};
}  // namespace

std::uintptr_t ThreadWord() {
  DWORD slot = g_threadWordSlot.load(std::memory_order_acquire);
  if (slot == TLS_OUT_OF_INDEXES) return 0;
  return reinterpret_cast<std::uintptr_t>(SlotValue(slot));
}

void SetThreadWord(std::uintptr_t value) {
  DWORD slot = SlotOf(g_threadWordSlot);
  if (slot != TLS_OUT_OF_INDEXES) TlsSetValue(slot, reinterpret_cast<void*>(value));
}

void NameThread(std::uint32_t thread_id, const char* name) {
  RaiseNameException(thread_id, name);
  DescribeThread(thread_id, name);
}

}  // namespace kt::os
