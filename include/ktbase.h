/**
 * @file
 * @brief ktbase: base services shared by every module of the product.
 *
 * Diagnostic output through one replaceable output function, filtered by
 * named groups; the processor record and its measured clock rate; elapsed
 * time; allocation through a replaceable allocator object, with locked entry
 * points and a last-in, first-out scratch stack; thread identity and names
 * for debuggers.
 *
 * The plain functions and the variables have C linkage, so this header also
 * compiles as C. Only MemAlloc and the va_list overload of _DbgMessage are
 * C++ alone.
 *
 * Every function may be called from any thread, except the scratch stack's
 * (MemAllocStack, MemFreeStack), which one thread at a time may use.
 */
#ifndef KTBASE_H
#define KTBASE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

/** The version this header belongs to. The build takes it from here. */
/** @{ */
#define KTBASE_VERSION_MAJOR 0
#define KTBASE_VERSION_MINOR 1
#define KTBASE_VERSION_PATCH 0
#define KTBASE_VERSION_STRING "0.1.0"
/** @} */
/** Compares as a number: 10000 * major + 100 * minor + patch. */
#define KTBASE_VERSION \
  (KTBASE_VERSION_MAJOR * 10000 + KTBASE_VERSION_MINOR * 100 + KTBASE_VERSION_PATCH)

/**
 * KTBASE_API marks an export: visible outside the shared library, and on
 * Windows exported by the DLL's own build and imported by its clients.
 * KTBASE_CDECL fixes the C calling convention on Windows, whatever a
 * client's compiler takes by default.
 */
/** @{ */
#if defined(_WIN32)
#  if defined(KTBASE_BUILDING)
#    define KTBASE_API __declspec(dllexport)
#  else
#    define KTBASE_API __declspec(dllimport)
#  endif
#  define KTBASE_CDECL __cdecl
#else
#  define KTBASE_API __attribute__((visibility("default")))
#  define KTBASE_CDECL
#endif
/** @} */

/**
 * Lets the compiler check a client's format text against its arguments. The
 * library formats as C99 says on every target, %zu, %lld, %jd and %hhd
 * included; mingw's plain `printf` check is msvcrt's older set
 * (`ms_printf`), and its `__MINGW_PRINTF_FORMAT` follows the client's stdio,
 * not the library's, so mingw gets `gnu_printf`.
 */
#if defined(__MINGW32__)
#  define KTBASE_PRINTF(format_index, first_arg) \
     __attribute__((format(gnu_printf, format_index, first_arg)))
#elif defined(__GNUC__) || defined(__clang__)
#  define KTBASE_PRINTF(format_index, first_arg) \
     __attribute__((format(printf, format_index, first_arg)))
#else
#  define KTBASE_PRINTF(format_index, first_arg)
#endif

/**
 * Text parameters that must not be null, for the client's compiler to warn
 * about. Not while building the library, where the compiler would take the
 * promise as leave to drop the library's own checks for null.
 */
#if (defined(__GNUC__) || defined(__clang__)) && !defined(KTBASE_BUILDING)
#  define KTBASE_NONNULL(...) __attribute__((nonnull(__VA_ARGS__)))
#else
#  define KTBASE_NONNULL(...)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Diagnostic output ------------------------------------------------- */

/**
 * In C++ the two enumerations below have a fixed 32-bit type, so that every
 * value a client passes as a kind or answers as a verdict is a value of the
 * type, as it is in C; without it, a kind or verdict outside the listed ones
 * (which the library hands on or treats as DBG_CONTINUE) would be undefined.
 */
#ifdef __cplusplus
#  define KTBASE_ENUM_BASE : int32_t
#else
#  define KTBASE_ENUM_BASE
#endif

/** @brief The kind of a message. 32 bits wide. */
typedef enum DbgType_t KTBASE_ENUM_BASE {
  DBG_MESSAGE = 0, ///< from Msg and GrpMsg
  DBG_WARNING = 1, ///< from Warning and GrpWarning
  DBG_LOCATED = 2, ///< "file (line) : " in front, a line end behind
  DBG_ERROR = 3, ///< from Error and GrpError
  DBG_LOG = 4, ///< from Log and GrpLog
  DBG_REPORT = 5 ///< the text argument is a client's data block
} DbgType_t;

/*
 * Windows headers take two of the verdicts' names for macros of their own:
 * winnt.h and ntstatus.h DBG_CONTINUE (0x00010002, the status a debugger
 * hands ContinueDebugEvent), vdmdbg.h DBG_BREAK (6). Included before this
 * header, such a macro is set aside while the enumeration is declared and
 * then put back, so that in either order of the headers the name means
 * what Windows says, and a debugger's code stays right. The verdicts have
 * a second name, below, that no system header takes.
 */
