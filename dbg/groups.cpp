// The group-filtered messages: each tests its group, then does what its
// unfiltered twin does. A call whose group is inactive costs one lock-free
// search and never looks at its format text or arguments.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "dbg/groups.h"
#include "dbg/located.h"
#include "dbg/message.h"
#include "platform/os.h"

namespace kt {
namespace {

// Each block the table takes is chained behind a header of its own, so that
// an unload can free them all without the table's help.
struct alignas(std::max_align_t) BlockHeader {
  BlockHeader* next;
};
constinit std::atomic<BlockHeader*> g_blocks{nullptr};

void* HeapAllocate(std::size_t bytes) {
  if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + bytes));
  if (header == nullptr) return nullptr;
  header->next = g_blocks.load(std::memory_order_relaxed);
  while (!g_blocks.compare_exchange_weak(header->next, header, std::memory_order_release,
                                         std::memory_order_relaxed)) {
  }
  return header + 1;
}

// Constant-initialised and never destroyed: filtered calls may come before
// load-time code has run and after exit-time code has.
constinit GroupTable g_groups{&HeapAllocate};
static_assert(std::is_trivially_destructible_v<GroupTable>);

void HoldGroupWritersForFork() { g_groups.HoldWritersForFork(); }
void ReleaseGroupWritersAfterFork() { g_groups.ReleaseWritersAfterFork(); }

}  // namespace

void InitGroupForkHandlers() {
  os::AtFork(HoldGroupWritersForFork, ReleaseGroupWritersAfterFork, ReleaseGroupWritersAfterFork);
}

void ReleaseGroupTable() {
  BlockHeader* block = g_blocks.exchange(nullptr, std::memory_order_acquire);
  while (block != nullptr) {
    BlockHeader* next = block->next;
    std::free(block);
    block = next;
  }
}

GroupTable& GroupsForTesting() { return g_groups; }

}  // namespace kt

extern "C" {

KTBASE_API void DbgActivate(const char* group, int level) { kt::g_groups.Activate(group, level); }

KTBASE_API int IsDbgActive(const char* group, int level) {
  return kt::g_groups.IsActive(group, level) ? 1 : 0;
}

KTBASE_API DbgRetval_t _DDbgMessage(const char* group, int level, const char* format, ...) {
  if (!kt::g_groups.IsActive(group, level)) {
    kt::DropPendingLocation();
    return DBG_CONTINUE;
  }
  va_list args;
  va_start(args, format);
  DbgRetval_t verdict = kt::SendPendingLocated(format, args);
  va_end(args);
  return verdict;
}

#define KT_DEFINE_GROUP_MESSAGE(name, kind)                                 \
  KTBASE_API void name(const char* group, int level, const char* format, ...) { \
    if (!kt::g_groups.IsActive(group, level)) return;                       \
    va_list args;                                                            \
    va_start(args, format);                                                  \
    kt::FormatAndSend(kind, format, args);                                   \
    va_end(args);                                                            \
  }

KT_DEFINE_GROUP_MESSAGE(GrpMsg, DBG_MESSAGE)
KT_DEFINE_GROUP_MESSAGE(GrpWarning, DBG_WARNING)
KT_DEFINE_GROUP_MESSAGE(GrpLog, DBG_LOG)

#undef KT_DEFINE_GROUP_MESSAGE

// Errors are never filtered: the group and level are not even read.
KTBASE_API void GrpError(const char* /*group*/, int /*level*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  kt::FormatAndSend(DBG_ERROR, format, args);
  va_end(args);
}

KTBASE_API void GrpReport(const char* group, int level, const void* block, int unused) {
  if (kt::g_groups.IsActive(group, level)) Report(block, unused);
}

}  // extern "C"
