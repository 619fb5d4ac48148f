// Reads Arm's Main ID Register out of its sysfs text
// (/sys/devices/system/cpu/cpuN/regs/identification/midr_el1). Pure
// parsing, no OS calls, so that the rules are testable on any platform.
#ifndef KTBASE_PLATFORM_MAIN_ID_H
#define KTBASE_PLATFORM_MAIN_ID_H

#include <cstdint>
#include <string_view>

namespace kt::os {

// The register from "0x" and at most 16 hex digits, which a newline may
// end. False for any other text; `out` is then unchanged.
bool ParseMainIdText(std::string_view text, std::uint64_t& out);

}  // namespace kt::os

#endif  // KTBASE_PLATFORM_MAIN_ID_H
