# The Linux tests: the platform's own services as ps, /proc, ptrace and gdb
# see them, and the C heap replaced in a test program (glibc only).

target_sources(ktbase_tests PRIVATE
  host_posix.cpp
  output_posix_test.cpp
  notice_posix_test.cpp
  exports_test.cpp
  thread_test.cpp)
gtest_discover_tests(ktbase_tests DISCOVERY_MODE PRE_TEST)

# The scratch stack over a scripted heap in reserved address space (mmap).
target_sources(ktbase_internal_tests PRIVATE scratch_stack_internal_test.cpp)
gtest_discover_tests(ktbase_internal_tests DISCOVERY_MODE PRE_TEST)

# Heap calls, seen by replacing the C heap's entry points.
add_executable(ktbase_heap_tests main.cpp heap_calls_test.cpp)
target_link_libraries(ktbase_heap_tests PRIVATE ktbase::ktbase GTest::gtest ktbase_warnings)
gtest_discover_tests(ktbase_heap_tests DISCOVERY_MODE PRE_TEST)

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
