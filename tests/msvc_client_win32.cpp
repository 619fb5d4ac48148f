// A client module as an MSVC-built one meets ktbase: compiled for the
// Microsoft ABI (clang's, standing in for MSVC), linked by lld-link against
// ktbase.lib, with no C runtime at all. It uses every family of the API
// through that ABI: the va_list overload by its decorated name, the
// variables as data imports, MemAlloc's slots in both directions, and a
// __try around thread naming. It prints each failed check and ends with the
// number of failures as its exit status.
//
// Freestanding: the few system calls it makes are declared here, and only
// the compiler's own headers are used.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "ktbase.h"

extern "C" {
// These declarations must match the system's own: in a 32-bit build the __stdcall name carries the
// byte count of the arguments, so a wrong parameter list fails to link.
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                             unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned status);
__declspec(dllimport) unsigned long __stdcall GetCurrentThreadId(void);

// Floating point is used without a C runtime: the linker wants this mark.
int _fltused = 0;
}

namespace {

// ---- Checks, without a C runtime -------------------------------------------

size_t Length(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// The loop stops at the first difference or at the end of a, so the last comparison is true only
// when both texts ended together: "ab" against "abc" stops at '\0' and 'c' and is false.
bool Same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

void Print(const char* text) {
  unsigned long written = 0;
  // WriteFile needs somewhere to store the count because no overlapped structure is given. Its
  // result is ignored: a lost line of output does not change the exit status.
  WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), text,
            static_cast<unsigned long>(Length(text)), &written, nullptr);
}

int g_checks = 0;
int g_failures = 0;

// Counts a failure and carries on, so a caller must itself guard any pointer that a failed check
// leaves null.
void Check(bool passed, const char* what) {
  ++g_checks;
  if (passed) return;
  ++g_failures;
  Print("FAILED: ");
  Print(what);
  Print("\n");
}

// ---- Output ----------------------------------------------------------------

DbgType_t g_lastKind = DBG_MESSAGE;
char g_lastText[1024];
int g_sent = 0;

// Keeps a copy of the last text, since the checks read it after the sending call has returned. A
// report brings a block of memory, not a terminated text, so it is stored as an empty text and
// never read.
DbgRetval_t KTBASE_CDECL Record(DbgType_t kind, const char* text) {
  g_lastKind = kind;
  size_t n = 0;
  if (kind != DBG_REPORT) {
    // Stops at 1023 characters, which leaves the last byte for the terminator.
    for (; text[n] != '\0' && n < sizeof g_lastText - 1; ++n) g_lastText[n] = text[n];
  }
  g_lastText[n] = '\0';
  ++g_sent;
  return DBG_CONTINUE;
}

// Looks only at the latest call. Where a repeated or missing call matters, compare g_sent before
// and after as well.
bool Sent(DbgType_t kind, const char* text) { return g_lastKind == kind && Same(g_lastText, text); }

bool Contains(const char* text, const char* piece) {
  for (; *text != '\0'; ++text) {
    // The inner loop cannot run past the end of text: there piece[n] is not zero and so differs
    // from the terminator.
    size_t n = 0;
    while (piece[n] != '\0' && text[n] == piece[n]) ++n;
    if (piece[n] == '\0') return true;
  }
  // Reached with text used up: only an empty piece is still found, even in an empty text.
  return *piece == '\0';
}

// The va_list overload, reached by its decorated name.
DbgRetval_t SendV(DbgType_t kind, const char* format, ...) {
  va_list args;
  va_start(args, format);
  DbgRetval_t verdict = _DbgMessage(kind, format, args);
  va_end(args);
  return verdict;
}

