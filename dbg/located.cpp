// Source-located messages, data reports and the pointer-validation no-ops.
//
// The pending location is one process-wide set of values with no lock:
// each value is read and written whole, but a _DbgInfo/_DbgMessage pair is
// not atomic, and callers on several threads serialise their pairs.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "dbg/located.h"
#include "dbg/message.h"
#include "platform/os.h"

namespace kt {
namespace {

constinit std::atomic<const char*> g_pendingFile{nullptr};
constinit std::atomic<DbgType_t> g_pendingKind{DBG_MESSAGE};
constinit std::atomic<int> g_pendingLine{0};

// The prefix of a located message and of a report's abort text.
void AppendLocation(MessageBuffer& message, std::size_t reserve) {
  const char* file = g_pendingFile.load(std::memory_order_relaxed);
  // printf's "%s" of null is undefined; show what glibc and msvcrt show.
  message.Append(reserve, "%s (%d) : ", file != nullptr ? file : "(null)",
                 g_pendingLine.load(std::memory_order_relaxed));
}

[[noreturn]] void AbortReport(const void* block) {
  MessageBuffer message;
  AppendLocation(message, 0);
  AppendReportWords(message, block);
  os::ShowNotice("Error", message.text());
  // A diagnostic abort is a failure to whoever waits for the process (a
  // shell, CI, a supervisor); exit() still runs the exit-time routines, the
  // client's included.
  std::exit(EXIT_FAILURE);
}

}  // namespace

const char* FileNameOf(const char* path) {
  if (path == nullptr) return nullptr;  // shown as "(null)", as before any record
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

DbgType_t PendingKind() { return g_pendingKind.load(std::memory_order_relaxed); }

}  // namespace kt

KTBASE_API DbgRetval_t _DbgMessage(DbgType_t kind, const char* format, va_list args) {
  if (kind != DBG_LOCATED) return kt::FormatAndSend(kind, format, args);
  kt::MessageBuffer message;
  // Keep room for the line end, so that a cut message still ends its line.
  kt::AppendLocation(message, 1);
  message.AppendV(1, format, args);
  message.Append(0, "\n");
  return kt::Send(kind, message.text());
}

extern "C" {

KTBASE_API void _DbgInfo(DbgType_t kind, const char* file, int line) {
  kt::g_pendingFile.store(kt::FileNameOf(file), std::memory_order_relaxed);
  kt::g_pendingKind.store(kind, std::memory_order_relaxed);
  kt::g_pendingLine.store(line, std::memory_order_relaxed);
}

KTBASE_API DbgRetval_t _DbgMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  DbgRetval_t verdict = _DbgMessage(kt::PendingKind(), format, args);
  va_end(args);
  return verdict;
}

KTBASE_API void Report(const void* block, int /*unused*/) {
  if (kt::SendReport(block) == DBG_ABORT) kt::AbortReport(block);
}

KTBASE_API void _AssertValidReadPtr(const void*, ...) {}
KTBASE_API void _AssertValidWritePtr(const void*, ...) {}
KTBASE_API void _AssertValidReadWritePtr(const void*, ...) {}
KTBASE_API void AssertValidStringPtr(const void*, ...) {}

}  // extern "C"
