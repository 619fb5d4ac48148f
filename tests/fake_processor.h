// A processor and counters made of tables, for the processor-record fill.
#ifndef KTBASE_TESTS_FAKE_PROCESSOR_H
#define KTBASE_TESTS_FAKE_PROCESSOR_H

#include <map>
#include <optional>
#include <vector>

#include "cpu/processor_facts.h"

namespace kt_test {

class FakeProcessor final : public kt::ProcessorFacts {
 public:
  kt::InstructionSet isa = kt::InstructionSet::kX86;
  // A leaf with no row faults.
  std::map<std::uint32_t, kt::CpuidRegisters> leaves;
  // The Main ID Register; none reads as a fault.
  std::optional<std::uint64_t> midr;
  std::uint32_t processors = 1;
  // The performance counter reads first_count, then goes up by count_step
  // at every read; the time-stamp counter goes up by tsc_step per read.
  std::int64_t frequency = 1 << 10;
  std::int64_t first_count = 1000;
  std::int64_t count_step = 1 << 10;
  std::uint64_t tsc_step = 1000;

  std::vector<std::uint32_t> asked;
  int counter_reads = 0;
  int tsc_reads = 0;

  kt::InstructionSet Isa() override { return isa; }
  bool MainId(std::uint64_t& out) override {
    if (midr) out = *midr;
    return midr.has_value();
  }
  bool Cpuid(std::uint32_t leaf, kt::CpuidRegisters& out) override {
    asked.push_back(leaf);
    auto row = leaves.find(leaf);
    if (row == leaves.end()) return false;
    out = row->second;
    return true;
  }
  std::uint64_t TimeStampCounter() override { return 7 + tsc_step * static_cast<std::uint64_t>(tsc_reads++); }
  std::int64_t PerformanceCounter() override { return first_count + count_step * counter_reads++; }
  std::int64_t PerformanceFrequency() override { return frequency; }
  std::uint32_t ProcessorCount() override { return processors; }
};

}  // namespace kt_test

#endif  // KTBASE_TESTS_FAKE_PROCESSOR_H
