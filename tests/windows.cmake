# The Windows tests, run under Wine. Every Wine process starts slowly, so each
# test program runs whole as one test rather than once per case.
#
# Labels say what a test needs beyond Wine. Wine's 32-bit side is a 32-bit
# Linux program; where the kernel refuses those it runs under qemu-i386,
# which runs it well as long as no two threads run at once and nothing
# debugs it, so test.sh leaves out the i686 tests labelled so there:
#   wine                the test runs Windows programs;
#   concurrent-threads  its program runs threads side by side;
#   native-debugger     its program debugs another, through Wine's debugger
#                       support, which under the emulator sees no event.
# The x64 tests run on wine64, a 64-bit Linux program, everywhere.

# A fresh Wine prefix for every run, made before any test and shared by all.
add_test(NAME WinePrefix.Create
  COMMAND ${CMAKE_COMMAND} -E env ${KTBASE_WINE_ENVIRONMENT}
          bash ${CMAKE_CURRENT_SOURCE_DIR}/wine_prefix.sh)
set_tests_properties(WinePrefix.Create PROPERTIES FIXTURES_SETUP wine_prefix LABELS wine TIMEOUT 300)

# Runs the GoogleTest program `target` under Wine. The cases named after
# CONCURRENT (GoogleTest patterns: those that start threads) run apart, as
# `target`.ConcurrentThreads; the rest as `target`. Each passes on
# GoogleTest's own verdict over at least one case: a program that crashes may
# still leave Wine with status 0, and a filter that matches nothing proves
# nothing. A whole program, death tests and all, takes well under a minute:
# one that hangs fails after five.
function(ktbase_add_wine_test target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "CONCURRENT;LABELS")
  if(arg_CONCURRENT)
    list(JOIN arg_CONCURRENT ":" concurrent)
    add_test(NAME ${target} COMMAND ${target} --gtest_filter=-${concurrent})
    add_test(NAME ${target}.ConcurrentThreads COMMAND ${target} --gtest_filter=${concurrent})
    set(tests ${target} ${target}.ConcurrentThreads)
  else()
    add_test(NAME ${target} COMMAND ${target})
    set(tests ${target})
  endif()
  set(labels wine ${arg_LABELS})
  set_tests_properties(${tests} PROPERTIES
    TIMEOUT 300
    LABELS "${labels}"
    FIXTURES_REQUIRED wine_prefix
    PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [1-9][0-9]* tests?\\."
    FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]|uncaught target signal")
  if(arg_CONCURRENT)
    set_property(TEST ${target}.ConcurrentThreads APPEND PROPERTY LABELS concurrent-threads)
  endif()
endfunction()

# GoogleTest on Windows starts a watcher thread for each thread that first
# reaches one of its thread-locals (a SCOPED_TRACE, a skip, a failure), and
# 32-bit Wine under an emulator cannot run threads side by side: a program
# with a watcher crashes there at random. The i686 programs therefore use
# GoogleTest's single-threaded form, so that only the cases that start
# threads of their own have any (label concurrent-threads). Those cases use
# no trace on their threads; a failure on two threads at once may garble the
# report, never hide it.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_compile_definitions(gtest PUBLIC GTEST_IS_THREADSAFE=0)
  target_compile_options(gtest PRIVATE -include ${CMAKE_CURRENT_SOURCE_DIR}/gtest_auto_handle.h)
endif()

target_sources(ktbase_tests PRIVATE
  host_win32.cpp
  output_win32_test.cpp
  callback_exception_win32_test.cpp
  windows_headers_c.c
  windows_headers_test.cpp
  thread_win32_test.cpp
  version_win32_test.cpp)
# The version API reads the DLL's version resource.
target_link_libraries(ktbase_tests PRIVATE version)
# thiscall exists on 32-bit x86 only; x64 has one calling convention.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_sources(ktbase_tests PRIVATE thiscall_test.cpp)
endif()
# The test programs carry their runtime: Wine finds no mingw DLLs.
target_link_options(ktbase_tests PRIVATE -static)
target_link_options(ktbase_internal_tests PRIVATE -static)
ktbase_add_wine_test(ktbase_tests CONCURRENT
  *StressTest.*
  LocatedThreadsTest.*
  RunClockTest.ConcurrentFirstCallsAllStartNearZero
  AllocLockTest.TheCallbackRunsOutsideTheLock
  AllocLockTest.TwoThreadsNeverRunSlot1AtTheSameTime
  AllocLockTest.AThreadStartedInsideTheLockWaitsForIt
  AllocLockTest.ManyThreadsThroughTheLockLoseNoCall
  ThreadIdTest.IsTheSystemsThreadIdAndLiveThreadsHaveDistinctOnes
  ThreadNameTest.NamingAnotherLiveThreadRaisesNothingEither
  ThreadNameTest.AHandlerAddedInFrontByAnotherThreadNeverSeesTheNamingException
  CallbackExceptionTest.*
  ThreadNameTest.TheDescriptionShowsTheNameGivenFromAnotherThread)
