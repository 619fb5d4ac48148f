// ktbase-info: what ktbase knows of this machine and process.
//
// It loads the library at run time and resolves every export it uses by
// name, as a client module does, so the load time it shows is the library's
// own. Text by default; --json for scripts.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "ktbase.h"

namespace {

// ---- Loading the library by name ---------------------------------------------

#if defined(_WIN32)
void* OpenLibrary(const char* path) { return reinterpret_cast<void*>(LoadLibraryA(path)); }
void* FindExport(void* library, const char* name) {
  // The cast from a function pointer to void* gives both platforms one signature, and lets the
  // same lookup serve exported functions and exported variables.
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
// Reads the thread's last error code, so it has to run before another Windows call replaces that
// code.
std::string LoadError() { return "error " + std::to_string(GetLastError()); }
#else
// RTLD_NOW binds the library's symbols during the load, so an unresolved one fails here and not at
// a later call. RTLD_LOCAL keeps its exports out of the global scope; the tool reaches them
// through the handle.
void* OpenLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void* FindExport(void* library, const char* name) { return dlsym(library, name); }
std::string LoadError() {
  // dlerror hands over the latest error and clears it, so it is called once and kept. It may
  // answer null, from which a std::string must not be built.
  const char* error = dlerror();
  return error != nullptr ? error : "unknown error";
}
#endif

// The exports this tool uses, resolved by name.
struct Api {
  // decltype does not evaluate its operand, so these fields take their types from ktbase.h without
  // making the tool link against the library.
  decltype(&Sys_CPUInfo) cpu_info;
  decltype(&Sys_RunFloatTime) run_float_time;
  decltype(&Sys_RunMSTime) run_ms_time;
  decltype(&DbgOutputFunc) output_func;
  decltype(&DbgActivate) activate;
  decltype(&IsDbgActive) is_active;
  decltype(&GrpMsg) grp_msg;
  // The five variables are held by address, inside the loaded library, and are read only when the
  // findings are printed.
  const int64_t* clock_freq;
  const uint32_t* dw_clock_freq;
  const double* mr_periods;
  const double* ms_periods;
  const double* ss_periods;
};

// T is deduced from the field, so the cast follows the field's declared type. A name that is not
// found leaves the field null and is added to the comma-separated list in `missing`.
template <typename T>
bool Resolve(void* library, const char* name, T& into, std::string& missing) {
  void* address = FindExport(library, name);
  if (address == nullptr) missing += std::string(missing.empty() ? "" : ", ") + name;
  into = reinterpret_cast<T>(address);
  return address != nullptr;
}

bool ResolveAll(void* library, Api& api, std::string& missing) {
  // &= does not short-circuit as && would: the remaining names are still looked up after a
  // failure, so one run reports all that are missing, such as "IsDbgActive, GrpMsg".
  bool ok = true;
  ok &= Resolve(library, "Sys_CPUInfo", api.cpu_info, missing);
  ok &= Resolve(library, "Sys_RunFloatTime", api.run_float_time, missing);
  ok &= Resolve(library, "Sys_RunMSTime", api.run_ms_time, missing);
  ok &= Resolve(library, "DbgOutputFunc", api.output_func, missing);
  ok &= Resolve(library, "DbgActivate", api.activate, missing);
  ok &= Resolve(library, "IsDbgActive", api.is_active, missing);
  ok &= Resolve(library, "GrpMsg", api.grp_msg, missing);
  ok &= Resolve(library, "g_ClockFreq", api.clock_freq, missing);
  ok &= Resolve(library, "g_dwClockFreq", api.dw_clock_freq, missing);
  ok &= Resolve(library, "g_MrPeriods", api.mr_periods, missing);
  ok &= Resolve(library, "g_MsPeriods", api.ms_periods, missing);
  ok &= Resolve(library, "g_SsPeriods", api.ss_periods, missing);
  return ok;
}

// ---- What the tool finds out ------------------------------------------------------

struct GroupAsk {
  std::string name;
  int level;
};

struct GroupResult {
  std::string name;
  int level;
  std::vector<int> shown;     // message levels that reached the output
  std::vector<int> filtered;  // message levels that did not
};

struct Findings {
  std::string library;
  double load_ms = 0;
  // Points at the record the library returned, not at a copy, so the library must stay loaded
  // until the findings are printed.
  const CpuInfo_t* cpu = nullptr;
  double float_resolution_s = 0;
  int64_t ms_resolution = 0;
  std::vector<GroupResult> groups;
  bool sample_groups = false;  // the tool's own examples: no --group given
};

const struct {
  int mask;
  const char* name;
} kFeatures[] = {{KTBASE_CPU_TSC, "TSC"}, {KTBASE_CPU_CMOV, "CMOV"}, {KTBASE_CPU_PAT, "PAT"},
                 {KTBASE_CPU_MMX, "MMX"}, {KTBASE_CPU_SSE, "SSE"},   {KTBASE_CPU_SSE2, "SSE2"},
                 {KTBASE_CPU_3DNOW, "3DNow!"}};

// The smallest step seen between two different readings of each clock.
void MeasureResolution(const Api& api, Findings& found) {
  // Zero means that no step has been seen yet. It stays the result if the clock's reading does not
  // change.
  double smallest = 0;
  double previous = api.run_float_time();
  // Ends after 200 changes of the reading, or after ten million reads, so a clock that stands
  // still cannot hold the loop.
  for (int steps = 0, reads = 0; steps < 200 && reads < 10000000; ++reads) {
    double now = api.run_float_time();
    if (now == previous) continue;
    // Readings of 1.0, 1.0, 1.3 and 1.5 make two steps, of 0.3 and 0.2, and leave 0.2 here.
    if (smallest == 0 || now - previous < smallest) smallest = now - previous;
    previous = now;
    ++steps;
  }
  found.float_resolution_s = smallest;

  // The first loop waits for the reading to change and the second for the change after it, so the
  // difference is taken between two fresh ticks: readings 5, 5, 6, 6, 7 give 7 - 6 = 1. Both loops
  // share one deadline, a second ahead on the other clock; a millisecond clock that stands still
  // gives 0.
  int64_t start = api.run_ms_time();
  int64_t first = start;
  double give_up = api.run_float_time() + 1.0;
  while ((first = api.run_ms_time()) == start && api.run_float_time() < give_up) {
  }
  int64_t second = first;
  while ((second = api.run_ms_time()) == first && api.run_float_time() < give_up) {
  }
  found.ms_resolution = second - first;
}

// The output function's signature has no room for a caller's context, so the count is kept in a
// global. A plain int will do: the tool starts no threads, and a message reaches the output
// function before GrpMsg returns.
int g_shown = 0;
// KTBASE_DBG_CONTINUE: beside <windows.h>, DBG_CONTINUE is winnt.h's.
DbgRetval_t CountShown(DbgType_t, const char*) {
  ++g_shown;
  return KTBASE_DBG_CONTINUE;
}

// Gives each group its level, then sends it a message at levels around it.
void TryGroups(const Api& api, const std::vector<GroupAsk>& asks, Findings& found) {
  // Every level is set before the first message is tried, so the results come from the finished
  // table and not from a half-filled one.
  for (const GroupAsk& ask : asks) api.activate(ask.name.c_str(), ask.level);
  api.output_func(CountShown);
  for (const GroupAsk& ask : asks) {
    GroupResult result{ask.name, ask.level, {}, {}};
    // Wide, so that the levels beside INT32_MIN and INT32_MAX neither wrap
    // nor run on forever; those outside the range are not tried.
    for (int64_t wide = int64_t{ask.level} - 1; wide <= int64_t{ask.level} + 1; ++wide) {
      // Skips a level and does not end the loop, since at INT32_MIN it is the first of the three
      // that falls outside. A group at 2147483647 is tried at 2147483646 and 2147483647 only.
      if (wide < INT32_MIN || wide > INT32_MAX) continue;
      int level = static_cast<int>(wide);
      // Cleared before each message, so a count other than zero afterwards means that this very
      // message passed the filter.
      g_shown = 0;
      api.grp_msg(ask.name.c_str(), level, "a message of level %d", level);
      (g_shown != 0 ? result.shown : result.filtered).push_back(level);
    }
    found.groups.push_back(result);
  }
  // Null puts the library's built-in output function back.
  api.output_func(nullptr);
}

// ---- Output ----------------------------------------------------------------------

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned, so that the bytes of a multi-byte UTF-8 character do not turn negative and
  // pass for control characters below. They are copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string JsonInts(const std::vector<int>& values) {
  std::string out = "[";
  // The separator goes before each number but the first, so an empty list gives "[]" and three
  // levels give "[1, 2, 3]".
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
  return out + "]";
}

void PrintJson(const Api& api, const Findings& f) {
  std::printf("{\n  \"version\": %s,\n", JsonString(KTBASE_VERSION_STRING).c_str());
  std::printf("  \"library\": %s,\n  \"load_ms\": %.3f,\n", JsonString(f.library).c_str(), f.load_ms);
  std::printf("  \"processor\": {\n    \"vendor\": %s,\n    \"features\": [",
              JsonString(f.cpu->szVendor).c_str());
  // Features the processor lacks are skipped, so the position in kFeatures cannot tell whether a
  // comma is due; this flag does.
  bool first = true;
  for (const auto& feature : kFeatures) {
    if (!(f.cpu->fFeatures & feature.mask)) continue;
    std::printf("%s%s", first ? "" : ", ", JsonString(feature.name).c_str());
    first = false;
  }
  std::printf("],\n    \"feature_bits\": %u,\n    \"logical\": %u,\n    \"physical\": %u,\n",
              f.cpu->fFeatures, f.cpu->nLogical, f.cpu->nPhysical);
  // int64_t is long on some platforms and long long on others; the cast makes the argument match
  // %lld on both.
  std::printf("    \"clock_hz\": %lld\n  },\n", static_cast<long long>(f.cpu->nClockFreq));
  std::printf("  \"clock_constants\": {\n    \"g_ClockFreq\": %lld,\n    \"g_dwClockFreq\": %u,\n",
              static_cast<long long>(*api.clock_freq), *api.dw_clock_freq);
  // Seventeen significant digits are enough for a script to read back exactly the same double.
  std::printf("    \"g_MrPeriods\": %.17g,\n    \"g_MsPeriods\": %.17g,\n    \"g_SsPeriods\": %.17g\n  },\n",
              *api.mr_periods, *api.ms_periods, *api.ss_periods);
  std::printf("  \"clocks\": {\n    \"float_resolution_s\": %.9g,\n    \"ms_resolution\": %lld\n  },\n",
              f.float_resolution_s, static_cast<long long>(f.ms_resolution));
  std::printf("  \"sample_groups\": %s,\n", f.sample_groups ? "true" : "false");
  std::printf("  \"groups\": [");
  for (std::size_t i = 0; i < f.groups.size(); ++i) {
    const GroupResult& g = f.groups[i];
    std::printf("%s\n    {\"name\": %s, \"level\": %d, \"shown\": %s, \"filtered\": %s}", i ? "," : "",
                JsonString(g.name).c_str(), g.level, JsonInts(g.shown).c_str(), JsonInts(g.filtered).c_str());
  }
  // With no groups the bracket closes on the same line, as "[]"; otherwise it goes on a line of
  // its own after the last entry.
  std::printf("%s]\n}\n", f.groups.empty() ? "" : "\n  ");
}

std::string Levels(const std::vector<int>& levels) {
  std::string out;
  for (int level : levels) out += (out.empty() ? "" : " ") + std::to_string(level);
  return out.empty() ? "none" : out;
}

void PrintText(const Api& api, const Findings& f) {
  std::printf("ktbase %s (%s), loaded in %.1f ms\n\n", KTBASE_VERSION_STRING, f.library.c_str(), f.load_ms);
  std::printf("Processor\n  vendor      %s\n  features   ", f.cpu->szVendor);
  for (const auto& feature : kFeatures) {
    if (f.cpu->fFeatures & feature.mask) std::printf(" %s", feature.name);
  }
  std::printf("\n  processors  %u logical, %u physical (processors / logical per package,\n"
              "              as CPUID reports it; not a count of sockets)\n",
              f.cpu->nLogical, f.cpu->nPhysical);
  std::printf("  clock rate  %lld Hz (%.3f GHz), measured at load\n\n",
              static_cast<long long>(f.cpu->nClockFreq), static_cast<double>(f.cpu->nClockFreq) / 1e9);
  std::printf("Clock constants\n  g_ClockFreq    %lld\n  g_dwClockFreq  %u\n",
              static_cast<long long>(*api.clock_freq), *api.dw_clock_freq);
  std::printf("  g_MrPeriods    %.6g us per cycle\n  g_MsPeriods    %.6g ms per cycle\n"
              "  g_SsPeriods    %.6g s per cycle\n\n",
              *api.mr_periods, *api.ms_periods, *api.ss_periods);
  std::printf("Clocks (smallest step seen)\n  Sys_RunFloatTime  %.3g s\n  Sys_RunMSTime     %lld ms\n\n",
              f.float_resolution_s, static_cast<long long>(f.ms_resolution));
  std::printf("Groups: a message passes when its level is at most the group's\n");
  if (f.sample_groups) {
    std::printf("  (sample groups of this tool; --group NAME=LEVEL tries your own)\n");
  }
  for (const GroupResult& g : f.groups) {
    // The widths only pad: a name longer than 16 characters is printed whole and pushes the rest
    // of its line to the right.
    std::printf("  %-16s level %-4d shown at %s; filtered at %s\n", g.name.c_str(), g.level,
                Levels(g.shown).c_str(), Levels(g.filtered).c_str());
  }
}

// ---- Command line -------------------------------------------------------------------

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: ktbase-info [--json] [--group NAME=LEVEL]... [--library PATH]\n"
               "       ktbase-info --version\n"
               "  --json              print JSON for scripts\n"
               "  --group NAME=LEVEL  give a group a level and show which messages pass\n"
               "                      NAME: UTF-8 text, not empty; \"*\" sets the level of\n"
               "                      every other name. Names that differ only in the case\n"
               "                      of ASCII letters, or past their 47th character, are\n"
               "                      one group, and its last --group wins.\n"
               "                      LEVEL: a whole number from %d to %d\n"
               "  --library PATH      load this file instead of %s\n"
               "  --version           print the version of ktbase this tool belongs to\n",
               INT32_MIN, INT32_MAX, KTBASE_INFO_LIBRARY);
}

