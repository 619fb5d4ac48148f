// A client's own vectored exception handler, installed in front of all
// others while it lives: it counts the exceptions of the given codes that
// reach it, on any thread, and hands each on (or resumes, if asked to).
#ifndef KTBASE_TESTS_CLIENT_HANDLER_H
#define KTBASE_TESTS_CLIENT_HANDLER_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <initializer_list>
#include <vector>

namespace kt_test {

class ClientHandler {
 public:
  ClientHandler(std::initializer_list<DWORD> codes, bool resume = false)
      : codes_(codes), resume_(resume) {
    current_ = this;
    handle_ = AddVectoredExceptionHandler(1, Handle);
  }
  ~ClientHandler() {
    RemoveVectoredExceptionHandler(handle_);
    current_ = nullptr;
  }
  ClientHandler(const ClientHandler&) = delete;
  ClientHandler& operator=(const ClientHandler&) = delete;

  int seen() const { return seen_.load(); }

 private:
  static LONG CALLBACK Handle(EXCEPTION_POINTERS* info) {
    ClientHandler* self = current_;
    if (self == nullptr) return EXCEPTION_CONTINUE_SEARCH;
    for (DWORD code : self->codes_) {
      if (info->ExceptionRecord->ExceptionCode != code) continue;
      ++self->seen_;
      return self->resume_ ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
    }
    return EXCEPTION_CONTINUE_SEARCH;
  }

  static inline std::atomic<ClientHandler*> current_{nullptr};
  std::vector<DWORD> codes_;
  bool resume_;
  std::atomic<int> seen_{0};
  void* handle_ = nullptr;
};

// The debuggers' thread-naming exception.
inline constexpr DWORD kNameThreadException = 0x406D1388;

}  // namespace kt_test

#endif  // KTBASE_TESTS_CLIENT_HANDLER_H
