// The machine as Windows reports it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <malloc.h>

#include <cstdlib>
#include <string>
#include "host.h"

namespace kt_test {

unsigned ProcessorsOnline() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

std::size_t UsableHeapSize(void* block) { return _msize(block); }

bool RunThisProgramAgain(const char* filter, const char* marker) {
  char self[MAX_PATH] = {};
  if (GetModuleFileNameA(nullptr, self, sizeof self) == 0) return false;
  _putenv_s(marker, "1");
  std::string command = std::string("\"\"") + self + "\" --gtest_filter=" + filter + " > NUL 2>&1\"";
  int status = std::system(command.c_str());
  _putenv_s(marker, "");
  return status == 0;
}

}  // namespace kt_test
