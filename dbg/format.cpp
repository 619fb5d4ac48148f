// The message formatter. The fast path takes the conversions whose output
// the C standard fixes to the byte (d i u x X o c s, %%, with their flags,
// width, precision and the integer length modifiers) and gives up on
// anything where C libraries may differ or where the standard leaves the
// result open: floating point, %p, %n, positional arguments, wide
// characters, a null string, flags that mean nothing for a conversion,
// extensions. Giving up costs nothing but the time spent: the caller's
// arguments are untouched and vsnprintf formats the whole text.
#include "dbg/format.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace kt {
namespace {

// Widths and precisions beyond this go to vsnprintf, which decides how to
// fail on sizes near INT_MAX. A message is cut at 1023 characters anyway.
constexpr int kMostWidth = 100000;

// Writes what fits, counts all of it.
class Sink {
 public:
  Sink(char* out, std::size_t room) : out_(out), fits_(room > 0 ? room - 1 : 0) {}

  // Short pieces are the rule: a loop beats a call into the C library.
  void Put(const char* text, std::size_t n) {
    std::uint64_t end = count_ + n;
    if (end <= fits_) {
      char* at = out_ + count_;
      if (n >= 8) {
        std::memcpy(at, text, n);
      } else {
        for (std::size_t i = 0; i < n; ++i) at[i] = text[i];
      }
    } else if (count_ < fits_) {
      std::memcpy(out_ + count_, text, fits_ - count_);
    }
    count_ = end;
  }
  void Fill(char c, std::size_t n) {
    std::uint64_t end = count_ + n;
    std::uint64_t stop = end < fits_ ? end : fits_;
    for (char* at = out_ + count_; count_ < stop; ++count_) *at++ = c;
    count_ = end;
  }
  void PutChar(char c) {
    if (count_ < fits_) out_[count_] = c;
    ++count_;
  }
  // Terminates what was written; the whole length, or -1 past INT_MAX as
  // vsnprintf has it.
  int Finish(std::size_t room) {
    if (room > 0) out_[count_ < fits_ ? count_ : fits_] = '\0';
    return count_ > static_cast<std::uint64_t>(INT_MAX) ? -1 : static_cast<int>(count_);
  }

 private:
  char* out_;
  std::uint64_t fits_;
  std::uint64_t count_ = 0;
};

struct Directive {
  bool left = false, plus = false, space = false, alternate = false, zero = false;
  int width = 0;
  int precision = -1;  // none
  enum Length { kNone, kChar, kShort, kLong, kLongLong, kSize, kMax, kPtrdiff } length = kNone;
};

// Digits of a non-negative width or precision; false past kMostWidth.
bool ReadNumber(const char*& p, int& value) {
  value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p++ - '0');
    if (value > kMostWidth) return false;
  }
  return true;
}

std::intmax_t SignedArgument(Directive::Length length, va_list* args) {
  switch (length) {
    case Directive::kChar: return static_cast<signed char>(va_arg(*args, int));
    case Directive::kShort: return static_cast<short>(va_arg(*args, int));
    case Directive::kLong: return va_arg(*args, long);
    case Directive::kLongLong: return va_arg(*args, long long);
    case Directive::kSize: return va_arg(*args, std::make_signed_t<std::size_t>);
    case Directive::kMax: return va_arg(*args, std::intmax_t);
    case Directive::kPtrdiff: return va_arg(*args, std::ptrdiff_t);
    case Directive::kNone: break;
  }
  return va_arg(*args, int);
}

std::uintmax_t UnsignedArgument(Directive::Length length, va_list* args) {
  switch (length) {
    case Directive::kChar: return static_cast<unsigned char>(va_arg(*args, unsigned));
    case Directive::kShort: return static_cast<unsigned short>(va_arg(*args, unsigned));
    case Directive::kLong: return va_arg(*args, unsigned long);
    case Directive::kLongLong: return va_arg(*args, unsigned long long);
    case Directive::kSize: return va_arg(*args, std::size_t);
    case Directive::kMax: return va_arg(*args, std::uintmax_t);
    case Directive::kPtrdiff: return va_arg(*args, std::make_unsigned_t<std::ptrdiff_t>);
    case Directive::kNone: break;
  }
  return va_arg(*args, unsigned);
}

