// A small client that ktbase_debugger_tests runs under its own debugger. It
// names itself and another thread, reports their ids and ends through the
// built-in output, and in between sends a message that its output function
// answers with DBG_BREAK. Exit status 7 when every call returned normally
// and its own exception handler saw neither the naming exception nor the
// breakpoint, whether the debugger took them or passed them on.
//
// The second thread and its hand-shakes are plain Win32: what the debugger
// sees is then the library's doing, not a runtime's thread machinery.
// ktbase.h before <windows.h>: winnt.h defines DBG_CONTINUE as a macro.
#include "ktbase.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// Far longer than any run needs; a lost wake-up ends the client, not the test.
constexpr DWORD kWaitMs = 60000;

struct Other {
  uint32_t id = 0;
  HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

DWORD WINAPI OtherThread(void* param) {
  auto* other = static_cast<Other*>(param);
  other->id = Sys_GetCurrentThreadID();
  SetEvent(other->started);
  WaitForSingleObject(other->release, kWaitMs);
  return 0;
}

int answered = 0;
volatile LONG libraryExceptionsSeen = 0;

// The first of the client's own handlers, added before any library call.
LONG CALLBACK ClientHandler(EXCEPTION_POINTERS* info) {
  DWORD code = info->ExceptionRecord->ExceptionCode;
  if (code == EXCEPTION_BREAKPOINT || code == 0x406D1388) InterlockedIncrement(&libraryExceptionsSeen);
  return EXCEPTION_CONTINUE_SEARCH;
}

DbgRetval_t AnswerBreak(DbgType_t, const char*) {
  ++answered;
  return DBG_BREAK;
}

}  // namespace

int main() {
  AddVectoredExceptionHandler(1, ClientHandler);
  uint32_t mainId = Sys_RegisterThread("kt-client-main");
  Other other;
  HANDLE thread = CreateThread(nullptr, 0, OtherThread, &other, 0, nullptr);
  if (thread == nullptr || WaitForSingleObject(other.started, kWaitMs) != WAIT_OBJECT_0) return 3;
  Sys_SetThreadName(other.id, "kt-from-outside");
  Msg("ids main=%u other=%u\n", mainId, other.id);

  DbgOutputFunc(AnswerBreak);
  Msg("break");
  DbgOutputFunc(nullptr);

  SetEvent(other.release);
  if (WaitForSingleObject(thread, kWaitMs) != WAIT_OBJECT_0) return 4;
  Msg("finished\n");
  if (libraryExceptionsSeen != 0) return 5;
  return answered == 1 ? 7 : 2;
}
