// The message formatter. The fast path takes the conversions whose output
// the C standard fixes to the byte (d i u x X o c s, %%, with their flags,
// width, precision and the integer length modifiers; f F e E g G of a
// finite double, whose digits std::to_chars gives exactly as printf does)
// and gives up on anything where C libraries may differ or where the
// standard leaves the result open: infinities and NaNs, long double, %a,
// a decimal point other than '.', a rounding mode other than to nearest,
// %p, %n, positional arguments, wide characters, a null string, flags that
// mean nothing for a conversion, extensions. Giving up costs nothing but
// the time spent: the caller's arguments are untouched and vsnprintf
// formats the whole text.
//
// A short message is a handful of literal runs and conversions, so the cost
// is in the fixed work per piece, not per byte: one pass with no look
// ahead, literal runs found a block at a time, a bare conversion read in
// one step, short pieces copied without calls.
#include "dbg/format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cfenv>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "platform/os.h"

namespace kt {
namespace {

// For the formatting loop's pieces: the loop is large enough that the
// compiler's own budget would leave some of them calls, which cost more
// than most of them do.
#define KT_HOT_INLINE inline __attribute__((always_inline))

// Widths and precisions beyond this go to vsnprintf, which decides how to
// fail on sizes near INT_MAX. A message is cut at 1023 characters anyway.
constexpr int kMostWidth = 100000;

enum Flag : unsigned { kLeft = 1, kPlus = 2, kSpace = 4, kAlternate = 8, kZero = 16 };

constexpr auto kFlagBits = [] {
  std::array<unsigned char, 256> bits{};
  bits['-'] = kLeft;
  bits['+'] = kPlus;
  bits[' '] = kSpace;
  bits['#'] = kAlternate;
  bits['0'] = kZero;
  return bits;
}();

// The literal scan reads a block of bytes at a time and marks in a mask
// each '%' and NUL: 16 bytes with SSE2, else a machine word. The first
// mark is the lowest bit set (x86 is little-endian). A block may run past
// the terminator (see LiteralLength), so the sanitizers are kept out.
#if defined(__SSE2__)
constexpr std::size_t kBlockSize = 16;
constexpr unsigned kMaskBitsPerByte = 1;

__attribute__((no_sanitize("address", "thread"))) inline unsigned BlockStops(const char* p) {
  __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('%')),
                               _mm_cmpeq_epi8(block, _mm_setzero_si128()));
  return static_cast<unsigned>(_mm_movemask_epi8(stops));
}
#else
static_assert(std::endian::native == std::endian::little);
using Word = std::uintptr_t;
using UnalignedWord __attribute__((may_alias, aligned(1))) = Word;
constexpr std::size_t kBlockSize = sizeof(Word);
constexpr unsigned kMaskBitsPerByte = 8;

__attribute__((no_sanitize("address", "thread"))) inline Word BlockStops(const char* p) {
  constexpr Word kEveryByte = ~Word{0} / 0xFF;  // 0x0101...01
  Word word = *reinterpret_cast<const UnalignedWord*>(p);
  Word percents = word ^ (kEveryByte * '%');
  // The high bit of each zero byte; a borrow may mark bytes above the first
  // zero too, never below it.
  return (((word - kEveryByte) & ~word) | ((percents - kEveryByte) & ~percents)) &
         (kEveryByte * 0x80);
}
#endif

// No page is smaller: a block that starts far enough from a page's end
// stays on the page of its first byte, so reading it cannot fault.
constexpr std::uintptr_t kPageSize = 4096;

// Bytes up to the first '%' or the terminator. A block may take in bytes
// past the terminator, which the sanitizers would report as read though
// none of them decides anything.
__attribute__((no_sanitize("address", "thread"))) std::size_t LiteralLength(const char* text) {
  const char* p = text;
  for (;;) {
    if ((reinterpret_cast<std::uintptr_t>(p) & (kPageSize - 1)) <= kPageSize - kBlockSize) {
      if (auto stops = BlockStops(p)) {
        // The builtin, not std::countr_zero: clang inlines nothing into a
        // function the sanitizers leave alone, and the standard library's
        // template, emitted beside it, would be visible from the library.
        return static_cast<std::size_t>(p - text) +
               static_cast<std::size_t>(__builtin_ctzll(stops)) / kMaskBitsPerByte;
      }
      p += kBlockSize;
    } else {
      if (*p == '%' || *p == '\0') return static_cast<std::size_t>(p - text);
      ++p;
    }
  }
}

// Any n from one Chunk to two: the first and the last Chunk, overlapping.
template <typename Chunk>
inline void CopyTwoChunks(char* to, const char* from, std::size_t n) {
  Chunk head, tail;
  std::memcpy(&head, from, sizeof head);
  std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
  std::memcpy(to, &head, sizeof head);
  std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
}

// Exactly n bytes, without a call for the short pieces that messages are
// made of.
inline void CopyExact(char* to, const char* from, std::size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    CopyTwoChunks<std::uint64_t>(to, from, n);
  } else if (n >= 4) {
    CopyTwoChunks<std::uint32_t>(to, from, n);
  } else if (n >= 2) {
    CopyTwoChunks<std::uint16_t>(to, from, n);
  } else if (n == 1) {
    *to = *from;
  }
}

// `n` copies of `c` at `to`: the short runs of padding in a store or two,
// as CopyExact copies, without a call.
inline char* Repeat(char* to, char c, std::size_t n) {
  const std::uint64_t pattern = 0x0101010101010101u * static_cast<unsigned char>(c);
  if (n > 16) {
    std::memset(to, c, n);
  } else if (n >= 8) {
    std::memcpy(to, &pattern, 8);
    std::memcpy(to + n - 8, &pattern, 8);
  } else if (n >= 4) {
    const auto four = static_cast<std::uint32_t>(pattern);
    std::memcpy(to, &four, 4);
    std::memcpy(to + n - 4, &four, 4);
  } else if (n >= 2) {
    const auto two = static_cast<std::uint16_t>(pattern);
    std::memcpy(to, &two, 2);
    std::memcpy(to + n - 2, &two, 2);
  } else if (n == 1) {
    *to = c;
  }
  return to + n;
}

// The part of a piece that fits; out of line, as it happens once at most.
__attribute__((noinline)) void CopyCut(char* to, const char* from, std::size_t n) {
  if (n != 0) std::memcpy(to, from, n);
}

// Writes what fits, counts all of it. Past the room, `at_` stays on the
// last byte (the terminator's) and only `lost_` grows.
class Sink {
 public:
  Sink(char* out, std::size_t room) : out_(out), at_(out), last_(room > 0 ? out + room - 1 : out) {}

  void Put(const char* text, std::size_t n) {
    if (n <= Room()) {
      CopyExact(at_, text, n);
      at_ += n;
    } else {
      std::size_t fits = Room();
      CopyCut(at_, text, fits);
      at_ += fits;
      lost_ += n - fits;
    }
  }
  void PutChar(char c) {
    if (at_ < last_) {
      *at_++ = c;
    } else {
      ++lost_;
    }
  }
  // A literal run of up to 16 bytes, held in 16: where the room allows,
  // all 16 are copied at once, the bytes past the run to be written over.
  void PutRun(const char (&run)[16], std::size_t n) {
    if (Room() >= sizeof run) {
      std::memcpy(at_, run, sizeof run);
      at_ += n;
    } else {
      Put(run, n);
    }
  }
  // Room for `n` bytes in one piece, now taken and its start in `to`;
  // false where they do not all fit, and nothing taken. (A flag, not a
  // null pointer: `out` may be null where the room is 0.)
  bool Take(std::size_t n, char*& to) {
    if (n > Room()) return false;
    to = at_;
    at_ += n;
    return true;
  }
  // Room for up to `n` bytes, of which Commit() keeps those up to `end`.
  bool Reserve(std::size_t n, char*& to) {
    to = at_;
    return n <= Room();
  }
  void Commit(char* end) { at_ = end; }
  void Fill(char c, std::size_t n) {
    std::size_t fits = n <= Room() ? n : Room();
    if (fits != 0) std::memset(at_, c, fits);
    at_ += fits;
    lost_ += n - fits;
  }
  // Terminates what was written; the whole length, or -1 past INT_MAX as
  // vsnprintf has it.
  int Finish(std::size_t room) {
    if (room > 0) *at_ = '\0';
    std::uint64_t length = static_cast<std::size_t>(at_ - out_) + lost_;
    return length > static_cast<std::uint64_t>(INT_MAX) ? -1 : static_cast<int>(length);
  }

