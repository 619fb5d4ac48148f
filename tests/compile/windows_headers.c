/* ktbase.h beside <windows.h>, in the order that KTBASE_TEST_WINDOWS_FIRST
 * picks, as C and as C++: each name keeps the meaning of the header that
 * defines it, and ktbase's verdicts keep names that mean them here too.
 * Compiled only; the values are checked by the compiler. */
#ifdef KTBASE_TEST_WINDOWS_FIRST
#include <windows.h>
#include "ktbase.h"
#else
#include "ktbase.h"
#include <windows.h>
#endif

#ifdef __cplusplus
#define CHECK(name, ...) static_assert(__VA_ARGS__, #name)
template <typename A, typename B> struct Same { enum { value = 0 }; };
template <typename A> struct Same<A, A> { enum { value = 1 }; };
CHECK(verdicts_have_their_type, Same<decltype(KTBASE_DBG_CONTINUE), DbgRetval_t>::value &&
                                    Same<decltype(KTBASE_DBG_BREAK), DbgRetval_t>::value &&
                                    Same<decltype(KTBASE_DBG_ABORT), DbgRetval_t>::value);
CHECK(windows_continue_is_a_dword, Same<decltype(DBG_CONTINUE), DWORD>::value);
#else
#define CHECK(name, ...) typedef char check_##name[(__VA_ARGS__) ? 1 : -1]
#endif

CHECK(verdicts, KTBASE_DBG_BREAK == 0 && KTBASE_DBG_CONTINUE == 1 && KTBASE_DBG_ABORT == 2 &&
                    DBG_ABORT == 2 && sizeof(DbgRetval_t) == 4);
CHECK(kinds, DBG_MESSAGE == 0 && DBG_WARNING == 1 && DBG_LOCATED == 2 && DBG_ERROR == 3 &&
                 DBG_LOG == 4 && DBG_REPORT == 5 && sizeof(DbgType_t) == 4);
/* winnt.h's own: a debugger's continue statuses. */
CHECK(windows_continue_status, DBG_CONTINUE == 0x00010002 &&
                                   DBG_EXCEPTION_NOT_HANDLED == 0x80010001);

/* The README's output function, as it stands there. */
static void my_log_write(DbgType_t kind, const char *text) {
  (void)kind;
  (void)text;
}

static DbgRetval_t ToMyLog(DbgType_t kind, const char *text) {
  my_log_write(kind, text);            /* called from any thread */
  return KTBASE_DBG_CONTINUE;
}

/* A verdict chosen by kind: the names serve as case labels. */
static DbgRetval_t KTBASE_CDECL ByKind(DbgType_t kind, const char *text) {
  DbgRetval_t verdict = kind == DBG_REPORT ? KTBASE_DBG_ABORT : KTBASE_DBG_CONTINUE;
  (void)text;
  switch (verdict) {
    case KTBASE_DBG_BREAK:
    case KTBASE_DBG_ABORT:
      return verdict;
    case KTBASE_DBG_CONTINUE:
      break;
  }
  return KTBASE_DBG_CONTINUE;
}

/* A debugger in the same module, with Windows' meaning of DBG_CONTINUE. */
BOOL ResumeDebuggee(const DEBUG_EVENT *event);
BOOL ResumeDebuggee(const DEBUG_EVENT *event) {
  return ContinueDebugEvent(event->dwProcessId, event->dwThreadId, DBG_CONTINUE);
}

void InstallsTheOutputFunctions(void);
void InstallsTheOutputFunctions(void) {
  DbgOutputFunc(ToMyLog);
  DbgOutputFunc(ByKind);
}
