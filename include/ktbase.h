/**
 * @file
 * ktbase: base services shared by every module of the product.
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

/** Lets the compiler check a client's format text against its arguments. */
#if defined(__GNUC__) || defined(__clang__)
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

/** The kind of a message. 32 bits wide. */
typedef enum DbgType_t KTBASE_ENUM_BASE {
  DBG_MESSAGE = 0, ///< from Msg and GrpMsg
  DBG_WARNING = 1, ///< from Warning and GrpWarning
  DBG_LOCATED = 2, ///< "file (line) : " in front, a line end behind
  DBG_ERROR = 3, ///< from Error and GrpError
  DBG_LOG = 4, ///< from Log and GrpLog
  DBG_REPORT = 5 ///< the text argument is a client's data block
} DbgType_t;

/** The output function's verdict. 32 bits wide. */
typedef enum DbgRetval_t KTBASE_ENUM_BASE {
  DBG_BREAK = 0,    ///< the caller raises a breakpoint, then goes on
  DBG_CONTINUE = 1, ///< the caller goes on
  DBG_ABORT = 2     ///< only Report acts on it: it ends the process
} DbgRetval_t;

/**
 * An output function. It may be called from several threads at once. The
 * text lives in the caller's buffer and is valid only during the call.
 */
typedef DbgRetval_t(KTBASE_CDECL *DbgOutputFunc_t)(DbgType_t kind, const char *text);

/**
 * Installs the output function; null reinstates the built-in one, which hands
 * the text unchanged to the debugger output and answers DBG_CONTINUE.
 * Report's block it shows as its first two 32-bit words in hex, and reads
 * nothing past them. Called directly (through GetDbgOutputFunc) with
 * DBG_REPORT, it takes the pointer for a text, as for every other kind,
 * unless it is the block of a Report under way on the calling thread, as
 * when a client's output function hands Report's block on to it; a null
 * pointer with DBG_REPORT shows as "(null)...".
 */
KTBASE_API void KTBASE_CDECL DbgOutputFunc(DbgOutputFunc_t func);
/** The current output function; never null. */
KTBASE_API DbgOutputFunc_t KTBASE_CDECL GetDbgOutputFunc(void);

/**
 * Plain messages: printf-style text of at most 1023 characters (longer text
 * is cut there), nothing added.
 */
/** @{ */
KTBASE_API void KTBASE_CDECL Msg(const char *format, ...) KTBASE_PRINTF(1, 2)
    KTBASE_NONNULL(1);
KTBASE_API void KTBASE_CDECL Warning(const char *format, ...) KTBASE_PRINTF(1, 2)
    KTBASE_NONNULL(1);
KTBASE_API void KTBASE_CDECL Log(const char *format, ...) KTBASE_PRINTF(1, 2)
    KTBASE_NONNULL(1);
KTBASE_API void KTBASE_CDECL Error(const char *format, ...) KTBASE_PRINTF(1, 2)
    KTBASE_NONNULL(1);
/** @} */

/**
 * Located messages: _DbgInfo records the kind, the file name after its last
 * '/' or '\\', and the line; the next _DbgMessage formats with them. Only a
 * pointer into `file` is kept: it must outlive the messages that use it. A
 * null `file` shows as "(null)".
 */
/** @{ */
KTBASE_API void KTBASE_CDECL _DbgInfo(DbgType_t kind, const char *file, int line);
KTBASE_API DbgRetval_t KTBASE_CDECL _DbgMessage(const char *format, ...) KTBASE_PRINTF(1, 2)
    KTBASE_NONNULL(1);
/** @} */

/**
 * Hands `block` to the output function as DBG_REPORT. On DBG_ABORT shows its
 * first two 32-bit words with the recorded location under the caption
 * "Error" and ends the process with exit(EXIT_FAILURE), so that exit-time
 * routines run and whoever waits for the process sees a failure. `unused`
 * is never read.
 */
KTBASE_API void KTBASE_CDECL Report(const void *block, int unused);

/** Accept any arguments and do nothing. */
/** @{ */
KTBASE_API void KTBASE_CDECL _AssertValidReadPtr(const void *p, ...);
KTBASE_API void KTBASE_CDECL _AssertValidWritePtr(const void *p, ...);
KTBASE_API void KTBASE_CDECL _AssertValidReadWritePtr(const void *p, ...);
KTBASE_API void KTBASE_CDECL AssertValidStringPtr(const void *p, ...);
/** @} */

/**
 * Groups: a name (ASCII letters compared without case; the first 47
 * characters count) with a level. "*" sets the default level of every name
 * that has none. A group is active at `level` when its level is >= `level`.
 * A null name is no group: DbgActivate ignores it, and it has the default
 * level.
 */
