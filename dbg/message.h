// Pieces shared by every message function: the fixed message buffer, the
// formatter and the trip through the current output function.
//
// Nothing here allocates or takes a lock: messages are sent from any thread,
// on hot paths, and format into the caller's stack.
#ifndef KTBASE_DBG_MESSAGE_H
#define KTBASE_DBG_MESSAGE_H

#include <cstdarg>
#include <cstddef>

#include "ktbase.h"

namespace kt {

// A finished message holds at most kMessageBufferSize - 1 characters.
inline constexpr std::size_t kMessageBufferSize = 1024;

// Builds a text piece by piece in a fixed buffer. Every append cuts at the
// buffer's end instead of running over it, and the text stays terminated.
class MessageBuffer {
 public:
  MessageBuffer() { text_[0] = '\0'; }
  MessageBuffer(const MessageBuffer&) = delete;
  MessageBuffer& operator=(const MessageBuffer&) = delete;

  // Appends the formatted text, leaving `reserve` characters free at the end
  // for what must come after it (a located message's line end).
  void AppendV(std::size_t reserve, const char* format, va_list args) KTBASE_PRINTF(3, 0);
  void Append(std::size_t reserve, const char* format, ...) KTBASE_PRINTF(3, 4);

  const char* text() const { return text_; }
  std::size_t length() const { return length_; }

 private:
  char text_[kMessageBufferSize];
  std::size_t length_ = 0;
};

// A report block's first two 32-bit words in hex, "(null)" for null, then
// "...\n": all of a block that a report may read.
void AppendReportWords(MessageBuffer& message, const void* block);

// The output function installed now, never null.
DbgOutputFunc_t CurrentOutput();

// Sends `text` to the current output function and raises a breakpoint on
// DBG_BREAK. Returns the verdict for the callers that hand it on.
DbgRetval_t Send(DbgType_t kind, const char* text);

// Sends a report's block to the current output function, under DBG_REPORT,
// and raises a breakpoint on DBG_BREAK. The built-in output shows the block
// as its first two words, also when a client's output function hands it on.
DbgRetval_t SendReport(const void* block);

// Formats with no prefix and no line end, then Send()s.
DbgRetval_t FormatAndSend(DbgType_t kind, const char* format, va_list args) KTBASE_PRINTF(2, 0);

}  // namespace kt

#endif  // KTBASE_DBG_MESSAGE_H