void Messages() {
  DbgOutputFunc(Record);
  Check(GetDbgOutputFunc() == Record, "GetDbgOutputFunc returns the installed function");

  // The hexadecimal value needs more than 32 bits; cut to its low half it would print as 23456789.
  Msg("n=%d s=%s x=%llx", 42, "text", 0x123456789ull);
  Check(Sent(DBG_MESSAGE, "n=42 s=text x=123456789"), "Msg formats its arguments");
  Warning("w%d", 1);
  Check(Sent(DBG_WARNING, "w1"), "Warning");
  Log("l%d", 2);
  Check(Sent(DBG_LOG, "l2"), "Log");
  Error("e%d", 3);
  Check(Sent(DBG_ERROR, "e3"), "Error");

  // The first message takes its kind and place from this record. The va_list call after it records
  // nothing anew, so the location must outlast one message. The expected texts drop the
  // directories and end in a newline that the formats do not have.
  _DbgInfo(DBG_LOCATED, "src\\msvc\\client.cpp", 77);
  Check(_DbgMessage("v=%d", 5) == DBG_CONTINUE, "_DbgMessage hands back the verdict");
  Check(Sent(DBG_LOCATED, "client.cpp (77) : v=5\n"), "a located message");
  Check(SendV(DBG_LOCATED, "w=%s", "six") == DBG_CONTINUE, "the va_list overload's verdict");
  Check(Sent(DBG_LOCATED, "client.cpp (77) : w=six\n"), "the va_list overload, located");
  SendV(DBG_WARNING, "%d-%d", 7, 8);
  Check(Sent(DBG_WARNING, "7-8"), "the va_list overload, plain");

  int before = g_sent;
  // The count only goes up, so this condition always fails. Its source text and this file's name
  // are part of the expected message: renaming either means changing the strings below.
  KT_CHECK_MSG(g_sent < 0, "%s", "six");
  Check(g_sent == before + 1 && g_lastKind == DBG_LOCATED &&
            Contains(g_lastText, "msvc_client_win32.cpp (") &&
            Contains(g_lastText, ") : check failed: g_sent < 0: six\n"),
        "a failed KT_CHECK_MSG");
  before = g_sent;
  // Only the end of the text is compared, so the line number in front of it may change freely.
  KT_LOCATED("%d", 9);
  Check(g_sent == before + 1 && Contains(g_lastText, ") : 9\n"), "KT_LOCATED");

  DbgActivate("msvc.net", 2);
  before = g_sent;
  // The name is activated in lower case and sent in upper case, so this also checks that case is
  // ignored. Level 2 passes an activation at 2; level 3 below does not.
  GrpMsg("MSVC.NET", 2, "g%d", 1);
  Check(g_sent == before + 1 && Sent(DBG_MESSAGE, "g1"), "a group message at its level");
  GrpWarning("msvc.net", 3, "filtered");
  Check(g_sent == before + 1, "a group message above its level is filtered");
  Check(IsDbgActive("msvc.net", 2) && !IsDbgActive("msvc.net", 3), "IsDbgActive");
  Check(!IsDbgActive("msvc.nobody", 1), "a group nobody activated");

  DbgOutputFunc(nullptr);
}

// ---- Processor and clocks ----------------------------------------------------

static_assert(sizeof(CpuInfo_t) == 24, "the processor record is 24 bytes");
// The library fills this record and the client reads it by these offsets, so both sides must agree
// on them.
static_assert(offsetof(CpuInfo_t, nClockFreq) == 8, "nClockFreq at 8");
static_assert(offsetof(CpuInfo_t, szVendor) == 16, "szVendor at 16");

void Processor() {
  const CpuInfo_t* info = Sys_CPUInfo();
  Check(info != nullptr && info->nSize == 24, "Sys_CPUInfo's record");
  if (info == nullptr) return;
  Check(info->szVendor != nullptr && Length(info->szVendor) == 12, "a 12-character vendor");
  Check(info->nClockFreq > 0 && info->nClockFreq == g_ClockFreq, "g_ClockFreq is the record's");
  Check(g_dwClockFreq == static_cast<uint32_t>(g_ClockFreq), "g_dwClockFreq, the low 32 bits");
  // Seconds per cycle times cycles per second is 1, give or take rounding.
  double one = g_SsPeriods * static_cast<double>(g_ClockFreq);
  Check(one > 0.999999 && one < 1.000001, "g_SsPeriods is one cycle in seconds");
  // Ratios make the check independent of the processor: at 2 GHz the three periods are 5e-10, 5e-7
  // and 5e-4, which gives 1000 and 1000000.
  double thousand = g_MsPeriods / g_SsPeriods, million = g_MrPeriods / g_SsPeriods;
  Check(thousand > 999.999 && thousand < 1000.001 && million > 999999.9 && million < 1000000.1,
        "g_MsPeriods and g_MrPeriods");
  double seconds = Sys_RunFloatTime();
  Check(seconds >= 0 && Sys_RunMSTime() >= 0, "the clocks run");
}

// ---- Memory --------------------------------------------------------------------

// The client's own allocator records which slot the library called: the
// long forms too, since a long form that forwarded would hide a swap.
class ClientAlloc final : public SimpleMemAlloc {
 public:
  // The first argument of Took names the override that ran, 0 to 5. Each pair of overloads has two
  // different numbers, so a call that lands in its neighbour's slot shows in last.
  void* Alloc(size_t size, uint32_t, uint32_t) override { return Took(0, size); }
  void* Alloc(size_t size) override { return Took(1, size); }
  void* Realloc(void*, size_t size, uint32_t, uint32_t) override { return Took(2, size); }
  void* Realloc(void*, size_t size) override { return Took(3, size); }
  void Free(void*, uint32_t, uint32_t) override { Took(4, 0); }
  void Free(void*) override { Took(5, 0); }

