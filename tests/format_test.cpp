// The message formatter against the C library's vsnprintf: byte for byte,
// return value included, into rooms of several sizes (0, a few bytes, a
// whole message), for the cases where integer, character, string and
// floating-point conversions are easiest to get wrong. A second table pins
// which formats the fast path leaves to vsnprintf.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cfenv>
#include <cfloat>
#include <clocale>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "dbg/format.h"

// The tables use on purpose what the compiler warns of: flags that others
// override, flags that mean nothing for a conversion, an empty format.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#pragma GCC diagnostic ignored "-Wformat-zero-length"

namespace kt_test {
namespace {

constexpr std::size_t kRooms[] = {1024, 0, 1, 4, 9};

// The same text and terminator as vsnprintf wrote, and nothing written
// past the room. Bytes of the room past the terminator are the
// formatter's to use.
void ExpectSameText(const char (&actual)[1024], const char (&expected)[1024], std::size_t room, int length) {
  const std::size_t text = length < 0 ? 0 : std::min(room, static_cast<std::size_t>(length) + 1);
  EXPECT_EQ(std::string(actual, text), std::string(expected, text));
  EXPECT_EQ(std::string(actual + room, sizeof actual - room), std::string(expected + room, sizeof expected - room))
      << "written past the room";
}

// Formats with the fast path (which must take the format exactly when
// `fast`) and with FormatV, both against vsnprintf.
void Compare(bool fast, const char* format, ...) KTBASE_PRINTF(2, 3);
void Compare(bool fast, const char* format, ...) {
  SCOPED_TRACE(format);
  // The first call reads the format into a program, the later ones follow it.
  kt::ForgetFormatPrograms();
  for (std::size_t room : kRooms) {
    SCOPED_TRACE("room " + std::to_string(room));
    va_list args;
    va_start(args, format);
    char expected[1024], fast_out[1024], out[1024];
    std::memset(expected, 'Z', sizeof expected);
    std::memcpy(fast_out, expected, sizeof expected);
    std::memcpy(out, expected, sizeof expected);
    va_list copy;
    va_copy(copy, args);
    int expected_length = std::vsnprintf(expected, room, format, copy);
    va_end(copy);
    int length = -7;
    EXPECT_EQ(kt::FastFormatV(fast_out, room, format, args, length), fast);
    if (fast) {
      EXPECT_EQ(length, expected_length);
      ExpectSameText(fast_out, expected, room, expected_length);
    }
    EXPECT_EQ(kt::FormatV(out, room, format, args), expected_length);
    ExpectSameText(out, expected, room, expected_length);
    va_end(args);
  }
}

TEST(FormatTest, IntegersMatchTheCLibrary) {
  Compare(true, "%d %d %d %i", INT_MIN, INT_MAX, 0, -1);
  Compare(true, "[%.0d] [%5.0d] [%+.0d] [% .0i]", 0, 0, 0, 0);
  Compare(true, "[%u] [%x] [%X] [%o]", UINT_MAX, 0xBEEFu, 0xBEEFu, 8u);
  Compare(true, "[%#o] [%#.1o] [%#o] [%#5.3o] [%#.5o] [%#.0o]", 0u, 0u, 8u, 8u, 8u, 8u);
  Compare(true, "[%#x] [%#x] [%#X] [%#08x] [%#.0x] [%#-8x]", 0u, 255u, 255u, 255u, 0u, 1u);
  Compare(true, "[%hhd] [%hhu] [%hhx] [%hd] [%hu] [%ho]", 200, 300, -1, 70000, -1, -1);
  Compare(true, "[%ld] [%lu] [%lx]", LONG_MIN, ULONG_MAX, ULONG_MAX);
  Compare(true, "[%lld] [%llu] [%llo]", LLONG_MIN, ULLONG_MAX, ULLONG_MAX);
  Compare(true, "[%zu] [%zx] [%zd]", SIZE_MAX, SIZE_MAX, static_cast<std::ptrdiff_t>(-5));
  Compare(true, "[%jd] [%ju] [%td] [%tx]", INTMAX_MIN, UINTMAX_MAX, PTRDIFF_MIN,
          static_cast<std::ptrdiff_t>(-1));
}

// Digits are counted before they are written, so each count's edge is
// where a digit would be lost or a stray one left: every power of ten and
// of sixteen, and the value just below it.
TEST(FormatTest, EveryDigitCountsEdgeMatchesTheCLibrary) {
  unsigned long long ten = 1;
  for (int digits = 1; digits <= 20; ++digits, ten *= 10) {
    SCOPED_TRACE(digits);
    Compare(true, "[%llu] [%llu] [%lld] [%5llu] [%-22llu|]", ten, ten - 1, -static_cast<long long>(ten - 1), ten,
            ten - 1);
    Compare(true, "[%u] [%d] [%u]", static_cast<unsigned>(ten), static_cast<int>(ten - 1),
            static_cast<unsigned>(ten - 1));
    if (digits == 20) break;  // 10^20 is past 64 bits
  }
  for (int shift = 0; shift < 64; shift += 4) {
    SCOPED_TRACE(shift);
    const unsigned long long sixteen = 1ull << shift;
    Compare(true, "[%llx] [%llX] [%#llx] [%llx] [%llo] [%x]", sixteen, sixteen - 1, sixteen, sixteen + 1, sixteen,
            static_cast<unsigned>(sixteen - 1));
  }
}

TEST(FormatTest, FlagsWidthAndPrecisionMatchTheCLibrary) {
  Compare(true, "[%+d] [% d] [%+ d] [% +d] [%+d]", 5, 5, 5, 5, -5);
  Compare(true, "[%-5d] [%05d] [%-05d] [%05.3d] [%0-5d] [%00d]", 42, -42, 42, 7, 7, 7);
  Compare(true, "[%*d] [%*d] [%-*d] [%*d]", 5, 42, -5, 42, 5, 42, 0, 42);
  Compare(true, "[%.*d] [%.*d] [%*.*d] [%.*x]", 3, 7, -1, 7, 6, 4, -3, 0, 0u);
  Compare(true, "[%.d] [%.x] [%8.d]", 0, 0u, 0);
  Compare(true, "[%c] [%5c] [%-3c] [%*c]", 'A', 'b', 'c', -4, 'd');
  Compare(true, "[%c] in the middle", 0);
  Compare(true, "[%s] [%.2s] [%10.3s] [%-6s] [%.0s] [%*.*s]", "abc", "abc", "abcdef", "ab", "x",
          -7, 2, "long");
  Compare(true, "%% a%%b %s%%", "c");
  Compare(true, "");
  Compare(true, "plain text with no conversion");
  Compare(true, "n=%d s=%s x=%llx", 42, "text", 0x123456789ull);
}

// Each row is where a double's text goes wrong first: zeros of both signs,
// the extremes and subnormals, values exactly halfway between two decimals
// (ties go to the even digit), the switch between %g's two forms, '#',
// signs, padding, and precisions up to the message's size.
TEST(FormatTest, FloatingPointMatchesTheCLibrary) {
  const double subnormal = std::numeric_limits<double>::denorm_min();
  Compare(true, "[%f] [%f] [%F] [%e] [%E] [%g] [%G] [%lf]", 0.0, -0.0, 1.5, -0.0, 1e300, 1e-5,
          1e-300, 0.1);
  Compare(true, "[%.2f] [%.0f] [%.0f] [%.0f] [%.1f] [%.2e] [%.0e]", 0.125, 2.5, 3.5, 0.5, 0.25,
          1.125, 25.0);
  Compare(true, "[%f] [%.0e] [%g] [%.17g] [%.3f] [%e]", DBL_MAX, DBL_MAX, DBL_MIN, DBL_MIN,
          subnormal, subnormal);
  Compare(true, "[%g] [%g] [%g] [%g] [%.0g] [%.1g] [%g] [%G]", 100000.0, 1000000.0, 0.0001,
          0.00001, 15.0, 0.95, 123456789.0, 1e-10);
  Compare(true, "[%.15g] [%.16g] [%.17g] [%.20f] [%.30e]", 0.1, 0.1, 0.1, 0.1, 1.0 / 3);
  Compare(true, "[%#.0f] [%#.0e] [%#.0E] [%#f] [%#e]", 3.0, 3.0, 3.0, 1.0, 1.0);
  Compare(true, "[%+f] [% e] [%+ g] [%+.0f] [% f]", 1.0, 1.0, 1.0, -0.0, -2.0);
  Compare(true, "[%10.3f] [%-10.3f] [%010.3f] [%-010.3f] [%+010.2e] [% 012g] [%05.0f]", 3.14159,
          3.14159, -3.14159, 3.14159, 31.4, 0.5, -0.0);
  Compare(true, "[%*.*f] [%.*g] [%*e] [%.*f]", -12, 2, 3.14159, -1, 1.0 / 3, 15, 2.0, 0, 0.5);
  Compare(true, "[%.1024e] [%.1024f]", subnormal, 1e-300);
  Compare(true, "[%.1024f]", DBL_MAX);
  Compare(true, "frame %d took %.3f ms in %s", 7, 16.66666, "render");
}

TEST(FormatTest, TextsPastTheBufferAreCutAsTheCLibraryCutsThem) {
  std::string long_text(3000, 'L');
  Compare(true, "%s|%d", long_text.c_str(), 12345);
  Compare(true, "[%05000d] [%.3000d] [%-2000s]", -1, 7, "s");
  Compare(true, "[%99999d]", 1);
  Compare(true, "%s", std::string(1023, 'x').c_str());
  Compare(true, "%s", std::string(1024, 'x').c_str());
}

const char* volatile g_null = nullptr;
int g_object = 0;

// Where C libraries may differ, or the standard leaves the result open,
// vsnprintf formats the whole text, arguments read before included.
TEST(FormatTest, WhatTheFastPathLeavesToTheCLibrary) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Compare(false, "%d then %f", 1, inf);
  Compare(false, "[%e]", -inf);
  Compare(false, "[%g]", nan);
  Compare(false, "[%010F]", -nan);
  Compare(false, "%Lf", 2.5L);
  Compare(false, "%#g", 2.5);
  Compare(false, "%a", 2.5);
  Compare(false, "%.1025f", 2.5);
  Compare(false, "[%8g]", 100000.0);  // mingw's runtime pads these short
  Compare(false, "[%-12.7G]", -1e6);
  std::fesetround(FE_UPWARD);  // glibc rounds as the mode says
  Compare(false, "[%.2f]", 0.125);
  std::fesetround(FE_TONEAREST);
  Compare(false, "%d %p", 1, static_cast<void*>(&g_object));
  Compare(false, "%d %ls", 1, L"wide");
  Compare(false, "%lc", static_cast<wint_t>(L'w'));
  Compare(false, "[%s] [%.3s]", static_cast<const char*>(g_null), static_cast<const char*>(g_null));
  Compare(false, "%#d", 5);
  Compare(false, "[%#.0o]", 0u);  // C says "0"; mingw's runtime prints nothing
  Compare(false, "%+u", 5u);
  Compare(false, "% x", 5u);
  Compare(false, "%#u", 5u);
  Compare(false, "%05s", "s");
  Compare(false, "%.3c", 'c');
  Compare(false, "%hc", 'c');
  Compare(false, "%5%");
  Compare(false, "%2$d %1$d", 1, 2);
  Compare(false, "%'d", 1234567);
  Compare(false, "%100001d", 1);
  Compare(false, "%.100001d", 1);
  Compare(false, "%*d", 100001, 1);
  Compare(false, "ends inside a conversion %");
  Compare(false, "ends inside its flags %-");
  Compare(false, "%d and then %.2", 1);
}

#if defined(__GLIBC__)
// vsnprintf writes the locale's decimal point: where that is not '.', the
// fast path leaves floating point to it. The locale is compiled for the test
// from the system's locale sources (Debian's locales package).
TEST(FormatTest, ALocalesDecimalCommaIsTheCLibrarys) {
  const std::string root = testing::TempDir() + "ktbase-locales";
  const std::string compile = "localedef -c -i de_DE -f UTF-8 " + root + "/de_DE.UTF-8 2>/dev/null";
  if (std::system(("mkdir -p " + root + " && " + compile).c_str()) != 0) {
    GTEST_SKIP() << "no locale sources here to compile de_DE from";
  }
  setenv("LOCPATH", root.c_str(), 1);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  Compare(false, "[%.3f]", 2.5);
  Compare(false, "[%g] [%d]", 0.5, 1);
  Compare(true, "[%d] [%s]", 1, "integers and texts have no decimal point");
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  Compare(true, "[%.3f]", 2.5);
}
#endif

// Its formats are made at run time on purpose; clang, unlike GCC, checks
// for that where a va_list is passed on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int FormatInto(char* out, std::size_t room, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = kt::FormatV(out, room, format, args);
  va_end(args);
  return length;
}
#pragma GCC diagnostic pop

