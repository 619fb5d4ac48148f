// Fuzz target: the message formatter against the C library's vsnprintf,
// byte for byte, return value included. The input builds a format of up to
// four conversions (flags, width and precision, either of them from an
// argument, length modifiers, literal text between them) and the arguments
// that go with them, and picks the room the text is written into. Formats
// that the fast path leaves to vsnprintf (%p, a null %s, flags that mean
// nothing for a conversion, infinities and NaNs) are drawn too. Doubles come
// from every class: zeros of both signs, subnormals, the extremes, powers of
// ten and their neighbours, values halfway between two decimals at some
// precision, decimals that miss such a halfway point by less than an ulp,
// and any bit pattern.
//
// Arguments are passed by size (int, 64-bit integer, pointer, double): each
// conversion reads one of the size it was given.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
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

enum class Kind { kInt, kWide, kPointer, kDouble };

struct Argument {
  Kind kind;
  int narrow;
  long long wide;
  const char* pointer;
  double real;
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

// The same text and terminator as vsnprintf's, and nothing written past
// the room; the room's bytes past the terminator are the formatter's.
bool SameText(const char (&actual)[1100], const char (&expected)[1100], std::size_t room, int length) {
  const std::size_t text = length < 0 ? 0 : std::min(room, static_cast<std::size_t>(length) + 1);
  return std::memcmp(actual, expected, text) == 0 && std::memcmp(actual + room, expected + room, sizeof actual - room) == 0;
}

template <typename... Values>
void CompareWith(const std::string& format, std::size_t room, Values... values) {
  char expected[1100], actual[1100];
  std::memset(expected, 'Z', sizeof expected);
  int expected_length = Reference(expected, room, format.c_str(), values...);
  // Every input's format sits at much the same address: with the programs
  // forgotten, the first call reads it into one and the second follows it.
  kt::ForgetFormatPrograms();
  for (const char* path : {"FormatV reading the format", "FormatV following its program"}) {
    std::memset(actual, 'Z', sizeof actual);
    int length = Ours(actual, room, format.c_str(), values...);
    if (length != expected_length || !SameText(actual, expected, room, expected_length)) {
      Report(path, format, room, length, expected_length, actual, expected);
    }
  }
  // FormatV may send this address straight to vsnprintf (an earlier input
  // there needed it), so the fast path is tried by itself too.
  kt::ForgetFormatPrograms();
  for (const char* path : {"fast path reading the format", "fast path following its program"}) {
    int length = 0;
    std::memset(actual, 'Z', sizeof actual);
    if (OursFast(actual, room, length, format.c_str(), values...) &&
        (length != expected_length || !SameText(actual, expected, room, expected_length))) {
      Report(path, format, room, length, expected_length, actual, expected);
    }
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
        case Kind::kDouble:
          return Call(format, room, arguments + 1, count - 1, values..., next.real);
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
  if (wide) return {Kind::kWide, 0, static_cast<long long>(word), nullptr, 0};
  return {Kind::kInt, static_cast<int>(static_cast<std::uint32_t>(word)), 0, nullptr, 0};
}

// A double of some class where formatting goes wrong first.
double Double(Reader& in) {
  using limits = std::numeric_limits<double>;
  const std::uint8_t kind = in.Byte();
  const bool negative = kind & 0x80;
  double value = 0;
  switch (kind & 0x7F) {
    case 0: value = 0.0; break;
    case 1: value = limits::denorm_min(); break;
    case 2: value = DBL_MIN / static_cast<double>(in.Word() % 100000 + 2); break;  // subnormal
    case 3: value = DBL_MIN; break;
    case 4: value = std::nextafter(DBL_MIN, 0.0); break;
    case 5: value = DBL_MAX; break;
    case 6: value = limits::infinity(); break;
    case 7: value = limits::quiet_NaN(); break;
    case 8: value = 0.125; break;
    case 9: value = 2.5; break;
    default:
      if ((kind & 0x7F) < 48) {  // a power of ten, or a neighbour
        const int exponent = static_cast<int>(in.Word() % 633) - 323;  // 1e-323 to 1e309 (inf)
        value = std::strtod(("1e" + std::to_string(exponent)).c_str(), nullptr);
        if (kind & 1) value = std::nextafter(value, (kind & 2) ? 0.0 : DBL_MAX);
      } else if ((kind & 0x7F) < 88) {  // odd / 2^k: halfway between decimals at some precision
        const auto odd = static_cast<double>(in.Word() % 200000 | 1);
        value = std::ldexp(odd, -(in.Byte() % 24));
      } else if ((kind & 0x7F) < 108) {  // digits and a 5: a hair from a tie
        const std::uint64_t digits = in.Word() % 100000000000000000u;  // up to 17 digits
        const int exponent = static_cast<int>(in.Byte() % 60) - 40;
        const std::string text = std::to_string(digits) + "5e" + std::to_string(exponent);
        value = std::strtod(text.c_str(), nullptr);
      } else {
        std::uint64_t bits = in.Word();
        std::memcpy(&value, &bits, sizeof value);
        return value;
      }
      break;
  }
  return negative ? -value : value;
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
    static const char kConversions[] = "diuxXocsp%feEgGF";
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
    const bool real = std::strchr("feEgGF", type) != nullptr;
    const char* length = (type == 'c' || type == 's' || type == 'p') ? ""
                         : real ? ((modes >> 4) & 7) == 3 ? "l" : ""
                                : kLengths[(modes >> 4) & 7];
    format += length;
    format += type;

    // Up to three arguments for this conversion; stop where they run out.
    int needed = (star_width ? 1 : 0) + (star_precision ? 1 : 0) + 1;
    if (count + needed > kMostArguments) {
      format.resize(format.rfind('%'));  // no arguments left for it
      break;
    }
    if (star_width) arguments[count++] = {Kind::kInt, Count(in, true), 0, nullptr, 0};
    if (star_precision) arguments[count++] = {Kind::kInt, Count(in, true), 0, nullptr, 0};
    if (type == 's') {
      char* text = g_texts[count];
      std::size_t n = in.Byte() % (sizeof g_texts[0] - 1);
      for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>(in.Byte() | 1);
      text[n] = '\0';
      arguments[count++] = {Kind::kPointer, 0, 0, (shape & 0x40) ? nullptr : text, 0};
    } else if (type == 'p') {
      arguments[count++] = {Kind::kPointer, 0, 0, g_texts[0], 0};
    } else if (real) {
      arguments[count++] = {Kind::kDouble, 0, 0, nullptr, Double(in)};
    } else {
      arguments[count++] = Integer(length, in);
    }
  }
  Call(format, room, arguments, count);
  return 0;
}
