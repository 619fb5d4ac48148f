# The DLL's boundary, read from its export and import tables with objdump -p:
# exactly the exports by name, and imports from system DLLs only.
#
#   cmake -DOBJDUMP=... -DDLL=... -DMSVC_DBGMESSAGE=... -P dll_exports.cmake
cmake_minimum_required(VERSION 3.25)

set(expected
  # Output channel and plain messages.
  DbgOutputFunc GetDbgOutputFunc Msg Warning Log Error
  # Located messages, reports, validation.
  _DbgInfo _DbgMessage Report _AssertValidReadPtr _AssertValidWritePtr
  _AssertValidReadWritePtr AssertValidStringPtr
  # Groups.
  DbgActivate IsDbgActive _DDbgMessage GrpMsg GrpWarning GrpLog GrpError GrpReport
  # Processor and time.
  Sys_CPUInfo Sys_RunFloatTime Sys_RunMSTime g_ClockFreq g_dwClockFreq
  g_MrPeriods g_MsPeriods g_SsPeriods
  # Memory.
  KT_pMemAlloc Sys_Alloc Sys_Realloc Sys_Free Sys_SetAllocErrorFn
  MemAllocStack MemFreeStack
  # Threads.
  Sys_SetThreadName Sys_RegisterThread Sys_GetCurrentThreadID
  # The va_list overload of _DbgMessage: MSVC's name for MSVC-built clients
  # (it differs between x86 and x64), GNU's for mingw ones.
  "${MSVC_DBGMESSAGE}"
  _Z11_DbgMessage9DbgType_tPKcPc)
# What every Windows has; nothing of the compiler's runtime.
set(system_dlls KERNEL32.dll USER32.dll msvcrt.dll)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${status}")
endif()

# Export names follow the ordinal table, one "[ n] name" line each.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table.*" names_part "${table}")
string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^\n]+" lines "${names_part}")
set(actual)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^\n\t\\[ *[0-9]+\\] " "" name "${line}")
  list(APPEND actual "${name}")
endforeach()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${table}")
list(TRANSFORM imports REPLACE "^DLL Name: " "")

list(SORT expected)
list(SORT actual)
list(LENGTH actual count)
set(failed FALSE)
if(NOT actual STREQUAL expected)
  set(missing ${expected})
  list(REMOVE_ITEM missing ${actual})
  set(extra ${actual})
  list(REMOVE_ITEM extra ${expected})
  message(SEND_ERROR "exports differ: missing [${missing}], not ours [${extra}]")
  set(failed TRUE)
endif()
foreach(dll IN LISTS imports)
  if(NOT dll IN_LIST system_dlls)
    message(SEND_ERROR "imports from ${dll}, which is no system DLL")
    set(failed TRUE)
  endif()
endforeach()
# The text of a message is formatted by mingw-w64's C99 vsnprintf, linked
# in, which knows %zu, %lld, %jd and %hhd as the header's format attribute
# promises; msvcrt's own does not know them all on every Windows.
string(REGEX MATCHALL "\n\t[0-9a-f]+\t +[0-9]+ +_?v?sn?printf[^\n]*" formatters "${table}")
if(formatters)
  string(REGEX REPLACE "\n\t[0-9a-f]+\t +[0-9]+ +" " " formatters "${formatters}")
  message(SEND_ERROR "imports msvcrt's formatting:${formatters}")
  set(failed TRUE)
endif()
if(NOT failed)
  message("${count} exports by name as expected; imports: ${imports}")
endif()
