/* A C client that includes <windows.h> before ktbase.h: its output function
 * answers ktbase's continue, and DBG_CONTINUE keeps winnt.h's value. */
#include <windows.h>

#include "ktbase.h"

DbgRetval_t KTBASE_CDECL WindowsFirstOutputC(DbgType_t kind, const char *text);
DWORD WindowsContinueStatusC(void);

DbgRetval_t KTBASE_CDECL WindowsFirstOutputC(DbgType_t kind, const char *text) {
  (void)kind;
  (void)text;
  return KTBASE_DBG_CONTINUE;
}

DWORD WindowsContinueStatusC(void) { return DBG_CONTINUE; }