// Whether the bytes are UTF-8: shortest forms only, no surrogates, nothing
// past U+10FFFF. JSON output cannot carry anything else.
bool IsUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char lead = *p++;
    if (lead < 0x80) continue;
    int more;
    uint32_t code;
    // 0xC0 and 0xC1 are left out because they could only begin an overlong form of an ASCII
    // character. With them gone, two-byte sequences need no check of their smallest value further
    // down.
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1, code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2, code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3, code = lead & 0x07u;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused here, before the loop below could read
    // past it.
    if (end - p < more) return false;
    for (int i = 0; i < more; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC starts at 0x2, then becomes 0x82, then
      // 0x20AC.
      code = (code << 6) | (*p & 0x3Fu);
    }
    // Catches what the lead byte alone cannot show: E0 80 80 is an overlong 0, ED A0 80 is the
    // surrogate 0xD800, and F4 90 80 80 is 0x110000, just past the end.
    if ((more == 2 && code < 0x800) || (more == 3 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
  }
  return true;
}

// NAME=LEVEL, split at the last '=' (a name may hold one). Answers what is
// wrong with it, or nothing.
std::string ParseGroup(const std::string& text, GroupAsk& ask) {
  // "a=b=3" names the group "a=b" and gives it level 3.
  std::size_t equals = text.rfind('=');
  if (equals == std::string::npos) return "--group '" + text + "': no '=' between name and level";
  std::string name = text.substr(0, equals);
  std::string level = text.substr(equals + 1);
  if (name.empty()) return "--group '" + text + "': the group name is empty";
  if (!IsUtf8(name)) return "--group: the group name is not UTF-8 text";
  // The level may be empty, as in "net=". Indexing a std::string at its size yields '\0', so this
  // is defined, and the next test then refuses the empty level along with a lone sign.
  std::size_t digits = (level[0] == '-' || level[0] == '+') ? 1 : 0;
  if (digits == level.size() || level.find_first_not_of("0123456789", digits) != std::string::npos) {
    return "--group '" + text + "': the level '" + level + "' is not a whole number";
  }
  int64_t value = 0;
  // Stops once the value has passed 2^32, so a long run of digits cannot overflow 64 bits.
  // Whatever is cut short this way is already outside the 32-bit range, and the check below
  // refuses it with either sign.
  for (std::size_t i = digits; i < level.size() && value <= INT64_C(1) << 32; ++i) {
    value = value * 10 + (level[i] - '0');
  }
  if (level[0] == '-') value = -value;
  if (value < INT32_MIN || value > INT32_MAX) {
    return "--group '" + text + "': the level " + level + " is out of range (" +
           std::to_string(INT32_MIN) + " to " + std::to_string(INT32_MAX) + ")";
  }
  // Written only on success: after an error the caller's `ask` is as it was.
  ask = {name, static_cast<int>(value)};
  return "";
}

