// The processor record: CPUID decoded into feature flags, processor counts
// and the vendor, and the clock rate measured against the performance
// counter. Logic only: every fact comes through ProcessorFacts.
#ifndef KTBASE_CPU_CPU_INFO_H
#define KTBASE_CPU_CPU_INFO_H

#include <cstdint>

#include "cpu/processor_facts.h"
#include "ktbase.h"

namespace kt {

// The vendor identification: 12 characters and a NUL.
using VendorBuffer = char[13];

// Fills `record` (and `vendor`, which it then points to) unless its nSize
// already says it is filled. Busy-waits about 1/32 s of the performance
// counter.
void FillCpuInfo(CpuInfo_t& record, VendorBuffer& vendor, ProcessorFacts& facts);

// Time-stamp counter ticks per second: the ticks between two samples about
// 1/32 s apart, divided by the performance counter's time between them (so
// not a multiple of 32). 0 without a performance counter.
std::int64_t MeasureClockFreq(ProcessorFacts& facts);

// Logical processors in one physical package; 1 where the processor does
// not say, or says 0.
std::uint8_t LogicalPerPackage(ProcessorFacts& facts);

}  // namespace kt

#endif  // KTBASE_CPU_CPU_INFO_H
