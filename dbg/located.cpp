// Source-located messages, data reports and the pointer-validation no-ops.
//
// The pending location is kept twice: once for the whole process, a set of
// values with no lock, each read and written whole; and once in the
// recording thread's own record, which that thread's next located message
// takes. So a thread's _DbgInfo/_DbgMessage pair keeps its location while
// other threads send theirs, and a location recorded on one thread still
// reaches a message sent on another, as it always has.
#include <atomic>
#include <cstdint>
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

// The thread's record: the file word is 0 while the thread has recorded
// nothing since its last located message, so that word alone tells whether
// the record is pending. A null file is kept as kNullFile.
enum RecordWord { kFileWord, kKindWord, kLineWord };
static_assert(kLineWord < os::kThreadRecordWords);
constexpr std::uintptr_t kNullFile = 1;  // no text starts at address 1

struct Location {
  const char* file;
  DbgType_t kind;
  int line;
};

void RecordForThisThread(const char* file, DbgType_t kind, int line) {
  os::SetThreadRecordWord(kKindWord, static_cast<std::uint32_t>(kind));
  os::SetThreadRecordWord(kLineWord, static_cast<std::uint32_t>(line));
  // Last: a record is pending only once it is whole.
  os::SetThreadRecordWord(kFileWord, file != nullptr ? reinterpret_cast<std::uintptr_t>(file)
                                                     : kNullFile);
}

// This thread's pending record, else the process's location. `take` ends
// the thread's pending record, before anything is sent: a message sent from
// inside the output function, on this thread, finds it taken.
Location PendingLocation(bool take) {
  std::uintptr_t file = os::ThreadRecordWord(kFileWord);
  if (file == 0) {
    return {g_pendingFile.load(std::memory_order_relaxed),
            g_pendingKind.load(std::memory_order_relaxed),
            g_pendingLine.load(std::memory_order_relaxed)};
  }
  Location own = {
      file == kNullFile ? nullptr : reinterpret_cast<const char*>(file),
      static_cast<DbgType_t>(static_cast<std::uint32_t>(os::ThreadRecordWord(kKindWord))),
      static_cast<int>(static_cast<std::uint32_t>(os::ThreadRecordWord(kLineWord)))};
  if (take) os::SetThreadRecordWord(kFileWord, 0);
  return own;
}

// The prefix of a located message and of a report's abort text.
void AppendLocation(MessageBuffer& message, std::size_t reserve, const Location& location) {
  // printf's "%s" of null is undefined; show what glibc and msvcrt show.
  message.Append(reserve, "%s (%d) : ", location.file != nullptr ? location.file : "(null)",
                 location.line);
}

DbgRetval_t SendLocated(const Location& location, DbgType_t kind, const char* format,
                        va_list args) KTBASE_PRINTF(3, 0);
DbgRetval_t SendLocated(const Location& location, DbgType_t kind, const char* format,
                        va_list args) {
  if (kind != DBG_LOCATED) return FormatAndSend(kind, format, args);
  MessageBuffer message;
  // Keep room for the line end, so that a cut message still ends its line.
  AppendLocation(message, 1, location);
  message.AppendV(1, format, args);
  message.Append(0, "\n");
  return Send(kind, message.text());
}

[[noreturn]] void AbortReport(const void* block) {
  MessageBuffer message;
  // Not taken: a report is no located message.
  AppendLocation(message, 0, PendingLocation(false));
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

void DropPendingLocation() { PendingLocation(true); }

DbgRetval_t SendPendingLocated(const char* format, va_list args) {
  Location location = PendingLocation(true);
  return SendLocated(location, location.kind, format, args);
}

void InitLocatedMessages() { os::InitThreadRecord(); }

}  // namespace kt

KTBASE_API DbgRetval_t _DbgMessage(DbgType_t kind, const char* format, va_list args) {
  return kt::SendLocated(kt::PendingLocation(true), kind, format, args);
}

extern "C" {

KTBASE_API void _DbgInfo(DbgType_t kind, const char* file, int line) {
  const char* name = kt::FileNameOf(file);
  kt::g_pendingFile.store(name, std::memory_order_relaxed);
  kt::g_pendingKind.store(kind, std::memory_order_relaxed);
  kt::g_pendingLine.store(line, std::memory_order_relaxed);
  kt::RecordForThisThread(name, kind, line);
}

KTBASE_API DbgRetval_t _DbgMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  DbgRetval_t verdict = kt::SendPendingLocated(format, args);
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
