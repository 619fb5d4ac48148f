// The machine as Windows reports it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "host.h"

namespace kt_test {

unsigned ProcessorsOnline() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

std::size_t UsableHeapSize(void* block) { return _msize(block); }

bool RunThisProgramAgain(const char* filter, const char* marker) {
  char self[MAX_PATH] = {};
  if (GetModuleFileNameA(nullptr, self, sizeof self) == 0) return false;
  _putenv_s(marker, "1");
  // cmd strips the outermost pair of quotes from such a command, so the extra pair keeps the
  // path's own quotes, which a path with spaces needs.
  std::string command = std::string("\"\"") + self + "\" --gtest_filter=" + filter + " > NUL 2>&1\"";
  int status = std::system(command.c_str());
  // An empty value removes the variable from the environment.
  _putenv_s(marker, "");
  return status == 0;
}

std::string ThreadNameOf(std::uint32_t id) {
  using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription");
  auto describe = reinterpret_cast<GetThreadDescriptionFn>(reinterpret_cast<void*>(found));
  HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (describe == nullptr || thread == nullptr) {
    if (thread != nullptr) CloseHandle(thread);
    return "<none>";
  }
  PWSTR wide = nullptr;
  std::string name = "<none>";
  // The system asks for the length first, then for the name: a name made
  // longer in between (by another thread) fails the call, and asking again
  // reads it.
  constexpr HRESULT kGrewMeanwhile = static_cast<HRESULT>(0xD0000023);  // STATUS_BUFFER_TOO_SMALL
  HRESULT result = describe(thread, &wide);
  for (int again = 0; result == kGrewMeanwhile && again < 1000; ++again) result = describe(thread, &wide);
  if (SUCCEEDED(result) && wide != nullptr) {
    char narrow[1024];
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr) > 0) {
      name = narrow;
    }
    // The system allocated the string for the caller, who must release it with LocalFree.
    LocalFree(wide);
  }
  CloseHandle(thread);
  return name;
}

struct BuiltInOutputCapture::State {
  // Guards written: the handler runs on whichever thread raised the exception, so several may
  // append at once.
  std::mutex mutex;
  std::string written;
  void* handler = nullptr;
};

namespace {

// A vectored handler gets no context argument, so it finds the active capture here. There is one
// slot, hence one capture at a time; null means none.
std::atomic<BuiltInOutputCapture::State*> g_capturing{nullptr};

// OutputDebugStringA raises this first, with the length and the text; taken
// here, the text goes no further.
LONG CALLBACK TakeDebugOutput(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD& record = *info->ExceptionRecord;
  auto* state = g_capturing.load();
  if (state == nullptr || record.ExceptionCode != DBG_PRINTEXCEPTION_C ||
      record.NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  std::lock_guard<std::mutex> lock(state->mutex);
  // Element 0 holds the length and element 1 the address of the text, which is read up to its
  // terminator.
  state->written.append(reinterpret_cast<const char*>(record.ExceptionInformation[1]));
  // Execution resumes after the raise, so OutputDebugStringA returns normally to its caller.
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

BuiltInOutputCapture::BuiltInOutputCapture() : state_(new State) {
  // Set before the handler is registered, so that its first call already finds the state.
  g_capturing.store(state_);
  state_->handler = AddVectoredExceptionHandler(1, TakeDebugOutput);
}

BuiltInOutputCapture::~BuiltInOutputCapture() {
  Finish();
  delete state_;
}

std::string BuiltInOutputCapture::Finish() {
  // A null handler marks a finished capture; calling again just returns the same text.
  if (state_->handler != nullptr) {
    RemoveVectoredExceptionHandler(state_->handler);
    state_->handler = nullptr;
    g_capturing.store(nullptr);
  }
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->written;
}

GuardedBytes::GuardedBytes(std::size_t size, bool guarded) : size_(size) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  page_ = info.dwPageSize;
  void* pages = VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (pages == nullptr || size > page_) {
    std::fprintf(stderr, "GuardedBytes: error %lu\n", GetLastError());
    std::abort();
  }
  pages_ = static_cast<char*>(pages);
  if (guarded) Guard();
}

void GuardedBytes::Guard() {
  // VirtualProtect fails without a place for the old protection, though the value is not used.
  DWORD was = 0;
  if (!VirtualProtect(pages_ + page_, page_, PAGE_NOACCESS, &was)) {
    std::fprintf(stderr, "GuardedBytes: error %lu\n", GetLastError());
    std::abort();
  }
}

// MEM_RELEASE takes the base address and size 0, and gives back both pages whatever their
// protection.
GuardedBytes::~GuardedBytes() { VirtualFree(pages_, 0, MEM_RELEASE); }

}  // namespace kt_test
