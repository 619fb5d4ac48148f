/* The located-message macros from strict C99: every kind, the message-less
 * forms of the assertion and the check, one evaluation of every argument,
 * and each macro as the body of an if without braces. The C++ side checks
 * what was sent. Assertions stay compiled in whatever the build type says. */
#define KTBASE_ASSERT_ALWAYS
#include "ktbase.h"

void ktbase_macros_c(int *evaluated, int *lines);

/* evaluated[i] counts the evaluations of argument i; lines[i] is the line
 * that message i is sent from. */
void ktbase_macros_c(int *evaluated, int *lines) {
  int n = 0;
  const unsigned block[2] = {1, 2};
  lines[n++] = __LINE__; KT_LOCATED("located %d", ++evaluated[0]);
  lines[n++] = __LINE__; KT_MSG("message %d", ++evaluated[1]);
  lines[n++] = __LINE__; KT_WARNING("warning %d", ++evaluated[2]);
  lines[n++] = __LINE__; KT_LOG("log %d", ++evaluated[3]);
  lines[n++] = __LINE__; KT_ERROR("error %d", ++evaluated[4]);
  lines[n++] = __LINE__; KT_ASSERT(++evaluated[5] < 0);
  lines[n++] = __LINE__; KT_ASSERT_MSG(++evaluated[6] < 0, "no text");
  lines[n++] = __LINE__; KT_CHECK(++evaluated[7] < 0);
  lines[n++] = __LINE__; KT_CHECK_MSG(++evaluated[8] < 0, "%d%%", ++evaluated[9]);
  lines[n++] = __LINE__; KT_REPORT((++evaluated[10], block));
  /* Each binds as one statement: the else is the outer if's. */
  if (evaluated[0] == 0) KT_LOCATED("%s", "never"); else ++evaluated[11];
  if (evaluated[0] == 0) KT_ASSERT(0); else ++evaluated[11];
  if (evaluated[0] == 0) KT_CHECK_MSG(0, "never"); else ++evaluated[11];
  /* Conditions that hold send nothing and leave the message unevaluated. */
  KT_ASSERT(++evaluated[12] > 0);
  KT_CHECK_MSG(++evaluated[12] > 0, "%d", ++evaluated[13]);
}
