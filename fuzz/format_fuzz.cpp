// Fuzz target: the message formatter against the C library's vsnprintf,
// byte for byte, return value included. The input builds a format of up to
// four conversions (flags, width and precision, either of them from an
// argument, length modifiers, literal text between them) and the arguments
// that go with them, and picks the room the text is written into. Formats
// that the fast path leaves to vsnprintf (%p, a null %s, flags that mean
// nothing for a conversion) are drawn too.
//
// Arguments are passed by size (int, 64-bit integer, pointer): each
// conversion reads one of the size it was given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbg/format.h"

namespace {

constexpr int kMostArguments = 4;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  std::uint64_t Word() {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | Byte();
    return value;
  }
  bool empty() const { return size_ == 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

enum class Kind { kInt, kWide, kPointer };

struct Argument {
  Kind kind;
  int narrow;
  long long wide;
  const char* pointer;
};

// Texts that %s conversions point at.
char g_texts[kMostArguments][72];

#pragma GCC diagnostic ignored "-Wformat-nonliteral"

int Reference(char* out, std::size_t room, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(out, room, format, args);
  va_end(args);
  return length;
}

int Ours(char* out, std::size_t room, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = kt::FormatV(out, room, format, args);
  va_end(args);
  return length;
}

// The fast path alone: FormatV remembers formats that needed vsnprintf by
// address, and every input's format sits at much the same address.
bool OursFast(char* out, std::size_t room, int& length, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool fast = kt::FastFormatV(out, room, format, args, length);
  va_end(args);
  return fast;
}

void Report(const char* path, const std::string& format, std::size_t room, int length,
            int expected_length, const char* actual, const char* expected) {
  std::fprintf(stderr,
               "%s: format \"%s\" room %zu: %d, expected %d\n"
               "  got      \"%.*s\"\n  expected \"%.*s\"\n",
               path, format.c_str(), room, length, expected_length, 200, actual, 200, expected);
  std::abort();
}

template <typename... Values>
void CompareWith(const std::string& format, std::size_t room, Values... values) {
  char expected[1100], actual[1100];
  std::memset(expected, 'Z', sizeof expected);
  std::memset(actual, 'Z', sizeof actual);
  int expected_length = Reference(expected, room, format.c_str(), values...);
  int length = Ours(actual, room, format.c_str(), values...);
  if (length != expected_length || std::memcmp(expected, actual, sizeof expected) != 0) {
    Report("FormatV", format, room, length, expected_length, actual, expected);
  }
  std::memset(actual, 'Z', sizeof actual);
  if (OursFast(actual, room, length, format.c_str(), values...) &&
      (length != expected_length || std::memcmp(expected, actual, sizeof expected) != 0)) {
    Report("fast path", format, room, length, expected_length, actual, expected);
  }
}

// Passes the arguments with their own types, one more each step.
template <typename... Values>
void Call(const std::string& format, std::size_t room, const Argument* arguments, int count,
          Values... values) {
  if constexpr (sizeof...(Values) < kMostArguments) {
    if (count > 0) {
      const Argument& next = arguments[0];
      switch (next.kind) {
        case Kind::kInt:
          return Call(format, room, arguments + 1, count - 1, values..., next.narrow);
        case Kind::kWide:
          return Call(format, room, arguments + 1, count - 1, values..., next.wide);
        case Kind::kPointer:
          return Call(format, room, arguments + 1, count - 1, values..., next.pointer);
      }
    }
  }
  CompareWith(format, room, values...);
}

// An integer argument of the size that `length` makes the conversion read.
Argument Integer(const char* length, Reader& in) {
  std::uint64_t word = in.Word();
  bool wide = std::strcmp(length, "ll") == 0 || std::strcmp(length, "j") == 0 ||
              (std::strcmp(length, "l") == 0 && sizeof(long) == 8) ||
              ((std::strcmp(length, "z") == 0 || std::strcmp(length, "t") == 0) &&
               sizeof(std::size_t) == 8);
  if (wide) return {Kind::kWide, 0, static_cast<long long>(word), nullptr};
  return {Kind::kInt, static_cast<int>(static_cast<std::uint32_t>(word)), 0, nullptr};
}

// A small count, now and then a large one, and sometimes negative where an
// argument gives it.
int Count(Reader& in, bool may_be_negative) {
  std::uint8_t b = in.Byte();
  int value = (b & 0x80) ? 1000 + (b & 0x7F) : (b & 0x3F);
  return may_be_negative && (b & 0x40) ? -value : value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  static const std::size_t kRoomChoices[] = {1024, 0, 1, 7, 64};
  std::size_t room = kRoomChoices[in.Byte() % 5];
  std::string format;
  Argument arguments[kMostArguments];
  int count = 0;

  for (int conversion = 0; conversion < kMostArguments && !in.empty(); ++conversion) {
    // Literal text first: no '%', no NUL.
    for (int n = in.Byte() % 8; n > 0; --n) {
      char c = static_cast<char>(in.Byte());
      format += c == '%' || c == '\0' ? '.' : c;
    }
    std::uint8_t shape = in.Byte();
    static const char kConversions[] = "diuxXocsp%";
    char type = kConversions[shape % (sizeof kConversions - 1)];
    format += '%';
    if (type == '%') {  // alone, or with flags and a width that libraries read each their own way
      if (shape & 0x80) format += std::to_string(in.Byte() % 8);
      format += '%';
      continue;
    }
    std::uint8_t flags = in.Byte();
    for (int bit = 0; bit < 5; ++bit) {
      if (flags & (1 << bit)) format += "-+ #0"[bit];
    }
    std::uint8_t modes = in.Byte();
    bool star_width = false, star_precision = false;
    switch (modes & 3) {
      case 1: format += std::to_string(Count(in, false)); break;
      case 2: format += '*', star_width = true; break;
      default: break;
    }
    switch ((modes >> 2) & 3) {
      case 1: format += '.'; break;
      case 2: format += '.' + std::to_string(Count(in, false)); break;
      case 3: format += ".*", star_precision = true; break;
      default: break;
    }
    static const char* const kLengths[] = {"", "hh", "h", "l", "ll", "z", "j", "t"};
    const char* length = (type == 'c' || type == 's' || type == 'p')
                             ? ""
                             : kLengths[(modes >> 4) & 7];
    format += length;
    format += type;

    // Up to three arguments for this conversion; stop where they run out.
    int needed = (star_width ? 1 : 0) + (star_precision ? 1 : 0) + 1;
    if (count + needed > kMostArguments) {
      format.resize(format.rfind('%'));  // no arguments left for it
      break;
    }
    if (star_width) arguments[count++] = {Kind::kInt, Count(in, true), 0, nullptr};
    if (star_precision) arguments[count++] = {Kind::kInt, Count(in, true), 0, nullptr};
    if (type == 's') {
      char* text = g_texts[count];
      std::size_t n = in.Byte() % (sizeof g_texts[0] - 1);
      for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>(in.Byte() | 1);
      text[n] = '\0';
      arguments[count++] = {Kind::kPointer, 0, 0, (shape & 0x40) ? nullptr : text};
    } else if (type == 'p') {
      arguments[count++] = {Kind::kPointer, 0, 0, g_texts[0]};
    } else {
      arguments[count++] = Integer(length, in);
    }
  }
  Call(format, room, arguments, count);
  return 0;
}
