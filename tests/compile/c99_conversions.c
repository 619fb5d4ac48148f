/* The C99 conversions that the library formats on every target must draw
 * no format warning, whatever printf the client's own runtime has. Compiled
 * only, as C and as C++. */
#include <stddef.h>
#include <stdint.h>

#include "ktbase.h"

void SendsC99Conversions(size_t size, long long wide, intmax_t most, ptrdiff_t step);
void SendsC99Conversions(size_t size, long long wide, intmax_t most, ptrdiff_t step) {
  signed char small = 4;
  Msg("%zu %lld %jd %hhd\n", size, wide, most, small);
  Warning("%zx %llu %ju %td\n", size, (unsigned long long)wide, (uintmax_t)most, step);
  GrpMsg("c99", 1, "%zu %lld %jd %hhd\n", size, wide, most, small);
  _DbgInfo(DBG_LOCATED, __FILE__, __LINE__);
  _DbgMessage("%zu %lld\n", size, wide);
}