#if defined(DBG_CONTINUE)
#  pragma push_macro("DBG_CONTINUE")
#  undef DBG_CONTINUE
#  define KTBASE_PUT_BACK_DBG_CONTINUE
#endif
#if defined(DBG_BREAK)
#  pragma push_macro("DBG_BREAK")
#  undef DBG_BREAK
#  define KTBASE_PUT_BACK_DBG_BREAK
#endif

/**
 * @brief The output function's verdict. 32 bits wide.
 *
 * Where Windows headers are included, in either order, DBG_CONTINUE (and
 * DBG_BREAK after vdmdbg.h) is Windows' macro: write KTBASE_DBG_CONTINUE,
 * KTBASE_DBG_BREAK and KTBASE_DBG_ABORT there.
 */
typedef enum DbgRetval_t KTBASE_ENUM_BASE {
  DBG_BREAK = 0,    ///< the caller raises a breakpoint, then goes on
  DBG_CONTINUE = 1, ///< the caller goes on
  DBG_ABORT = 2     ///< only Report acts on it: it ends the process
} DbgRetval_t;

#if defined(KTBASE_PUT_BACK_DBG_CONTINUE)
#  pragma pop_macro("DBG_CONTINUE")
#  undef KTBASE_PUT_BACK_DBG_CONTINUE
#endif
#if defined(KTBASE_PUT_BACK_DBG_BREAK)
#  pragma pop_macro("DBG_BREAK")
#  undef KTBASE_PUT_BACK_DBG_BREAK
#endif

/**
 * The verdicts under names of ktbase's own, of type DbgRetval_t and equal to
 * DBG_BREAK, DBG_CONTINUE and DBG_ABORT: the names to use beside Windows
 * headers, where those may mean something else. Constant expressions, so
 * they serve as case labels too.
 */
/** @{ */
#ifdef __cplusplus
#  define KTBASE_DBG_BREAK (static_cast<DbgRetval_t>(0))
#  define KTBASE_DBG_CONTINUE (static_cast<DbgRetval_t>(1))
#  define KTBASE_DBG_ABORT (static_cast<DbgRetval_t>(2))
#else
#  define KTBASE_DBG_BREAK ((DbgRetval_t)0)
#  define KTBASE_DBG_CONTINUE ((DbgRetval_t)1)
#  define KTBASE_DBG_ABORT ((DbgRetval_t)2)
#endif
/** @} */

/**
 * @brief An output function: receives every text the library sends, and
 * answers what the sending call does next.
 *
 * It may be called from several threads at once. The text lives in the
 * caller's buffer and is valid only during the call. A DBG_BREAK verdict
 * makes the sending call raise a breakpoint when a debugger is attached.
 */
typedef DbgRetval_t(KTBASE_CDECL *DbgOutputFunc_t)(DbgType_t kind, const char *text);

/**
 * @brief Installs the output function that receives every message.
 *
 * The built-in output function hands the text unchanged to the debugger
 * output and answers DBG_CONTINUE. Report's block it shows as its first two
 * 32-bit words in hex, and reads nothing past them. Called directly
 * (through GetDbgOutputFunc) with DBG_REPORT, it takes the pointer for a
 * text, as for every other kind, unless it is the block of a Report under
 * way on the calling thread, as when a client's output function hands
 * Report's block on to it; a null pointer with DBG_REPORT shows as
 * "(null)...".
 *
 * @param func the client's output function, or null for the built-in one.
 */
KTBASE_API void KTBASE_CDECL DbgOutputFunc(DbgOutputFunc_t func);
/**
 * @brief The current output function.
 * @return the one DbgOutputFunc installed last, or the built-in one; never
 * null.
 */
KTBASE_API DbgOutputFunc_t KTBASE_CDECL GetDbgOutputFunc(void);

/**
 * @brief Sends a message, kind DBG_MESSAGE.
 * @param format printf-style text; the formatted text keeps at most 1023
 * characters (longer text is cut there), and nothing is added to it, not
 * even a line end.
 * @param ... the values of the conversions in `format`.
 */
KTBASE_API void KTBASE_CDECL Msg(const char *format, ...) KTBASE_PRINTF(1, 2)
    KTBASE_NONNULL(1);
/**
 * @brief Sends a warning, kind DBG_WARNING.
 * @param format printf-style text, as for Msg: at most 1023 characters,
 * nothing added.
 * @param ... the values of the conversions in `format`.
 */