 private:
  std::size_t Room() const { return static_cast<std::size_t>(last_ - at_); }

  char* out_;
  char* at_;
  char* last_;
  std::uint64_t lost_ = 0;
};

enum class Length : unsigned char { kNone, kChar, kShort, kLong, kLongLong, kSize, kMax, kPtrdiff };

struct Directive {
  unsigned flags = 0;
  int width = 0;
  int precision = -1;  // none
};

// What may come between a '%' and its conversion; a bare conversion skips
// all of the reading below.
constexpr auto kDirectiveParts = [] {
  std::array<bool, 256> parts{};
  for (unsigned char c : std::string_view("-+ #0123456789*.hlzjt")) parts[c] = true;
  return parts;
}();

// Digits of a non-negative width or precision; false past kMostWidth.
bool ReadNumber(const char*& p, int& value) {
  value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p++ - '0');
    if (value > kMostWidth) return false;
  }
  return true;
}

std::intmax_t SignedArgument(Length length, va_list* args) {
  switch (length) {
    case Length::kChar: return static_cast<signed char>(va_arg(*args, int));
    case Length::kShort: return static_cast<short>(va_arg(*args, int));
    case Length::kLong: return va_arg(*args, long);
    case Length::kLongLong: return va_arg(*args, long long);
    case Length::kSize: return va_arg(*args, std::make_signed_t<std::size_t>);
    case Length::kMax: return va_arg(*args, std::intmax_t);
    case Length::kPtrdiff: return va_arg(*args, std::ptrdiff_t);
    case Length::kNone: break;
  }
  return va_arg(*args, int);
}

std::uintmax_t UnsignedArgument(Length length, va_list* args) {
  switch (length) {
    case Length::kChar: return static_cast<unsigned char>(va_arg(*args, unsigned));
    case Length::kShort: return static_cast<unsigned short>(va_arg(*args, unsigned));
    case Length::kLong: return va_arg(*args, unsigned long);
    case Length::kLongLong: return va_arg(*args, unsigned long long);
    case Length::kSize: return va_arg(*args, std::size_t);
    case Length::kMax: return va_arg(*args, std::uintmax_t);
    case Length::kPtrdiff: return va_arg(*args, std::make_unsigned_t<std::ptrdiff_t>);
    case Length::kNone: break;
  }
  return va_arg(*args, unsigned);
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Room for the digits of any value (octal needs the most) and a sign.
constexpr std::size_t kDigitsRoom = (sizeof(std::uintmax_t) * CHAR_BIT + 2) / 3 + 1;

// Writes the digits of `value` to end just before `end`; at least one.
inline char* Decimal(std::uintmax_t value, char* end) {
  // Constant divisors: the compiler multiplies instead of dividing. Most
  // values fit 32 bits, where that is cheaper still.
  for (; value > UINT32_MAX; value /= 10) *--end = static_cast<char>('0' + value % 10);
  auto low = static_cast<std::uint32_t>(value);
  for (; low >= 100; low /= 100) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (low % 100), 2);
  }
  if (low >= 10) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * low, 2);
  } else {
    *--end = static_cast<char>('0' + low);
  }
  return end;
}

inline char* PowerOfTwo(std::uintmax_t value, char* end, unsigned shift, const char* letters) {
  const unsigned mask = (1u << shift) - 1;
  do {
    *--end = letters[value & mask];
    value >>= shift;
  } while (value != 0);
  return end;
}

// The digits of a conversion's value, written backwards from `end`; the
// first is returned. At least one.
inline char* Digits(std::uintmax_t value, char conversion, char* end) {
  switch (conversion) {
    case 'o': return PowerOfTwo(value, end, 3, "01234567");
    case 'x': return PowerOfTwo(value, end, 4, "0123456789abcdef");
    case 'X': return PowerOfTwo(value, end, 4, "0123456789ABCDEF");
    default: return Decimal(value, end);
  }
}

constexpr std::uint64_t kPowersOfTen[] = {1,
                                           10,
                                           100,
                                           1000,
                                           10000,
                                           100000,
                                           1000000,
                                           10000000,
                                           100000000,
                                           1000000000,
                                           10000000000,
                                           100000000000,
                                           1000000000000,
                                           10000000000000,
                                           100000000000000,
                                           1000000000000000,
                                           10000000000000000,
                                           100000000000000000,
                                           1000000000000000000,
                                           10000000000000000000u};
static_assert(sizeof(std::uintmax_t) == sizeof(std::uint64_t));

// How many digits Digits() writes, known beforehand so that they can be
// written in place. By comparisons, not by arithmetic on the value: where
// the next piece goes depends on this count, and a predicted branch gives
// it at once, while a bit count, a multiplication and a table load would
// hold up every piece after it.
inline std::size_t DigitCount(std::uintmax_t value, char conversion) {
  switch (conversion) {
    case 'o': return (static_cast<unsigned>(std::bit_width(value | 1)) + 2) / 3;
    case 'x':
    case 'X':
      if (value < 0x10) return 1;
      if (value < 0x100) return 2;
      if (value < 0x1000) return 3;
      return (static_cast<unsigned>(std::bit_width(value)) + 3) / 4;
    default: {
      std::size_t count = 1;
      for (;; value /= 10000, count += 4) {
        if (value < 10) return count;
        if (value < 100) return count + 1;
        if (value < 1000) return count + 2;
        if (value < 10000) return count + 3;
      }
    }
  }
}

// An integer with any flags, width and precision: sign or prefix, zeros,
// digits, padded to the width. Out of line: PutInteger lays out the common
// cases in place.
void PutIntegerAsDirected(Sink& sink, const Directive& directive, char conversion,
                          std::uintmax_t value, char sign) {
  std::size_t count = DigitCount(value, conversion);
  std::size_t least = 1;
  if (directive.precision >= 0) {
    least = static_cast<std::size_t>(directive.precision);
    if (value == 0 && least == 0) count = 0;  // precision 0 prints no digit for 0
  }
  // '#' with o: the first digit is a 0.
  if (conversion == 'o' && (directive.flags & kAlternate) && least <= count &&
      (count == 0 || value != 0)) {
    least = count + 1;
  }
  std::size_t zeros = least > count ? least - count : 0;

  char prefix[2];
  std::size_t prefix_length = 0;
  if (sign != 0) {
    prefix[prefix_length++] = sign;
  } else if ((directive.flags & kAlternate) && (conversion == 'x' || conversion == 'X') &&
             value != 0) {
    prefix[prefix_length++] = '0';
    prefix[prefix_length++] = conversion;
  }

  std::size_t body = prefix_length + zeros + count;
  std::size_t width = static_cast<std::size_t>(directive.width);
  std::size_t pad = width > body ? width - body : 0;
  const bool left = directive.flags & kLeft;
  if ((directive.flags & kZero) && !left && directive.precision < 0) {
    zeros += pad;
    pad = 0;
  }
  char digits[kDigitsRoom];
  char* const end = digits + sizeof digits;
  const char* first = Digits(value, conversion, end);
  if (!left) sink.Fill(' ', pad);
  sink.Put(prefix, prefix_length);
  sink.Fill('0', zeros);
  sink.Put(count != 0 ? first : end, count);
  if (left) sink.Fill(' ', pad);
}