// A program copies its literal runs a block at a time where the room
// allows and writes its figures in place: every room from none to more
// than the text, around each piece's edge, must cut it exactly and write
// nothing past the room.
TEST(FormatTest, AProgramsTextIsCutExactlyInEveryRoom) {
  static const char kFormat[] = "frame %d: %u draws in %s, flags %#x, %x; took %.3f ms%% of %f, or %e";
  const std::string expected = [] {
    char text[256];
    std::snprintf(text, sizeof text, kFormat, -7, 1200u, "render", 0x1f3u, 0u, 16.667, -0.5, 6.02e23);
    return std::string(text);
  }();
  kt::ForgetFormatPrograms();
  for (std::size_t room = 0; room <= expected.size() + 20; ++room) {
    SCOPED_TRACE("room " + std::to_string(room));
    char out[256];
    std::memset(out, 'Z', sizeof out);
    ASSERT_EQ(FormatInto(out, room, kFormat, -7, 1200u, "render", 0x1f3u, 0u, 16.667, -0.5, 6.02e23),
              static_cast<int>(expected.size()));
    if (room > 0) {
      ASSERT_EQ(std::string(out), expected.substr(0, room - 1));
    }
    ASSERT_EQ(std::string(out + room, sizeof out - room), std::string(sizeof out - room, 'Z'));
  }
}