KTBASE_API void KTBASE_CDECL Warning(const char *format, ...) KTBASE_PRINTF(1, 2)
    KTBASE_NONNULL(1);
/**
 * @brief Sends a log entry, kind DBG_LOG.
 * @param format printf-style text, as for Msg: at most 1023 characters,
 * nothing added.
 * @param ... the values of the conversions in `format`.
 */
KTBASE_API void KTBASE_CDECL Log(const char *format, ...) KTBASE_PRINTF(1, 2)
    KTBASE_NONNULL(1);
/**
 * @brief Sends an error, kind DBG_ERROR.
 * @param format printf-style text, as for Msg: at most 1023 characters,
 * nothing added.
 * @param ... the values of the conversions in `format`.
 */
KTBASE_API void KTBASE_CDECL Error(const char *format, ...) KTBASE_PRINTF(1, 2)
    KTBASE_NONNULL(1);

/**
 * @brief Records the kind and the location of the next located message.
 *
 * The calling thread's next _DbgMessage, _DDbgMessage or Report uses them,
 * whatever other threads record meanwhile. A thread that sends without
 * having recorded since its last located message gets the location that
 * any thread recorded last.
 *
 * @param kind the kind the next _DbgMessage sends; DBG_LOCATED puts
 * "file (line) : " in front of its text and a line end behind.
 * @param file the source file's name, shown from after its last '/' or
 * '\\'. Only a pointer into it is kept: it must outlive the messages that
 * use it. Null shows as "(null)".
 * @param line the line, as shown.
 */
KTBASE_API void KTBASE_CDECL _DbgInfo(DbgType_t kind, const char *file, int line);
/**
 * @brief Sends a message of the kind, and with the location, that _DbgInfo
 * recorded last on this thread (else on any thread).
 * @param format printf-style text, as for Msg.
 * @param ... the values of the conversions in `format`.
 * @return the output function's verdict, after the breakpoint a DBG_BREAK
 * asks for.
 */
KTBASE_API DbgRetval_t KTBASE_CDECL _DbgMessage(const char *format, ...) KTBASE_PRINTF(1, 2)
    KTBASE_NONNULL(1);

/**
 * @brief Hands a client's data block to the output function, kind
 * DBG_REPORT, and ends the process if it answers DBG_ABORT.
 *
 * On DBG_ABORT it shows the block's first two 32-bit words with the
 * location _DbgInfo recorded under the caption "Error" and ends the process
 * with exit(EXIT_FAILURE), so that exit-time routines run and whoever waits
 * for the process sees a failure.
 *
 * @param block the data block, passed as the text pointer; the library
 * itself reads only its first two 32-bit words.
 * @param unused never read.
 */
KTBASE_API void KTBASE_CDECL Report(const void *block, int unused);

/**
 * @brief Meant to check a pointer for reading; accepts any arguments and
 * does nothing.
 * @param p not read.
 * @param ... not read.
 */
KTBASE_API void KTBASE_CDECL _AssertValidReadPtr(const void *p, ...);
/**
 * @brief Meant to check a pointer for writing; accepts any arguments and
 * does nothing.
 * @param p not read.
 * @param ... not read.
 */
KTBASE_API void KTBASE_CDECL _AssertValidWritePtr(const void *p, ...);
/**
 * @brief Meant to check a pointer for reading and writing; accepts any
 * arguments and does nothing.
 * @param p not read.
 * @param ... not read.
 */
KTBASE_API void KTBASE_CDECL _AssertValidReadWritePtr(const void *p, ...);
/**
 * @brief Meant to check a string pointer; accepts any arguments and does
 * nothing.
 * @param p not read.
 * @param ... not read.
 */
KTBASE_API void KTBASE_CDECL AssertValidStringPtr(const void *p, ...);

/*
 * Groups: a name (ASCII letters compared without case; the first 47
 * characters count) with a level; a group nobody activated has the default
 * level, 0 until "*" says otherwise. A group is active at `level` when its
 * level is >= `level`. A null name is no group: DbgActivate ignores it, and
 * it has the default level.
 */
/**
 * @brief Gives a group its level.
 * @param group the group's name; "*" sets the default level, that of every
 * name that has none. Null is ignored.
 * @param level the level: messages of this level and below pass.
 */
KTBASE_API void KTBASE_CDECL DbgActivate(const char *group, int level);
/**
 * @brief Whether a group's messages of a level pass.
 * @param group the group's name; null has the default level.
 * @param level the messages' level.
 * @return 1 when the group's level is at least `level`, else 0.
 */
