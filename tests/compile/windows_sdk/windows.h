/* The few declarations of <windows.h> that tests/compile/windows_headers.c
 * uses, spelt as the Windows SDK's winnt.h and debugapi.h spell them, for
 * the Microsoft-ABI compilers (clang for *-pc-windows-msvc): mingw-w64's
 * windows.h does not compile under that ABI. Whatever else the real one
 * holds, these are the names that meet ktbase.h's. */
#ifndef KTBASE_TEST_WINDOWS_SDK_H
#define KTBASE_TEST_WINDOWS_SDK_H

typedef unsigned long DWORD;
typedef int BOOL;

typedef struct _DEBUG_EVENT {
  DWORD dwDebugEventCode;
  DWORD dwProcessId;
  DWORD dwThreadId;
} DEBUG_EVENT, *LPDEBUG_EVENT;

#ifdef __cplusplus
extern "C" {
#endif
__declspec(dllimport) BOOL __stdcall ContinueDebugEvent(DWORD dwProcessId, DWORD dwThreadId,
                                                        DWORD dwContinueStatus);
#ifdef __cplusplus
}
#endif

#ifndef WIN32_NO_STATUS
#define DBG_EXCEPTION_HANDLED            ((DWORD   )0x00010001L)
#define DBG_CONTINUE                     ((DWORD   )0x00010002L)
#define DBG_EXCEPTION_NOT_HANDLED        ((DWORD   )0x80010001L)
#endif

#endif
