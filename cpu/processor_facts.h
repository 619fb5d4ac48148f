// What the processor record and the clocks are made of, as one interface,
// so that tests can feed a fake processor and counter. The real facts come
// from the platform seam.
#ifndef KTBASE_CPU_PROCESSOR_FACTS_H
#define KTBASE_CPU_PROCESSOR_FACTS_H

#include <cstdint>

#include "platform/os.h"

namespace kt {

using CpuidRegisters = os::CpuidRegisters;
using InstructionSet = os::InstructionSet;

class ProcessorFacts {
 public:
  // Which of the two queries below the processor answers.
  virtual InstructionSet Isa() = 0;
  // False when the query faulted.
  virtual bool Cpuid(std::uint32_t leaf, CpuidRegisters& out) = 0;
  // MIDR_EL1 on Arm; false when it cannot be read.
  virtual bool MainId(std::uint64_t& out) = 0;
  // On x86 the time-stamp counter; on Arm the generic timer's virtual count.
  virtual std::uint64_t TimeStampCounter() = 0;
  virtual std::int64_t PerformanceCounter() = 0;
  virtual std::int64_t PerformanceFrequency() = 0;
  virtual std::uint32_t ProcessorCount() = 0;

 protected:
  ~ProcessorFacts() = default;
};

// This machine's facts, through the platform seam.
ProcessorFacts& PlatformProcessorFacts();

}  // namespace kt

#endif  // KTBASE_CPU_PROCESSOR_FACTS_H