// The common cases, inline and in place: any width, sign and padding, and
// '#' with x and X. A precision, '#' with o, and a piece that does not fit
// whole go out of line.
inline void PutInteger(Sink& sink, const Directive& directive, char conversion, std::uintmax_t value,
                       char sign) {
  const unsigned flags = directive.flags;
  if (directive.precision < 0 && !((flags & kAlternate) && conversion == 'o')) {
    const std::size_t count = DigitCount(value, conversion);
    const bool hex_prefix = (flags & kAlternate) && value != 0;  // only x and X come here with '#'
    const std::size_t body = count + (sign != 0) + (hex_prefix ? 2 : 0);
    const std::size_t width = static_cast<std::size_t>(directive.width);
    const std::size_t pad = width > body ? width - body : 0;
    if (char* to; sink.Take(body + pad, to)) {
      const bool left = flags & kLeft;
      const bool zeros = (flags & kZero) && !left;
      if (!left && !zeros) to = Repeat(to, ' ', pad);
      if (sign != 0) *to++ = sign;
      if (hex_prefix) {
        to[0] = '0';
        to[1] = conversion;
        to += 2;
      }
      if (zeros) to = Repeat(to, '0', pad);
      Digits(value, conversion, to + count);
      if (left) Repeat(to + count, ' ', pad);
      return;
    }
  }
  PutIntegerAsDirected(sink, directive, conversion, value, sign);
}

void PutPadded(Sink& sink, const Directive& directive, const char* text, std::size_t n) {
  std::size_t width = static_cast<std::size_t>(directive.width);
  std::size_t pad = width > n ? width - n : 0;
  const bool left = directive.flags & kLeft;
  if (char* to; sink.Take(pad + n, to)) {
    if (!left) to = Repeat(to, ' ', pad);
    CopyExact(to, text, n);
    if (left) Repeat(to + n, ' ', pad);
    return;
  }
  if (!left) sink.Fill(' ', pad);
  sink.Put(text, n);
  if (left) sink.Fill(' ', pad);
}

// Precisions past this go to vsnprintf: they show nothing more in a message
// cut at 1023 characters, and the digits are made on the stack.
constexpr int kMostFloatPrecision = 1024;

// The digits of a finite double at any precision up to the above: 309
// integer digits, a point and the precision for f; fewer for e and g.
constexpr std::size_t kFloatRoom = 309 + 1 + kMostFloatPrecision;


#if defined(__SIZEOF_INT128__)
using Wide = unsigned __int128;

// The digits of `whole`, a value times 10^precision, with the point put
// back: at least one digit before it. precision <= 21.
char* PutPoint(std::uint64_t whole, int precision, char* out) {
  // Written in place from the end: the fraction's digits, the point, then
  // what is left of `whole`, at least one digit.
  const std::size_t digits = std::max(DigitCount(whole, 'd'), static_cast<std::size_t>(precision) + 1);
  char* const end = out + digits + (precision > 0);
  char* at = end;
  int fraction = precision;
  for (; fraction >= 2; fraction -= 2, whole /= 100) {
    at -= 2;
    std::memcpy(at, kDigitPairs + 2 * (whole % 100), 2);
  }
  if (fraction == 1) {
    *--at = static_cast<char>('0' + whole % 10);
    whole /= 10;
  }
  if (precision > 0) *--at = '.';
  Decimal(whole, at);
  return end;
}

// `value` shifted right by `shift` (at least 1) and rounded on the bits
// shifted out: to nearest, ties to even.
template <typename Unsigned>
inline Unsigned RoundedShift(Unsigned value, int shift) {
  const Unsigned whole = value >> shift;
  const Unsigned rest = value - (whole << shift);
  const Unsigned half = Unsigned{1} << (shift - 1);
  return whole + (rest > half || (rest == half && (whole & 1) != 0));
}

constexpr auto kPowersOfFive = [] {
  std::array<std::uint64_t, 28> powers{};  // 5^27 is the last below 2^64
  std::uint64_t power = 1;
  for (auto& p : powers) {
    p = power;
    power *= 5;
  }
  return powers;
}();

// A finite double's magnitude as mantissa * 2^exponent, both exact.
struct Binary {
  std::uint64_t mantissa;
  int exponent;
};

inline Binary Split(double magnitude) {
  const auto bits = std::bit_cast<std::uint64_t>(magnitude);
  const int biased = static_cast<int>(bits >> 52);  // the sign bit is clear
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0) return {fraction, -1074};  // subnormal
  return {fraction | std::uint64_t{1} << 52, biased - 1075};
}

// The value times 10^scale, rounded to a whole number as to_chars and
// printf round it: to nearest, ties to even, on the exact binary value.
// False where the exact way below cannot be sure, which to_chars then does.
//
// scale >= 0: the mantissa times 10^scale is exact in 128 bits (< 2^53 *
// 2^64), and the binary exponent shifts it: a left shift that must stay in
// 64 bits, or a right shift whose remainder is exact, its half 2^(shift-1)
// a tie to the bit.
//
// scale < 0: the value over 10^j, j = -scale, is m * 2^e / (2^j * 5^j).
// With e >= j the twos cancel into the numerator, m << (e - j), which must
// stay in 128 bits while the quotient stays in 64; else they join 5^j in
// the divisor, which must stay in 64 bits. Either way one exact integer
// division, whose remainder against half the divisor decides; an odd
// divisor has no tie.
inline bool Scaled(Binary binary, int scale, std::uint64_t& whole) {
  const std::uint64_t mantissa = binary.mantissa;
  const int exponent = binary.exponent;
  if (scale >= 0) {
    if (scale >= static_cast<int>(std::size(kPowersOfTen))) return false;
    const Wide product = static_cast<Wide>(mantissa) * kPowersOfTen[scale];  // < 2^117
    if (exponent < 0 && exponent > -64 && (product >> 64) == 0) {  // most figures: the same in 64 bits
      whole = RoundedShift(static_cast<std::uint64_t>(product), -exponent);
      return true;
    }
    if (exponent >= 0) {
      if (exponent >= 64 || (product >> (64 - exponent)) != 0) return false;
      whole = static_cast<std::uint64_t>(product << exponent);
      return true;
    }
    const int shift = -exponent;
    if (shift > 117) {  // below half a unit of the last digit
      whole = 0;
      return true;
    }
    const Wide quotient = RoundedShift(product, shift);
    if ((quotient >> 64) != 0) return false;
    whole = static_cast<std::uint64_t>(quotient);
    return true;
  }
  const int j = -scale;
  if (j >= static_cast<int>(kPowersOfFive.size())) return false;
  const std::uint64_t five = kPowersOfFive[static_cast<std::size_t>(j)];
  std::uint64_t quotient, rest, divisor;
  if (exponent >= j) {
    const int shift = exponent - j;
    if (shift > 128 - 53) return false;
    const Wide numerator = static_cast<Wide>(mantissa) << shift;
    if (static_cast<std::uint64_t>(numerator >> 64) >= five) return false;  // quotient past 64 bits
    divisor = five;
    quotient = static_cast<std::uint64_t>(numerator / divisor);
    rest = static_cast<std::uint64_t>(numerator) - quotient * divisor;
  } else {
    const int shift = j - exponent;
    if (shift >= 64 || (five >> (64 - shift)) != 0) return false;
    divisor = five << shift;
    quotient = mantissa / divisor;
    rest = mantissa % divisor;
  }
  if (rest > divisor - rest || (rest == divisor - rest && (quotient & 1) != 0)) {
    if (++quotient == 0) return false;
  }
  whole = quotient;
  return true;
}

