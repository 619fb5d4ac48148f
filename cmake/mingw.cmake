# What the two Windows toolchains share: mingw-w64 (Debian's posix-thread
# compilers) against msvcrt. The toolchain that includes this sets
# CMAKE_SYSTEM_PROCESSOR and KTBASE_MINGW_TRIPLE first.
#
# Programs built here run under Wine: ctest prefixes each test command with
# CMAKE_CROSSCOMPILING_EMULATOR. Wine keeps its state in a prefix under the
# build directory (the tests create it afresh on every run), says nothing of
# its own (WINEDEBUG=-all) and needs no display for console programs.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KTBASE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KTBASE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KTBASE_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${KTBASE_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${KTBASE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# wine64 runs 64-bit programs itself and starts the 32-bit loader for 32-bit
# ones, and keeps the prefix's own programs 64-bit; plain wine would make a
# 32-bit prefix. Debian's wine64 package alone puts it in /usr/lib/wine.
# Mono and Gecko are never wanted: without them Wine asks to install them.
# A crash ends the program at once instead of starting Wine's debugger. (One
# list of disabled DLLs: a ";" would split the CMake list that carries it.)
find_program(KTBASE_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(NOT KTBASE_WINE)
  set(KTBASE_WINE wine)  # not installed yet: building needs none
endif()
set(KTBASE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(KTBASE_WINE_ENVIRONMENT WINEPREFIX=${KTBASE_WINEPREFIX} WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml,winedbg.exe=)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${KTBASE_WINE_ENVIRONMENT} ${KTBASE_WINE})
