// The processor record's fill. No OS code here: the facts come through
// ProcessorFacts. Bit positions are those of the processor manuals' CPUID
// leaves 1 and 0x80000001; on Arm, of MIDR_EL1 in the Arm Architecture
// Reference Manual.
#include "cpu/cpu_info.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace kt {
namespace {

constexpr std::uint32_t kVendorLeaf = 0;
constexpr std::uint32_t kFeatureLeaf = 1;
constexpr std::uint32_t kHighestExtendedLeaf = 0x80000000;
constexpr std::uint32_t kExtendedFeatureLeaf = 0x80000001;

// One query per probe: a feature is absent when its query faults.
bool Leaf1EdxBit(ProcessorFacts& facts, int bit) {
  CpuidRegisters r;
  return facts.Cpuid(kFeatureLeaf, r) && (r.edx >> bit & 1) != 0;
}

bool Has3DNow(ProcessorFacts& facts) {
  CpuidRegisters r;
  if (!facts.Cpuid(kHighestExtendedLeaf, r) || r.eax <= kHighestExtendedLeaf) return false;
  return facts.Cpuid(kExtendedFeatureLeaf, r) && (r.edx >> 31 & 1) != 0;
}

// Only a GenuineIntel processor of the family 0xF generation (or with
// extended-family bits) reports its per-package count this way.
bool TestHyperThreading(ProcessorFacts& facts) {
  CpuidRegisters vendor;
  CpuidRegisters features;
  if (!facts.Cpuid(kVendorLeaf, vendor) || !facts.Cpuid(kFeatureLeaf, features)) return false;
  bool family_f = (features.eax & 0x00000F00) == 0x00000F00 || (features.eax & 0x00F00000) != 0;
  if (!family_f) return false;
  // "Genu" "ineI" "ntel" as little-endian words.
  if (vendor.ebx != 0x756E6547 || vendor.edx != 0x49656E69 || vendor.ecx != 0x6C65746E) return false;
  return (features.edx >> 28 & 1) != 0;  // HTT
}

const char* ReadVendorString(ProcessorFacts& facts, VendorBuffer& vendor) {
  std::memset(vendor, 0, sizeof vendor);
  CpuidRegisters r;
  if (facts.Cpuid(kVendorLeaf, r)) {
    std::memcpy(vendor + 0, &r.ebx, 4);
    std::memcpy(vendor + 4, &r.edx, 4);
    std::memcpy(vendor + 8, &r.ecx, 4);
  } else {
    std::memcpy(vendor, "Generic_x86", 12);
  }
  return vendor;
}

// Arm has no vendor string: the Main ID Register's implementer field (bits
// 31:24) holds a code that Arm assigns. The name of each implementer of
// 64-bit Arm processors, within the record's 12 characters.
const char* ArmImplementerName(std::uint32_t code) {
  const struct {
    std::uint8_t code;
    const char* name;
  } implementers[] = {
      {0x41, "ARM"},      {0x42, "Broadcom"}, {0x43, "Cavium"},   {0x46, "Fujitsu"},
      {0x48, "HiSilicon"}, {0x4E, "NVIDIA"},  {0x50, "APM"},      {0x51, "Qualcomm"},
      {0x53, "Samsung"},  {0x56, "Marvell"},  {0x61, "Apple"},    {0x6D, "Microsoft"},
      {0x70, "Phytium"},  {0xC0, "Ampere"},
  };
  for (const auto& implementer : implementers) {
    if (implementer.code == code) return implementer.name;
  }
  // 0 is for software (qemu reports it); an unknown code names nobody we
  // know. Either way the record says Arm, and nothing of x86.
  return "Generic_ARM";
}

const char* ReadArmVendor(ProcessorFacts& facts, VendorBuffer& vendor) {
  std::memset(vendor, 0, sizeof vendor);
  std::uint64_t midr = 0;
  const char* name = ArmImplementerName(facts.MainId(midr) ? midr >> 24 & 0xFF : 0);
  std::memcpy(vendor, name, std::strlen(name));
  return vendor;
}

}  // namespace

