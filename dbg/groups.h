// The process's group table, as load-time code and tests reach it.
#ifndef KTBASE_DBG_GROUPS_H
#define KTBASE_DBG_GROUPS_H

#include "dbg/group_table.h"

namespace kt {

// Load-time step: a fork waits for an activation in progress, so that the
// child's table is whole and its writers' lock free.
void InitGroupForkHandlers();

// Unload step: frees every block the process's table took. The table must
// not be used again.
void ReleaseGroupTable();

GroupTable& GroupsForTesting();

}  // namespace kt

#endif  // KTBASE_DBG_GROUPS_H
