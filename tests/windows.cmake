# The Windows tests, run under Wine. Every Wine process starts slowly, so each
# test program runs whole as one test rather than once per case.

# A fresh Wine prefix for every run, made before any test and shared by all.
add_test(NAME WinePrefix.Create
  COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${KTBASE_WINEPREFIX}
          bash ${CMAKE_CURRENT_SOURCE_DIR}/wine_prefix.sh)
set_tests_properties(WinePrefix.Create PROPERTIES FIXTURES_SETUP wine_prefix)

function(ktbase_add_wine_test target)
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED wine_prefix)
endfunction()

target_sources(ktbase_tests PRIVATE host_win32.cpp)
# The test programs carry their runtime: Wine finds no mingw DLLs.
target_link_options(ktbase_tests PRIVATE -static)
target_link_options(ktbase_internal_tests PRIVATE -static)
ktbase_add_wine_test(ktbase_tests)
ktbase_add_wine_test(ktbase_internal_tests)
