/* Compiled with NDEBUG: the assertions are out, yet their operands must
 * still be compiled. Must fail on both names, which nothing declares. */
#include "ktbase.h"

void macros_compiled_out(void);

void macros_compiled_out(void) {
  KT_ASSERT(no_such_condition);
  KT_ASSERT_MSG(1, "%d", no_such_argument);
}