// The common %.Nf, where the value times 10^N fits 64 bits: that whole
// number. A fraction of to_chars' time.
bool ScaledToWhole(double magnitude, int precision, std::uint64_t& whole) {
  return Scaled(Split(magnitude), precision, whole);
}

// The value rounded to `count` significant digits, 1 to 18: a whole number
// of that many digits and the decimal exponent of its first one. The
// exponent is guessed from the binary one, the exact exponent of the value
// or one below it; a digit too many puts it right, as does 9.99... carried
// to 10.0, which the next rounding, one digit coarser, meets exactly as
// 1.00... False where Scaled() is.
bool Significant(double magnitude, int count, std::uint64_t& whole, int& decimal_exponent) {
  if (magnitude == 0) {
    whole = 0;
    decimal_exponent = 0;
    return true;
  }
  const Binary binary = Split(magnitude);
  const int top = std::bit_width(binary.mantissa) - 1 + binary.exponent;  // 2^top <= value
  // floor(top * log10 2): the constant is close enough for every top a
  // double has, and 2^top <= value < 2^(top + 1) leaves one exponent more.
  int guess = (top * 78913) >> 18;
  for (int tries = 0; tries < 3; ++tries) {
    if (!Scaled(binary, count - 1 - guess, whole)) return false;
    if (whole < kPowersOfTen[count]) {
      decimal_exponent = guess;
      return whole >= kPowersOfTen[count - 1];  // cannot fail, from the above
    }
    ++guess;
  }
  return false;
}


// d.ddde+XX from `count` significant digits of `whole` (0 has them all
// zero): to_chars' exponent, two digits at least.
char* PutScientific(std::uint64_t whole, int count, int decimal_exponent, char* out) {
  out = PutPoint(whole, count - 1, out);
  *out++ = 'e';
  *out++ = decimal_exponent < 0 ? '-' : '+';
  unsigned magnitude =
      static_cast<unsigned>(decimal_exponent < 0 ? -decimal_exponent : decimal_exponent);
  if (magnitude >= 100) {
    *out++ = static_cast<char>('0' + magnitude / 100);
    magnitude %= 100;
  }
  std::memcpy(out, kDigitPairs + 2 * magnitude, 2);
  return out + 2;
}

// Up to this many significant digits, %e and %g come from Significant():
// one digit more must stay whole in 64 bits, which 10^19 does.
constexpr int kMostFastDigits = 18;

// The longest text FastFloating() writes: %.19f of a value below 10 has 21
// characters, %.17e 24, %.18g 24 at most.
constexpr std::size_t kMostFastText = 24;

// The digits of f, e or g where the fast ways above are sure of them; null
// where to_chars must make them.
char* FastFloating(double magnitude, char lower, int precision, char* out) {
  std::uint64_t whole = 0;
  if (lower == 'f') {
    return ScaledToWhole(magnitude, precision, whole) ? PutPoint(whole, precision, out) : nullptr;
  }
  int decimal_exponent = 0;
  if (lower == 'e') {
    if (precision + 1 > kMostFastDigits ||
        !Significant(magnitude, precision + 1, whole, decimal_exponent)) {
      return nullptr;
    }
    return PutScientific(whole, precision + 1, decimal_exponent, out);
  }
  // g: the style is that of the value rounded to the precision, and either
  // style then rounds at that same digit, so one rounding serves both.
  const int count = precision == 0 ? 1 : precision;
  if (count > kMostFastDigits || !Significant(magnitude, count, whole, decimal_exponent)) {
    return nullptr;
  }
  // Trailing zeros go: to_chars writes none without '#'.
  int kept = count;
  if (whole == 0) {
    kept = 1;
  } else {
    // Divisibility without dividing: a multiple of 100 (of 10) times the
    // inverse of 25 (of 5) mod 2^64 is its hundredth (tenth) shifted up by
    // 2 (1); anything else sets a bit that the rotation brings to the top.
    // The first digit is not 0, so this stops there.
    for (std::uint64_t hundredth;
         (hundredth = std::rotr(whole * 0x8f5c28f5c28f5c29u, 2)) <= UINT64_MAX / 100;) {
      whole = hundredth;
      kept -= 2;
    }
    if (const std::uint64_t tenth = std::rotr(whole * 0xcccccccccccccccdu, 1);
        tenth <= UINT64_MAX / 10) {
      whole = tenth;
      --kept;
    }
  }
  if (decimal_exponent >= -4 && decimal_exponent < count) {
    const int fraction = kept - 1 - decimal_exponent;
    if (fraction > 0) return PutPoint(whole, fraction, out);
    // No fraction left: an integer with the dropped zeros put back.
    char* end = PutPoint(whole, 0, out);
    for (int zeros = -fraction; zeros > 0; --zeros) *end++ = '0';
    return end;
  }
  return PutScientific(whole, kept, decimal_exponent, out);
}
#endif

// Whether the rounding mode that vsnprintf follows is to nearest. glibc's
// fegetround on x86 is the x87 control word's mode; read in place, it
// costs a fraction of the call.
inline bool RoundsToNearest() {
#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__i386__))
  unsigned short control;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  return (control & 0xC00) == 0;
#else
  return std::fegetround() == FE_TONEAREST;
#endif
}

// vsnprintf writes the locale's decimal point and may round as the
// rounding mode says; the digits here have '.' and are rounded to nearest.
// Neither changes while a message is formatted, so they are asked once for
// it: `setting_checked` says whether they have been.
inline bool FastFiguresAllowed(bool& setting_checked) {
  if (!setting_checked) {
    const char* decimal_point = os::DecimalPoint();
    if (decimal_point[0] != '.' || decimal_point[1] != '\0') return false;
    if (!RoundsToNearest()) return false;
    setting_checked = true;
  }
  return true;
}

// %f and %.Nf with no flag and no width: the figure that most messages
// carry, its digits from ScaledToWhole() without PutFloating's general
// set-up. False, with nothing written, for PutFloating to do, and always
// where there are no 128-bit integers.
__attribute__((noinline)) bool PutFixed(Sink& sink, double value, int precision, bool& setting_checked) {
#if defined(__SIZEOF_INT128__)
  std::uint64_t whole;
  if (!std::isfinite(value) || !ScaledToWhole(std::fabs(value), precision, whole) ||
      !FastFiguresAllowed(setting_checked)) {
    return false;
  }
  // A sign, the point and at most 20 digits: those of `whole`, or the 0
  // before the point and a precision of up to 19.
  char* to;
  if (!sink.Reserve(22, to)) return false;
  if (std::signbit(value)) *to++ = '-';
  sink.Commit(PutPoint(whole, precision, to));
  return true;
#else
  (void)sink;
  (void)value;
  (void)precision;
  (void)setting_checked;
  return false;
#endif
}

