// The clock constants, the processor record's export and the two clocks,
// over the platform's facts. No OS code here.
#include "cpu/clock.h"

#include <cstddef>

#include "cpu/cpu_info.h"
#include "ktbase.h"
#include "platform/os.h"

// Ties the portable clock and processor-record logic to the os:: layer and exports the results.
// InitClockConstants goes through Sys_CPUInfo, which fills the record from PlatformProcessorFacts,
// then derives the exported periods from the record's rate. The two elapsed-time calls use
// neither: they share one RunClock over the performance counter, hence one zero point.
static_assert(sizeof(CpuInfo_t) == 24, "clients index the record by these offsets");
static_assert(offsetof(CpuInfo_t, nClockFreq) == 8 && offsetof(CpuInfo_t, szVendor) == 16);

extern "C" {
// These read 0 until InitClockConstants has run.
KTBASE_API int64_t g_ClockFreq = 0;
KTBASE_API uint32_t g_dwClockFreq = 0;
KTBASE_API double g_MrPeriods = 0;
KTBASE_API double g_MsPeriods = 0;
KTBASE_API double g_SsPeriods = 0;
}

namespace kt {
namespace {

class Platform final : public ProcessorFacts {
 public:
  InstructionSet Isa() override { return os::kInstructionSet; }
  bool Cpuid(std::uint32_t leaf, CpuidRegisters& out) override { return os::GuardedCpuid(leaf, out); }
  bool MainId(std::uint64_t& out) override { return os::ReadMainIdRegister(out); }
  std::uint64_t TimeStampCounter() override { return os::ReadTimeStampCounter(); }
  std::int64_t PerformanceCounter() override { return os::PerformanceCounter(); }
  std::int64_t PerformanceFrequency() override { return os::PerformanceFrequency(); }
  std::uint32_t ProcessorCount() override { return os::ProcessorCount(); }
};

struct PlatformCounter {
  // RunClock finds this member by name: above 0 it divides by the constant, otherwise it uses
  // Frequency().
  static constexpr std::int64_t kFrequency = os::kFixedPerformanceFrequency;
  static std::int64_t Now() { return os::PerformanceCounter(); }
  static std::int64_t Frequency() { return os::PerformanceFrequency(); }
};

// Written once, during load, then only read.
CpuInfo_t g_cpuInfo{};
VendorBuffer g_vendor{};

// Constant-initialised, so a static constructor that calls a clock early cannot have its zero
// point reset later.
constinit RunClock<PlatformCounter> g_runClock;

}  // namespace

ProcessorFacts& PlatformProcessorFacts() {
  static constinit Platform platform;
  return platform;
}

ClockConstants ComputeClockConstants(std::int64_t rate) {
  double x = static_cast<double>(rate);
  // At 5,000,000,000 Hz the 32-bit field wraps to 705,032,704, while the periods, taken from the
  // full rate, stay right: 0.0002 microseconds per cycle.
  return {rate, static_cast<std::uint32_t>(rate), 1000000.0 / x, 1000.0 / x, 1.0 / x};
}

void InitClockConstants() {
  // Calling Sys_CPUInfo rather than reading g_cpuInfo ensures the record is filled before its rate
  // is used.
  ClockConstants constants = ComputeClockConstants(Sys_CPUInfo()->nClockFreq);
  g_ClockFreq = constants.freq;
  g_dwClockFreq = constants.dw_freq;
  g_MrPeriods = constants.mr_periods;
  g_MsPeriods = constants.ms_periods;
  g_SsPeriods = constants.ss_periods;
}

}  // namespace kt

extern "C" {

// The first call, at load, fills the record; every later call only reads it.
KTBASE_API const CpuInfo_t* Sys_CPUInfo(void) {
  kt::FillCpuInfo(kt::g_cpuInfo, kt::g_vendor, kt::PlatformProcessorFacts());
  return &kt::g_cpuInfo;
}

KTBASE_API double Sys_RunFloatTime(void) { return kt::g_runClock.Seconds(); }

KTBASE_API int64_t Sys_RunMSTime(void) { return kt::g_runClock.Milliseconds(); }

}  // extern "C"
