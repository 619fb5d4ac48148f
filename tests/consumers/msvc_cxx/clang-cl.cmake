# A Microsoft-ABI toolchain without MSVC: clang-cl, which CMake drives as it
# drives cl, with LLVM's linker and librarian. No Windows SDK or C runtime is
# here, so CMake's own trial builds stop at a static library.
#   -DKTBASE_MSVC_PROCESSOR=x86 or x64
set(CMAKE_SYSTEM_NAME Windows)
# CMake's trial builds read this file again, without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KTBASE_MSVC_PROCESSOR)
if(KTBASE_MSVC_PROCESSOR STREQUAL "x86")
  set(CMAKE_SYSTEM_PROCESSOR X86)
  set(CMAKE_CXX_COMPILER_TARGET i686-pc-windows-msvc)
else()
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
  set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
endif()
# C too, for projects that enable it (a parent of ktbase, say).
set(CMAKE_C_COMPILER_TARGET ${CMAKE_CXX_COMPILER_TARGET})
set(CMAKE_C_COMPILER clang-cl-14)
set(CMAKE_CXX_COMPILER clang-cl-14)
set(CMAKE_LINKER lld-link-14)
set(CMAKE_AR llvm-lib-14)
set(CMAKE_RC_COMPILER llvm-rc-14)
set(CMAKE_MT llvm-mt-14)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