// f F e E g G of a finite double; false for what vsnprintf must format.
// Out of line: it alone needs the room for the digits.
__attribute__((noinline)) bool PutFloating(Sink& sink, const Directive& directive, char conversion,
                                           double value, bool& setting_checked) {
  if (!std::isfinite(value)) return false;  // each library spells these its own way
  const unsigned flags = directive.flags;
  const char lower = static_cast<char>(conversion | 0x20);
  if (lower == 'g' && (flags & kAlternate)) return false;  // keeps zeros to_chars drops
  const int precision = directive.precision < 0 ? 6 : directive.precision;
  if (precision > kMostFloatPrecision) return false;
  if (!FastFiguresAllowed(setting_checked)) return false;

  char digits[kFloatRoom + 1];  // + the point that '#' may add
  const std::chars_format style = lower == 'f'   ? std::chars_format::fixed
                                  : lower == 'e' ? std::chars_format::scientific
                                                 : std::chars_format::general;
  // The digits of the magnitude; the sign is the flags' business.
  const double magnitude = std::fabs(value);
  const char sign = std::signbit(value) ? '-' : (flags & kPlus) ? '+' : (flags & kSpace) ? ' ' : 0;
  char* end = nullptr;
#if defined(__SIZEOF_INT128__)
  bool tried = false;
  // With no width to pad to, the text goes straight into the message where
  // the longest that the fast ways write fits: no copy to make.
  if (directive.width == 0 && !((flags & kAlternate) && precision == 0)) {
    if (char* to; sink.Reserve(kMostFastText + 1, to)) {
      if (char* last = FastFloating(magnitude, lower, precision, to + (sign != 0))) {
        if (sign != 0) *to = sign;
        if (conversion != lower) {
          for (char* c = to; c != last; ++c) {
            if (*c == 'e') *c = 'E';
          }
        }
        sink.Commit(last);
        return true;
      }
      tried = true;
    }
  }
  if (!tried) end = FastFloating(magnitude, lower, precision, digits);
#endif
  if (end == nullptr) {
    auto [last, error] = std::to_chars(digits, digits + kFloatRoom, magnitude, style, precision);
    if (error != std::errc()) return false;
    end = last;
  }
  if ((flags & kAlternate) && precision == 0) {  // '#': a point even with no digit after it
    char* point = lower == 'f' ? end : digits + 1;
    std::memmove(point + 1, point, static_cast<std::size_t>(end - point));
    *point = '.';
    ++end;
  }
  if (conversion != lower) {
    for (char* c = digits; c != end; ++c) {
      if (*c == 'e') *c = 'E';
    }
  }

  const std::size_t count = static_cast<std::size_t>(end - digits);
  const std::size_t body = count + (sign != 0);
  const std::size_t width = static_cast<std::size_t>(directive.width);
  const std::size_t pad = width > body ? width - body : 0;
  // mingw's runtime pads a %g that ends in zeros before the point (100000)
  // short, or not at all.
  if (pad != 0 && lower == 'g' && end[-1] == '0' && !std::memchr(digits, '.', count)) return false;
  const bool left = flags & kLeft;
  const bool zeros = (flags & kZero) && !left;
  if (char* to; sink.Take(body + pad, to)) {  // in place, as PutInteger writes
    if (!left && !zeros) to = Repeat(to, ' ', pad);
    if (sign != 0) *to++ = sign;
    if (zeros) to = Repeat(to, '0', pad);
    CopyExact(to, digits, count);
    if (left) Repeat(to + count, ' ', pad);
    return true;
  }
  if (!left && !zeros) sink.Fill(' ', pad);
  if (sign != 0) sink.PutChar(sign);
  if (zeros) sink.Fill('0', pad);
  sink.Put(digits, count);
  if (left) sink.Fill(' ', pad);
  return true;
}

// Reads what comes between a conversion's '%' and its letter: flags,
// width, precision, length. `p` starts just after the '%' and ends on the
// letter. A '*' asks `star` for its value, which may refuse it. False for
// what the fast path leaves to vsnprintf.
template <typename Star>
KT_HOT_INLINE bool ParseDirective(const char*& p, Directive& directive, Length& modifier, Star star) {
  while (unsigned bit = kFlagBits[static_cast<unsigned char>(*p)]) {
    directive.flags |= bit;
    ++p;
  }
  if (*p == '*') {
    ++p;
    int width = 0;
    if (!star(width)) return false;
    if (width < 0) {
      if (width < -kMostWidth) return false;
      directive.flags |= kLeft;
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
      int precision = 0;
      if (!star(precision)) return false;
      if (precision > kMostWidth) return false;
      directive.precision = precision < 0 ? -1 : precision;  // negative: as if none
    } else if (!ReadNumber(p, directive.precision)) {
      return false;
    }
  }
  switch (*p) {
    case 'h':
      modifier = p[1] == 'h' ? Length::kChar : Length::kShort;
      p += modifier == Length::kChar ? 2 : 1;
      break;
    case 'l':
      modifier = p[1] == 'l' ? Length::kLongLong : Length::kLong;
      p += modifier == Length::kLongLong ? 2 : 1;
      break;
    case 'z': modifier = Length::kSize, ++p; break;
    case 'j': modifier = Length::kMax, ++p; break;
    case 't': modifier = Length::kPtrdiff, ++p; break;
    default: break;
  }
  return true;
}

