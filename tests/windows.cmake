# The Windows tests, run under Wine. Every Wine process starts slowly, so each
# test program runs whole as one test rather than once per case.
#
# Label wine: the tests that run Windows programs. Wine's 32-bit side is a
# 32-bit Linux program; where the kernel refuses those and it runs under
# qemu-i386, its processes lose their connection to the Wine server at
# random and crash, and test.sh leaves these tests out.

# A fresh Wine prefix for every run, made before any test and shared by all.
add_test(NAME WinePrefix.Create
  COMMAND ${CMAKE_COMMAND} -E env ${KTBASE_WINE_ENVIRONMENT}
          bash ${CMAKE_CURRENT_SOURCE_DIR}/wine_prefix.sh)
set_tests_properties(WinePrefix.Create PROPERTIES FIXTURES_SETUP wine_prefix LABELS wine)

# Passes on GoogleTest's own verdict: a program that the emulator lets crash
# may still leave Wine with status 0.
function(ktbase_add_wine_test target)
  add_test(NAME ${target} COMMAND ${target})
  # Every death test starts one more Wine process, a minute or more apiece
  # where Wine runs under an emulator.
  set_tests_properties(${target} PROPERTIES
    TIMEOUT 3600
    LABELS wine
    FIXTURES_REQUIRED wine_prefix
    PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ tests?\\."
    FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]|uncaught target signal")
endfunction()

target_sources(ktbase_tests PRIVATE
  host_win32.cpp
  output_win32_test.cpp
  thread_win32_test.cpp
  thiscall_test.cpp)
# The test programs carry their runtime: Wine finds no mingw DLLs.
target_link_options(ktbase_tests PRIVATE -static)
target_link_options(ktbase_internal_tests PRIVATE -static)
ktbase_add_wine_test(ktbase_tests)
ktbase_add_wine_test(ktbase_internal_tests)

# The DLL's export and import tables, read on the build machine.
add_test(NAME DllExportsTest.ExactlyTheExportsByNameAndOnlySystemImports
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DDLL=$<TARGET_FILE:ktbase>
          -P ${CMAKE_CURRENT_SOURCE_DIR}/dll_exports.cmake)

# The abort notice: a message box that a second thread of the client finds,
# reads and dismisses. It needs a display, and a Wine session started with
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
  LABELS wine)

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
ktbase_add_wine_test(ktbase_debugger_tests)