// The library's rule for one group: ASCII case folded, 47 characters count.
std::string GroupKey(const std::string& name) {
  // substr counts bytes, and takes the whole name when it is shorter than that.
  std::string key = name.substr(0, 47);
  for (char& c : key) {
    // A plain range test, unlike tolower, does not depend on the locale and leaves the bytes of
    // non-ASCII characters alone.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// A later setting of a group wins, as in the library, which also keeps the
// spelling that first named it.
void AddGroup(std::vector<GroupAsk>& groups, const GroupAsk& ask) {
  // "net=1" followed by "NET=3" leaves one entry, "net" at level 3, in its first place. Without
  // the merge, one group would be shown twice, both times with the later level in force.
  for (GroupAsk& known : groups) {
    if (GroupKey(known.name) == GroupKey(ask.name)) {
      known.level = ask.level;
      return;
    }
  }
  groups.push_back(ask);
}

int BadArgument(const std::string& what) {
  std::fprintf(stderr, "ktbase-info: %s\nTry 'ktbase-info --help'.\n", what.c_str());
  // The exit status for a bad command line; main answers 1 when the library cannot be loaded or
  // lacks an export.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  std::string library = KTBASE_INFO_LIBRARY;
  std::vector<GroupAsk> groups;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_value = false;
    // rfind with position 0 tests for a prefix. The option is cut at its first '=', so
    // "--group=net=2" becomes "--group" with the value "net=2", which ParseGroup then splits at
    // its last one.
    if (arg.rfind("--group=", 0) == 0 || arg.rfind("--library=", 0) == 0) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      has_value = true;
    } else if ((arg == "--group" || arg == "--library") && i + 1 < argc) {
      // The next argument is taken as the value whatever it looks like, even with a leading '-',
      // so that it is not read as an option too.
      value = argv[++i];
      has_value = true;
    }
    if (arg == "--json") {
      json = true;
    } else if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    } else if (arg == "--version") {
      // The tool ships with the library: both carry the header's version.
      std::printf("ktbase-info (ktbase) %s\n", KTBASE_VERSION_STRING);
      return 0;
    } else if (arg == "--group") {
      // Reached when --group is the last argument and has no value after it.
      if (!has_value) return BadArgument("--group needs NAME=LEVEL");
      GroupAsk ask;
      std::string wrong = ParseGroup(value, ask);
      if (!wrong.empty()) return BadArgument(wrong);
      AddGroup(groups, ask);
    } else if (arg == "--library") {
      if (!has_value || value.empty()) return BadArgument("--library needs a file");
      library = value;
    } else if (arg.rfind('-', 0) == 0) {
      return BadArgument("unknown option '" + arg + "'");
    } else {
      return BadArgument("unexpected argument '" + arg + "'");
    }
  }
  Findings found;
  if (groups.empty()) {
    // Each sample is tried one level below, at and above its own: net at 1, 2 and 3, render at -1,
    // 0 and 1, audio at -2, -1 and 0.
    groups = {{"net", 2}, {"render", 0}, {"audio", -1}};
    found.sample_groups = true;
  }
  found.library = library;
  // The load call returns only after the library's load-time code has run, so the interval
  // includes that work. A steady clock is not moved by changes to the system time.
  auto before = std::chrono::steady_clock::now();
  void* handle = OpenLibrary(library.c_str());
  found.load_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
  if (handle == nullptr) {
    std::fprintf(stderr, "ktbase-info: cannot load %s: %s\n", library.c_str(), LoadError().c_str());
    return 1;
  }
  Api api{};
  std::string missing;
  // One missing export ends the run, so the code from here on uses the pointers in `api` without
  // testing them.
  if (!ResolveAll(handle, api, missing)) {
    std::fprintf(stderr, "ktbase-info: %s lacks %s\n", library.c_str(), missing.c_str());
    return 1;
  }
  // The handle is not closed before the tool exits: this record, the functions and the clock
  // constants all live in the library.
  found.cpu = api.cpu_info();
  MeasureResolution(api, found);
  TryGroups(api, groups, found);
  if (json) {
    PrintJson(api, found);
  } else {
    PrintText(api, found);
  }
  return 0;
}
