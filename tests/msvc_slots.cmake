# The allocator's slots as Microsoft's ABI lays them out, shown by clang for
# a Windows target (COMPILER, TARGET, HEADER_DIR, PROBE): each slot must hold
# the operation of the boundary's table, whatever that ABI does with
# overloads and the destructor.
execute_process(
  COMMAND "${COMPILER}" --target=${TARGET} -std=c++17 -c -o /dev/null -I${HEADER_DIR}
          -Xclang -fdump-vtable-layouts "${PROBE}"
  OUTPUT_VARIABLE dump ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${COMPILER} failed (${status}):\n${errors}")
endif()
string(REGEX MATCH "VFTable for 'MemAlloc' in 'Probe' \\(([0-9]+) entries\\)\\.\n[^\n]*RTTI\n(([^\n]+\n)+)"
       table "${dump}")
if(NOT table)
  message(FATAL_ERROR "no vtable of Probe in:\n${dump}")
endif()
set(slots "${CMAKE_MATCH_2}")
set(expected
  "Alloc(size_t, uint32_t, uint32_t)" "Alloc(size_t)"
  "Realloc(void *, size_t, uint32_t, uint32_t)" "Realloc(void *, size_t)"
  "Free(void *, uint32_t, uint32_t)" "Free(void *)"
  "Expand(void *, size_t, uint32_t, uint32_t)" "Expand(void *, size_t)"
  "GetSize(void *)" "Aux09(uint32_t, uint32_t)" "Aux10()" "Aux11(uint32_t)"
  "Aux12(uint32_t, uint32_t)" "Aux13(uint32_t)" "Aux14()" "Aux15(uint32_t)" "Aux16(uint32_t)"
  "Aux17(uint32_t)" "Aux18()" "Aux19(uint32_t, uint32_t)" "Aux20(uint32_t)"
  "Aux21(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)" "Aux22()")
set(found "")
string(REPLACE "\n" ";" lines "${slots}")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *[0-9]+ \\| [^:]*Probe::(.*)$")
    list(APPEND found "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT found STREQUAL expected)
  list(JOIN found "\n  " found_text)
  message(FATAL_ERROR "slots on ${TARGET}:\n  ${found_text}\n${table}")
endif()
