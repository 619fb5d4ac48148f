// Must not compile: the library never destroys an allocator, and nobody
// deletes one through the interface.
#include "ktbase.h"

void DeletesThroughTheInterface(MemAlloc *allocator) { delete allocator; }