// One conversion of its argument; false for what vsnprintf must format.
// `setting_checked` says whether a double of this message has already seen
// the decimal point and the rounding mode checked.
KT_HOT_INLINE bool PutConversion(Sink& sink, const Directive& directive, Length modifier, char conversion,
                                 va_list* args, bool& setting_checked) {
  const unsigned flags = directive.flags;
  switch (conversion) {
    case 'd':
    case 'i': {
      if (flags & kAlternate) return false;
      std::intmax_t value = SignedArgument(modifier, args);
      std::uintmax_t magnitude = value < 0 ? 0 - static_cast<std::uintmax_t>(value)
                                           : static_cast<std::uintmax_t>(value);
      char sign = value < 0 ? '-' : (flags & kPlus) ? '+' : (flags & kSpace) ? ' ' : 0;
      PutInteger(sink, directive, 'd', magnitude, sign);
      return true;
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      if ((flags & (kPlus | kSpace)) || ((flags & kAlternate) && conversion == 'u')) return false;
      std::uintmax_t value = UnsignedArgument(modifier, args);
      // "%#.0o" of 0 is "0" in C, nothing in mingw's runtime.
      if ((flags & kAlternate) && conversion == 'o' && value == 0 && directive.precision == 0) {
        return false;
      }
      PutInteger(sink, directive, conversion, value, 0);
      return true;
    }
    case 'c': {
      if ((flags & ~kLeft) || directive.precision >= 0 || modifier != Length::kNone) return false;
      char c = static_cast<char>(static_cast<unsigned char>(va_arg(*args, int)));
      if (directive.width == 0) {
        sink.PutChar(c);
      } else {
        PutPadded(sink, directive, &c, 1);
      }
      return true;
    }
    case 's': {
      if ((flags & ~kLeft) || modifier != Length::kNone) return false;
      const char* text = va_arg(*args, const char*);
      if (text == nullptr) return false;  // each library shows it its own way
      std::size_t n = directive.precision >= 0
                          ? strnlen(text, static_cast<std::size_t>(directive.precision))
                          : std::strlen(text);
      if (directive.width == 0) {
        sink.Put(text, n);
      } else {
        PutPadded(sink, directive, text, n);
      }
      return true;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
      // "%lf" is a double too; every other length is not one.
      if (modifier != Length::kNone && modifier != Length::kLong) return false;
      return PutFloating(sink, directive, conversion, va_arg(*args, double), setting_checked);
    default:
      return false;
  }
}

// Takes the arguments through a pointer: a va_list parameter may be an
// array that has decayed, and its address is then no va_list*.
bool Format(char* out, std::size_t room, const char* format, va_list* args, int& length) {
  Sink sink(out, room);
  bool setting_checked = false;  // the decimal point and the rounding mode, for doubles
  const char* p = format;
  auto star = [args](int& value) {
    value = va_arg(*args, int);
    return true;
  };
  for (;;) {
    std::size_t literal = LiteralLength(p);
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
    Length modifier = Length::kNone;
    if (kDirectiveParts[static_cast<unsigned char>(*p)] && !ParseDirective(p, directive, modifier, star)) {
      return false;
    }
    const char conversion = *p++;
    if (!PutConversion(sink, directive, modifier, conversion, args, setting_checked)) return false;
  }
  length = sink.Finish(room);
  return true;
}

// ---- Programs: a format read once -------------------------------------------
//
// Most formats are literals at a call site, formatted again and again. The
// first message from one reads the format into a program: its literal runs
// (up to 16 bytes a piece, kept in the program) and its conversions,
// already read, the plain ones marked for a shorter path. The next messages
// from that format follow the program once they have found that the text
// at the format's address is still the one it was read from.
//
// The programs are written once and never changed: a slot goes from free
// to being written (taken by one thread) to ready, and a ready one is read
// without a lock. A writer stopped for good (a signal, a fork) leaves its
// slot being written: that slot is never used, nothing waits for it.

enum class Step : unsigned char {
  kEnd,       // the terminator
  kText,      // a literal run longer than one step holds goes on
  kDecimal,   // %d, %i
  kUnsigned,  // %u
  kHex,       // %x
  kHexPrefixed,  // %#x
  kString,    // %s
  kFixed,     // %f, %.Nf
  kFloating,  // f F e E g G, any flags
  kAny,       // any other conversion, through PutConversion
};

struct Operation {
  char literal[16];  // the literal run before the conversion
  unsigned char literal_length = 0;
  Step step = Step::kEnd;
  char conversion = 0;
  Length modifier = Length::kNone;
  Directive directive;
};

constexpr std::size_t kMostOperations = 12;
constexpr std::size_t kBlock = 16;
constexpr std::size_t kMostBlocks = 6;  // a format of up to 80 characters or so

enum ProgramState : unsigned { kFree, kBeingWritten, kReady };

struct Program {
  std::atomic<unsigned> state{kFree};
  const char* format = nullptr;
  bool usable = false;  // false: the format is one to interpret each time
  unsigned char blocks = 0;
  unsigned char first = 0;   // the format's first byte in the first block
  unsigned char length = 0;  // the format's, the terminator not counted
  bool one_page = false;     // whether all of the blocks lie on one page
  // The arguments that the conversions take: each takes one, a double or
  // an integer or pointer.
  unsigned char floating_arguments = 0;
  unsigned char other_arguments = 0;
  std::array<Operation, kMostOperations> operations{};
  // The format's bytes where its aligned blocks have them, and which of the
  // blocks' bytes are the format's (all ones) and which are not (zero).
  alignas(kBlock) std::array<char, kMostBlocks * kBlock> text{};
  alignas(kBlock) std::array<unsigned char, kMostBlocks * kBlock> compared{};
};

constexpr std::size_t kProgramSlots = 128;
constinit std::array<Program, kProgramSlots> g_programs{};

Program& ProgramSlot(const char* format) {
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(format));
  return g_programs[(address * 0x9E3779B97F4A7C15u) >> 57];  // the top 7 bits: 128 slots
}
static_assert(kProgramSlots == 128);

#if defined(__SSE2__)
// The bits where the aligned block at `base` differs from the program's
// copy, in the format's bytes only.
__attribute__((no_sanitize("address", "thread"))) inline __m128i BlockDifferences(const Program& program,
                                                                                  const char* base,
                                                                                  std::size_t block) {
  const std::size_t at = kBlock * block;
  const __m128i theirs = _mm_load_si128(reinterpret_cast<const __m128i*>(base + at));
  const __m128i ours = _mm_load_si128(reinterpret_cast<const __m128i*>(program.text.data() + at));
  const __m128i cared = _mm_load_si128(reinterpret_cast<const __m128i*>(program.compared.data() + at));
  return _mm_and_si128(_mm_xor_si128(theirs, ours), cared);
}
#endif

// Whether `format` holds the text the program was read from. The aligned
// blocks stay on their pages. Where they all lie on the page of the
// format's first byte, all are readable and compared at once; otherwise
// each after the first is read only where the one before matched, so
// holds no terminator, and the format reaches it. The bytes around the
// format in its first and last block are read but not compared, which the
// sanitizers would report.
__attribute__((no_sanitize("address", "thread"))) bool Matches(const Program& program, const char* format) {
#if defined(__SSE2__)
  const char* base = format - program.first;
  auto differences = [&](std::size_t block) { return BlockDifferences(program, base, block); };
  auto none = [](__m128i differ) { return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF; };
  if (program.one_page) {
    // All on the page of the format's first byte: every block is readable.
    __m128i differ = _mm_setzero_si128();
    for (std::size_t block = 0; block < program.blocks; ++block) differ = _mm_or_si128(differ, differences(block));
    return none(differ);
  }
  for (std::size_t block = 0; block < program.blocks; ++block) {
    if (!none(differences(block))) return false;
  }
  return true;
#else
  // strncmp stops at the first terminator of either.
  return std::strncmp(format, program.text.data() + program.first, std::size_t{program.length} + 1) == 0;
#endif
}

// Reads `format` into `program`; false where it is one to interpret each
// time: too long, too many pieces, a '*', or anything the interpreter would
// leave to vsnprintf while reading it.
__attribute__((noinline)) bool Compile(const char* format, Program& program) {
  const std::size_t first = reinterpret_cast<std::uintptr_t>(format) % kBlock;
  const std::size_t length = strnlen(format, kMostBlocks * kBlock - first);
  if (first + length >= kMostBlocks * kBlock) return false;
  program.first = static_cast<unsigned char>(first);
  program.length = static_cast<unsigned char>(length);
  program.blocks = static_cast<unsigned char>((first + length) / kBlock + 1);
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(format) - first;
  program.one_page = start / kPageSize == (start + kBlock * program.blocks - 1) / kPageSize;
  std::memcpy(program.text.data() + first, format, length + 1);
  program.compared = {};
  std::memset(program.compared.data() + first, 0xFF, length + 1);
  program.floating_arguments = 0;
  program.other_arguments = 0;

  auto refuse_star = [](int&) { return false; };
  std::size_t count = 0;
  const char* p = format;
  for (;;) {
    if (count == kMostOperations) return false;
    Operation& operation = program.operations[count++];
    operation = Operation{};
    // The literal run, '%%' included, up to what one operation holds.
    std::size_t n = 0;
    while (n < sizeof operation.literal) {
      if (p[0] == '%' && p[1] == '%') {
        operation.literal[n++] = '%';
        p += 2;
      } else if (*p != '%' && *p != '\0') {
        operation.literal[n++] = *p++;
      } else {
        break;
      }
    }
    operation.literal_length = static_cast<unsigned char>(n);
    if (*p == '\0') {
      operation.step = Step::kEnd;
      // A text with no conversion is one copy for the interpreter too,
      // which needs no comparison of the text first.
      return std::any_of(program.operations.begin(), program.operations.begin() + (count - 1),
                         [](const Operation& piece) { return piece.step != Step::kText; });
    }
    if (*p != '%') {
      operation.step = Step::kText;
      continue;
    }
    ++p;
    const bool bare = !kDirectiveParts[static_cast<unsigned char>(*p)];
    if (!bare && !ParseDirective(p, operation.directive, operation.modifier, refuse_star)) return false;
    if (*p == '\0') return false;  // the format ends inside a conversion
    operation.conversion = *p++;
    operation.step = Step::kAny;
    const bool floating = std::strchr("fFeEgG", operation.conversion) != nullptr;
    ++(floating ? program.floating_arguments : program.other_arguments);
    if (floating && (operation.modifier == Length::kNone || operation.modifier == Length::kLong)) {
      const Directive& directive = operation.directive;
      const bool plain = directive.flags == 0 && directive.width == 0 && directive.precision <= 19;
      operation.step = (operation.conversion | 0x20) == 'f' && plain ? Step::kFixed : Step::kFloating;
      if (operation.step == Step::kFixed && directive.precision < 0) operation.directive.precision = 6;
    } else if (operation.conversion == 'x' && operation.directive.flags == kAlternate && operation.directive.width == 0 &&
        operation.directive.precision < 0 && operation.modifier == Length::kNone) {
      operation.step = Step::kHexPrefixed;
    } else if (bare) {
      switch (operation.conversion) {
        case 'd':
        case 'i': operation.step = Step::kDecimal; break;
        case 'u': operation.step = Step::kUnsigned; break;
        case 'x': operation.step = Step::kHex; break;
        case 's': operation.step = Step::kString; break;
        default: break;
      }
    }
  }
}

