/*
 * Runs ParseMainIdText over a table of accepted and refused register texts, checking both its
 * answer and the value it leaves in the output argument.
 */
#include <gtest/gtest.h>

#include "platform/main_id.h"

namespace kt::os {
namespace {

TEST(ParseMainIdTextTest, ReadsTheRegisterAsSysfsWritesIt) {
  // Differs from every accepted value in the table, so a refused text that wrote to the output
  // would show.
  constexpr std::uint64_t kUntouched = 0x5A5A5A5A5A5A5A5A;
  const struct {
    const char* name;
    std::string_view text;
    bool parsed;
    std::uint64_t midr;
  } cases[] = {
      {"as the kernel writes it", "0x00000000410fd083\n", true, 0x410FD083},
      {"no newline", "0x00000000413fd0c1", true, 0x413FD0C1},
      {"upper case", "0X00000000C00FAC30\n", true, 0xC00FAC30},
      {"short", "0x0\n", true, 0},
      {"all 64 bits", "0xffffffffffffffff\n", true, ~std::uint64_t{0}},
      {"empty", "", false, kUntouched},
      {"newline alone", "\n", false, kUntouched},
      {"no digits", "0x\n", false, kUntouched},
      {"no 0x", "410fd083\n", false, kUntouched},
      {"not hex", "0x410fg083\n", false, kUntouched},
      {"more than 64 bits", "0x1ffffffffffffffff\n", false, kUntouched},
      {"two lines", "0x41\n0x42\n", false, kUntouched},
      {"blank before", " 0x410fd083\n", false, kUntouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set afresh for each case, or an earlier result would carry over.
    std::uint64_t midr = kUntouched;
    EXPECT_EQ(ParseMainIdText(c.text, midr), c.parsed);
    // Checked after a refusal too: "0x410fg083" must not leave its leading digits behind.
    EXPECT_EQ(midr, c.midr);
  }
}

}  // namespace
}  // namespace kt::os