/** @{ */
KTBASE_API void KTBASE_CDECL DbgActivate(const char *group, int level);
KTBASE_API int KTBASE_CDECL IsDbgActive(const char *group, int level);
KTBASE_API DbgRetval_t KTBASE_CDECL _DDbgMessage(const char *group, int level,
                                                 const char *format, ...) KTBASE_PRINTF(3, 4)
    KTBASE_NONNULL(3);
KTBASE_API void KTBASE_CDECL GrpMsg(const char *group, int level, const char *format, ...)
    KTBASE_PRINTF(3, 4) KTBASE_NONNULL(3);
KTBASE_API void KTBASE_CDECL GrpWarning(const char *group, int level, const char *format, ...)
    KTBASE_PRINTF(3, 4) KTBASE_NONNULL(3);
KTBASE_API void KTBASE_CDECL GrpLog(const char *group, int level, const char *format, ...)
    KTBASE_PRINTF(3, 4) KTBASE_NONNULL(3);
/** @} */
/** Always emits: the group and level are not read. */
KTBASE_API void KTBASE_CDECL GrpError(const char *group, int level, const char *format, ...)
    KTBASE_PRINTF(3, 4) KTBASE_NONNULL(3);
/** Report, when `group` is active at `level`. */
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
  uint8_t nLogical;       ///< logical processors
  uint8_t nPhysical;      ///< physical packages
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

/** The processor record, filled at load: every call returns the same one. */
KTBASE_API const CpuInfo_t *KTBASE_CDECL Sys_CPUInfo(void);
/** Seconds, and whole milliseconds, since the first call of either. */
/** @{ */
KTBASE_API double KTBASE_CDECL Sys_RunFloatTime(void);
KTBASE_API int64_t KTBASE_CDECL Sys_RunMSTime(void);
/** @} */

/**
 * Clock rate in Hz and the length of one cycle, set at load: the rate of
 * the time-stamp counter, or on aarch64 of the generic timer's count
 * (CNTVCT_EL0, a fixed rate of its own, not the processor's clock), whose
 * ticks are then the cycles.
 */
extern KTBASE_API int64_t g_ClockFreq;
extern KTBASE_API uint32_t g_dwClockFreq; ///< the rate's low 32 bits
extern KTBASE_API double g_MrPeriods; ///< microseconds per cycle
extern KTBASE_API double g_MsPeriods; ///< milliseconds per cycle
extern KTBASE_API double g_SsPeriods; ///< seconds per cycle

/* ---- Memory ------------------------------------------------------------- */

/** Called, outside the allocation lock, with the size of a request that failed. */
typedef void(KTBASE_CDECL *AllocErrorFn_t)(size_t size);

/**
 * The locked entry points: Sys_Alloc, Sys_Realloc and Sys_Free call slot 1,
 * 3 and 5 (the short Alloc, Realloc and Free) of the allocator that
 * KT_pMemAlloc names at the call (the library's own while it is null),
 * under one recursive lock. When the allocator answers null, the size goes
 * to the failure callback and the call answers null.
 */
/** @{ */
KTBASE_API void *KTBASE_CDECL Sys_Alloc(size_t size);
KTBASE_API void *KTBASE_CDECL Sys_Realloc(void *block, size_t size);
KTBASE_API void KTBASE_CDECL Sys_Free(void *block);
/** @} */
/** Installs the failure callback; null reinstates the built-in one, which does nothing. */
KTBASE_API void KTBASE_CDECL Sys_SetAllocErrorFn(AllocErrorFn_t func);

/** The scratch stack: last in, first out; no lock, no alignment. */
/** @{ */
KTBASE_API void *KTBASE_CDECL MemAllocStack(int size);
KTBASE_API void KTBASE_CDECL MemFreeStack(void);
/** @} */

/* ---- Threads ------------------------------------------------------------ */

/**
 * Names a thread of this process, by its id, where debuggers and tools look;
 * on Linux only the name's first 15 bytes are kept. No copy of the name is
 * kept. A null name, or an id of no thread of this process, changes nothing.
 */
KTBASE_API void KTBASE_CDECL Sys_SetThreadName(uint32_t thread_id, const char *name);
/** Names the calling thread, unless `name` is null, and returns its id. */
KTBASE_API uint32_t KTBASE_CDECL Sys_RegisterThread(const char *name);
/** The calling thread's id: on Linux the kernel's thread id, as debuggers show it. */
KTBASE_API uint32_t KTBASE_CDECL Sys_GetCurrentThreadID(void);

#ifdef __cplusplus
} /* extern "C" */

/**
 * The va_list form of a located message: `kind` decides the prefix, not the
 * kind recorded by _DbgInfo. Exported under its C++ name.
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
  void *Expand(void *, size_t) override { return NULL; }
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
/** The active allocator. Clients may store their own; it must stay live. */
extern KTBASE_API MemAlloc *KT_pMemAlloc;
}
#else
/** In C the allocator is opaque. */
extern KTBASE_API struct MemAlloc *KT_pMemAlloc;
#endif

#endif /* KTBASE_H */
