/* Must draw one format warning per macro, assertions compiled in or out:
 * each argument's type does not match its directive. */
#include "ktbase.h"

void macros_mismatched_arguments(int n);

void macros_mismatched_arguments(int n) {
  KT_LOCATED("%s", n);
  KT_MSG("%s", n);
  KT_WARNING("%s", n);
  KT_LOG("%s", n);
  KT_ERROR("%s", n);
  KT_ASSERT_MSG(n, "%s", n);
  KT_CHECK_MSG(n, "%s", n);
}
