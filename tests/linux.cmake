# The Linux tests: the platform's own services as ps, /proc, ptrace and gdb
# see them, and the C heap replaced in a test program (glibc only).

target_sources(ktbase_tests PRIVATE
  host_posix.cpp
  output_posix_test.cpp
  notice_posix_test.cpp
  exports_test.cpp
  thread_test.cpp
  fork_posix_test.cpp
  unwind_posix_test.cpp)
gtest_discover_tests(ktbase_tests DISCOVERY_MODE PRE_TEST)

# The scratch stack over a scripted heap in reserved address space (mmap).
target_sources(ktbase_internal_tests PRIVATE scratch_stack_internal_test.cpp)

# The clock rate on this machine, with the measuring thread's processor shared.
target_sources(ktbase_internal_tests PRIVATE clock_rate_posix_test.cpp)

# fork() while another thread is half-way through an activation or a clock's
# set-up.
target_sources(ktbase_internal_tests PRIVATE group_fork_posix_test.cpp clock_fork_posix_test.cpp)
gtest_discover_tests(ktbase_internal_tests DISCOVERY_MODE PRE_TEST)

# A host that registers fork handlers of its own before it loads the
# library with dlopen, as programs that load modules at run time do.
add_executable(ktbase_fork_host_tests main.cpp host_posix.cpp fork_host_posix_test.cpp)
target_include_directories(ktbase_fork_host_tests PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(ktbase_fork_host_tests PRIVATE GTest::gtest ${CMAKE_DL_LIBS} ktbase_warnings)
target_compile_definitions(ktbase_fork_host_tests PRIVATE KTBASE_LIBRARY_FILE="$<TARGET_FILE:ktbase>")
add_dependencies(ktbase_fork_host_tests ktbase)
gtest_discover_tests(ktbase_fork_host_tests DISCOVERY_MODE PRE_TEST)

# A plugin host that loads and unloads the library with dlopen and dlclose.
add_library(ktbase_test_last_words SHARED last_words.c)
set_target_properties(ktbase_test_last_words PROPERTIES C_VISIBILITY_PRESET default)
add_executable(ktbase_unload_tests main.cpp unload_posix_test.cpp)
target_include_directories(ktbase_unload_tests PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(ktbase_unload_tests PRIVATE GTest::gtest ${CMAKE_DL_LIBS} ktbase_warnings)
target_compile_definitions(ktbase_unload_tests PRIVATE KTBASE_LIBRARY_FILE="$<TARGET_FILE:ktbase>"
                           KTBASE_LAST_WORDS_FILE="$<TARGET_FILE:ktbase_test_last_words>")
add_dependencies(ktbase_unload_tests ktbase ktbase_test_last_words)
gtest_discover_tests(ktbase_unload_tests DISCOVERY_MODE PRE_TEST)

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

  # ktbase_info_case(NAME STATUS [STDOUT pattern] [STDERR pattern] [JSON checks] ARGS ...):
  # see info_tool_case.cmake.
  function(ktbase_info_case name status)
    cmake_parse_arguments(PARSE_ARGV 2 case "" "STDOUT;STDERR;JSON" "ARGS")
    list(JOIN case_ARGS "|" args)
    set(checks -DSTATUS=${status})
    if(DEFINED case_STDOUT)
      list(APPEND checks "-DSTDOUT=${case_STDOUT}")
    endif()
    if(DEFINED case_STDERR)
      list(APPEND checks "-DSTDERR=${case_STDERR}")
    endif()
    if(DEFINED case_JSON)
      list(APPEND checks "-DJSON=${case_JSON}")
    endif()
    add_test(NAME InfoToolTest.${name}
             COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:ktbase-info> "-DARGS=${args}" ${checks}
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/info_tool_case.cmake)
  endfunction()

  # Each bad argument says what is wrong with it, and exits with status 2.
  ktbase_info_case(NoEqualsSign 2 STDERR "--group 'net': no '=' between name and level" ARGS --group net)
  ktbase_info_case(LevelNotANumber 2 STDERR "the level 'two' is not a whole number" ARGS --group net=two)
  ktbase_info_case(LevelMissing 2 STDERR "the level '' is not a whole number" ARGS --group=net=)
  ktbase_info_case(LevelWithTrailingText 2 STDERR "the level '3x' is not a whole number" ARGS --group net=3x)
  ktbase_info_case(LevelAboveTheRange 2 STDERR "the level 2147483648 is out of range \\(-2147483648 to 2147483647\\)"
                   ARGS --group net=2147483648)
  ktbase_info_case(LevelBelowTheRange 2 STDERR "the level -2147483649 is out of range" ARGS --group net=-2147483649)
  ktbase_info_case(LevelFarPastAnyInteger 2 STDERR "is out of range"
                   ARGS --group net=99999999999999999999999999)
  ktbase_info_case(EmptyName 2 STDERR "--group '=3': the group name is empty" ARGS --group =3)
  ktbase_info_case(NameNotUtf8 2 STDERR "the group name is not UTF-8 text" ARGS --group n<FF>t=1)
  ktbase_info_case(NameWithOverlongUtf8 2 STDERR "not UTF-8" ARGS --group a<C0><AF>=1)
  ktbase_info_case(NameWithUtf16Surrogate 2 STDERR "not UTF-8" ARGS --group a<ED><A0><80>=1)
  ktbase_info_case(GroupWithoutValue 2 STDERR "--group needs NAME=LEVEL" ARGS --json --group)
  ktbase_info_case(LibraryWithoutFile 2 STDERR "--library needs a file" ARGS --library=)
  ktbase_info_case(UnknownOption 2 STDERR "unknown option '--verbose'" ARGS --verbose)
  ktbase_info_case(UnexpectedArgument 2 STDERR "unexpected argument 'net=1'" ARGS net=1)

  # The groups shown when none is asked for are the tool's samples, and say so.
  ktbase_info_case(UnaskedGroupsAreMarkedAsSamples 0
    STDOUT "Groups: [^\n]*\n  \\(sample groups of this tool; --group NAME=LEVEL tries your own\\)\n  net " ARGS)
  ktbase_info_case(UnaskedGroupsAreSamplesInTheJson 0 JSON "sample_groups=ON|#groups=3" ARGS --json)
  ktbase_info_case(AskedGroupsAreNotSamples 0 JSON "sample_groups=OFF|#groups=1" ARGS --json --group net=1)
  ktbase_info_case(AskedGroupsComeWithoutTheSampleNote 0 STDOUT "Groups: [^\n]*\n  net +level 1 "
                   ARGS --group net=1)

  # The version is the header's, the one the library and packages carry;
  # printing it loads nothing.
  string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
  ktbase_info_case(VersionIsTheHeadersAndLoadsNothing 0
    STDOUT "^ktbase-info \\(ktbase\\) ${version_pattern}\n$" ARGS --library=/nonexistent --version)
  ktbase_info_case(VersionInTheJsonIsTheHeaders 0 JSON "version=${PROJECT_VERSION}" ARGS --json)

  # The levels beside the ends of the range are left out, not wrapped.
  ktbase_info_case(LevelsAtTheEndsOfTheRange 0
    JSON "groups:0:level=2147483647|#groups:0:shown=2|groups:0:shown:0=2147483646|groups:0:shown:1=2147483647|#groups:0:filtered=0|groups:1:level=-2147483648|#groups:1:shown=1|groups:1:shown:0=-2147483648|#groups:1:filtered=1|groups:1:filtered:0=-2147483647"
    ARGS --json --group net=2147483647 --group audio=-2147483648)
  # One group as the library counts them: the later level wins, the first
  # spelling stays.
  ktbase_info_case(NamesEqualButForCaseAreOneGroup 0
    JSON "#groups=1|groups:0:name=NET|groups:0:level=4|groups:0:shown:1=4|groups:0:filtered:0=5"
    ARGS --json --group NET=1 --group net=4)
  ktbase_info_case(NamesEqualInTheirFirst47CharactersAreOneGroup 0
    JSON "#groups=2|groups:0:name=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxa|groups:0:level=3|groups:1:name=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxb=1|groups:1:level=1"
    ARGS --json --group xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxa=1 --group xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxb=1=1 --group xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxB=3)
  ktbase_info_case(Utf8NamesReachTheJsonUnchanged 0
    JSON "groups:0:name=réseau|groups:0:level=2"
    ARGS --json --group r<C3><A9>seau=2)
endif()

# The fuzz targets' kept inputs, crash cases included, replayed without the
# fuzzing engine, so that every build of the suite checks them. The
# formatter's differential target also runs random inputs: the i386 build
# has no fuzzing engine of its own.
set(KTBASE_FUZZ_REPLAY_RANDOM_format --random=20000)
foreach(target group_table located format)
  add_executable(ktbase_fuzz_replay_${target} ${PROJECT_SOURCE_DIR}/fuzz/${target}_fuzz.cpp
                 ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp $<TARGET_OBJECTS:ktbase_core>)
  target_include_directories(ktbase_fuzz_replay_${target} PRIVATE ${PROJECT_SOURCE_DIR}
                             ${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(ktbase_fuzz_replay_${target} PRIVATE ktbase_warnings)
  add_test(NAME FuzzReplay.${target}
           COMMAND ktbase_fuzz_replay_${target} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${target}
                   ${KTBASE_FUZZ_REPLAY_RANDOM_${target}})
endforeach()
