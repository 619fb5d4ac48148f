// The abort notice of a report on Windows, as a user meets it: a program
// whose report is answered DBG_ABORT, and a timer of its own thread that
// plays the user. The message box's loop runs the timer, which finds the box
// by its caption, checks its text, that it has no owner and a single OK
// button, and presses OK. One thread: nothing runs beside the box.
//
// Exits 1 only through the library's exit(EXIT_FAILURE) after OK; 3 when the
// box is not as it should be, 4 when Report returned. Needs a display (Xvfb).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// ktbase.h before <windows.h>: winnt.h defines DBG_CONTINUE as a macro.
#include "ktbase.h"
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

constexpr char kExpectedText[] = "a (42) : 0000002A 00000007...\n";

[[noreturn]] void Fail(const char* what, const char* seen) {
  std::fprintf(stderr, "notice: %s: \"%s\"\n", what, seen);
  std::fflush(stderr);
  std::_Exit(3);
}

// Runs from the box's own message loop; before the box is up it finds none
// and waits for the next tick.
void CALLBACK PlayTheUser(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND box = FindWindowA(nullptr, "Error");
  if (box == nullptr) return;
  KillTimer(nullptr, timer);
  char text[256] = "";
  GetDlgItemTextA(box, 0xFFFF, text, sizeof text);  // a message box's text control
  if (std::strcmp(text, kExpectedText) != 0) Fail("text", text);
  if (GetWindow(box, GW_OWNER) != nullptr) Fail("owner", "not none");
  HWND ok = GetDlgItem(box, IDOK);
  if (ok == nullptr) Fail("no OK button", "");
  for (int other : {IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO}) {
    if (GetDlgItem(box, other) != nullptr) Fail("a second button", "");
  }
  std::printf("notice seen: \"%s\"\n", text);
  std::fflush(stdout);
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
}

}  // namespace

int main() {
  if (SetTimer(nullptr, 0, 20, PlayTheUser) == 0) Fail("no timer", "");
  std::atexit([] { std::puts("exit routines ran"); });
  DbgOutputFunc([](DbgType_t, const char*) { return DBG_ABORT; });
  _DbgInfo(DBG_LOCATED, "src/a", 42);
  const unsigned block[2] = {42, 7};
  Report(block, 0);
  return 4;
}
