// Thread ids and names on Windows, as the system and a client's own
// exception handlers see them. What a debugger sees is checked by
// ktbase_debug_tests.
#include <atomic>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "barrier.h"
#include "capture.h"
#include "client_handler.h"

namespace kt_test {
namespace {

using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// Windows 10 1607 and later; null where the system lacks it.
GetThreadDescriptionFn FindGetThreadDescription() {
  FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription");
  return reinterpret_cast<GetThreadDescriptionFn>(reinterpret_cast<void*>(found));
}

// The description of `thread` in the ANSI code page; "<unreadable>" when
// the system gives none.
std::string DescriptionOf(HANDLE thread) {
  PWSTR wide = nullptr;
  if (FAILED(FindGetThreadDescription()(thread, &wide)) || wide == nullptr) return "<unreadable>";
  char narrow[1024];
  int length = WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr);
  LocalFree(wide);
  return length > 0 ? std::string(narrow) : std::string("<unreadable>");
}

std::string DescriptionOf(uint32_t id) {
  HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (thread == nullptr) return "<no thread>";
  std::string description = DescriptionOf(thread);
  CloseHandle(thread);
  return description;
}

// A thread that stays live until destroyed, so that others can name it.
class ParkedThread {
 public:
  ParkedThread() : thread_([this] {
      id_.set_value(Sys_GetCurrentThreadID());
      release_.get_future().wait();
    }) {
    id = id_.get_future().get();
  }
  ~ParkedThread() {
    release_.set_value();
    thread_.join();
  }
  uint32_t id = 0;

