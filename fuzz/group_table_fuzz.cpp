// Fuzz target: the group table. The input is decoded into activations,
// refused allocations and questions (tests/group_model.h), and every answer
// is checked against the reference model; a disagreement aborts with the
// step that went wrong.
//
// A fresh table per input, over a heap that frees it afterwards: nothing
// carries from one input to the next.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "group_model.h"
#include "group_table_under_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kt_model::GroupTableUnderTest table;
  std::string failure = kt_model::RunGroupOperations(table, data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "group table disagrees with the model: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