// The program of `format`, where there is a usable one that matches; else
// null, and a free slot takes this format's program.
__attribute__((noinline)) void TakeSlot(Program& program, unsigned state, const char* format) {
  if (state == kFree && program.state.compare_exchange_strong(state, kBeingWritten, std::memory_order_relaxed)) {
    program.format = format;
    program.usable = Compile(format, program);
    // Everything above is seen by whoever sees the state ready.
    program.state.store(kReady, std::memory_order_release);
  }
}

KT_HOT_INLINE const Program* FindProgram(const char* format) {
  Program& program = ProgramSlot(format);
  const unsigned state = program.state.load(std::memory_order_acquire);  // pairs with the writer's release
  if (state == kReady) {
    if (program.format == format && program.usable && Matches(program, format)) return &program;
    return nullptr;
  }
  TakeSlot(program, state, format);
  return nullptr;
}

// A string that ends within the 16 bytes at its start, where those can be
// read without leaving their page: its end found and the whole block
// copied, where the room allows. False, with nothing written, otherwise.
// The bytes past the end are read but decide nothing.
__attribute__((no_sanitize("address", "thread"))) inline bool PutShortString(Sink& sink, const char* text) {
#if defined(__SSE2__)
  char* to;
  if ((reinterpret_cast<std::uintptr_t>(text) & (kPageSize - 1)) > kPageSize - kBlockSize ||
      !sink.Reserve(kBlockSize, to)) {
    return false;
  }
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  const auto ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_setzero_si128())));
  if (ends == 0) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
  sink.Commit(to + __builtin_ctz(ends));
  return true;
#else
  (void)sink;
  (void)text;
  return false;
#endif
}

// PutConversion for the replay's other conversions, on a Sink of its own:
// the replay's Sink never has its address taken, so its place stays in a
// register (were it in memory, every byte written through a char pointer
// might have changed it, and it would be read again after each).
__attribute__((noinline)) bool PutConversionApart(Sink& sink, const Operation& operation, va_list* args,
                                                 bool& setting_checked) {
  return PutConversion(sink, operation.directive, operation.modifier, operation.conversion, args, setting_checked);
}

__attribute__((noinline)) void PutIntegerApart(Sink& sink, const Directive& directive, char conversion,
                                               std::uint32_t magnitude, char sign) {
  PutIntegerAsDirected(sink, directive, conversion, magnitude, sign);
}

// A 32-bit value's digits in place, the common case of the plain steps.
KT_HOT_INLINE void PutDecimal32(Sink& sink, std::uint32_t magnitude, bool negative) {
  const std::size_t count = DigitCount(magnitude, 'd');
  if (char* to; sink.Take(count + negative, to)) {
    if (negative) *to++ = '-';
    Decimal(magnitude, to + count);
    return;
  }
  Sink apart = sink;
  PutIntegerApart(apart, Directive{}, 'd', magnitude, negative ? '-' : 0);
  sink = apart;
}

#if defined(__x86_64__) && !defined(_WIN32)
// A va_list as the x86-64 System V ABI lays it out: the offsets of the next
// general and floating-point register in the save area, the next argument
// on the stack, and the save area.
struct __attribute__((may_alias)) SystemVList {
  unsigned general;
  unsigned floating;
  const char* overflow;
  const char* saved;

  static SystemVList& Of(va_list list) { return *reinterpret_cast<SystemVList*>(&list[0]); }
};
static_assert(sizeof(SystemVList) == sizeof(va_list));
#endif

// The replay's arguments, read without changing the caller's list, which
// vsnprintf may still need. Where the list is the x86-64 System V record,
// they are read from it directly, its offsets and overflow pointer held in
// registers: va_arg keeps them in a record, so each argument would wait on
// the store of the one before, and a copy of the record made with one
// 16-byte load waits for the caller's separate va_start stores to land. A
// conversion that reads a list itself gets a copy. Elsewhere this is
// va_arg on a copy.
#if defined(__x86_64__) && !defined(_WIN32)
constexpr unsigned kGeneralEnd = 6 * 8;                  // rdi .. r9
constexpr unsigned kFloatingEnd = kGeneralEnd + 8 * 16;  // xmm0 .. xmm7

class ReplayArguments {
 public:
  explicit ReplayArguments(va_list list) { Load(SystemVList::Of(list)); }
  ReplayArguments(const ReplayArguments&) = delete;
  ReplayArguments& operator=(const ReplayArguments&) = delete;

  // Integers and pointers take one 8-byte slot, doubles one 16-byte one:
  // a saved register while any of the kind is left, then the stack's
  // 8-byte slot.
  template <typename T>
  KT_HOT_INLINE T Next() {
    static_assert(sizeof(T) <= 8);
    const char* slot;
    if constexpr (std::is_same_v<T, double>) {
      if (floating_ < kFloatingEnd) {
        slot = saved_ + floating_;
        floating_ += 16;
      } else {
        slot = overflow_;
        overflow_ += 8;
      }
    } else {
      static_assert(std::is_integral_v<T> || std::is_pointer_v<T>);
      if (general_ < kGeneralEnd) {
        slot = saved_ + general_;
        general_ += 8;
      } else {
        slot = overflow_;
        overflow_ += 8;
      }
    }
    T value;
    std::memcpy(&value, slot, sizeof value);
    return value;
  }

  template <typename Read>
  KT_HOT_INLINE bool WithList(Read read) {
    va_list list;
    SystemVList& record = SystemVList::Of(list);
    record = {general_, floating_, overflow_, saved_};
    const bool done = read(&list);
    Load(record);
    return done;
  }

 private:
  KT_HOT_INLINE void Load(const SystemVList& record) {
    general_ = record.general;
    floating_ = record.floating;
    overflow_ = record.overflow;
    saved_ = record.saved;
  }

  unsigned general_;
  unsigned floating_;
  const char* overflow_;
  const char* saved_;
};

// A message's few arguments are most often all in the save area, each
// kind in its own run: then each is one load and one step of a pointer.
class SavedArguments {
 public:
  explicit SavedArguments(const SystemVList& record)
      : general_(record.saved + record.general), floating_(record.saved + record.floating), record_(record) {}
  SavedArguments(const SavedArguments&) = delete;
  SavedArguments& operator=(const SavedArguments&) = delete;

  static bool HoldAll(const SystemVList& record, unsigned floating, unsigned other) {
    return record.general + 8 * other <= kGeneralEnd && record.floating + 16 * floating <= kFloatingEnd;
  }

  template <typename T>
  KT_HOT_INLINE T Next() {
    static_assert(sizeof(T) <= 8);
    const char*& slot = std::is_same_v<T, double> ? floating_ : general_;
    T value;
    std::memcpy(&value, slot, sizeof value);
    slot += std::is_same_v<T, double> ? 16 : 8;
    return value;
  }

