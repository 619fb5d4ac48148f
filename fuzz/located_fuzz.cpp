// Fuzz target: located-message formatting at the 1023-character limit. The
// input chooses the recorded kind, the file path (with separators of both
// kinds), the line, the text and which message call sends it; lengths are
// scaled so that small inputs reach and pass the limit. What reaches the
// output function must be exactly the expected text, cut at the limit, and a
// located message must keep its line end.
//
// The checks recompute the expected text here, independently of the
// library's own buffer code.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ktbase.h"

namespace {

constexpr std::size_t kLimit = 1023;

int g_calls = 0;
DbgType_t g_kind = DBG_MESSAGE;
std::string g_text;

DbgRetval_t Capture(DbgType_t kind, const char* text) {
  ++g_calls;
  g_kind = kind;
  g_text = text;
  return DBG_CONTINUE;
}

DbgRetval_t SendV(DbgType_t kind, const char* format, ...) KTBASE_PRINTF(2, 3);
DbgRetval_t SendV(DbgType_t kind, const char* format, ...) {
  va_list args;
  va_start(args, format);
  DbgRetval_t verdict = _DbgMessage(kind, format, args);
  va_end(args);
  return verdict;
}

class Input {
 public:
  Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // A piece of the input, up to its next zero byte or `length` bytes,
  // repeated `times` times.
  std::string Piece(std::size_t length, std::size_t times) {
    std::string piece;
    while (piece.size() < length && at_ < size_ && data_[at_] != 0) {
      piece += static_cast<char>(data_[at_++]);
    }
    if (at_ < size_ && data_[at_] == 0) ++at_;
    std::string repeated;
    for (std::size_t i = 0; i < times; ++i) repeated += piece;
    return repeated;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::string FileNameOf(const std::string& path) {
  std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

[[noreturn]] void Fail(const char* what, const std::string& expected) {
  std::fprintf(stderr, "%s\nexpected (%zu): [%s]\ngot (%zu): [%s]\n", what, expected.size(),
               expected.c_str(), g_text.size(), g_text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  uint8_t how = in.Byte();
  static const DbgType_t kinds[] = {DBG_LOCATED, DBG_LOCATED, DBG_MESSAGE, DBG_WARNING,
                                    DBG_ERROR,   DBG_LOG,     DBG_LOCATED, DBG_LOCATED};
  DbgType_t recorded = kinds[how & 7];
  int call = how >> 3 & 3;  // variadic, va_list with the recorded kind, _DDbgMessage, padded
  int line = static_cast<int>(static_cast<uint32_t>(in.Byte()) << 24 | in.Byte() << 16 |
                              in.Byte() << 8 | in.Byte());
  std::size_t path_times = 1 + in.Byte() % 64;
  std::size_t text_times = 1 + in.Byte() % 128;
  int width = in.Byte() * 8;
  std::string path = in.Piece(64, path_times);
  std::string text = in.Piece(64, text_times);

  DbgOutputFunc(Capture);
  _DbgInfo(recorded, path.c_str(), line);
  g_calls = 0;
  switch (call) {
    case 0: _DbgMessage("%s", text.c_str()); break;
    case 1: SendV(recorded, "%s", text.c_str()); break;
    case 2: _DDbgMessage("fuzz", 0, "%s", text.c_str()); break;  // level 0 is always active
    case 3: _DbgMessage("%s%*d", text.c_str(), width, line); break;
  }
  if (call == 3) {
    char number[4096];
    std::snprintf(number, sizeof number, "%*d", width, line);
    text += number;
  }
  if (g_calls != 1) Fail("not exactly one message", text);
  if (g_kind != recorded) Fail("wrong kind", text);
  std::string expected =
      recorded != DBG_LOCATED
          ? text.substr(0, kLimit)
          : (FileNameOf(path) + " (" + std::to_string(line) + ") : " + text).substr(0, kLimit - 1) +
                "\n";
  if (g_text != expected) Fail("wrong text", expected);
  return 0;
}
