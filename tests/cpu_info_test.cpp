// The processor-record fill on fake processors: register dumps keyed by
// leaf, one row per processor, and scripted counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "cpu/cpu_info.h"
#include "fake_processor.h"

namespace kt_test {
namespace {

using kt::CpuidRegisters;

// Leaf 0: highest standard leaf in EAX, the vendor in EBX, EDX, ECX.
CpuidRegisters Vendor(const char (&name)[13]) {
  CpuidRegisters r{1, 0, 0, 0};
  // "GenuineIntel" splits into "Genu" for EBX, "ineI" for EDX and "ntel" for ECX. The parameter's
  // 13 characters are twelve letters and the closing zero, which is not copied.
  std::memcpy(&r.ebx, name + 0, 4);
  std::memcpy(&r.edx, name + 4, 4);
  std::memcpy(&r.ecx, name + 8, 4);
  return r;
}

// One fake processor and the record expected from it. A leaf left out of `leaves` stands for a
// query that faults.
struct ProcessorRow {
  const char* name;
  std::map<std::uint32_t, CpuidRegisters> leaves;
  std::uint32_t processors;
  std::uint8_t features;
  std::uint8_t logical;
  std::uint8_t physical;
  const char* vendor;
};

// The first extended leaf. Its EAX names the highest extended leaf; EDX bit 31 of the next one,
// kExt + 1, reports 3DNow!.
constexpr std::uint32_t kExt = 0x80000000;

TEST(FillCpuInfoTest, DecodesEachProcessor) {
  const CpuidRegisters intel = Vendor("GenuineIntel");
  const CpuidRegisters amd = Vendor("AuthenticAMD");
  // Leaf-1 dumps: family 0xF with HTT and 2 per package; family 6 with HTT
  // set; family 6 with extended-family bits.
  const CpuidRegisters familyF_ht2{0x00000F29, 0x00020800, 0x00004400, 0xBFEBFBFF};
  // EBX bits 23:16 hold the logical processors per package: 2 in 0x00020800, 0 in 0x00000800. EDX
  // bit 28 is HTT, set in the 0xBFEBFBFF dumps.
  const CpuidRegisters family6_ht2{0x000006F6, 0x00020800, 0x0000E3BD, 0xBFEBFBFF};
  const CpuidRegisters extFamily_ht2{0x00100F29, 0x00020800, 0, 0xBFEBFBFF};
  const CpuidRegisters familyF_ht0{0x00000F29, 0x00000800, 0, 0xBFEBFBFF};
  // EDX here has bit 26 (SSE2) and bit 28 (HTT) clear; rows with this dump expect 0x4F where the
  // Intel ones expect 0x5F.
  const CpuidRegisters athlon{0x00000681, 0x00000000, 0, 0x0383FBFF};
  // With 2 per package, 4 processors give 2 physical and 4 logical; 3 give 1 and 2, the odd one
  // being dropped; 1 gives 1 and 1. A count of 600 is stored as 600 - 512 = 88. The row whose
  // extended leaf faults still offers kExt + 1 with the 3DNow! bit set, so asking for it unchecked
  // would add 0x20 to the expected 0x4F.
  const ProcessorRow rows[] = {
      {"Intel family F, 2 per package, 4 processors", {{0, intel}, {1, familyF_ht2}, {kExt, {kExt, 0, 0, 0}}},
       4, 0x5F, 4, 2, "GenuineIntel"},
      {"... 3 processors", {{0, intel}, {1, familyF_ht2}}, 3, 0x5F, 2, 1, "GenuineIntel"},
      {"... 1 processor: at least one of each", {{0, intel}, {1, familyF_ht2}}, 1, 0x5F, 1, 1, "GenuineIntel"},
      {"extended-family bits count as family F", {{0, intel}, {1, extFamily_ht2}}, 4, 0x5F, 4, 2, "GenuineIntel"},
      {"Intel family 6: HTT not asked", {{0, intel}, {1, family6_ht2}}, 4, 0x5F, 4, 4, "GenuineIntel"},
      {"not GenuineIntel: HTT not asked", {{0, amd}, {1, familyF_ht2}}, 4, 0x5F, 4, 4, "AuthenticAMD"},
      {"HTT with 0 per package counts 1", {{0, intel}, {1, familyF_ht0}}, 4, 0x5F, 4, 4, "GenuineIntel"},
      {"3DNow! through the extended leaf",
       {{0, amd}, {1, athlon}, {kExt, {0x80000008, 0, 0, 0}}, {kExt + 1, {0, 0, 0, 0xC1C3FBFF}}},
       1, 0x6F, 1, 1, "AuthenticAMD"},
      {"extended leaf faults: no 3DNow!", {{0, amd}, {1, athlon}, {kExt + 1, {0, 0, 0, 0x80000000}}}, 1,
       0x4F, 1, 1, "AuthenticAMD"},
      {"leaf 0 faults", {{1, familyF_ht2}}, 2, 0x5F, 2, 2, "Generic_x86"},
      {"leaf 1 faults: no features", {{0, intel}}, 2, 0x00, 2, 2, "GenuineIntel"},
      {"every query faults", {}, 0, 0x00, 1, 1, "Generic_x86"},
      {"processor count wider than 8 bits keeps its low bits", {{0, amd}, {1, athlon}}, 600, 0x4F, 88, 88,
       "AuthenticAMD"},
      {"bit 7 is never set", {{0, amd}, {1, {0, 0, 0, 0xFFFFFFFF}}, {kExt, {kExt + 1, 0, 0, 0}},
                              {kExt + 1, {0, 0, 0, 0xFFFFFFFF}}},
       1, 0x7F, 1, 1, "AuthenticAMD"},
  };
  for (const ProcessorRow& row : rows) {
    SCOPED_TRACE(row.name);
    FakeProcessor cpu;
    cpu.leaves = row.leaves;
    cpu.processors = row.processors;
    // The fill leaves an already filled record alone, so every row needs a zeroed one of its own.
    CpuInfo_t record{};
    kt::VendorBuffer vendor;
    kt::FillCpuInfo(record, vendor, cpu);
    EXPECT_EQ(record.nSize, 24);
    EXPECT_EQ(record.fFeatures, row.features);
    EXPECT_EQ(record.nLogical, row.logical);
    EXPECT_EQ(record.nPhysical, row.physical);
    EXPECT_STREQ(record.szVendor, row.vendor);
    // Compares addresses, not text: the record points into the caller's buffer, which therefore
    // has to live as long as the record is read.
    EXPECT_EQ(record.szVendor, vendor);
  }
}

// Arm processors by their Main ID Register, as the kernel shows it: the
// implementer in bits 31:24, then the model's variant, architecture, number
// and revision.
TEST(FillCpuInfoTest, DecodesEachArmProcessor) {
  const std::uint64_t kNone = ~std::uint64_t{0};
  const struct {
    const char* name;
    // The implementer is the byte (midr >> 24) & 0xFF: 0x413FD0C1 gives 0x41, and so does
    // 0xFFFFFFFF410FD083 once the upper half is masked off.
    std::uint64_t midr;  // kNone: unreadable
    std::uint32_t processors;
    // Expected in both nLogical and nPhysical, since no per-package division applies here. 300
    // processors become 300 - 256 = 44, and 0 becomes 1.
    std::uint8_t counted;
    const char* vendor;
  } rows[] = {
      {"Arm Neoverse N1", 0x413FD0C1, 64, 64, "ARM"},
      {"Arm Cortex-A72 (Raspberry Pi 4)", 0x410FD083, 4, 4, "ARM"},
      {"Qualcomm Kryo", 0x51AF8014, 8, 8, "Qualcomm"},
      {"Apple M1 Firestorm", 0x611F0231, 8, 8, "Apple"},
      {"Ampere Altra Max", 0xC00FAC30, 128, 128, "Ampere"},
      {"Fujitsu A64FX", 0x461F0010, 48, 48, "Fujitsu"},
      {"NVIDIA Carmel", 0x4E0F0040, 8, 8, "NVIDIA"},
      {"Cavium ThunderX2", 0x431F0AF1, 224, 224, "Cavium"},
      {"Marvell OcteonTX2", 0x560F0B10, 24, 24, "Marvell"},
      {"HiSilicon Kunpeng 920", 0x481FD010, 96, 96, "HiSilicon"},
      {"high half of the register is not the implementer", 0xFFFFFFFF410FD083, 1, 1, "ARM"},
      {"implementer 0, as qemu reports it", 0x000F0510, 2, 2, "Generic_ARM"},
      {"an implementer nobody assigned", 0x7F0FD083, 2, 2, "Generic_ARM"},
      {"an x86 vendor's letter is still Arm", 0x690F0000, 1, 1, "Generic_ARM"},
      {"register unreadable", kNone, 4, 4, "Generic_ARM"},
      {"no processor counted: one of each", 0x410FD083, 0, 1, "ARM"},
      {"processor count wider than 8 bits keeps its low bits", 0x413FD0C1, 300, 44, "ARM"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeProcessor cpu;
    cpu.isa = kt::InstructionSet::kArm64;
    // An unreadable register is played by leaving the fake's midr unassigned; the fill must then
    // fall back to the generic name.
    if (row.midr != kNone) cpu.midr = row.midr;
    cpu.processors = row.processors;
    // CPUID leaves that answer anyway change nothing: Arm has no CPUID.
    cpu.leaves = {{0, Vendor("GenuineIntel")}, {1, {0x00000F29, 0x00020800, 0, 0xBFEBFBFF}}};
    CpuInfo_t record{};
    kt::VendorBuffer vendor;
    kt::FillCpuInfo(record, vendor, cpu);
    EXPECT_EQ(record.nSize, 24);
    // Zero although the leaf 1 offered above has feature bits set, so a fill that consulted CPUID
    // would show up here.
    EXPECT_EQ(record.fFeatures, 0);
    EXPECT_EQ(record.nLogical, row.counted);
    EXPECT_EQ(record.nPhysical, row.counted);
    EXPECT_STREQ(record.szVendor, row.vendor);
    EXPECT_EQ(record.szVendor, vendor);
    EXPECT_TRUE(cpu.asked.empty());
    EXPECT_GT(record.nClockFreq, 0);
  }
}

TEST(FillCpuInfoTest, LowHighestExtendedLeafNeverAsksForLeaf80000001) {
  // All three lie below 0x80000001 only when compared as unsigned numbers; as signed ones,
  // 0x7FFFFFFF and 0 would be greater. Leaf kExt + 1 would answer with 3DNow! if it were asked.
  for (std::uint32_t highest : {0x80000000u, 0x7FFFFFFFu, 0u}) {
    FakeProcessor cpu;
    cpu.leaves = {{0, Vendor("AuthenticAMD")},
                  {kExt, {highest, 0, 0, 0}},
                  {kExt + 1, {0, 0, 0, 0x80000000}}};
    CpuInfo_t record{};
    kt::VendorBuffer vendor;
    kt::FillCpuInfo(record, vendor, cpu);
    EXPECT_EQ(record.fFeatures & KTBASE_CPU_3DNOW, 0);
    EXPECT_EQ(std::count(cpu.asked.begin(), cpu.asked.end(), kExt + 1), 0) << std::hex << highest;
  }
}

TEST(FillCpuInfoTest, AFilledRecordIsNotFilledAgain) {
  FakeProcessor cpu;
  cpu.leaves = {{0, Vendor("GenuineIntel")}};
  CpuInfo_t record{};
  kt::VendorBuffer vendor;
  kt::FillCpuInfo(record, vendor, cpu);
  CpuInfo_t first = record;
  int reads = cpu.counter_reads;
  std::size_t queries = cpu.asked.size();
  // A second fill would now find no vendor leaf. The record holds the vendor's address, so memcmp
  // cannot see a change in the text; the unchanged read and query counts show that nothing was
  // asked again.
  cpu.leaves.clear();
  kt::FillCpuInfo(record, vendor, cpu);
  EXPECT_EQ(cpu.counter_reads, reads);
  EXPECT_EQ(cpu.asked.size(), queries);
  EXPECT_EQ(std::memcmp(&first, &record, sizeof record), 0);
}

// Both counters run from one clock of virtual nanoseconds that every read
// moves on. A stall before one read stands for the thread losing the
// processor there.
class TimedProcessor final : public kt::ProcessorFacts {
 public:
  static constexpr std::int64_t kTscHz = 2600000000;

  explicit TimedProcessor(std::int64_t counter_hz) : counter_hz_(counter_hz) {}

  // Index, from 0, of the read that the stall precedes, counting reads of both counters together.
  // At -1 no read matches, so there is no stall.
  int stall_before_read = -1;
  std::int64_t stall_ns = 0;
  int reads = 0;

  kt::InstructionSet Isa() override { return kt::InstructionSet::kX86; }
  bool Cpuid(std::uint32_t, kt::CpuidRegisters&) override { return false; }
  bool MainId(std::uint64_t&) override { return false; }
  std::uint64_t TimeStampCounter() override {
    Tick();
    // Whole-number arithmetic for 2.6 ticks per nanosecond: times 26, then divided by 10. kTscHz
    // has to be a multiple of 100 MHz, or the first division loses part of the rate.
    return static_cast<std::uint64_t>(now_ns_) * (kTscHz / 100000000) / 10;
  }
  std::int64_t PerformanceCounter() override {
    Tick();
    // The divisor is nanoseconds per tick: 1 at 1 GHz, 100 at 10 MHz, where the value moves on
    // once in four reads of 25 ns. A rate above 1 GHz would make the divisor 0.
    return now_ns_ / (1000000000 / counter_hz_);
  }
  std::int64_t PerformanceFrequency() override { return counter_hz_; }
  std::uint32_t ProcessorCount() override { return 1; }

 private:
  void Tick() {
    // The stall is added before the read takes its value, so that read already sees the later
    // time.
    if (reads++ == stall_before_read) now_ns_ += stall_ns;
    now_ns_ += 25;
  }
  std::int64_t counter_hz_;
  std::int64_t now_ns_ = 5000000000;
};

// Where in the measurement the thread loses the processor for 5 ms, a
// sixth of the span: the rate must still be the counter's own.
TEST(MeasureClockFreqTest, CountsTheTicksThatReallyPassedWhereverTheThreadIsHeldUp) {
  // The values index both names and stall_read, so the three must keep the same order.
  enum Where { kNowhere, kInFirstSample, kAfterFirstSample, kMidWait, kAtLastWaitRead,
               kInSecondSample, kAfterSecondTsc };
  const char* const names[] = {"nowhere", "in the first sample", "after the first sample's TSC",
                               "mid-wait", "at the wait's last read (overshoot)",
                               "in the second sample", "after the second sample's TSC"};
  for (std::int64_t counter_hz : {std::int64_t{1000000000}, std::int64_t{10000000}}) {
    // An undisturbed run comes first: it checks the rate and tells how many reads a measurement
    // takes, from which the later stall positions are counted back.
    TimedProcessor clean(counter_hz);
    const std::int64_t clean_rate = kt::MeasureClockFreq(clean);
    EXPECT_NEAR(static_cast<double>(clean_rate), TimedProcessor::kTscHz, TimedProcessor::kTscHz * 1e-5);
    const int total = clean.reads;  // two samples of 3 reads, the wait between
    // Reads 0 to 2 are the first sample and total - 3 to total - 1 the second, with the time-stamp
    // counter in the middle of each; total - 4 is the wait's last read. A change in the sampling
    // order needs new indexes here.
    const int stall_read[] = {-1, 1, 2, total / 2, total - 4, total - 2, total - 1};
    for (int where = kNowhere; where <= kAfterSecondTsc; ++where) {
      SCOPED_TRACE(std::string(names[where]) + ", counter at " + std::to_string(counter_hz) + " Hz");
      TimedProcessor cpu(counter_hz);
      cpu.stall_before_read = stall_read[where];
      cpu.stall_ns = 5000000;
      std::int64_t rate = kt::MeasureClockFreq(cpu);
      // Proves that the chosen read took place; otherwise the stall would never have happened and
      // the rate check would pass without testing it.
      EXPECT_GT(cpu.reads, stall_read[where]);
      // The tolerance is 26 kHz in 2.6 GHz. At 10 MHz one counter tick is 100 ns, about 3
      // millionths of the 30 ms span, so counter granularity fits while a miscounted 5 ms does
      // not.
      EXPECT_NEAR(static_cast<double>(rate), TimedProcessor::kTscHz, TimedProcessor::kTscHz * 1e-5);
    }
  }
}

TEST(MeasureClockFreqTest, NoPerformanceCounterMeansNoRateAndNoWait) {
  FakeProcessor cpu;
  // A frequency of 0 stands for a missing counter. The measurement must return before its first
  // read, as a wait timed by that counter would have no end to reach.
  cpu.frequency = 0;
  EXPECT_EQ(kt::MeasureClockFreq(cpu), 0);
  EXPECT_EQ(cpu.counter_reads, 0);
  EXPECT_EQ(cpu.tsc_reads, 0);
}

TEST(MeasureClockFreqTest, TheFillTakesItsRateFromTheMeasurement) {
  TimedProcessor cpu(1000000000);
  CpuInfo_t record{};
  kt::VendorBuffer vendor;
  // This processor refuses CPUID, so the rate has to come from the counters alone, without a known
  // vendor or features.
  kt::FillCpuInfo(record, vendor, cpu);
  EXPECT_NEAR(static_cast<double>(record.nClockFreq), TimedProcessor::kTscHz, TimedProcessor::kTscHz * 1e-5);
}

}  // namespace
}  // namespace kt_test
