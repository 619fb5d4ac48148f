// The locked allocation entry points (Sys_Alloc, Sys_Realloc, Sys_Free) and
// their failure callback. No OS code here: the lock comes through the
// platform seam.
#ifndef KTBASE_MEM_ALLOC_H
#define KTBASE_MEM_ALLOC_H

namespace kt {

// Creates the allocation lock. Load-time work: it must run once, before the
// first call of an entry point.
void InitAllocationLock();

}  // namespace kt

#endif  // KTBASE_MEM_ALLOC_H
