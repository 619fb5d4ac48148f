/* Must not compile: an assertion's or a check's format is joined to the
 * macro's own text, so it must be a string literal. */
#include "ktbase.h"

void macros_nonliteral_format(const char *format);

void macros_nonliteral_format(const char *format) { KT_CHECK_MSG(0, format); }
