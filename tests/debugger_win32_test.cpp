// What a debugger sees of a client on Windows: this test is the debugger. It
// starts the debug client under DEBUG_ONLY_THIS_PROCESS and records every
// debug event until the client ends: the built-in output's text, the
// breakpoint on DBG_BREAK, and the thread-naming records.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr DWORD kNameThreadException = 0x406D1388;

struct NamingRecord {
  DWORD raised_by;
  ULONG_PTR type;
  std::string name;
  DWORD thread;
  ULONG_PTR flags;
};

struct Breakpoint {
  DWORD thread;
  std::size_t strings_before;  // how many output strings came before it
};

struct Session {
  std::vector<std::string> strings;
  std::vector<Breakpoint> breakpoints;  // after the loader's own
  std::vector<NamingRecord> names;
  DWORD exit_code = 0xFFFFFFFF;
};

std::string ReadText(HANDLE process, const void* at, std::size_t most) {
  std::string text(most, '\0');
  SIZE_T got = 0;
  ReadProcessMemory(process, at, text.data(), most, &got);
  text.resize(got);
  return text.substr(0, text.find('\0'));
}

// A breakpoint instruction leaves EIP on itself or past it, depending on the
// system; a debugger that resumes must be past it.
void StepPastBreakpoint(HANDLE process, HANDLE thread) {
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  if (!GetThreadContext(thread, &context)) return;
  unsigned char at = 0;
  ReadProcessMemory(process, reinterpret_cast<void*>(context.Eip), &at, 1, nullptr);
  if (at != 0xCC) return;
  ++context.Eip;
  SetThreadContext(thread, &context);
}

Session Debug(const char* program) {
  Session session;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION client{};
  char command[MAX_PATH];
  std::snprintf(command, sizeof command, "\"%s\"", program);
  if (!CreateProcessA(program, command, nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                      nullptr, &startup, &client)) {
    ADD_FAILURE() << "cannot start " << program << ": " << GetLastError();
    return session;
  }
  std::map<DWORD, HANDLE> threads;
  bool loaderBreakpointSeen = false;
  for (;;) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, INFINITE)) break;
    DWORD verdict = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        threads[event.dwThreadId] = event.u.CreateProcessInfo.hThread;
        if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case CREATE_THREAD_DEBUG_EVENT:
        threads[event.dwThreadId] = event.u.CreateThread.hThread;
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
        break;
      case OUTPUT_DEBUG_STRING_EVENT: {
        const OUTPUT_DEBUG_STRING_INFO& info = event.u.DebugString;
        if (!info.fUnicode) {
          session.strings.push_back(
              ReadText(client.hProcess, info.lpDebugStringData, info.nDebugStringLength));
        }
        break;
      }
      case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
        if (record.ExceptionCode == EXCEPTION_BREAKPOINT) {
          if (loaderBreakpointSeen) {
            session.breakpoints.push_back({event.dwThreadId, session.strings.size()});
          }
          loaderBreakpointSeen = true;
          StepPastBreakpoint(client.hProcess, threads[event.dwThreadId]);
        } else if (record.ExceptionCode == kNameThreadException && record.NumberParameters == 4) {
          const ULONG_PTR* info = record.ExceptionInformation;
          session.names.push_back({event.dwThreadId, info[0],
                                   ReadText(client.hProcess, reinterpret_cast<void*>(info[1]), 256),
                                   static_cast<DWORD>(info[2]), info[3]});
        } else {
          verdict = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      }
      case EXIT_PROCESS_DEBUG_EVENT:
        session.exit_code = event.u.ExitProcess.dwExitCode;
        break;
      default:
        break;
    }
    bool ended = event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, verdict);
    if (ended) break;
  }
  CloseHandle(client.hThread);
  CloseHandle(client.hProcess);
  return session;
}

class DebuggerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string program(path, length);
    program = program.substr(0, program.find_last_of("\\/") + 1) + KTBASE_DEBUG_CLIENT_FILE;
    session_ = new Session(Debug(program.c_str()));
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  static const Session& session() { return *session_; }

  // The ids the client reported in its first message: main, other.
  static bool Ids(DWORD& main, DWORD& other) {
    return !session_->strings.empty() &&
           std::sscanf(session_->strings[0].c_str(), "ids main=%lu other=%lu", &main, &other) == 2;
  }

 private:
  static inline Session* session_ = nullptr;
};

TEST_F(DebuggerTest, TheClientFinishesWithItsOwnStatus) { EXPECT_EQ(session().exit_code, 7u); }

TEST_F(DebuggerTest, TheBuiltInOutputArrivesAsDebugStringsUnchanged) {
  DWORD main = 0, other = 0;
  ASSERT_TRUE(Ids(main, other));
  char ids[64];
  std::snprintf(ids, sizeof ids, "ids main=%lu other=%lu\n", main, other);
  EXPECT_EQ(session().strings, (std::vector<std::string>{ids, "finished\n"}));
}

TEST_F(DebuggerTest, DbgBreakStopsOnceOnTheCallingThreadBetweenTheMessages) {
  DWORD main = 0, other = 0;
  ASSERT_TRUE(Ids(main, other));
  ASSERT_EQ(session().breakpoints.size(), 1u);
  EXPECT_EQ(session().breakpoints[0].thread, main);
  EXPECT_EQ(session().breakpoints[0].strings_before, 1u);  // after the ids, before "finished"
}

TEST_F(DebuggerTest, NamingRecordsCarryTheNameAndTheNamedThread) {
  DWORD main = 0, other = 0;
  ASSERT_TRUE(Ids(main, other));
  ASSERT_EQ(session().names.size(), 2u);
  const struct {
    const char* name;
    DWORD thread;
  } expected[] = {{"kt-client-main", main}, {"kt-from-outside", other}};
  for (std::size_t i = 0; i < 2; ++i) {
    const NamingRecord& seen = session().names[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(seen.type, 0x1000u);
    EXPECT_EQ(seen.name, expected[i].name);
    EXPECT_EQ(seen.thread, expected[i].thread);
    EXPECT_EQ(seen.flags, 0u);
    EXPECT_EQ(seen.raised_by, main);  // on the caller's thread, for either thread named
  }
}

}  // namespace