KTBASE_API int KTBASE_CDECL IsDbgActive(const char *group, int level);
/**
 * @brief A located message for a group: as _DbgMessage, when the group is
 * active at the level.
 * @param group the group's name.
 * @param level the message's level.
 * @param format printf-style text, as for Msg.
 * @param ... the values of the conversions in `format`.
 * @return the output function's verdict; DBG_CONTINUE when the group
 * filtered the message out.
 */
KTBASE_API DbgRetval_t KTBASE_CDECL _DDbgMessage(const char *group, int level,
                                                 const char *format, ...) KTBASE_PRINTF(3, 4)
    KTBASE_NONNULL(3);
/**
 * @brief Msg for a group: sent when the group is active at the level.
 * @param group the group's name.
 * @param level the message's level.
 * @param format printf-style text, as for Msg.
 * @param ... the values of the conversions in `format`.
 */
KTBASE_API void KTBASE_CDECL GrpMsg(const char *group, int level, const char *format, ...)
    KTBASE_PRINTF(3, 4) KTBASE_NONNULL(3);
/**
 * @brief Warning for a group: sent when the group is active at the level.
 * @param group the group's name.
 * @param level the message's level.
 * @param format printf-style text, as for Msg.
 * @param ... the values of the conversions in `format`.
 */
KTBASE_API void KTBASE_CDECL GrpWarning(const char *group, int level, const char *format, ...)
    KTBASE_PRINTF(3, 4) KTBASE_NONNULL(3);
/**
 * @brief Log for a group: sent when the group is active at the level.
 * @param group the group's name.
 * @param level the message's level.
 * @param format printf-style text, as for Msg.
 * @param ... the values of the conversions in `format`.
 */
KTBASE_API void KTBASE_CDECL GrpLog(const char *group, int level, const char *format, ...)
    KTBASE_PRINTF(3, 4) KTBASE_NONNULL(3);
/**
 * @brief Error for a group, always sent: errors pass every filter.
 * @param group not read.
 * @param level not read.
 * @param format printf-style text, as for Msg.
 * @param ... the values of the conversions in `format`.
 */
KTBASE_API void KTBASE_CDECL GrpError(const char *group, int level, const char *format, ...)
    KTBASE_PRINTF(3, 4) KTBASE_NONNULL(3);
/**
 * @brief Report for a group: when the group is active at the level.
 * @param group the group's name.
 * @param level the report's level.
 * @param block the data block, as for Report.
 * @param unused never read.
 */
KTBASE_API void KTBASE_CDECL GrpReport(const char *group, int level, const void *block,
                                       int unused);

/* ---- Processor and time -------------------------------------------------- */

/**
 * The processor record. 24 bytes on every target. On aarch64, which has no
 * CPUID, no feature bit is set, each online processor counts as a package,
 * the vendor is the implementer that MIDR_EL1 names ("ARM", "Qualcomm",
 * "Apple", ...; "Generic_ARM" when it names none), and the clock rate is
 * the generic timer's (see g_ClockFreq).
 */
typedef struct CpuInfo_t {
  int32_t nSize;          ///< 24 once filled
  uint8_t fFeatures;      ///< KTBASE_CPU_* bits
  uint8_t nLogical;       ///< nPhysical times the logical processors per package
  uint8_t nPhysical;      ///< the processors divided by CPUID's logical processors per package: not sockets, often the processor count
#if defined(__GNUC__) || defined(__clang__)
  int64_t nClockFreq __attribute__((aligned(8))); ///< Hz, measured at load
#else
  int64_t nClockFreq;
#endif
  const char *szVendor;   ///< 12 characters and a NUL
} CpuInfo_t;

/**
 * Bits of CpuInfo_t::fFeatures, each set when the processor reports its
 * feature: the time-stamp counter (TSC), conditional moves (CMOV), the page
 * attribute table (PAT), SSE, SSE2, 3DNow! and MMX.
 */
/** @{ */
#define KTBASE_CPU_TSC 0x01
#define KTBASE_CPU_CMOV 0x02
#define KTBASE_CPU_PAT 0x04
#define KTBASE_CPU_SSE 0x08
#define KTBASE_CPU_SSE2 0x10
#define KTBASE_CPU_3DNOW 0x20
#define KTBASE_CPU_MMX 0x40
/** @} */

/**
 * @brief The processor record.
 * @return the record, filled at load; every call returns the same one.
 */
KTBASE_API const CpuInfo_t *KTBASE_CDECL Sys_CPUInfo(void);
/**
 * @brief Elapsed time in seconds.
 * @return the seconds since the first call of this or Sys_RunMSTime.
 */
KTBASE_API double KTBASE_CDECL Sys_RunFloatTime(void);
/**
 * @brief Elapsed time in whole milliseconds.
 * @return the milliseconds since the first call of this or
 * Sys_RunFloatTime, cut to a whole number.
 */
