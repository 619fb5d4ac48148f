/* The public header compiles as C, and C code links to the exports. */
#include "ktbase.h"

int ktbase_header_c_probe(void);

int ktbase_header_c_probe(void) {
  DbgOutputFunc_t current = GetDbgOutputFunc();
  DbgType_t kind = DBG_LOG;
  DbgRetval_t verdict = DBG_CONTINUE;
  CpuInfo_t record;
  record.nSize = (int32_t)sizeof(CpuInfo_t);
  (void)record;
  GrpMsg("c-header", 100, "%s %d", "never shown", kind);
  return current != 0 && verdict == DBG_CONTINUE && IsDbgActive("c-header", 0) == 1 &&
         KTBASE_DBG_BREAK == DBG_BREAK && KTBASE_DBG_CONTINUE == DBG_CONTINUE &&
         KTBASE_DBG_ABORT == DBG_ABORT;
}