std::uint8_t LogicalPerPackage(ProcessorFacts& facts) {
  CpuidRegisters r;
  if (!TestHyperThreading(facts) || !facts.Cpuid(kFeatureLeaf, r)) return 1;
  auto count = static_cast<std::uint8_t>(r.ebx >> 16);
  // A processor may set HTT and still report 0; the count divides below.
  return count != 0 ? count : 1;
}

namespace {

// One reading of the time-stamp counter, placed in the performance
// counter's time at the midpoint of two reads around it; `twice_count` is
// their sum, so that the midpoint keeps its half tick.
struct Sample {
  std::uint64_t tsc;
  std::int64_t twice_count;
};

// A thread that loses the processor between the reads around the
// time-stamp counter cannot say when inside that gap it was read: such a
// sample is taken again, a few times at most.
Sample TakeSample(ProcessorFacts& facts, std::int64_t widest) {
  constexpr int kAttempts = 8;
  Sample sample{};
  for (int attempt = 1;; ++attempt) {
    std::int64_t before = facts.PerformanceCounter();
    sample.tsc = facts.TimeStampCounter();
    std::int64_t after = facts.PerformanceCounter();
    sample.twice_count = before + after;
    if (after - before <= widest || attempt == kAttempts) return sample;
  }
}

}  // namespace

std::int64_t MeasureClockFreq(ProcessorFacts& facts) {
  std::int64_t frequency = facts.PerformanceFrequency();
  if (frequency <= 0) return 0;  // no counter to measure against
  std::int64_t span = frequency >> 5;  // 1/32 s in counter ticks
  std::int64_t widest = span >> 10;    // 1/1024 of the span
  Sample first = TakeSample(facts, widest);
  std::int64_t start = first.twice_count / 2;
  while (facts.PerformanceCounter() - start < span) {
  }
  Sample second = TakeSample(facts, widest);
  // The ticks that really passed between the two samples, however long the
  // thread was away from the processor in between.
  std::int64_t twice_elapsed = second.twice_count - first.twice_count;
  if (twice_elapsed <= 0) return 0;
  double rate = static_cast<double>(second.tsc - first.tsc) * static_cast<double>(frequency) * 2.0 /
                static_cast<double>(twice_elapsed);
  return std::llround(rate);
}

void FillCpuInfo(CpuInfo_t& record, VendorBuffer& vendor, ProcessorFacts& facts) {
  if (record.nSize == sizeof(CpuInfo_t)) return;
  record = CpuInfo_t{};
  record.nSize = sizeof(CpuInfo_t);
  record.nClockFreq = MeasureClockFreq(facts);
  // On Arm no query says how processors share a package: each online one
  // counts as a package of its own, and no feature bit (each is an x86 one)
  // is set.
  const bool x86 = facts.Isa() == InstructionSet::kX86;

  std::uint8_t per_package = x86 ? LogicalPerPackage(facts) : 1;
  std::uint32_t processors = facts.ProcessorCount();
  record.nPhysical = static_cast<std::uint8_t>(processors / per_package);
  record.nLogical = static_cast<std::uint8_t>(record.nPhysical * per_package);
  if (record.nPhysical == 0 && record.nLogical == 0) {
    record.nPhysical = 1;
    record.nLogical = 1;
  }

  if (!x86) {
    record.szVendor = ReadArmVendor(facts, vendor);
    return;
  }

  const struct {
    std::uint8_t mask;
    int edx_bit;
  } leaf1_features[] = {
      {KTBASE_CPU_TSC, 4},  {KTBASE_CPU_CMOV, 15}, {KTBASE_CPU_PAT, 16},  {KTBASE_CPU_MMX, 23},
      {KTBASE_CPU_SSE, 25}, {KTBASE_CPU_SSE2, 26},
  };
  for (const auto& feature : leaf1_features) {
    if (Leaf1EdxBit(facts, feature.edx_bit)) record.fFeatures |= feature.mask;
  }
  if (Has3DNow(facts)) record.fFeatures |= KTBASE_CPU_3DNOW;

  record.szVendor = ReadVendorString(facts, vendor);
}

}  // namespace kt