KTBASE_API int64_t KTBASE_CDECL Sys_RunMSTime(void);

/**
 * The clock rate in Hz, measured at load: the time-stamp counter's, or on
 * aarch64 the generic timer's count (CNTVCT_EL0, a fixed rate of its own,
 * not the processor's clock), whose ticks are then the cycles.
 */
extern KTBASE_API int64_t g_ClockFreq;
extern KTBASE_API uint32_t g_dwClockFreq; ///< the rate's low 32 bits
extern KTBASE_API double g_MrPeriods; ///< microseconds per cycle
extern KTBASE_API double g_MsPeriods; ///< milliseconds per cycle
extern KTBASE_API double g_SsPeriods; ///< seconds per cycle

/* ---- Memory ------------------------------------------------------------- */

/**
 * @brief A failure callback: called, outside the allocation lock, with the
 * size of a request that failed.
 */
typedef void(KTBASE_CDECL *AllocErrorFn_t)(size_t size);

/*
 * The locked entry points: Sys_Alloc, Sys_Realloc and Sys_Free call slot 1,
 * 3 and 5 (the short Alloc, Realloc and Free) of the allocator that
 * KT_pMemAlloc names at the call (the library's own while it is null),
 * under one recursive lock. When the allocator answers null, the size goes
 * to the failure callback and the call answers null.
 */
/**
 * @brief Allocates through the current allocator's short Alloc (slot 1),
 * under the allocation lock.
 * @param size the bytes wanted.
 * @return the allocator's block, or null after the failure callback has
 * had the size.
 */
KTBASE_API void *KTBASE_CDECL Sys_Alloc(size_t size);
/**
 * @brief Resizes through the current allocator's short Realloc (slot 3),
 * under the allocation lock.
 * @param block a block of the allocator's, or null to allocate.
 * @param size the bytes wanted.
 * @return the allocator's answer, or null after the failure callback has
 * had the size.
 */
KTBASE_API void *KTBASE_CDECL Sys_Realloc(void *block, size_t size);
/**
 * @brief Frees through the current allocator's short Free (slot 5), under
 * the allocation lock.
 * @param block a block of the allocator's; the built-in allocator ignores
 * null.
 */
KTBASE_API void KTBASE_CDECL Sys_Free(void *block);
/**
 * @brief Installs the callback that hears of failed allocations.
 * @param func the callback, or null for the built-in one, which does
 * nothing.
 */
KTBASE_API void KTBASE_CDECL Sys_SetAllocErrorFn(AllocErrorFn_t func);

/*
 * The scratch stack: last in, first out; no lock, no alignment, at most 32
 * requests outstanding. It is one for the whole process: use it from one
 * thread at a time.
 */
/**
 * @brief Takes bytes from the scratch stack.
 * @param size the bytes wanted.
 * @return the bytes, unaligned, or null when the stack cannot meet the
 * request; either way the request takes its MemFreeStack.
 */
KTBASE_API void *KTBASE_CDECL MemAllocStack(int size);
/** @brief Gives back the latest request to MemAllocStack that is outstanding. */
KTBASE_API void KTBASE_CDECL MemFreeStack(void);

/* ---- Threads ------------------------------------------------------------ */

/**
 * @brief Names a thread of this process where debuggers and tools look.
 * @param thread_id the thread's id, as Sys_GetCurrentThreadID gives it; an
 * id of no thread of this process changes nothing.
 * @param name the name; on Linux only its first 15 bytes are kept. No copy
 * is kept. Null changes nothing.
 */
KTBASE_API void KTBASE_CDECL Sys_SetThreadName(uint32_t thread_id, const char *name);
/**
 * @brief Names the calling thread, as Sys_SetThreadName does.
 * @param name the name, or null to leave the thread's name as it is.
 * @return the calling thread's id.
 */
KTBASE_API uint32_t KTBASE_CDECL Sys_RegisterThread(const char *name);
/**
 * @brief The calling thread's id.
 * @return the id: on Linux the kernel's thread id, as debuggers show it; on
 * Windows the system's.
 */
KTBASE_API uint32_t KTBASE_CDECL Sys_GetCurrentThreadID(void);

#ifdef __cplusplus
} /* extern "C" */

/**
 * @brief The va_list form of a located message. Exported under its C++
 * name.
 * @param kind the kind sent; it decides the prefix, not the kind that
 * _DbgInfo recorded.
 * @param format printf-style text, as for Msg.
 * @param args the values of the conversions in `format`.
 * @return the output function's verdict, after the breakpoint a DBG_BREAK
 * asks for.
 */
