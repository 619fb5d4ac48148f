# The Linux tests: the platform's own services as ps, /proc, ptrace and gdb
# see them, and the C heap replaced in a test program (glibc only).

target_sources(ktbase_tests PRIVATE
  format_limit_test.cpp
  model_exports_test.cpp
  stress_test.cpp
  host_posix.cpp
  output_posix_test.cpp
  notice_posix_test.cpp
  exports_test.cpp
  thread_test.cpp
  fork_posix_test.cpp)
gtest_discover_tests(ktbase_tests DISCOVERY_MODE PRE_TEST)

# The scratch stack over a scripted heap in reserved address space (mmap).
target_sources(ktbase_internal_tests PRIVATE scratch_stack_internal_test.cpp model_test.cpp)

# The clock rate on this machine, with the measuring thread's processor shared.
target_sources(ktbase_internal_tests PRIVATE clock_rate_posix_test.cpp)

# fork() while another thread is half-way through an activation or a clock's
# set-up.
target_sources(ktbase_internal_tests PRIVATE group_fork_posix_test.cpp clock_fork_posix_test.cpp)
gtest_discover_tests(ktbase_internal_tests DISCOVERY_MODE PRE_TEST)

# Heap calls, seen by replacing the C heap's entry points. Left out of
# sanitizer builds: the sanitizers replace malloc and free themselves, and
# two replacements of one symbol cannot both win.
if(NOT KTBASE_SANITIZE)
  add_executable(ktbase_heap_tests main.cpp heap_calls_test.cpp)
  target_link_libraries(ktbase_heap_tests PRIVATE ktbase::ktbase GTest::gtest ktbase_warnings)
  gtest_discover_tests(ktbase_heap_tests DISCOVERY_MODE PRE_TEST)
endif()

# What a debugger sees: a client module run under gdb, and this test program
# as the ptrace tracer of a child. They need a debugger that can trace the
# target's processes natively; test.sh leaves them out (label
# native-debugger) where 32-bit programs only run under an emulator.
add_executable(ktbase_thread_client thread_client.cpp)
target_link_libraries(ktbase_thread_client PRIVATE ktbase::ktbase ktbase_warnings)

add_executable(ktbase_debugger_tests main.cpp capture.cpp breakpoint_test.cpp debugger_test.cpp)
target_link_libraries(ktbase_debugger_tests PRIVATE ktbase::ktbase GTest::gtest ktbase_warnings)
target_compile_definitions(ktbase_debugger_tests PRIVATE
                           KTBASE_THREAD_CLIENT_FILE="$<TARGET_FILE:ktbase_thread_client>")
add_dependencies(ktbase_debugger_tests ktbase_thread_client)
gtest_discover_tests(ktbase_debugger_tests DISCOVERY_MODE PRE_TEST
                     PROPERTIES LABELS native-debugger)

# The info tool: it runs, and what a user types reaches its JSON escaped.
if(TARGET ktbase-info)
  add_test(NAME InfoToolTest.PrintsTheProcessorAndTheGroups COMMAND ktbase-info --group net=1)
  set_tests_properties(InfoToolTest.PrintsTheProcessorAndTheGroups PROPERTIES
    PASS_REGULAR_EXPRESSION "vendor.*clock rate.*net +level 1 +shown at 0 1; filtered at 2")
  add_test(NAME InfoToolTest.JsonEscapesWhatTheUserTyped
           COMMAND ktbase-info --json "--group=quo\"te\\back=3")
  set_tests_properties(InfoToolTest.JsonEscapesWhatTheUserTyped PROPERTIES
    PASS_REGULAR_EXPRESSION "\"name\": \"quo\\\\\"te\\\\\\\\back\", \"level\": 3")
  add_test(NAME InfoToolTest.RefusesAGroupWithoutLevel COMMAND ktbase-info --group net)
  set_tests_properties(InfoToolTest.RefusesAGroupWithoutLevel PROPERTIES WILL_FAIL TRUE)
endif()

# The fuzz targets' kept inputs, crash cases included, replayed without the
# fuzzing engine, so that every build of the suite checks them.
foreach(target group_table located)
  add_executable(ktbase_fuzz_replay_${target} ${PROJECT_SOURCE_DIR}/fuzz/${target}_fuzz.cpp
                 ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp $<TARGET_OBJECTS:ktbase_core>)
  target_include_directories(ktbase_fuzz_replay_${target} PRIVATE ${PROJECT_SOURCE_DIR}
                             ${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(ktbase_fuzz_replay_${target} PRIVATE ktbase_warnings)
  add_test(NAME FuzzReplay.${target}
           COMMAND ktbase_fuzz_replay_${target} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${target})
endforeach()
