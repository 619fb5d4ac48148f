// Thread identity and names for debuggers. No OS code here: the id and the
// naming come through the platform seam.
//
// Nothing is kept: no copy of a name, no list of threads. A name is read
// during the call only, and its only observer is a debugger.
#include "ktbase.h"
#include "platform/os.h"

extern "C" {

KTBASE_API void Sys_SetThreadName(uint32_t thread_id, const char* name) {
  // No platform has a use for a null name, and reading it would crash.
  if (name == nullptr) return;
  kt::os::NameThread(thread_id, name);
}

KTBASE_API uint32_t Sys_RegisterThread(const char* name) {
  uint32_t id = kt::os::CurrentThreadId();
  if (name != nullptr) kt::os::NameThread(id, name);
  return id;
}

KTBASE_API uint32_t Sys_GetCurrentThreadID(void) { return kt::os::CurrentThreadId(); }

}  // extern "C"