KTBASE_API DbgRetval_t KTBASE_CDECL _DbgMessage(DbgType_t kind, const char *format, va_list args)
    KTBASE_PRINTF(2, 0) KTBASE_NONNULL(2);

/**
 * The allocator interface. Clients call it through KT_pMemAlloc, so the
 * order of the operations is part of the boundary. Not exported as a class:
 * it has no code of its own, and its vtable and type information stay
 * private.
 *
 * What the library knows of each slot: it calls only 1, 3 and 5 (from
 * Sys_Alloc, Sys_Realloc and Sys_Free, under the allocation lock). Other
 * modules may call any slot through KT_pMemAlloc; the built-in allocator
 * answers them as noted below. SimpleMemAlloc, further down, gives those
 * answers to a client's allocator.
 *
 * The destructor is protected and not virtual: a virtual one would add
 * slots, and the library never destroys an allocator, so nobody deletes one
 * through a MemAlloc pointer. Mark a client's allocator final (or give it a
 * protected destructor too) to keep -Wnon-virtual-dtor quiet.
 */
class MemAlloc {
 public:
#if defined(_MSC_VER)
  /*
   * Microsoft's ABI lays the overloads of one name out in reverse order of
   * declaration, so this side declares each pair the other way round; the
   * slots are those of the other branch.
   */
  virtual void *Alloc(size_t size) = 0;
  virtual void *Alloc(size_t size, uint32_t arg1, uint32_t arg2) = 0;
  virtual void *Realloc(void *block, size_t size) = 0;
  virtual void *Realloc(void *block, size_t size, uint32_t arg1, uint32_t arg2) = 0;
  virtual void Free(void *block) = 0;
  virtual void Free(void *block, uint32_t arg1, uint32_t arg2) = 0;
  virtual void *Expand(void *block, size_t size) = 0;
  virtual void *Expand(void *block, size_t size, uint32_t arg1, uint32_t arg2) = 0;
#else
  /**
   * @details Slots 0 to 7: four operations, each in a long form, whose two
   * further values have no meaning the library knows (the built-in allocator
   * ignores them), then the short form.
   */
  /** 0, 1: a new block of at least `size` bytes (0 included), or null. */
  /** @{ */
  virtual void *Alloc(size_t size, uint32_t arg1, uint32_t arg2) = 0;
  virtual void *Alloc(size_t size) = 0;
  /** @} */
  /**
   * 2, 3: as C's realloc; a null block allocates. The built-in allocator
   * frees a block resized to 0 bytes and answers null.
   */
  /** @{ */
  virtual void *Realloc(void *block, size_t size, uint32_t arg1, uint32_t arg2) = 0;
  virtual void *Realloc(void *block, size_t size) = 0;
  /** @} */
  /** 4, 5: releases the block; null is ignored. */
  /** @{ */
  virtual void Free(void *block, uint32_t arg1, uint32_t arg2) = 0;
  virtual void Free(void *block) = 0;
  /** @} */
  /**
   * 6, 7: resizes the block without moving it: the block's own address, or
   * null with the block unchanged when it cannot.
   */
  /** @{ */
  virtual void *Expand(void *block, size_t size, uint32_t arg1, uint32_t arg2) = 0;
  virtual void *Expand(void *block, size_t size) = 0;
  /** @} */
#endif
  /** 8: the block's usable size, at least what was asked for. */
  /** @{ */
  virtual size_t GetSize(void *block) = 0;
  /** @} */
  /**
   * 9 to 22: no meaning the library knows. The built-in allocator reads no
   * argument and answers 0, except 13 and 14 (1) and 22 (-2); the ones
   * without a result do nothing.
   */
  /** @{ */
  virtual void Aux09(uint32_t a, uint32_t b) = 0;
  virtual void Aux10() = 0;
  virtual int32_t Aux11(uint32_t a) = 0;
  virtual int32_t Aux12(uint32_t a, uint32_t b) = 0;
  virtual int32_t Aux13(uint32_t a) = 0;
  virtual int32_t Aux14() = 0;
  virtual int32_t Aux15(uint32_t a) = 0;
  virtual void Aux16(uint32_t a) = 0;
  virtual void Aux17(uint32_t a) = 0;
  virtual void Aux18() = 0;
  virtual int32_t Aux19(uint32_t a, uint32_t b) = 0;
  virtual int32_t Aux20(uint32_t a) = 0;
  virtual int32_t Aux21(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) = 0;
  virtual int32_t Aux22() = 0;
  /** @} */

 protected:
  ~MemAlloc() = default;
};