 private:
  std::promise<uint32_t> id_;
  std::promise<void> release_;
  std::thread thread_;
};

template <typename Body>
auto OnNewThread(Body body) {
  return std::async(std::launch::async, body).get();
}

TEST(ThreadIdTest, IsTheSystemsThreadIdAndLiveThreadsHaveDistinctOnes) {
  constexpr int kThreads = 8;
  Barrier allLive(kThreads);
  std::vector<uint32_t> ids(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ids[i] = Sys_GetCurrentThreadID();
      EXPECT_EQ(ids[i], GetCurrentThreadId());
      EXPECT_EQ(Sys_RegisterThread(nullptr), ids[i]);
      EXPECT_EQ(Sys_RegisterThread("kt-agree"), ids[i]);
      allLive.arrive_and_wait();  // nobody ends before every id is taken
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<uint32_t> distinct(ids.begin(), ids.end());
  distinct.insert(Sys_GetCurrentThreadID());
  EXPECT_EQ(distinct.size(), kThreads + 1u);
}

// Without a debugger the naming exception is resumed inside the call: the
// client's handlers, even one installed in front of all others, never see
// it, and an unhandled one would have ended the process.
TEST(ThreadNameTest, NoNamingExceptionReachesTheClientsHandlers) {
  ASSERT_FALSE(IsDebuggerPresent());
  ClientHandler handler({kNameThreadException});
  Sys_SetThreadName(Sys_GetCurrentThreadID(), "kt-self");
  Sys_SetThreadName(0xFFFFFFFF, "kt-nobody");
  Sys_SetThreadName(Sys_GetCurrentThreadID(), nullptr);
  Sys_RegisterThread("kt-registered");
  Sys_RegisterThread(nullptr);
  EXPECT_EQ(handler.seen(), 0);
}

TEST(ThreadNameTest, NamingAnotherLiveThreadRaisesNothingEither) {
  ClientHandler handler({kNameThreadException});
  ParkedThread other;
  Sys_SetThreadName(other.id, "kt-other");
  OnNewThread([] { return Sys_RegisterThread("kt-registered"); });
  EXPECT_EQ(handler.seen(), 0);
}

// Without a debugger the naming exception is not raised at all, so a
// handler that another thread puts in front of all others meanwhile, at any
// moment, has nothing to see.
std::atomic<int> g_namingSeenInFront{0};

LONG CALLBACK CountNamingInFront(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode == kNameThreadException) ++g_namingSeenInFront;
  return EXCEPTION_CONTINUE_SEARCH;
}

TEST(ThreadNameTest, AHandlerAddedInFrontByAnotherThreadNeverSeesTheNamingException) {
  ASSERT_FALSE(IsDebuggerPresent());
  std::atomic<int>& seen = g_namingSeenInFront;
  seen = 0;
  std::atomic<bool> done{false};
  std::thread adder([&] {
    while (!done.load()) RemoveVectoredExceptionHandler(AddVectoredExceptionHandler(1, CountNamingInFront));
  });
  for (int i = 0; i < 20000; ++i) Sys_SetThreadName(Sys_GetCurrentThreadID(), "kt-raced");
  done = true;
  adder.join();
  EXPECT_EQ(seen.load(), 0);
}

// The guard is armed for the library's own call only: afterwards the
// client's own naming exception reaches the client's handler.
TEST(ThreadNameTest, AfterTheCallTheClientsOwnExceptionsReachItsHandler) {
  Sys_SetThreadName(Sys_GetCurrentThreadID(), "kt-before");
  ClientHandler handler({kNameThreadException}, /*resume=*/true);
  const ULONG_PTR record[4] = {0x1000, reinterpret_cast<ULONG_PTR>("kt-client"),
                               GetCurrentThreadId(), 0};
  RaiseException(kNameThreadException, 0, 4, record);
  EXPECT_EQ(handler.seen(), 1);
}

struct DescriptionCase {
  std::string given;
  std::string shown;
};

std::vector<DescriptionCase> DescriptionCases() {
  const std::string longName(300, 'n');
  return {
      {"w", "w"},
      {"with space", "with space"},
      {"", ""},
      {longName, longName.substr(0, 255)},  // converted on the stack
  };
}

TEST(ThreadNameTest, TheDescriptionShowsTheNameOfTheCallingThread) {
  if (FindGetThreadDescription() == nullptr) GTEST_SKIP() << "no thread descriptions here";
  for (const DescriptionCase& c : DescriptionCases()) {
    SCOPED_TRACE(c.given);
    // The name is the caller's memory: changing it afterwards changes nothing.
    std::string given = c.given;
    Sys_SetThreadName(Sys_GetCurrentThreadID(), given.data());
    given.assign(given.size(), '#');
    EXPECT_EQ(DescriptionOf(GetCurrentThread()), c.shown) << "named by id";
    Sys_RegisterThread("kt-between");
    Sys_RegisterThread(c.given.c_str());
    EXPECT_EQ(DescriptionOf(GetCurrentThread()), c.shown) << "registered";
  }
  Sys_SetThreadName(Sys_GetCurrentThreadID(), "kt-kept");
  Sys_SetThreadName(Sys_GetCurrentThreadID(), nullptr);
  EXPECT_EQ(DescriptionOf(GetCurrentThread()), "kt-kept") << "a null name changes nothing";
}

TEST(ThreadNameTest, TheDescriptionShowsTheNameGivenFromAnotherThread) {
  if (FindGetThreadDescription() == nullptr) GTEST_SKIP() << "no thread descriptions here";
  ParkedThread other;
  for (const DescriptionCase& c : DescriptionCases()) {
    SCOPED_TRACE(c.given);
    Sys_SetThreadName(other.id, c.given.c_str());
    EXPECT_EQ(DescriptionOf(other.id), c.shown);
  }
}

// OpenThread finds threads of every process: a thread id of another process
// must not rename that process's thread.
TEST(ThreadNameTest, AThreadOfAnotherProcessKeepsItsDescription) {
  if (FindGetThreadDescription() == nullptr) GTEST_SKIP() << "no thread descriptions here";
  // A console program that waits for its input: the system's own, native
  // one where this is a 32-bit program on 64-bit Windows.
  wchar_t command[] = L"cmd.exe /q /k";
  wchar_t directory[MAX_PATH];
  UINT length = GetWindowsDirectoryW(directory, MAX_PATH);
  ASSERT_GT(length, 0u);
  std::wstring program = std::wstring(directory, length) + L"\\sysnative\\cmd.exe";
  if (GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) {
    program = std::wstring(directory, length) + L"\\system32\\cmd.exe";
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = readEnd;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessW(program.c_str(), command, nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &child));
  CloseHandle(readEnd);
  std::string before = DescriptionOf(child.hThread);

  Sys_SetThreadName(child.dwThreadId, "kt-intruder");
  EXPECT_EQ(DescriptionOf(child.hThread), before);

  CloseHandle(writeEnd);  // end of input: cmd.exe ends
  WaitForSingleObject(child.hProcess, INFINITE);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
}

}  // namespace
}  // namespace kt_test
