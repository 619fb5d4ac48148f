// The output channel and the plain messages. No OS code here: the debugger
// output and the breakpoint come through the platform seam.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "dbg/format.h"
#include "dbg/message.h"
#include "platform/os.h"

// Clients pass and answer values outside the listed ones; every 32-bit
// value must be one of the type's.
static_assert(std::is_same_v<std::underlying_type_t<DbgType_t>, int32_t>);
static_assert(std::is_same_v<std::underlying_type_t<DbgRetval_t>, int32_t>);

namespace kt {
namespace {

// Reports under way whose block the thread word could not hold (the
// platform had no room left for it). While there is one, anywhere in the
// process, the built-in output cannot tell a block from a text of the same
// kind, and reads every such text as a block: two words, never further.
constinit std::atomic<int> g_unmarkedReports{0};

// The block of the Report under way on the calling thread, in the thread's
// word: the built-in output tells it from a text of the same kind that the
// library formatted (a located message recorded as DBG_REPORT), whether
// Report reaches it directly or through a client's output function.
bool IsReportUnderWay(const char* text) {
  return os::ThreadWord() == reinterpret_cast<std::uintptr_t>(text) ||
         g_unmarkedReports.load(std::memory_order_acquire) > 0;
}

// Marks `block` as the calling thread's Report under way for the life of
// this object, and puts back the outer one (a Report made inside another's
// output function) however the output function is left.
class ReportUnderWay {
 public:
  explicit ReportUnderWay(const void* block) : outer_(os::ThreadWord()) {
    const auto word = reinterpret_cast<std::uintptr_t>(block);
    os::SetThreadWord(word);
    unmarked_ = os::ThreadWord() != word;
    if (unmarked_) g_unmarkedReports.fetch_add(1, std::memory_order_acq_rel);
  }
  ~ReportUnderWay() {
    if (unmarked_) g_unmarkedReports.fetch_sub(1, std::memory_order_acq_rel);
    os::SetThreadWord(outer_);
  }
  ReportUnderWay(const ReportUnderWay&) = delete;
  ReportUnderWay& operator=(const ReportUnderWay&) = delete;

 private:
  std::uintptr_t outer_;
  bool unmarked_;
};

DbgRetval_t KTBASE_CDECL DefaultDbgOutput(DbgType_t kind, const char* text) {
  if (kind == DBG_REPORT && (text == nullptr || IsReportUnderWay(text))) {
    // A client's data block, of which only two words are sure to exist.
    MessageBuffer words;
    AppendReportWords(words, text);
    os::WriteDebugOutput(words.text(), words.length());
    return DBG_CONTINUE;
  }
  if (text == nullptr) return DBG_CONTINUE;
  os::WriteDebugOutput(text, std::strlen(text));
  return DBG_CONTINUE;
}

// Constant-initialised, so messages work before and during load. Stores
// replace null by the default, so a reader never sees null.
constinit std::atomic<DbgOutputFunc_t> g_output{&DefaultDbgOutput};

}  // namespace

void MessageBuffer::AppendV(std::size_t reserve, const char* format, va_list args) {
  // Not every C library refuses a null format as glibc does.
  if (format == nullptr || length_ + reserve >= kMessageBufferSize) return;
  std::size_t room = kMessageBufferSize - reserve - length_;
  int wanted = FormatV(text_ + length_, room, format, args);
  if (wanted < 0) {
    text_[length_] = '\0';  // an encoding error leaves the piece out
    return;
  }
  length_ += static_cast<std::size_t>(wanted) < room ? static_cast<std::size_t>(wanted) : room - 1;
}

void MessageBuffer::Append(std::size_t reserve, const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendV(reserve, format, args);
  va_end(args);
}

void AppendReportWords(MessageBuffer& message, const void* block) {
  if (block == nullptr) {
    message.Append(0, "(null)...\n");
    return;
  }
  // The block need not be aligned for 32-bit reads.
  std::uint32_t words[2];
  std::memcpy(words, block, sizeof words);
  message.Append(0, "%08X %08X...\n", static_cast<unsigned>(words[0]),
                 static_cast<unsigned>(words[1]));
}

DbgOutputFunc_t CurrentOutput() { return g_output.load(std::memory_order_acquire); }

DbgRetval_t Send(DbgType_t kind, const char* text) {
  DbgRetval_t verdict = CurrentOutput()(kind, text);
  if (verdict == DBG_BREAK) os::BreakIntoDebugger();
  return verdict;
}

DbgRetval_t SendReport(const void* block) {
  ReportUnderWay underWay(block);
  return Send(DBG_REPORT, static_cast<const char*>(block));
}

DbgRetval_t FormatAndSend(DbgType_t kind, const char* format, va_list args) {
  // MessageBuffer's work without its bookkeeping, which nothing here reads.
  char text[kMessageBufferSize];
  if (format == nullptr || FormatV(text, sizeof text, format, args) < 0) text[0] = '\0';
  return Send(kind, text);
}

}  // namespace kt

extern "C" {

KTBASE_API void DbgOutputFunc(DbgOutputFunc_t func) {
  kt::g_output.store(func != nullptr ? func : &kt::DefaultDbgOutput, std::memory_order_release);
}

KTBASE_API DbgOutputFunc_t GetDbgOutputFunc(void) { return kt::CurrentOutput(); }

// The plain messages hand no verdict back: DBG_ABORT means nothing to them.
#define KT_DEFINE_PLAIN_MESSAGE(name, kind)        \
  KTBASE_API void name(const char* format, ...) {  \
    va_list args;                                  \
    va_start(args, format);                        \
    kt::FormatAndSend(kind, format, args);         \
    va_end(args);                                  \
  }

KT_DEFINE_PLAIN_MESSAGE(Msg, DBG_MESSAGE)
KT_DEFINE_PLAIN_MESSAGE(Warning, DBG_WARNING)
KT_DEFINE_PLAIN_MESSAGE(Log, DBG_LOG)
KT_DEFINE_PLAIN_MESSAGE(Error, DBG_ERROR)

#undef KT_DEFINE_PLAIN_MESSAGE

}  // extern "C"