/**
 * A base for a client's allocator: write Alloc, Realloc and Free (the short
 * forms), and Expand and GetSize where the allocator can. The long forms
 * forward to the short ones; slots 9 to 22 answer as the built-in
 * allocator does. Unless overridden, Expand never resizes (null) and
 * GetSize answers 0, meaning unknown. A short form written in a subclass
 * hides the long one of its name: `using SimpleMemAlloc::Alloc;` (and so
 * on) keeps it visible and -Woverloaded-virtual quiet.
 *
 * Header only: the library has no code of it and does not export it.
 */
class SimpleMemAlloc : public MemAlloc {
 public:
  using MemAlloc::Alloc;
  using MemAlloc::Realloc;
  using MemAlloc::Free;
  using MemAlloc::Expand;

  void *Alloc(size_t size, uint32_t, uint32_t) override { return Alloc(size); }
  void *Realloc(void *block, size_t size, uint32_t, uint32_t) override {
    return Realloc(block, size);
  }
  void Free(void *block, uint32_t, uint32_t) override { Free(block); }
  void *Expand(void *block, size_t size, uint32_t, uint32_t) override {
    return Expand(block, size);
  }
  void *Expand(void *, size_t) override { return nullptr; }
  size_t GetSize(void *) override { return 0; }
  void Aux09(uint32_t, uint32_t) override {}
  void Aux10() override {}
  int32_t Aux11(uint32_t) override { return 0; }
  int32_t Aux12(uint32_t, uint32_t) override { return 0; }
  int32_t Aux13(uint32_t) override { return 1; }
  int32_t Aux14() override { return 1; }
  int32_t Aux15(uint32_t) override { return 0; }
  void Aux16(uint32_t) override {}
  void Aux17(uint32_t) override {}
  void Aux18() override {}
  int32_t Aux19(uint32_t, uint32_t) override { return 0; }
  int32_t Aux20(uint32_t) override { return 0; }
  int32_t Aux21(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
  int32_t Aux22() override { return -2; }

 protected:
  ~SimpleMemAlloc() = default;
};

extern "C" {
/**
 * @brief The active allocator: the library's own at load. Clients may
 * store their own; it must stay live.
 */
extern KTBASE_API MemAlloc *KT_pMemAlloc;
}
#else
/** In C the allocator is opaque. */
extern KTBASE_API struct MemAlloc *KT_pMemAlloc;
#endif

/* ---- Located messages, assertions and checks ----------------------------- */

/*
 * Macros over _DbgInfo and _DbgMessage that take the location of their call
 * site (`__FILE__`, `__LINE__`). Each is one statement: it needs its `;`
 * and is safe as the body of an `if` without braces. The message macros
 * evaluate every argument once. The assertions and checks evaluate their
 * condition once, and their message's arguments once when the condition is
 * false, never when it holds. The compiler checks each format against its
 * arguments, as for Msg; the format of an assertion's or a check's message
 * must be a string literal. A condition with a comma outside parentheses
 * needs parentheses of its own.
 *
 * They are named KT_, the library's own prefix, in capitals as macros are:
 * `<windows.h>` defines `DBG_` names of its own (DBG_CONTINUE,
 * DBG_EXCEPTION_HANDLED, DBG_TERMINATE_THREAD, ...), and a client module has
 * no say in which names a later Windows SDK adds there.
 */

/**
 * Located messages, printf-style: _DbgInfo with the macro's kind and the
 * call site, then _DbgMessage. KT_LOCATED sends `"file.c (42) : text\n"`;
 * the others send their text as the kind of the function they are named
 * after (Msg, Warning, Log, Error), with no prefix, and leave the location
 * recorded for a Report's abort notice. The verdict is not handed back
 * (call _DbgMessage for it); DBG_BREAK stops as for every message.
 */
/** @{ */
#define KT_LOCATED(...) KTBASE_LOCATED_(DBG_LOCATED, __VA_ARGS__)
#define KT_MSG(...) KTBASE_LOCATED_(DBG_MESSAGE, __VA_ARGS__)
#define KT_WARNING(...) KTBASE_LOCATED_(DBG_WARNING, __VA_ARGS__)
#define KT_LOG(...) KTBASE_LOCATED_(DBG_LOG, __VA_ARGS__)
#define KT_ERROR(...) KTBASE_LOCATED_(DBG_ERROR, __VA_ARGS__)
/** @} */

/** Report with the call site recorded, which its abort notice shows. */
#define KT_REPORT(block)                              \
  do {                                                \
    _DbgInfo(DBG_REPORT, __FILE__, __LINE__);         \
    Report((block), 0);                               \
  } while (0)

/**
 * When `cond` is false, sends the located message
 * `"file.c (42) : assertion failed: cond\n"`, where `cond` is the
 * condition's text; the _MSG form adds `": "` and its printf-style message.
 * On DBG_BREAK an attached debugger stops inside the library, in the
 * _DbgMessage that the assertion calls, as for every message (the library
 * alone knows whether a debugger is attached, so the break cannot be in the
 * macro without raising a trap where nobody takes it). The frame that
 * called _DbgMessage is the assertion's own line: in gdb, `up` until that
 * frame, or `frame function NAME` with the caller's NAME; resumed, the
 * program goes on after the assertion. Without a debugger nothing is
 * raised and the program goes on; DBG_ABORT is not acted on, as for every
 * located message.
 *
 * Compiled out where `NDEBUG` is defined when the header is first
 * included; `KTBASE_ASSERT_ALWAYS` keeps them and `KTBASE_NO_ASSERT` takes
 * them out whatever `NDEBUG` says (not both). Compiled out, nothing is
 * evaluated, but the compiler still checks the condition, the format and
 * the arguments.
 */
/** @{ */
#define KT_ASSERT(cond) KTBASE_CHECK_(KTBASE_ASSERT_LIVE_, "assertion failed", cond, #cond)
#define KT_ASSERT_MSG(cond, ...) \
  KTBASE_CHECK_MSG_(KTBASE_ASSERT_LIVE_, "assertion failed", cond, #cond, __VA_ARGS__)
/** @} */

/**
 * KT_ASSERT and KT_ASSERT_MSG that are never compiled out: they send
 * `"file.c (42) : check failed: cond\n"` (and the message).
 */
/** @{ */
#define KT_CHECK(cond) KTBASE_CHECK_(1, "check failed", cond, #cond)
#define KT_CHECK_MSG(cond, ...) KTBASE_CHECK_MSG_(1, "check failed", cond, #cond, __VA_ARGS__)
/** @} */

/** @cond */
#if defined(KTBASE_NO_ASSERT) && defined(KTBASE_ASSERT_ALWAYS)
#  error "ktbase.h: KTBASE_NO_ASSERT and KTBASE_ASSERT_ALWAYS are both defined"
#endif
#if defined(KTBASE_ASSERT_ALWAYS) || (!defined(KTBASE_NO_ASSERT) && !defined(NDEBUG))
#  define KTBASE_ASSERT_LIVE_ 1
#else
#  define KTBASE_ASSERT_LIVE_ 0
#endif

#define KTBASE_LOCATED_(kind, ...)            \
  do {                                        \
    _DbgInfo((kind), __FILE__, __LINE__);     \
    (void)_DbgMessage(__VA_ARGS__);           \
  } while (0)

/*
 * `live` 0 keeps the whole statement for the compiler to check, and leaves
 * nothing to run. The condition's text is an argument, not part of the
 * format, so a '%' in it is only text.
 */
#define KTBASE_CHECK_(live, what, cond, text)                \
  do {                                                       \
    if ((live) && !(cond)) {                                 \
      _DbgInfo(DBG_LOCATED, __FILE__, __LINE__);             \
      (void)_DbgMessage(what ": %s", text);                  \
    }                                                        \
  } while (0)

/*
 * The message's format goes after the condition's text, and its arguments
 * after that text's own. C99 has no empty variadic argument, so the rest of
 * the arguments always ends with "", which the closing "%.0s" consumes and
 * shows as nothing. KTBASE_EXPAND_ makes Microsoft's traditional
 * preprocessor split __VA_ARGS__ into its arguments.
 */
#define KTBASE_CHECK_MSG_(live, what, cond, text, ...)                                 \
  do {                                                                                 \
    if ((live) && !(cond)) {                                                           \
      _DbgInfo(DBG_LOCATED, __FILE__, __LINE__);                                       \
      (void)_DbgMessage(what ": %s: " KTBASE_FIRST_(__VA_ARGS__) "%.0s", text,         \
                        KTBASE_REST_(__VA_ARGS__));                                    \
    }                                                                                  \
  } while (0)

#define KTBASE_EXPAND_(x) x
#define KTBASE_FIRST_(...) KTBASE_EXPAND_(KTBASE_FIRST_OF_(__VA_ARGS__, ~))
#define KTBASE_FIRST_OF_(first, ...) first
#define KTBASE_REST_(...) KTBASE_EXPAND_(KTBASE_REST_OF_(__VA_ARGS__, ""))
#define KTBASE_REST_OF_(first, ...) __VA_ARGS__
/** @endcond */

#endif /* KTBASE_H */
