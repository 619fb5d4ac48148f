/* A C client built against the installed tree through pkg-config. */
#include <stdio.h>
#include <string.h>

#include <ktbase.h>

#if KTBASE_VERSION < 100
#error "the version macro is missing or wrong"
#endif

static char g_last[1024];

static DbgRetval_t Keep(DbgType_t kind, const char *text) {
  (void)kind;
  /* snprintf cuts a longer text to 1023 characters and still ends it with a zero, so the strcmp in
     main finds an end. */
  snprintf(g_last, sizeof g_last, "%s", text);
  return DBG_CONTINUE;
}

int main(void) {
  DbgOutputFunc(Keep);
  Msg("%s %d", "from C", 42);
  if (strcmp(g_last, "from C 42") != 0) return 1;
  DbgActivate("consumer", 3);
  /* The group was activated in lower case: the upper-case name must match it too, while level 4
     lies above the activated 3. */
  if (IsDbgActive("CONSUMER", 3) != 1 || IsDbgActive("consumer", 4) != 0) return 2;
  if (Sys_CPUInfo()->nSize != 24 || g_ClockFreq <= 0) return 3;
  printf("C consumer (pkg-config) ran against ktbase %s\n", KTBASE_VERSION_STRING);
  return 0;
}
