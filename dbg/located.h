// The pending location, as the group-filtered messages need it.
#ifndef KTBASE_DBG_LOCATED_H
#define KTBASE_DBG_LOCATED_H

#include "ktbase.h"

namespace kt {

// The part of `path` after its last '/' or '\\': a pointer into `path`;
// null for null.
const char* FileNameOf(const char* path);

// The kind recorded by the latest _DbgInfo, on any thread.
DbgType_t PendingKind();

}  // namespace kt

#endif  // KTBASE_DBG_LOCATED_H
