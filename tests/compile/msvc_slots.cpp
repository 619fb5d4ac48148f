// Needs MemAlloc's slot numbers: the Microsoft ABI layout test dumps them.
#include "ktbase.h"

void *AllocateThrough(MemAlloc *allocator) { return allocator->Alloc(1); }
