/* The assertion macros as one build of a client sees them: this file is
 * compiled once per setting of NDEBUG (through KTBASE_SWITCH_NDEBUG, apart
 * from the build type's own), KTBASE_NO_ASSERT and KTBASE_ASSERT_ALWAYS,
 * each time under its own KTBASE_SWITCH_NAME. */
#undef NDEBUG
#ifdef KTBASE_SWITCH_NDEBUG
#define NDEBUG
#endif
#include "ktbase.h"

int KTBASE_SWITCH_NAME(void);

/* The evaluations made: 3 where assertions are compiled in, 0 where they
 * are out. The check is always in and evaluates nothing here. */
int KTBASE_SWITCH_NAME(void) {
  int evaluated = 0;
  KT_ASSERT(++evaluated < 0);
  KT_ASSERT_MSG(++evaluated < 0, "%d", ++evaluated);
  KT_CHECK(evaluated >= 0);
  return evaluated;
}