ktbase_add_wine_test(ktbase_internal_tests CONCURRENT
  RunClockTest.ConcurrentFirstCallsNeverSeeAHalfSetUpClock
  GroupTableTest.LookupsDuringInsertionsSeeEveryEarlierLevel)

# A plugin host: not linked with the DLL, it loads and unloads it many times.
add_executable(ktbase_unload_tests main.cpp unload_win32_test.cpp host_win32.cpp)
target_include_directories(ktbase_unload_tests PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(ktbase_unload_tests PRIVATE GTest::gtest ktbase_warnings)
target_link_options(ktbase_unload_tests PRIVATE -static)
add_dependencies(ktbase_unload_tests ktbase)
ktbase_add_wine_test(ktbase_unload_tests)

# The DLL's export and import tables, read on the build machine.
add_test(NAME DllExportsTest.ExactlyTheExportsByNameAndOnlySystemImports
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DDLL=$<TARGET_FILE:ktbase>
          -DMSVC_DBGMESSAGE=${KTBASE_MSVC_DBGMESSAGE}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/dll_exports.cmake)

# The abort notice: a message box that a timer of the client's finds, reads
# and dismisses. It needs a display, and a Wine session started with
# it; it runs alone.
add_executable(ktbase_notice_client notice_client_win32.cpp)
target_link_libraries(ktbase_notice_client PRIVATE ktbase::ktbase ktbase_warnings)
target_link_options(ktbase_notice_client PRIVATE -static)
add_test(NAME NoticeTest.TheBoxShowsTheReportAndOkEndsTheProcessWithStatus1
  COMMAND ${CMAKE_COMMAND} -E env ${KTBASE_WINE_ENVIRONMENT} KTBASE_EXPECTED_STATUS=1
          bash ${CMAKE_CURRENT_SOURCE_DIR}/xvfb_wine.sh ${KTBASE_WINE}
          $<TARGET_FILE:ktbase_notice_client>)
set_tests_properties(NoticeTest.TheBoxShowsTheReportAndOkEndsTheProcessWithStatus1 PROPERTIES
  FIXTURES_REQUIRED wine_prefix RUN_SERIAL TRUE FAIL_REGULAR_EXPRESSION "uncaught target signal"
  LABELS wine TIMEOUT 300)

# What a debugger sees of a client: this test program is the debugger.
add_executable(ktbase_debug_client debug_client_win32.cpp)
target_link_libraries(ktbase_debug_client PRIVATE ktbase::ktbase ktbase_warnings)
target_link_options(ktbase_debug_client PRIVATE -static)
add_executable(ktbase_debugger_tests main.cpp debugger_win32_test.cpp)
target_link_libraries(ktbase_debugger_tests PRIVATE GTest::gtest ktbase_warnings)
target_link_options(ktbase_debugger_tests PRIVATE -static)
target_compile_definitions(ktbase_debugger_tests PRIVATE
                           KTBASE_DEBUG_CLIENT_FILE="$<TARGET_FILE_NAME:ktbase_debug_client>")
add_dependencies(ktbase_debugger_tests ktbase_debug_client)
ktbase_add_wine_test(ktbase_debugger_tests LABELS native-debugger)

# A client built for the Microsoft ABI: clang's, standing in for MSVC, linked
# by lld-link against ktbase.lib and, in place of a C runtime, import
# libraries of the few system functions it calls.
find_program(KTBASE_CLANG_MSVC NAMES clang++-14 clang++)
find_program(KTBASE_LLD_LINK NAMES lld-link-14 lld-link)
if(KTBASE_CLANG_MSVC AND KTBASE_LLD_LINK)
  include(msvc_system_libraries.cmake)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/msvc_client)
  ktbase_msvc_system_libraries(${dir} ${KTBASE_DLLTOOL} ${CMAKE_SIZEOF_VOID_P} system_libraries)
  set(client ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/ktbase_msvc_client.exe)
  add_custom_command(OUTPUT ${client}
    COMMAND ${KTBASE_CLANG_MSVC} --target=${system_libraries_TARGET} -std=c++17 -O1 -ffreestanding
            -fno-exceptions -fno-rtti -fno-stack-protector -Wall -Wextra -Werror
            -I${PROJECT_SOURCE_DIR}/include -c ${CMAKE_CURRENT_SOURCE_DIR}/msvc_client_win32.cpp
            -o ${dir}/client.obj
    COMMAND ${KTBASE_LLD_LINK} /nologo /nodefaultlib /entry:ClientStart /subsystem:console
            ${system_libraries_LINK_OPTIONS} /out:${client} ${dir}/client.obj
            ${KTBASE_MSVC_IMPORT_LIBRARY} ${system_libraries}
    DEPENDS msvc_client_win32.cpp ${PROJECT_SOURCE_DIR}/include/ktbase.h
            ${KTBASE_MSVC_IMPORT_LIBRARY}
    COMMENT "Building the Microsoft-ABI client")
  add_custom_target(ktbase_msvc_client ALL DEPENDS ${client})
  add_test(NAME MsvcClientTest.EveryFamilyThroughTheMicrosoftAbi
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${client})
  set_tests_properties(MsvcClientTest.EveryFamilyThroughTheMicrosoftAbi PROPERTIES
    FIXTURES_REQUIRED wine_prefix LABELS wine TIMEOUT 300
    PASS_REGULAR_EXPRESSION "msvc client: every check passed")
