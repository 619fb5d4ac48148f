// The processor record and the clocks of this machine, through the exports.
#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>

#include <fstream>
#else
#include <cpuid.h>
#endif

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "barrier.h"
#include "capture.h"
#include "host.h"
#include "processor_counter.h"

namespace kt_test {
namespace {

// The exact comparisons of doubles hold only while the library derives its constants with the same
// divisions of the same integer rate: 2,000,000,000 Hz gives 0.0005, 0.0000005 and 0.0000000005.
TEST(ProcessorRecordTest, IsFilledAtLoadAndTheConstantsFollowIt) {
  const CpuInfo_t* record = Sys_CPUInfo();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Sys_CPUInfo(), record);
  EXPECT_EQ(record->nSize, 24);
  EXPECT_EQ(record->fFeatures & 0x80, 0);
  EXPECT_GT(record->nClockFreq, 0);
  EXPECT_EQ(g_ClockFreq, record->nClockFreq);
  // The 32-bit copy keeps the low half of the rate, so 5,000,000,000 Hz must show here as
  // 705,032,704.
  EXPECT_EQ(g_dwClockFreq, static_cast<uint32_t>(record->nClockFreq));
  double rate = static_cast<double>(record->nClockFreq);
  EXPECT_EQ(g_MrPeriods, 1000000.0 / rate);
  EXPECT_EQ(g_MsPeriods, 1000.0 / rate);
  EXPECT_EQ(g_SsPeriods, 1.0 / rate);
}

TEST(ProcessorRecordTest, LaterRequestsChangeNothing) {
  const CpuInfo_t* record = Sys_CPUInfo();
  // Copied by value, because the pointer leads to the library's own record and would show a later
  // change on both sides of the comparison.
  CpuInfo_t before = *record;
  int64_t freq = g_ClockFreq;
  double periods = g_SsPeriods;
  for (int i = 0; i < 3; ++i) Sys_CPUInfo();
  EXPECT_EQ(std::memcmp(&before, record, sizeof before), 0);
  EXPECT_EQ(g_ClockFreq, freq);
  EXPECT_EQ(g_SsPeriods, periods);
}

#if defined(__aarch64__)
// The implementer code of this machine's MIDR_EL1, read as the library
// reads it, through the kernel's emulation or sysfs; 0 when neither has it.
unsigned ImplementerOfThisMachine() {
  std::uint64_t midr = 0;
  // Without this capability bit the kernel does not emulate the register read, and the instruction
  // would end the process with an illegal-instruction signal.
  if (getauxval(AT_HWCAP) & HWCAP_CPUID) {
    __asm__ volatile("mrs %0, midr_el1" : "=r"(midr));
  } else {
    // If the file cannot be opened, the extraction fails and leaves midr at 0, which the caller's
    // table treats as an implementer of its own.
    std::ifstream("/sys/devices/system/cpu/cpu0/regs/identification/midr_el1") >> std::hex >> midr;
  }
  // The shift binds tighter than the mask, so this takes bits 24 to 31: 0x410FD083 gives 0x41.
  return static_cast<unsigned>(midr >> 24 & 0xFF);
}

// No CPUID: no x86 feature, no x86 vendor; each online processor counts.
TEST(ProcessorRecordTest, AgreesWithThisMachine) {
  const CpuInfo_t* record = Sys_CPUInfo();
  EXPECT_EQ(record->fFeatures, 0);
  // The record's counts are compared modulo 256: 300 processors are expected as 44, and 256, which
  // wraps to 0, as 1.
  unsigned processors = ProcessorsOnline() & 0xFF;
  if (processors == 0) processors = 1;
  EXPECT_EQ(record->nLogical, processors);
  EXPECT_EQ(record->nPhysical, processors);

  std::string vendor = record->szVendor;
  EXPECT_FALSE(vendor.empty());
  EXPECT_LE(vendor.size(), 12u);
  for (const char* x86 : {"GenuineIntel", "AuthenticAMD", "Generic_x86"}) EXPECT_NE(vendor, x86);
  const struct {
    unsigned implementer;
    const char* vendor;
  } known[] = {{0, "Generic_ARM"}, {0x41, "ARM"}, {0x51, "Qualcomm"}, {0x61, "Apple"}, {0xC0, "Ampere"}};
  unsigned implementer = ImplementerOfThisMachine();
  // An implementer outside the table matches no row, so its vendor text has to pass only the
  // general checks above.
  for (const auto& k : known) {
    if (k.implementer == implementer) EXPECT_EQ(vendor, k.vendor) << "implementer " << implementer;
  }
}

// The load's measurement finds the rate that the timer declares.
TEST(ProcessorRecordTest, MeasuredClockRateIsTheTimersDeclaredRateWithinOnePercent) {
  const double declared = static_cast<double>(DeclaredTimerFrequency());
  const double measured = static_cast<double>(Sys_CPUInfo()->nClockFreq);
  EXPECT_NEAR(measured, declared, declared * 0.01)
      << "measured " << measured << " Hz, CNTFRQ_EL0 " << declared << " Hz";
}
#else
TEST(ProcessorRecordTest, AgreesWithThisMachine) {
  const CpuInfo_t* record = Sys_CPUInfo();
  unsigned a, b, c, d;
  __cpuid(0, a, b, c, d);
  char vendor[13] = {};
  // CPUID leaf 0 spreads the vendor text over EBX, EDX and ECX in that order; the 13th byte stays
  // zero and ends the string.
  std::memcpy(vendor + 0, &b, 4);
  std::memcpy(vendor + 4, &d, 4);
  std::memcpy(vendor + 8, &c, 4);
  EXPECT_STREQ(record->szVendor, vendor);

  unsigned eax1, ebx1, ecx1, edx1;
  __cpuid(1, eax1, ebx1, ecx1, edx1);
  const struct {
    int mask, bit;
  } leaf1[] = {{KTBASE_CPU_TSC, 4}, {KTBASE_CPU_CMOV, 15}, {KTBASE_CPU_PAT, 16},
               {KTBASE_CPU_MMX, 23}, {KTBASE_CPU_SSE, 25}, {KTBASE_CPU_SSE2, 26}};
  for (const auto& f : leaf1) {
    // Both sides are reduced to a truth value, so the library's mask need not sit at the same
    // position as the CPUID bit.
    EXPECT_EQ((record->fFeatures & f.mask) != 0, ((edx1 >> f.bit) & 1) != 0) << "bit " << f.bit;
  }
  unsigned highest, unused, edx_ext = 0;
  __cpuid(0x80000000, highest, unused, unused, unused);
  // The extended leaf is read only if the processor reports having it; otherwise edx_ext stays 0
  // and the 3DNow! flag must be clear.
  if (highest > 0x80000000) __cpuid(0x80000001, unused, unused, unused, edx_ext);
  EXPECT_EQ((record->fFeatures & KTBASE_CPU_3DNOW) != 0, (edx_ext >> 31) != 0);

  unsigned perPackage = 1;
  bool familyF = (eax1 & 0xF00) == 0xF00 || (eax1 & 0xF00000) != 0;
  // EBX bits 16 to 23 count logical processors per package only when the HTT flag, EDX bit 28, is
  // set. In every other case each processor counts as its own package.
  if (std::strcmp(vendor, "GenuineIntel") == 0 && familyF && (edx1 >> 28 & 1)) {
    perPackage = (ebx1 >> 16) & 0xFF;
    // A reported count of 0 would make the division below fail.
    if (perPackage == 0) perPackage = 1;
  }
  unsigned processors = ProcessorsOnline();
  // Integer division: 16 processors at 4 per package give 4 physical and 16 logical. With 8 online
  // at 16 per package both come to 0, and the next step turns them into 1 and 1.
  unsigned physical = (processors / perPackage) & 0xFF;
  unsigned logical = (physical * perPackage) & 0xFF;
  if (physical == 0 && logical == 0) physical = logical = 1;
  EXPECT_EQ(record->nPhysical, physical);
  EXPECT_EQ(record->nLogical, logical);
}
#endif

// The counter's rate (the time-stamp counter's; the generic timer's on Arm)
// measured over a span much longer than the library's 1/32 s, against the
// same monotonic clock.
double ReferenceTscRate() {
  auto now = [] {
    return std::chrono::duration<double, std::nano>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  double start = now();
  uint64_t first = ReadProcessorCounter();
  // Spins for 250e6 ns, a quarter of a second, eight times the library's span.
  while (now() - start < 250e6) {
  }
  uint64_t second = ReadProcessorCounter();
  // The clock is read again after the counter, so the divisor covers slightly more than the
  // counted span. 750,000,000 counts in 0.25 s give 3 GHz.
  return static_cast<double>(second - first) / ((now() - start) / 1e9);
}

// Within 5% of the reference: the figure, and what was compared.
bool ClockRateAgrees(std::string& report) {
  double reference = ReferenceTscRate();
  double measured = static_cast<double>(Sys_CPUInfo()->nClockFreq);
  report = "measured " + std::to_string(measured) + " Hz, reference " + std::to_string(reference) + " Hz";
  return std::fabs(measured - reference) / reference < 0.05;
}

// The reference itself is taken over a plain span, which a preemption at
// its end can inflate. A wrong measurement is wrong at every load; a
// disturbed reference rarely twice: a miss gets a few fresh loads.
TEST(ProcessorRecordTest, MeasuredClockRateIsTheTimeStampCounterRate) {
  std::string report;
  if (ClockRateAgrees(report)) return;
  // A rerun carries this variable and fails at once, which keeps it from starting further reruns.
  if (std::getenv("KT_FRESH_CLOCK_ATTEMPT") != nullptr) FAIL() << report;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (RunThisProgramAgain("ProcessorRecordTest.MeasuredClockRateIsTheTimeStampCounterRate",
                            "KT_FRESH_CLOCK_ATTEMPT")) {
      return;
    }
  }
  FAIL() << report << ", and four fresh loads disagreed too";
}

TEST(RunClockTest, StartsAtTheFirstCallAndTheMillisecondClockSetsBoth) {
  EXPECT_IN_FRESH_LIBRARY([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // loading is not the zero point
    int64_t first = Sys_RunMSTime();
    // The limit of 20 ms lies below the 30 ms sleep, so a clock that started at load would be
    // caught.
    if (first < 0 || first > 20) return "first call gave " + std::to_string(first) + " ms";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The float clock must be read before the millisecond clock: the check that the latter is not
    // behind relies on this order. 0.0507 s truncates to 50, so 50 ms or more passes.
    double seconds = Sys_RunFloatTime();
    int64_t millis = Sys_RunMSTime();
    if (seconds < 0.05 || seconds > 10) return "float clock " + std::to_string(seconds);
    if (millis < 50 || millis > 10000) return "millisecond clock " + std::to_string(millis);
    if (millis < static_cast<int64_t>(seconds * 1000)) return std::string("ms clock behind");
    return std::string();
  });
}

TEST(RunClockTest, ConcurrentFirstCallsAllStartNearZero) {
  EXPECT_IN_FRESH_LIBRARY([] {
    constexpr int kThreads = 8;
    Barrier start(kThreads);
    // Each thread writes only its own element, and the elements are read after the joins, so no
    // lock is needed.
    std::vector<double> seconds(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // The barrier holds the threads until all have arrived, so that their first calls compete
        // to set the starting point, half through each clock.
        start.arrive_and_wait();
        seconds[i] = i % 2 ? Sys_RunMSTime() / 1000.0 : Sys_RunFloatTime();
      });
    }
    for (auto& t : threads) t.join();
    for (double s : seconds) {
      if (s < 0 || s > 5) return "a first call gave " + std::to_string(s) + " s";
    }
    return std::string();
  });
}

}  // namespace
}  // namespace kt_test
