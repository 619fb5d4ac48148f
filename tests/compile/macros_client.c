/* Every macro of the header in a client's code: compiles clean as C99 and
 * as C++ under strict warnings, with assertions compiled in and out (where
 * a value that only an assertion reads is still used). */
#include "ktbase.h"

int macros_client(int fd, const char *name);

int macros_client(int fd, const char *name) {
  const unsigned block[2] = {1, 2};
  int checked = fd * 2;
  KT_LOCATED("socket %d refused", fd);
  KT_MSG("%s", name);
  KT_WARNING("%s", name);
  KT_LOG("%s", name);
  KT_ERROR("%s", name);
  KT_REPORT(block);
  KT_ASSERT(checked >= 0);
  KT_ASSERT_MSG(name != NULL, "socket %d", fd);
  KT_ASSERT_MSG(fd >= 0, "no arguments");
  KT_CHECK(fd != 0);
  KT_CHECK_MSG(fd < 1024, "fd %d of %s", fd, name);
  if (fd > 0)
    KT_CHECK(fd < 2048);
  else
    KT_ASSERT(fd == 0);
  return fd;
}
