// The library's load-time work, all of it, in its order, and what an unload
// gives back, in the reverse order.
//
// Everything else is constant-initialised and needs no code at load: the
// output function, the group table, the allocator pointer. Nothing here has
// a destructor: at process exit the library gives nothing back, as other
// modules' exit-time code may still call in.
#include "cpu/clock.h"
#include "dbg/groups.h"
#include "dbg/located.h"
#include "mem/alloc.h"
#include "mem/scratch_stack.h"
#include "platform/os.h"

namespace kt {
namespace {

// Only where the platform unloads the library before the process ends, and
// then once, after the last call into it. The platform gives back its own
// (thread-local slots, the allocation lock, a page) after this.
void ReleaseAtUnload() {
  ReleaseScratchStack();
  ReleaseGroupTable();
}

struct LoadTimeInit {
  LoadTimeInit() {
    // 1. The clock constants. Their first request for the processor record
    //    fills it and measures the clock: loading takes about 1/32 s longer.
    InitClockConstants();
    // 2. The group table's fork handlers, before the allocation lock's:
    //    a fork takes the locks in the reverse order, the allocation lock
    //    first, as a client's allocator may activate a group inside it.
    InitGroupForkHandlers();
    // 3. The allocation lock, with its fork handlers.
    InitAllocationLock();
    // 4. Room for each thread's own located-message record.
    InitLocatedMessages();
    // 5. What an unload gives back.
    os::AtUnload(ReleaseAtUnload);
  }
};

// The loader runs this before any client call can arrive: on ELF from the
// library's initialiser list, on Windows from the DLL's start-up.
LoadTimeInit g_loadTimeInit;

}  // namespace
}  // namespace kt