// FormatV remembers by address the formats that needed vsnprintf. A buffer
// that held one and now holds another format must still come out right.
TEST(FormatTest, AReusedFormatBufferIsFormattedByWhatItHoldsNow) {
  char format[16];
  char out[64];
  std::strcpy(format, "%d %a");
  EXPECT_EQ(FormatInto(out, sizeof out, format, 1, 0.0), std::snprintf(nullptr, 0, "1 %a", 0.0));
  std::strcpy(format, "%d|%s");
  EXPECT_EQ(FormatInto(out, sizeof out, format, 7, "seven"), 7);
  EXPECT_STREQ(out, "7|seven");
  std::strcpy(format, "%.1f|%d");
  EXPECT_EQ(FormatInto(out, sizeof out, format, 0.5, 3), 5);
  EXPECT_STREQ(out, "0.5|3");
}

// A format is read once and then followed by its address while the text
// there is the same. Each text below sits at every place in an aligned
// block, with lengths around the block size, and changes at one place at a
// time (a byte, the terminator moved either way) after its program was
// made: every change must be seen, and a text put back must work again.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
TEST(FormatTest, AProgramIsFollowedOnlyWhileItsFormatsTextIsUnchanged) {
  alignas(16) char storage[160];
  char out[256], expected[256];
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t length : {2u, 3u, 14u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 75u, 79u, 80u, 81u, 96u}) {
      SCOPED_TRACE("offset " + std::to_string(offset) + " length " + std::to_string(length));
      // "%d" then letters, so that each changed byte changes the text.
      std::string text = "%d" + std::string(length - 2, 'a');
      for (std::size_t i = 2; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
      char* format = storage + offset;
      std::memcpy(format, text.c_str(), length + 1);
      std::memset(format + length + 1, 'q', sizeof storage - offset - length - 1);
      storage[sizeof storage - 1] = '\0';
      kt::ForgetFormatPrograms();
      for (std::size_t change = 0; change <= length + 1; ++change) {
        std::memcpy(format, text.c_str(), length + 1);
        ASSERT_EQ(FormatInto(out, sizeof out, format, 13), std::snprintf(expected, sizeof expected, format, 13));
        ASSERT_STREQ(out, expected);
        if (change < length) {
          format[change] = change == 0 ? 'x' : change == 1 ? 'o' : 'Z';  // no conversion, another, a letter
        } else if (change == length) {
          format[length] = 'q';  // longer: the terminator moved on
        } else {
          format[length - 1] = '\0';  // shorter
        }
        ASSERT_EQ(FormatInto(out, sizeof out, format, 13), std::snprintf(expected, sizeof expected, format, 13))
            << "changed at " << change;
        ASSERT_STREQ(out, expected) << "changed at " << change;
      }
    }
  }
}

