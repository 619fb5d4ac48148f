// The machine as Linux reports it.
#include <malloc.h>
#include <unistd.h>

#include "host.h"

namespace kt_test {

unsigned ProcessorsOnline() { return static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)); }

std::size_t UsableHeapSize(void* block) { return malloc_usable_size(block); }

}  // namespace kt_test