void PutPadded(Sink& sink, const Directive& directive, const char* text, std::size_t n) {
  std::size_t pad = static_cast<std::size_t>(directive.width) > n ? directive.width - n : 0;
  if (!directive.left) sink.Fill(' ', pad);
  sink.Put(text, n);
  if (directive.left) sink.Fill(' ', pad);
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// An integer conversion: sign or prefix, zeros, digits, padded to the width.
void PutInteger(Sink& sink, const Directive& directive, char conversion, std::uintmax_t magnitude,
                bool negative) {
  char digits[3 * sizeof(std::uintmax_t) + 1];  // octal needs the most
  char* end = digits + sizeof digits;
  char* first = end;
  const char* letters = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  unsigned base = conversion == 'o' ? 8 : conversion == 'x' || conversion == 'X' ? 16 : 10;
  // Constant divisors: the compiler multiplies instead of dividing, which
  // is most of the cost of a number. Most fit 32 bits, cheaper still on x86.
  if (base == 10) {
    std::uintmax_t v = magnitude;
    for (; v > UINT32_MAX; v /= 10) *--first = static_cast<char>('0' + v % 10);
    auto low = static_cast<std::uint32_t>(v);
    for (; low >= 100; low /= 100) {
      first -= 2;
      std::memcpy(first, kDigitPairs + 2 * (low % 100), 2);
    }
    if (low >= 10) {
      first -= 2;
      std::memcpy(first, kDigitPairs + 2 * low, 2);
    } else if (low != 0) {
      *--first = static_cast<char>('0' + low);
    }
  } else {
    unsigned shift = base == 16 ? 4 : 3;
    for (std::uintmax_t v = magnitude; v != 0; v >>= shift) *--first = letters[v & (base - 1)];
  }
  std::size_t count = static_cast<std::size_t>(end - first);
  // Precision 0 prints no digit for 0; otherwise there is at least one.
  std::size_t least = directive.precision >= 0 ? static_cast<std::size_t>(directive.precision) : 1;
  // '#' with o: the first digit is a 0.
  if (conversion == 'o' && directive.alternate && least <= count && (count == 0 || *first != '0')) {
    least = count + 1;
  }
  std::size_t zeros = least > count ? least - count : 0;

  char prefix[2];
  std::size_t prefix_length = 0;
  if (negative) {
    prefix[prefix_length++] = '-';
  } else if (directive.plus) {
    prefix[prefix_length++] = '+';
  } else if (directive.space) {
    prefix[prefix_length++] = ' ';
  } else if (directive.alternate && base == 16 && magnitude != 0) {
    prefix[prefix_length++] = '0';
    prefix[prefix_length++] = conversion;
  }

  std::size_t body = prefix_length + zeros + count;
  std::size_t pad = static_cast<std::size_t>(directive.width) > body ? directive.width - body : 0;
  if (directive.zero && !directive.left && directive.precision < 0) {
    zeros += pad;
    pad = 0;
  }
  if (!directive.left) sink.Fill(' ', pad);
  sink.Put(prefix, prefix_length);
  sink.Fill('0', zeros);
  sink.Put(first, count);
  if (directive.left) sink.Fill(' ', pad);
}

// What a character is to the look ahead: part of a conversion's flags,
// width, precision or length; a conversion the fast path formats; or
// anything else.
enum CharClass : unsigned char { kOther, kSpecPart, kFastConversion };

constexpr auto kCharClasses = [] {
  std::array<CharClass, 256> classes{};
  for (unsigned char c : std::string_view("-+ #0123456789.*hlzjt")) classes[c] = kSpecPart;
  for (unsigned char c : std::string_view("diuxXocs%")) classes[c] = kFastConversion;
  return classes;
}();

// A quick look at the conversions alone, so that a format the fast path
// cannot take (a float, say) costs next to nothing before vsnprintf.
bool OnlyFastConversions(const char* p) {
  while ((p = std::strchr(p, '%')) != nullptr) {
    ++p;
    while (kCharClasses[static_cast<unsigned char>(*p)] == kSpecPart) ++p;
    if (kCharClasses[static_cast<unsigned char>(*p)] != kFastConversion) return false;
    ++p;
  }
  return true;
}

// Takes the arguments through a pointer: a va_list parameter may be an
// array that has decayed, and its address is then no va_list*.
bool Format(char* out, std::size_t room, const char* format, va_list* args, int& length) {
  Sink sink(out, room);
  const char* p = format;
  for (;;) {
    // glibc finds a single character with its vector search.
    std::size_t literal = std::strcspn(p, "%");
    sink.Put(p, literal);
    p += literal;
    if (*p == '\0') break;
    ++p;
    if (*p == '%') {  // only the bare form: libraries differ on "%5%"
      sink.PutChar('%');
      ++p;
      continue;
    }

    Directive directive;
    for (;; ++p) {
      if (*p == '-') directive.left = true;
      else if (*p == '+') directive.plus = true;
      else if (*p == ' ') directive.space = true;
      else if (*p == '#') directive.alternate = true;
      else if (*p == '0') directive.zero = true;
      else break;
    }
    if (*p == '*') {
      ++p;
      int width = va_arg(*args, int);
      if (width < 0) {
        if (width < -kMostWidth) return false;
        directive.left = true;
        width = -width;
      }
      if (width > kMostWidth) return false;
      directive.width = width;
    } else if (!ReadNumber(p, directive.width)) {
      return false;
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        int precision = va_arg(*args, int);
        if (precision > kMostWidth) return false;
        directive.precision = precision < 0 ? -1 : precision;  // negative: as if none
      } else if (!ReadNumber(p, directive.precision)) {
        return false;
      }
    }
    switch (*p) {
      case 'h':
        directive.length = p[1] == 'h' ? Directive::kChar : Directive::kShort;
        p += directive.length == Directive::kChar ? 2 : 1;
        break;
      case 'l':
        directive.length = p[1] == 'l' ? Directive::kLongLong : Directive::kLong;
        p += directive.length == Directive::kLongLong ? 2 : 1;
        break;
      case 'z': directive.length = Directive::kSize, ++p; break;
      case 'j': directive.length = Directive::kMax, ++p; break;
      case 't': directive.length = Directive::kPtrdiff, ++p; break;
      default: break;
    }

    const char conversion = *p++;
    const bool sign_flags = directive.plus || directive.space;
    switch (conversion) {
      case 'd':
      case 'i': {
        if (directive.alternate) return false;
        std::intmax_t value = SignedArgument(directive.length, args);
        std::uintmax_t magnitude = value < 0 ? 0 - static_cast<std::uintmax_t>(value)
                                             : static_cast<std::uintmax_t>(value);
        PutInteger(sink, directive, conversion, magnitude, value < 0);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o':
      {
        if (sign_flags || (directive.alternate && conversion == 'u')) return false;
        std::uintmax_t value = UnsignedArgument(directive.length, args);
        // "%#.0o" of 0 is "0" in C, nothing in mingw's runtime.
        if (directive.alternate && conversion == 'o' && value == 0 && directive.precision == 0) {
          return false;
        }
        PutInteger(sink, directive, conversion, value, false);
        break;
      }
      case 'c': {
        if (sign_flags || directive.alternate || directive.zero || directive.precision >= 0 ||
            directive.length != Directive::kNone) {
          return false;
        }
        char c = static_cast<char>(static_cast<unsigned char>(va_arg(*args, int)));
        PutPadded(sink, directive, &c, 1);
        break;
      }
      case 's': {
        if (sign_flags || directive.alternate || directive.zero ||
            directive.length != Directive::kNone) {
          return false;
        }
        const char* text = va_arg(*args, const char*);
        if (text == nullptr) return false;  // each library shows it its own way
        std::size_t n = directive.precision >= 0
                            ? strnlen(text, static_cast<std::size_t>(directive.precision))
                            : std::strlen(text);
        PutPadded(sink, directive, text, n);
        break;
      }
      default:
        return false;
    }
  }
  length = sink.Finish(room);
  return true;
}

}  // namespace

bool FastFormatV(char* out, std::size_t room, const char* format, va_list args, int& length) {
  if (format == nullptr || !OnlyFastConversions(format)) return false;
  va_list fast;
  va_copy(fast, args);
  bool formatted = Format(out, room, format, &fast, length);
  va_end(fast);
  return formatted;
}

int FormatV(char* out, std::size_t room, const char* format, va_list args) {
  int length = 0;
  if (FastFormatV(out, room, format, args, length)) return length;
  return std::vsnprintf(out, room, format, args);
}

}  // namespace kt