// Threads that meet the same new formats at once: one of them writes each
// program while the others interpret, then all follow it. Every text must
// be right throughout (and ThreadSanitizer sees the programs published).
TEST(FormatTest, ThreadsMeetingNewFormatsAtOnceAllFormatThemRight) {
  std::vector<std::string> formats;
  for (int i = 0; i < 300; ++i) {
    formats.push_back("#" + std::to_string(i) + (i % 3 == 0 ? " %d of %u in %s" : i % 3 == 1 ? " [%x|%5d]" : " %s=%i%%"));
  }
  kt::ForgetFormatPrograms();
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&formats, &wrong, t] {
      for (int round = 0; round < 20; ++round) {
        for (std::size_t k = 0; k < formats.size(); ++k) {
          const std::string& format = formats[(k * (2 * t + 1) + round) % formats.size()];
          const int a = static_cast<int>(k) - 150;
          char out[128], expected[128];
          int length, expected_length;
          if (format.find("%d of") != std::string::npos) {
            length = FormatInto(out, sizeof out, format.c_str(), a, 7u, "x");
            expected_length = std::snprintf(expected, sizeof expected, format.c_str(), a, 7u, "x");
          } else if (format.find("%x") != std::string::npos) {
            length = FormatInto(out, sizeof out, format.c_str(), 0xbeefu, a);
            expected_length = std::snprintf(expected, sizeof expected, format.c_str(), 0xbeefu, a);
          } else {
            length = FormatInto(out, sizeof out, format.c_str(), "k", a);
            expected_length = std::snprintf(expected, sizeof expected, format.c_str(), "k", a);
          }
          if (length != expected_length || std::strcmp(out, expected) != 0) ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}
#pragma GCC diagnostic pop

// What a program cannot hold is interpreted each time, and comes out the
// same: texts too long, too many pieces, widths from arguments, literal
// runs longer than one piece, '%%' inside and at the ends.
TEST(FormatTest, FormatsAProgramCannotHoldMatchTheCLibrary) {
  Compare(true, "%d %d %d %d %d %d %d %d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14);
  Compare(true, "[%*d] [%.*f] [%-*s]", 6, 42, 2, 3.14159, 5, "ab");
  Compare(true, "a literal run of more than sixteen bytes, %d, then another one that is long too: %s", 7, "x");
  Compare(true, "%%%d%%%%%s%%", 1, "two");
  Compare(true, "0123456789abcdef%d0123456789abcdef0123456789abcdef%s", 1, "z");
  Compare(true, "%u|%x|%#x|%#x|%i|%s|%c", 4000000000u, 0xABCDEFu, 0u, 0x10u, -2147483647 - 1, "", 'q');
}

// vsnprintf's way to measure a text: no buffer at all.
TEST(FormatTest, MeasuresATextWithoutABuffer) {
  EXPECT_EQ(FormatInto(nullptr, 0, "%s=%-6d|", "key", 12345), 11);
  EXPECT_EQ(FormatInto(nullptr, 0, "%d %.1f", 1, 2.5), 5);
}

}  // namespace
}  // namespace kt_test
