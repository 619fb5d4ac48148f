# MemAlloc's slots as a Microsoft-ABI compiler lays them out from the header:
# the boundary's order, whatever that ABI does with overloads. clang's
# Microsoft ABI stands in for MSVC.
#
#   cmake -DCLANG=... -DTARGET=i686-pc-windows-msvc -DINCLUDE=... -DSOURCE=...
#         -P msvc_slots.cmake
cmake_minimum_required(VERSION 3.25)

set(expected
  "void *MemAlloc::Alloc(size_t, uint32_t, uint32_t)"
  "void *MemAlloc::Alloc(size_t)"
  "void *MemAlloc::Realloc(void *, size_t, uint32_t, uint32_t)"
  "void *MemAlloc::Realloc(void *, size_t)"
  "void MemAlloc::Free(void *, uint32_t, uint32_t)"
  "void MemAlloc::Free(void *)"
  "void *MemAlloc::Expand(void *, size_t, uint32_t, uint32_t)"
  "void *MemAlloc::Expand(void *, size_t)"
  "size_t MemAlloc::GetSize(void *)"
  "void MemAlloc::Aux09(uint32_t, uint32_t)"
  "void MemAlloc::Aux10()"
  "int32_t MemAlloc::Aux11(uint32_t)"
  "int32_t MemAlloc::Aux12(uint32_t, uint32_t)"
  "int32_t MemAlloc::Aux13(uint32_t)"
  "int32_t MemAlloc::Aux14()"
  "int32_t MemAlloc::Aux15(uint32_t)"
  "void MemAlloc::Aux16(uint32_t)"
  "void MemAlloc::Aux17(uint32_t)"
  "void MemAlloc::Aux18()"
  "int32_t MemAlloc::Aux19(uint32_t, uint32_t)"
  "int32_t MemAlloc::Aux20(uint32_t)"
  "int32_t MemAlloc::Aux21(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)"
  "int32_t MemAlloc::Aux22()")

execute_process(
  COMMAND ${CLANG} --target=${TARGET} -c -o ${CMAKE_CURRENT_BINARY_DIR}/msvc_slots_${TARGET}.obj
          -I${INCLUDE} -Xclang -fdump-vtable-layouts ${SOURCE}
  OUTPUT_VARIABLE dump ERROR_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CLANG} --target=${TARGET} failed: ${dump}")
endif()

# One "  n | signature" line per slot, after the indices heading.
string(REGEX MATCH "VFTable indices for 'MemAlloc'[^\n]*\n(( *[0-9]+ \\| [^\n]+\n)+)" block "${dump}")
string(REGEX MATCHALL " *[0-9]+ \\| [^\n]+" lines "${CMAKE_MATCH_1}")
set(actual)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^ *[0-9]+ \\| " "" signature "${line}")
  list(APPEND actual "${signature}")
endforeach()

if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "${TARGET}: MemAlloc's slots are\n  ${actual}\nnot\n  ${expected}")
endif()
list(LENGTH actual count)
message("${TARGET}: ${count} slots in the boundary's order")
