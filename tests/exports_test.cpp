// The binary's boundary: exactly the exports that work so far, and nothing
// else of ours.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <set>
#include <string>

#include "ktbase.h"

namespace {

// The va_list overload of _DbgMessage under its C++ name, which follows the
// target's va_list (P13__va_list_tag on x86-64, Pc on i386, St9__va_list on
// aarch64): the name that this program's compiler gave the overload it
// calls, as the dynamic loader found it.
std::string VaListOverloadName() {
  DbgRetval_t (*overload)(DbgType_t, const char*, va_list) = _DbgMessage;
  Dl_info found{};
  if (dladdr(reinterpret_cast<void*>(overload), &found) == 0 || found.dli_sname == nullptr) {
    ADD_FAILURE() << "the va_list overload is no symbol of a loaded module";
    return "";
  }
  return found.dli_sname;
}

std::set<std::string> ExpectedExports() {
  std::set<std::string> names = {
      // Output channel and plain messages.
      "DbgOutputFunc", "GetDbgOutputFunc", "Msg", "Warning", "Log", "Error",
      // Located messages, reports, validation.
      "_DbgInfo", "_DbgMessage", "Report", "_AssertValidReadPtr", "_AssertValidWritePtr",
      "_AssertValidReadWritePtr", "AssertValidStringPtr",
      // Groups.
      "DbgActivate", "IsDbgActive", "_DDbgMessage", "GrpMsg", "GrpWarning", "GrpLog", "GrpError",
      "GrpReport",
      // Processor and time.
      "Sys_CPUInfo", "Sys_RunFloatTime", "Sys_RunMSTime", "g_ClockFreq", "g_dwClockFreq",
      "g_MrPeriods", "g_MsPeriods", "g_SsPeriods",
      // Memory.
      "KT_pMemAlloc", "Sys_Alloc", "Sys_Realloc", "Sys_Free", "Sys_SetAllocErrorFn",
      "MemAllocStack", "MemFreeStack",
      // Threads.
      "Sys_SetThreadName", "Sys_RegisterThread", "Sys_GetCurrentThreadID",
  };
  names.insert(VaListOverloadName());
  return names;
}

// Defined symbols of the dynamic symbol table, as nm reads them.
std::set<std::string> DynamicSymbols(const std::string& library) {
  std::set<std::string> names;
  std::string command = "nm -D --defined-only '" + library + "'";
  FILE* nm = popen(command.c_str(), "r");
  if (nm == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, nm) != nullptr) {
    std::string entry(line);
    while (!entry.empty() && (entry.back() == '\n' || entry.back() == ' ')) entry.pop_back();
    auto lastBlank = entry.rfind(' ');
    if (lastBlank == std::string::npos) continue;
    names.insert(entry.substr(lastBlank + 1));
  }
  EXPECT_EQ(pclose(nm), 0) << command;
  return names;
}

TEST(ExportsTest, TheDynamicSymbolTableHoldsExactlyTheExports) {
  std::set<std::string> actual = DynamicSymbols(KTBASE_LIBRARY_FILE);
  // Version nodes of the linker are not symbols of ours, nor are the
  // one-definition markers that AddressSanitizer adds beside each exported
  // variable.
  for (auto it = actual.begin(); it != actual.end();) {
    it = it->rfind("KTBASE_", 0) == 0 || it->rfind("GLIBC", 0) == 0 ||
                 it->rfind("__odr_asan.", 0) == 0
             ? actual.erase(it)
             : ++it;
  }
  EXPECT_EQ(actual, ExpectedExports());
}

}  // namespace
