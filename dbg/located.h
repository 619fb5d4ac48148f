// The pending location, as the group-filtered messages and the load need it.
#ifndef KTBASE_DBG_LOCATED_H
#define KTBASE_DBG_LOCATED_H

#include <cstdarg>

#include "ktbase.h"

namespace kt {

// The part of `path` after its last '/' or '\\': a pointer into `path`;
// null for null.
const char* FileNameOf(const char* path);

// Sends a located message as _DbgMessage does: with the location that this
// thread recorded since its last located message, else the latest on any
// thread, and the kind recorded with it. The thread's record is then taken.
DbgRetval_t SendPendingLocated(const char* format, va_list args) KTBASE_PRINTF(1, 0);

// Takes this thread's record and sends nothing: a filtered-out
// _DDbgMessage ends its thread's pair too.
void DropPendingLocation();

// Load-time work: the platform's room for the threads' records.
void InitLocatedMessages();

}  // namespace kt

#endif  // KTBASE_DBG_LOCATED_H
