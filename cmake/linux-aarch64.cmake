# Toolchain for 64-bit Arm Linux (aarch64), cross-built on an x86-64 Debian
# host and run under qemu's user-mode emulator.
#
# The compiler is clang with an aarch64 target over Debian's arm64 cross
# libraries (libc6-dev-arm64-cross, libstdc++-12-dev-arm64-cross), linked by
# lld. Debian's own cross g++ conflicts with g++-multilib, which the i386
# build needs, so one machine could not have both; clang is the same
# compiler for every target and installs beside either.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KTBASE_TRIPLE aarch64-linux-gnu)

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${KTBASE_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${KTBASE_TRIPLE})
set(CMAKE_ASM_COMPILER_TARGET ${KTBASE_TRIPLE})
# Whole type descriptions in the debug information, as GCC writes them:
# clang otherwise leaves out a class whose vtable another file emits, and
# the binary-interface check reads the allocator's class and slots there.
set(CMAKE_CXX_FLAGS_INIT "-fstandalone-debug")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld")
endforeach()
find_program(CMAKE_AR NAMES llvm-ar-14 ${KTBASE_TRIPLE}-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib-14 ${KTBASE_TRIPLE}-ranlib REQUIRED)
find_program(CMAKE_OBJCOPY NAMES ${KTBASE_TRIPLE}-objcopy llvm-objcopy-14)
find_program(CMAKE_STRIP NAMES ${KTBASE_TRIPLE}-strip llvm-strip-14)

# The cross libraries' tree; host libraries are never the target's. A
# client's CMAKE_PREFIX_PATH may name an arm64 tree anywhere (an unpacked
# package), so packages are looked for there too.
set(CMAKE_FIND_ROOT_PATH /usr/${KTBASE_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_LIBRARY_ARCHITECTURE ${KTBASE_TRIPLE})

# ctest starts each test program through the emulator; programs that a test
# starts itself run through its binfmt registration
# (scripts/enable-aarch64-exec.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static)
