/* Must not compile: the macro that WHICH names is left without its ';'. */
#include "ktbase.h"

void macros_without_semicolon(int n);

void macros_without_semicolon(int n) {
#if WHICH == 0
  KT_LOCATED("%d", n)
#elif WHICH == 1
  KT_MSG("%d", n)
#elif WHICH == 2
  KT_REPORT(&n)
#elif WHICH == 3
  KT_ASSERT(n)
#elif WHICH == 4
  KT_ASSERT_MSG(n, "%d", n)
#elif WHICH == 5
  KT_CHECK(n)
#else
  KT_CHECK_MSG(n, "m")
#endif
  n = 0;
}