  int last = -1;
  size_t lastSize = 0;
  // Every request gets this same address, whatever its size; the checks compare the pointer and
  // store nothing through it.
  alignas(16) char arena[64];

 private:
  void* Took(int slot, size_t size) {
    last = slot;
    lastSize = size;
    return arena;
  }
};

void Memory() {
  MemAlloc* const builtIn = KT_pMemAlloc;
  ClientAlloc mine;
  KT_pMemAlloc = &mine;
  void* block = Sys_Alloc(24);
  Check(block == mine.arena && mine.last == 1 && mine.lastSize == 24,
        "Sys_Alloc reaches Alloc(size)");
  Check(Sys_Realloc(block, 40) == mine.arena && mine.last == 3 && mine.lastSize == 40,
        "Sys_Realloc reaches Realloc(block, size)");
  Sys_Free(block);
  Check(mine.last == 5, "Sys_Free reaches Free(block)");
  // Must happen before the function returns: mine is a local object, and the library would
  // otherwise be left with a dangling pointer.
  KT_pMemAlloc = builtIn;

  // The library's own allocator, called by slot from this side.
  char* p = static_cast<char*>(builtIn->Alloc(24));
  Check(p != nullptr && builtIn->GetSize(p) >= 24, "the built-in Alloc and GetSize");
  if (p != nullptr) {
    for (int i = 0; i < 24; ++i) p[i] = static_cast<char>(i);
    p = static_cast<char*>(builtIn->Realloc(p, 4096));
    // Byte 23 is the last one written, so it would be the first lost by a copy that falls short.
    Check(p != nullptr && p[23] == 23, "the built-in Realloc keeps the contents");
    Check(builtIn->Expand(p, 16) == p, "the built-in Expand shrinks in place");
    builtIn->Free(p);
  }
  // The same round again through the long overloads, so that this side calls both slots of each
  // pair.
  void* q = builtIn->Alloc(8, 1, 2);
  Check(q != nullptr, "the built-in long Alloc");
  q = builtIn->Realloc(q, 16, 1, 2);
  Check(q != nullptr && builtIn->Expand(q, 8, 1, 2) == q, "the built-in long Realloc and Expand");
  builtIn->Free(q, 1, 2);
  Check(builtIn->Aux11(0) == 0 && builtIn->Aux13(0) == 1 && builtIn->Aux14() == 1 &&
            builtIn->Aux21(1, 2, 3, 4, 5) == 0 && builtIn->Aux22() == -2,
        "the built-in fixed answers");

  char* a = static_cast<char*>(MemAllocStack(10));
  char* b = static_cast<char*>(MemAllocStack(5));
  // Requests lie end to end with no header or padding: 10 bytes put the second one at a + 10.
  Check(a != nullptr && b == a + 10, "the scratch stack");
  // A release names no block; it drops the latest request, so two requests take two calls. The
  // stack is then empty and the next request starts at a again.
  MemFreeStack();
  MemFreeStack();
  Check(MemAllocStack(3) == a, "the scratch stack unwinds");
  MemFreeStack();
}

// ---- Threads ---------------------------------------------------------------------

void Threads() {
  uint32_t id = Sys_GetCurrentThreadID();
  Check(id == GetCurrentThreadId(), "Sys_GetCurrentThreadID is the system's id");
  Check(Sys_RegisterThread(nullptr) == id, "Sys_RegisterThread returns it");
  int seen = 0;
  // The filter value 1 accepts any exception, so one that escapes the library sets seen and is
  // reported as a failed check instead of ending the program.
  __try {
    Sys_SetThreadName(id, "msvc-client");
    Sys_RegisterThread("msvc-client-main");
  } __except (1) {
    seen = 1;
  }
  Check(seen == 0, "naming raises nothing that a __try sees");
}

}  // namespace

// Without a C runtime no dynamic initializers run, so the globals above must keep constant initial
// values. Messages puts the built-in output function back before the other groups start.
extern "C" void ClientStart() {
  Messages();
  Processor();
  Memory();
  Threads();
  Print(g_failures == 0 ? "msvc client: every check passed\n" : "msvc client: checks failed\n");
  ExitProcess(static_cast<unsigned>(g_failures));
}
