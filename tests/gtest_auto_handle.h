// GoogleTest's single-threaded form leaves out, on Windows, the handle owner
// that its death tests still use. Forced into GoogleTest's own build only;
// the same as its threaded form has.
#pragma once

extern "C" __declspec(dllimport) int __stdcall CloseHandle(void* handle);

namespace testing {
namespace internal {

class AutoHandle {
 public:
  typedef void* Handle;
  AutoHandle() : handle_(Invalid()) {}
  explicit AutoHandle(Handle handle) : handle_(handle) {}
  ~AutoHandle() { Reset(); }
  AutoHandle(const AutoHandle&) = delete;
  AutoHandle& operator=(const AutoHandle&) = delete;

  Handle Get() const { return handle_; }
  void Reset() { Reset(Invalid()); }
  void Reset(Handle handle) {
    if (handle_ == handle) return;
    if (handle_ != nullptr && handle_ != Invalid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  static Handle Invalid() { return reinterpret_cast<Handle>(static_cast<long long>(-1)); }
  Handle handle_;
};

}  // namespace internal
}  // namespace testing
