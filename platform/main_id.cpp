/*
 * Checks the text's length and prefix, then folds its hex digits into a local value that reaches
 * the caller only on success.
 */
#include "platform/main_id.h"

namespace kt::os {

bool ParseMainIdText(std::string_view text, std::uint64_t& out) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  // Leaves 1 to 16 digits, so the shifts below lose no bits.
  if (text.size() < 3 || text.size() > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
    return false;
  }
  std::uint64_t value = 0;
  for (char c : text.substr(2)) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return false;
    // "0x1f" gives 1, then 16 | 15 = 31.
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  out = value;
  return true;
}

}  // namespace kt::os
