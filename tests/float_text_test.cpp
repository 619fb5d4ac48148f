// The digits of f, e, g, E and G against std::to_chars with the same style
// and precision, which is the text the formatter promises (the C library's
// correctly rounded one). The formatter is reached through FastFormatV with
// a one-conversion format, so whichever way it makes the digits is the one
// tested; a width and rooms that cut the text short take its other way of
// writing it. The tables hold the values where rounding goes wrong first: exact
// binary ties, decimals a hair from a tie, nines that carry into a new
// digit, powers of ten and their neighbours, the extremes, and the sizes
// where a 128-bit product or a 64-bit quotient runs out. A seeded sweep of
// random bit patterns and random decimal-looking values follows.
#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbg/format.h"

namespace kt_test {
namespace {

constexpr std::string_view kConversions = "fegEG";

// The text in a room of `room` bytes, then its whole length after a '|'.
std::string Fast(std::size_t room, const char* format, ...) KTBASE_PRINTF(2, 3);
std::string Fast(std::size_t room, const char* format, ...) {
  char out[1024];
  std::memset(out, 'Z', sizeof out);
  va_list args;
  va_start(args, format);
  int length = -1;
  const bool fast = kt::FastFormatV(out, room, format, args, length);
  va_end(args);
  if (!fast) return "(left to vsnprintf)";
  if (std::memchr(out, '\0', room) == nullptr) return "(not terminated)";
  return std::string(out) + "|" + std::to_string(length);
}

// "%.<precision><conversion>", kept at one address for the run: after the
// first message a format is followed as the program read from it, which
// has shorter ways for the plain conversions.
const char* PlainFormat(char conversion, int precision) {
  static const auto formats = [] {
    std::vector<std::string> all;
    for (char each : kConversions) {
      for (int digits = 0; digits <= 20; ++digits) all.push_back("%." + std::to_string(digits) + each);
    }
    return all;
  }();
  return formats[kConversions.find(conversion) * 21 + static_cast<std::size_t>(precision)].c_str();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string Plain(std::size_t room, char conversion, int precision, double value) {
  return Fast(room, PlainFormat(conversion, precision), value);
}
#pragma GCC diagnostic pop

// Padded to `width` on the left; 0 is no width.
std::string Formatted(std::size_t room, int width, char conversion, int precision, double value) {
  switch (conversion) {
    case 'f': return Fast(room, "%*.*f", width, precision, value);
    case 'e': return Fast(room, "%*.*e", width, precision, value);
    case 'E': return Fast(room, "%*.*E", width, precision, value);
    case 'g': return Fast(room, "%*.*g", width, precision, value);
    default: return Fast(room, "%*.*G", width, precision, value);
  }
}

std::string Expected(char conversion, int precision, double value) {
  const char lower = static_cast<char>(conversion | 0x20);
  const std::chars_format style = lower == 'f'   ? std::chars_format::fixed
                                  : lower == 'e' ? std::chars_format::scientific
                                                 : std::chars_format::general;
  char text[2048];
  auto [end, error] = std::to_chars(text, text + sizeof text, value, style, precision);
  if (error != std::errc()) return "(to_chars failed)";
  if (conversion != lower) {
    for (char* c = text; c != end; ++c) {
      if (*c == 'e') *c = 'E';
    }
  }
  return std::string(text, end);
}

// Failures name the value by its bits, which %a would round-trip too but
// which the formatter's own tests should not lean on.
std::string Describe(char conversion, int precision, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  char hex[20];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
  return std::string("%.") + std::to_string(precision) + conversion + " of bits 0x" + hex;
}

// True when they agree, in a whole room and in rooms that cut the text
// short; a failure otherwise, once per call.
bool Check(char conversion, int precision, double value, bool every_way = true) {
  const std::string text = Expected(conversion, precision, value);
  struct Way {
    std::size_t room;
    int width;
  };
  const int wide = static_cast<int>(text.size()) + 3;
  const Way ways[] = {{1024, 0}, {text.size(), 0}, {text.size() + 1, 0}, {1024, wide}};
  for (const Way& way : every_way ? std::span(ways) : std::span(ways, 1)) {
    const std::string padded =
        std::string(static_cast<std::size_t>(way.width > 0 ? 3 : 0), ' ') + text;
    std::string expected = padded.substr(0, way.room - 1) + "|" + std::to_string(padded.size());
    // mingw's runtime pads such a %g wrong, so the formatter leaves it to
    // vsnprintf everywhere.
    if (way.width > 0 && (conversion | 0x20) == 'g' && text.back() == '0' &&
        text.find('.') == std::string::npos) {
      expected = "(left to vsnprintf)";
    }
    const std::string got = Formatted(way.room, way.width, conversion, precision, value);
    // With no width, also as a format of its own, followed as a program.
    const std::string plain = way.width == 0 && precision <= 20 ? Plain(way.room, conversion, precision, value) : got;
    if (got != expected || plain != expected) {
      ADD_FAILURE() << Describe(conversion, precision, value) << " in " << way.room << " bytes, width "
                    << way.width << ": got " << got << (plain != got ? " and as a program " + plain : "")
                    << ", to_chars gives " << expected;
      return false;
    }
  }
  return true;
}

// Every conversion at precisions 0 to 20 and a few large ones, the value
// and its negative; the large precisions and the negative in a whole room
// only, where the digits are all there is to see. Stops at the first few
// failures so that one wrong branch does not bury the rest.
void CheckEverywhere(const std::vector<double>& values) {
  static constexpr int kLargePrecisions[] = {25, 40, 120};
  int failures = 0;
  for (double value : values) {
    for (char conversion : kConversions) {
      for (int precision = 0; precision <= 20; ++precision) {
        if (!Check(conversion, precision, value) && ++failures >= 20) return;
        if (!Check(conversion, precision, -value, false) && ++failures >= 20) return;
      }
      for (int precision : kLargePrecisions) {
        if (std::fabs(value) > 1e300 && (conversion | 0x20) == 'f') continue;
        if (!Check(conversion, precision, value, false) && ++failures >= 20) return;
      }
    }
  }
}

double Decimal(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

TEST(FloatTextTest, ExactBinaryTiesRoundToEven) {
  // Each is exactly halfway between two decimals at some precision.
  std::vector<double> values = {0.5, 1.5, 2.5, 3.5, 0.125, 0.375, 0.625, 0.875, 0.0625, 1.0625,
                                2.25, 12.5, 125.0, 1250.0, 0.03125, 1.5e-5, 9.5, 99.5, 999.5,
                                999999.5, 9999999.5, 4503599627370495.5, 0.000125, 16.667};
  for (int shift = 1; shift <= 30; ++shift) {
    for (double odd : {1.0, 3.0, 5.0, 7.0, 99.0, 12345.0, 999999.0}) {
      values.push_back(std::ldexp(odd, -shift));
    }
  }
  CheckEverywhere(values);
}

TEST(FloatTextTest, DecimalsBesideATieAndNinesThatCarry) {
  // Written in decimal, each lies within an ulp of a tie, on one side or
  // the other; and nines that round up into one more digit, moving the
  // exponent, which for g may move the style across -4 or the precision.
  std::vector<double> values;
  for (const char* text :
       {"9.9995", "0.00099995", "999999.5", "9.9999995e-5", "0.00009999995", "0.000099999",
        "99999.95", "9999995", "99999950", "0.99999995", "9.5e-5", "0.0001", "0.00001", "99999.5",
        "999999.4999", "1.0000005", "1.2345675", "2.675", "1.005", "1.015", "8.345e-6",
        "6.02214076e23", "9.999999999999999e22", "1.7976931348623157e308", "4.35", "0.45", "1e23",
        "8.5e-20"}) {
    values.push_back(Decimal(text));
  }
  for (int precision = 0; precision <= 17; ++precision) {
    // (n + 1/2) * 10^-precision for %f, and nines then a 5 for %e and %g.
    const std::string scale = "e-" + std::to_string(precision + 1);
    const std::string nines(static_cast<std::size_t>(precision) + 1, '9');
    values.push_back(Decimal("12345" + scale));
    values.push_back(Decimal(nines + "5" + scale));
    values.push_back(Decimal("0." + nines + "5"));
  }
  for (std::size_t i = 0, n = values.size(); i < n; ++i) {
    values.push_back(std::nextafter(values[i], 0.0));
    values.push_back(std::nextafter(values[i], DBL_MAX));
  }
  CheckEverywhere(values);
}

TEST(FloatTextTest, PowersOfTenAndTheirNeighbours) {
  std::vector<double> values;
  for (int exponent = -40; exponent <= 45; ++exponent) {
    const double power = Decimal("1e" + std::to_string(exponent));
    values.push_back(power);
    values.push_back(std::nextafter(power, 0.0));
    values.push_back(std::nextafter(power, DBL_MAX));
  }
  for (int exponent : {-320, -310, -308, -307, -300, -200, -100, 100, 200, 300, 307, 308}) {
    const double power = Decimal("1e" + std::to_string(exponent));
    values.push_back(power);
    values.push_back(std::nextafter(power, 0.0));
    values.push_back(std::nextafter(power, DBL_MAX));
  }
  CheckEverywhere(values);
}

TEST(FloatTextTest, ExtremesAndWhereTheWideArithmeticRunsOut) {
  using limits = std::numeric_limits<double>;
  std::vector<double> values = {0.0,     DBL_MAX, DBL_MIN, std::nextafter(DBL_MIN, 0.0),
                                limits::denorm_min(), 3 * limits::denorm_min(), DBL_MIN / 3,
                                std::nextafter(DBL_MAX, 0.0), DBL_EPSILON, 1.0, 2.0, 10.0};
  // Binary powers where a product, a shift or a quotient leaves 64 or 128
  // bits, and odd mantissas beside them.
  for (int exponent : {52, 53, 54, 59, 60, 63, 64, 65, 75, 76, 100, 117, 118, 127, 128, 129, 200,
                       -52, -53, -64, -65, -117, -118, -127, -128, -200}) {
    const double power = std::ldexp(1.0, exponent);
    values.push_back(power);
    values.push_back(std::nextafter(power, 0.0));
    values.push_back(std::nextafter(power, DBL_MAX));
    values.push_back(std::ldexp(0x1FFFFFFFFFFFFFp0, exponent - 52));
    values.push_back(std::ldexp(0x10000000000001p0, exponent - 52));
  }
  // 10^19 to 10^38: 5^j past 64 bits, numerators past 128.
  for (int exponent = 17; exponent <= 40; ++exponent) {
    for (const char* lead : {"1", "9.99999999999999", "5", "2.5", "6.02214076"}) {
      values.push_back(Decimal(lead + std::string("e") + std::to_string(exponent)));
    }
  }
  CheckEverywhere(values);
}

// A fixed seed unless KTBASE_TEST_SEED names another, so a failure replays.
std::uint64_t SweepSeed() {
  if (const char* given = std::getenv("KTBASE_TEST_SEED"); given != nullptr && *given != '\0') {
    return std::strtoull(given, nullptr, 0);
  }
  return 0x5eed'f10a'7e87ULL;
}

TEST(FloatTextTest, SeededSweepOfBitPatternsAndDecimalLookingValues) {
  const std::uint64_t seed = SweepSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with KTBASE_TEST_SEED)");
  std::mt19937_64 random(seed);
  // Small enough for AddressSanitizer and emulation to finish in seconds.
  constexpr int kEachKind = 40000;
  int failures = 0;
  // The digits are what a sweep looks for: one way in four also tries the
  // rooms and the width.
  auto check = [&](char conversion, int precision, double value) {
    if (!Check(conversion, precision, value, (random() & 3) == 0)) ++failures;
  };
  // Any finite bit pattern; %f only where its text stays short.
  for (int i = 0; i < kEachKind && failures < 20; ++i) {
    double value;
    const std::uint64_t bits = random();
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const char conversion = kConversions[random() % 5];
    if ((conversion | 0x20) == 'f' && !(std::fabs(value) < 1e25)) continue;
    check(conversion, static_cast<int>(random() % 21), value);
  }
  // Decimals of 1 to 17 digits at any exponent a message would show, and
  // the same with a 5 after them: a tie at the precision that ends there,
  // which the double misses by less than an ulp.
  for (int i = 0; i < kEachKind && failures < 20; ++i) {
    const int length = static_cast<int>(random() % 17) + 1;
    std::string text;
    for (int d = 0; d < length; ++d) text += static_cast<char>('0' + random() % 10);
    const bool tie = random() % 2 == 0;
    if (tie) text += '5';
    const int exponent = static_cast<int>(random() % 61) - 30;
    const double value = Decimal(text + "e" + std::to_string(exponent));
    // The precision at which the text's last digit before the 5 is the last
    // one shown, for e and for f, and one at random.
    const int digits = static_cast<int>(text.size()) - (tie ? 1 : 0);
    int significant = digits;
    while (significant > 1 && text[static_cast<std::size_t>(digits - significant)] == '0') {
      --significant;
    }
    check("eE"[i & 1], std::max(0, significant - 1), value);
    check("gG"[i & 1], significant, value);
    const int fixed = -(exponent + (tie ? 1 : 0));
    if (fixed >= 0 && fixed <= 20 && std::fabs(value) < 1e25) check('f', fixed, value);
    check(kConversions[random() % 5], static_cast<int>(random() % 21), value);
  }
}

}  // namespace
}  // namespace kt_test
