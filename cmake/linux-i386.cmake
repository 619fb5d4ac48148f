# Toolchain for 32-bit x86 Linux on an x86-64 host (Debian's g++-multilib).
#
# Only the word size changes: same compilers, same system. Libraries found
# on the host are 64-bit, so anything linked in must come as source (see
# KTBASE_GTEST_SOURCE_DIR).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
