// What a debugger sees of a client on Windows: this test is the debugger. It
// starts the debug client under DEBUG_ONLY_THIS_PROCESS and records every
// debug event until the client ends: the built-in output's text, the
// breakpoint on DBG_BREAK, and the thread-naming records. It runs the client
// twice: once answering the naming exception and the breakpoint as a
// debugger that knows them (DBG_CONTINUE, stepping past the breakpoint), once
// as one that does not and passes them on (DBG_EXCEPTION_NOT_HANDLED).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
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

// Where the breakpoint left the thread: on the int3 (Windows reports it so)
// or already past it (Wine resumes past it itself). A debugger that resumes
// must be past it, and must not skip an instruction that follows.
void StepPastBreakpoint(HANDLE thread, const EXCEPTION_RECORD& record) {
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  if (!GetThreadContext(thread, &context)) return;
#if defined(_WIN64)
  DWORD64& ip = context.Rip;
#else
  DWORD& ip = context.Eip;
#endif
  if (ip != reinterpret_cast<std::uintptr_t>(record.ExceptionAddress)) return;
  ++ip;
  SetThreadContext(thread, &context);
}

// The record's parameters: type, name, thread id, flags. On x64 the id and
// the flags share the third, the id in its low half.
bool ReadNamingRecord(HANDLE process, DWORD raised_by, const EXCEPTION_RECORD& record,
                      NamingRecord& out) {
  const ULONG_PTR* info = record.ExceptionInformation;
#if defined(_WIN64)
  if (record.NumberParameters != 3) return false;
  const ULONG_PTR thread = info[2] & 0xFFFFFFFFu, flags = info[2] >> 32;
#else
  if (record.NumberParameters != 4) return false;
  const ULONG_PTR thread = info[2], flags = info[3];
#endif
  out = {raised_by, info[0], ReadText(process, reinterpret_cast<void*>(info[1]), 256),
         static_cast<DWORD>(thread), flags};
  return true;
}

// A client that stops sending events fails the test within this time.
constexpr auto kSessionLimit = std::chrono::seconds(120);

Session Debug(const char* program, DWORD answer) {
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
  const auto deadline = std::chrono::steady_clock::now() + kSessionLimit;
  bool killed = false;
  std::map<DWORD, HANDLE> threads;
  bool loaderBreakpointSeen = false;
  for (;;) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, 1000)) {
      if (std::chrono::steady_clock::now() < deadline) continue;
      if (killed) break;  // not even its end arrived
      ADD_FAILURE() << "the client sent no debug event for too long; "
                    << session.strings.size() << " strings so far";
      TerminateProcess(client.hProcess, 99);
      killed = true;
      continue;
    }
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
        NamingRecord naming;
        if (record.ExceptionCode == EXCEPTION_BREAKPOINT) {
          if (!loaderBreakpointSeen || answer == DBG_CONTINUE) {
            StepPastBreakpoint(threads[event.dwThreadId], record);
          } else {
            verdict = answer;  // on to the client's process, as not ours
          }
          if (loaderBreakpointSeen) {
            session.breakpoints.push_back({event.dwThreadId, session.strings.size()});
          }
          loaderBreakpointSeen = true;
        } else if (record.ExceptionCode == kNameThreadException) {
          if (ReadNamingRecord(client.hProcess, event.dwThreadId, record, naming)) {
            session.names.push_back(naming);
          } else {
            ADD_FAILURE() << "naming record with " << record.NumberParameters << " parameters";
          }
          verdict = answer;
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

// The parameter is the debugger's answer to the naming exception and to the
// breakpoint.
class DebuggerTest : public ::testing::TestWithParam<DWORD> {
 protected:
  static std::string ClientPath() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string program(path, length);
    return program.substr(0, program.find_last_of("\\/") + 1) + KTBASE_DEBUG_CLIENT_FILE;
  }
  // One run of the client for each answer, shared by that answer's tests.
  static const Session& session() {
    static std::map<DWORD, Session> sessions;
    auto found = sessions.find(GetParam());
    if (found == sessions.end()) {
      found = sessions.emplace(GetParam(), Debug(ClientPath().c_str(), GetParam())).first;
    }
    return found->second;
  }

  // The ids the client reported in its first message: main, other.
  static bool Ids(DWORD& main, DWORD& other) {
    return !session().strings.empty() &&
           std::sscanf(session().strings[0].c_str(), "ids main=%lu other=%lu", &main, &other) == 2;
  }
};

INSTANTIATE_TEST_SUITE_P(NamingAnswer, DebuggerTest,
                         ::testing::Values(DWORD{DBG_CONTINUE}, DWORD{DBG_EXCEPTION_NOT_HANDLED}),
                         [](const ::testing::TestParamInfo<DWORD>& answer) {
                           return std::string(answer.param == DBG_CONTINUE ? "Continue"
                                                                         : "NotHandled");
                         });

TEST_P(DebuggerTest, TheClientFinishesWithItsOwnStatus) { EXPECT_EQ(session().exit_code, 7u); }

TEST_P(DebuggerTest, TheBuiltInOutputArrivesAsDebugStringsUnchanged) {
  DWORD main = 0, other = 0;
  ASSERT_TRUE(Ids(main, other));
  char ids[64];
  std::snprintf(ids, sizeof ids, "ids main=%lu other=%lu\n", main, other);
  EXPECT_EQ(session().strings, (std::vector<std::string>{ids, "finished\n"}));
}

TEST_P(DebuggerTest, DbgBreakStopsOnceOnTheCallingThreadBetweenTheMessages) {
  DWORD main = 0, other = 0;
  ASSERT_TRUE(Ids(main, other));
  ASSERT_EQ(session().breakpoints.size(), 1u);
  EXPECT_EQ(session().breakpoints[0].thread, main);
  EXPECT_EQ(session().breakpoints[0].strings_before, 1u);  // after the ids, before "finished"
}

TEST_P(DebuggerTest, NamingRecordsCarryTheNameAndTheNamedThread) {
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
