// The machine as Windows reports it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <malloc.h>

#include "host.h"

namespace kt_test {

unsigned ProcessorsOnline() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

std::size_t UsableHeapSize(void* block) { return _msize(block); }

}  // namespace kt_test
