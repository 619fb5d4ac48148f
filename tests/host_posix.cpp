// The machine as Linux reports it.
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include "host.h"

namespace kt_test {

unsigned ProcessorsOnline() { return static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)); }

std::size_t UsableHeapSize(void* block) { return malloc_usable_size(block); }

bool RunThisProgramAgain(const char* filter, const char* marker) {
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return false;
  setenv(marker, "1", 1);
  std::string command = std::string("'") + self + "' --gtest_filter=" + filter + " > /dev/null 2>&1";
  int status = std::system(command.c_str());
  unsetenv(marker);
  return status == 0;
}

}  // namespace kt_test