endif()

# The installed tree: what it holds, and a mingw client and a Microsoft-ABI
# one that find it with find_package and run.
add_test(NAME InstallTest.MingwAndMsvcClientsFindTheInstalledTreeAndRun
  COMMAND ${CMAKE_COMMAND} -E env ${KTBASE_WINE_ENVIRONMENT}
          bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_consumer.sh --install ${PROJECT_BINARY_DIR}
          ${CMAKE_TOOLCHAIN_FILE} ${KTBASE_WINE})
set_tests_properties(InstallTest.MingwAndMsvcClientsFindTheInstalledTreeAndRun PROPERTIES
  FIXTURES_REQUIRED wine_prefix LABELS wine TIMEOUT 300
  PASS_REGULAR_EXPRESSION "C\\+\\+ consumer \\(find_package\\) ran against ktbase.*msvc client: every check passed")

# The formatter against this runtime's own vsnprintf (mingw's differs from
# glibc's): the kept inputs and random ones, as no fuzzing engine runs here.
add_executable(ktbase_fuzz_replay_format ${PROJECT_SOURCE_DIR}/fuzz/format_fuzz.cpp
               ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp $<TARGET_OBJECTS:ktbase_core>)
target_include_directories(ktbase_fuzz_replay_format PRIVATE ${PROJECT_SOURCE_DIR}
                           ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(ktbase_fuzz_replay_format PRIVATE ktbase_warnings)
target_link_options(ktbase_fuzz_replay_format PRIVATE -static)
add_test(NAME FuzzReplay.format
         COMMAND ktbase_fuzz_replay_format ${PROJECT_SOURCE_DIR}/fuzz/corpus/format --random=20000)
set_tests_properties(FuzzReplay.format PROPERTIES
  FIXTURES_REQUIRED wine_prefix LABELS wine TIMEOUT 300
  PASS_REGULAR_EXPRESSION "random inputs"
  FAIL_REGULAR_EXPRESSION "expected|uncaught target signal")

# The header beside <windows.h>, in either order, as C and as C++: for mingw
# with its headers, and for the Microsoft ABI with the Windows SDK's
# spelling of the names the two headers share (compile/windows_sdk). And the
# C99 conversions the DLL formats draw no format warning from either.
set(compilers mingw)
set(mingw_C ${CMAKE_C_COMPILER})
set(mingw_CXX ${CMAKE_CXX_COMPILER})
set(mingw_FLAGS "")
if(KTBASE_CLANG_MSVC)
  list(APPEND compilers msvc-abi)
  set(msvc-abi_C ${KTBASE_CLANG_MSVC})
  set(msvc-abi_CXX ${KTBASE_CLANG_MSVC})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(msvc-abi_FLAGS --target=i686-pc-windows-msvc)
  else()
    set(msvc-abi_FLAGS --target=x86_64-pc-windows-msvc)
  endif()
  list(APPEND msvc-abi_FLAGS -isystem ${CMAKE_CURRENT_SOURCE_DIR}/compile/windows_sdk)
endif()
set(c99_LANGUAGE C)
set(c99_FLAGS -x c -std=c99)
set(cxx11_LANGUAGE CXX)
set(cxx11_FLAGS -x c++ -std=c++11 -Wzero-as-null-pointer-constant)
set(cxx20_LANGUAGE CXX)
set(cxx20_FLAGS -x c++ -std=c++20 -Wzero-as-null-pointer-constant)
set(ktbase-first_FLAGS "")
set(windows-first_FLAGS -DKTBASE_TEST_WINDOWS_FIRST)
foreach(compiler IN LISTS compilers)
  foreach(language c99 cxx11 cxx20)
    set(command ${${compiler}_${${language}_LANGUAGE}} ${${compiler}_FLAGS} ${${language}_FLAGS}
                -fsyntax-only -Wall -Wextra -Werror -I${PROJECT_SOURCE_DIR}/include)
    foreach(order ktbase-first windows-first)
      add_test(NAME HeaderTest.WindowsHeadersInEitherOrder.${compiler}.${language}.${order}
        COMMAND ${command} ${${order}_FLAGS} ${CMAKE_CURRENT_SOURCE_DIR}/compile/windows_headers.c)
    endforeach()
    add_test(NAME HeaderTest.C99ConversionsDrawNoFormatWarning.${compiler}.${language}
      COMMAND ${command} -Wformat=2 ${CMAKE_CURRENT_SOURCE_DIR}/compile/c99_conversions.c)
  endforeach()
endforeach()
