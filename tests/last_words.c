/* A module that the unload tests load after the library, with no tie to it:
 * glibc finalizes it after the library, so its destructor runs once the
 * library's own exit-time code and destructors are done, as a module's
 * does that the host loaded later and that reaches the library by name. */
#include "last_words.h"

static void (*g_lastWords)(void);

void SayAtTheVeryEnd(void (*words)(void)) { g_lastWords = words; }

__attribute__((destructor)) static void SayThem(void) {
  if (g_lastWords != 0) g_lastWords();
}