  template <typename Read>
  KT_HOT_INLINE bool WithList(Read read) {
    va_list list;
    SystemVList& record = SystemVList::Of(list);
    record = {static_cast<unsigned>(general_ - record_.saved), static_cast<unsigned>(floating_ - record_.saved),
              record_.overflow, record_.saved};
    const bool done = read(&list);
    general_ = record_.saved + record.general;
    floating_ = record_.saved + record.floating;
    return done;
  }

 private:
  const char* general_;
  const char* floating_;
  const SystemVList& record_;
};
#else
class ReplayArguments {
 public:
  explicit ReplayArguments(va_list list) { va_copy(list_, list); }
  ~ReplayArguments() { va_end(list_); }
  ReplayArguments(const ReplayArguments&) = delete;
  ReplayArguments& operator=(const ReplayArguments&) = delete;

  template <typename T>
  KT_HOT_INLINE T Next() {
    return va_arg(list_, T);
  }
  template <typename Read>
  KT_HOT_INLINE bool WithList(Read read) {
    return read(&list_);
  }

 private:
  va_list list_;
};
#endif

// Follows `program`. The literal runs are copied 16 bytes at a time where
// the room allows, so bytes of the room past the text may be written.
template <typename Arguments>
KT_HOT_INLINE bool Replay(const Program& program, char* out, std::size_t room, Arguments& arguments, int& length) {
  Sink sink(out, room);
  bool setting_checked = false;  // the decimal point and the rounding mode, for doubles
  for (const Operation* operation = program.operations.data();; ++operation) {
    sink.PutRun(operation->literal, operation->literal_length);
    switch (operation->step) {
      case Step::kEnd:
        length = sink.Finish(room);
        return true;
      case Step::kText:
        break;
      case Step::kDecimal: {
        const int value = arguments.template Next<int>();
        PutDecimal32(sink, value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value),
                     value < 0);
        break;
      }
      case Step::kUnsigned:
        PutDecimal32(sink, arguments.template Next<unsigned>(), false);
        break;
      case Step::kHex:
      case Step::kHexPrefixed: {
        const unsigned value = arguments.template Next<unsigned>();
        const std::size_t count = DigitCount(value, 'x');
        const bool prefixed = operation->step == Step::kHexPrefixed && value != 0;
        if (char* to; sink.Take(count + 2 * prefixed, to)) {
          if (prefixed) {
            to[0] = '0';
            to[1] = 'x';
            to += 2;
          }
          PowerOfTwo(value, to + count, 4, "0123456789abcdef");
        } else {
          Sink apart = sink;
          PutIntegerApart(apart, operation->directive, 'x', value, 0);
          sink = apart;
        }
        break;
      }
      case Step::kString: {
        const char* text = arguments.template Next<const char*>();
        if (text == nullptr) return false;
        if (!PutShortString(sink, text)) sink.Put(text, std::strlen(text));
        break;
      }
      case Step::kFixed: {
        const double value = arguments.template Next<double>();
        Sink apart = sink;
        if (!PutFixed(apart, value, operation->directive.precision, setting_checked) &&
            !PutFloating(apart, operation->directive, operation->conversion, value, setting_checked)) {
          return false;
        }
        sink = apart;
        break;
      }
      case Step::kFloating: {
        Sink apart = sink;
        if (!PutFloating(apart, operation->directive, operation->conversion, arguments.template Next<double>(),
                         setting_checked)) {
          return false;
        }
        sink = apart;
        break;
      }
      case Step::kAny: {
        Sink apart = sink;
        if (!arguments.WithList(
                [&](va_list* list) { return PutConversionApart(apart, *operation, list, setting_checked); })) {
          return false;
        }
        sink = apart;
        break;
      }
      default:
        __builtin_unreachable();
    }
  }
}

KT_HOT_INLINE bool Follow(const Program& program, char* out, std::size_t room, va_list args, int& length) {
#if defined(__x86_64__) && !defined(_WIN32)
  const SystemVList& record = SystemVList::Of(args);
  if (SavedArguments::HoldAll(record, program.floating_arguments, program.other_arguments)) {
    SavedArguments arguments(record);
    return Replay(program, out, room, arguments, length);
  }
#endif
  ReplayArguments arguments(args);
  return Replay(program, out, room, arguments, length);
}

// Formats the fast path gave up on, by address. Most formats are literals
// at a call site, so the next message from there goes to vsnprintf without
// a second attempt. An entry that has gone stale (a buffer reused for
// another format) costs speed only: vsnprintf formats anything.
constexpr std::size_t kFormatSlots = 256;
constinit std::array<std::atomic<const char*>, kFormatSlots> g_formats_for_vsnprintf{};

std::size_t FormatSlot(const char* format) {
  auto address = reinterpret_cast<std::uintptr_t>(format);
  return (address ^ address >> 8) % kFormatSlots;
}

// va_copy, field by field where the list is the x86-64 System V record.
// The compiler copies the record with one 16-byte load, which cannot take
// its bytes from the separate stores that the caller's va_start has just
// made, and waits until they reach the cache; a load per field takes each
// from its store at once.
#if defined(__x86_64__) && !defined(_WIN32)
inline void CopyList(va_list to, va_list from) {
  SystemVList& target = SystemVList::Of(to);
  SystemVList& source = SystemVList::Of(from);
  // Atomic loads, so that the compiler keeps them apart.
  target.general = __atomic_load_n(&source.general, __ATOMIC_RELAXED);
  target.floating = __atomic_load_n(&source.floating, __ATOMIC_RELAXED);
  target.overflow = __atomic_load_n(&source.overflow, __ATOMIC_RELAXED);
  target.saved = __atomic_load_n(&source.saved, __ATOMIC_RELAXED);
}
#else
#define CopyList(to, from) va_copy(to, from)
#endif

__attribute__((noinline)) bool Interpret(char* out, std::size_t room, const char* format, va_list args,
                                         int& length) {
  va_list fast;
  CopyList(fast, args);
  bool formatted = Format(out, room, format, &fast, length);
  va_end(fast);
  return formatted;
}

// A format with no program to follow: interpreted, unless it is known to
// need vsnprintf.
__attribute__((noinline)) KTBASE_PRINTF(3, 0) int FormatWithoutProgram(char* out, std::size_t room,
                                                                         const char* format, va_list args) {
  std::atomic<const char*>& known = g_formats_for_vsnprintf[FormatSlot(format)];
  if (known.load(std::memory_order_relaxed) != format) {
    int length = 0;
    if (format != nullptr && Interpret(out, room, format, args, length)) return length;
    known.store(format, std::memory_order_relaxed);
  }
  return std::vsnprintf(out, room, format, args);
}

}  // namespace

bool FastFormatV(char* out, std::size_t room, const char* format, va_list args, int& length) {
  if (format == nullptr) return false;
  if (const Program* program = FindProgram(format)) return Follow(*program, out, room, args, length);
  return Interpret(out, room, format, args, length);
}

void ForgetFormatPrograms() {
  for (Program& program : g_programs) program.state.store(kFree, std::memory_order_relaxed);
}

// The program first, in this one call (its registers saved and restored
// once), and then the interpreter's bookkeeping. A program holds only what
// the fast path takes: a message that it cannot format (a null string, an
// infinity) goes to vsnprintf.
int FormatV(char* out, std::size_t room, const char* format, va_list args) {
  if (format != nullptr) {
    if (const Program* program = FindProgram(format)) {
      int length = 0;
      if (Follow(*program, out, room, args, length)) return length;
      return std::vsnprintf(out, room, format, args);
    }
  }
  return FormatWithoutProgram(out, room, format, args);
}

}  // namespace kt
