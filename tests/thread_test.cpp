// Thread ids and names through the exports, read back where the kernel keeps
// them for debuggers: /proc/self/task/TID/comm.
#include <dirent.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"

namespace kt_test {
namespace {

// The kernel's name of thread `id` of this process; "<none>" when there is
// no such thread.
std::string NameOf(uint32_t id) {
  std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
  std::string name;
  if (!std::getline(comm, name)) return "<none>";
  return name;
}

// Every thread of this process with its name.
std::map<uint32_t, std::string> NamesOfAllThreads() {
  std::map<uint32_t, std::string> names;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return names;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    uint32_t id = static_cast<uint32_t>(std::stoul(entry->d_name));
    names[id] = NameOf(id);
  }
  closedir(tasks);
  return names;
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

// Runs `body` on a new thread and returns its result: naming the calling
// thread must not rename the test process's main thread.
template <typename Body>
auto OnNewThread(Body body) {
  auto result = std::async(std::launch::async, body);
  return result.get();
}

TEST(ThreadIdTest, RegisterAndGetAgreeOnOneThreadAndNameAThreadOfThisProcess) {
  auto check = [] {
    uint32_t id = Sys_GetCurrentThreadID();
    EXPECT_EQ(Sys_RegisterThread(nullptr), id);
    EXPECT_EQ(Sys_RegisterThread("kt-agree"), id);
    EXPECT_EQ(Sys_GetCurrentThreadID(), id);
    EXPECT_EQ(NameOf(id), "kt-agree");  // the id is of the calling thread
  };
  OnNewThread(check);
  OnNewThread(check);
}

TEST(ThreadIdTest, LiveThreadsHaveDistinctIds) {
  constexpr int kThreads = 8;
  std::barrier allLive(kThreads);
  std::vector<uint32_t> ids(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ids[i] = Sys_GetCurrentThreadID();
      allLive.arrive_and_wait();  // nobody ends before every id is taken
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<uint32_t> distinct(ids.begin(), ids.end());
  distinct.insert(Sys_GetCurrentThreadID());
  EXPECT_EQ(distinct.size(), kThreads + 1u);
}

// Forks after this thread has asked for its id; the child checks its own.
// _Fork() runs no fork handlers: the id must not depend on them.
void ExpectForkedChildHasItsOwnId(pid_t (*fork_with)()) {
  uint32_t parent = Sys_GetCurrentThreadID();
  pid_t child = fork_with();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The only thread of the child: its id is the child's pid.
    uint32_t expected = static_cast<uint32_t>(getpid());
    bool ok = Sys_GetCurrentThreadID() == expected && Sys_RegisterThread(nullptr) == expected &&
              expected != parent;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Sys_GetCurrentThreadID(), parent);
}

// True when a page marked MADV_WIPEONFORK reaches a child zeroed, as the
// kernel does; qemu's user-mode emulator accepts the mark and does nothing.
bool PagesAreWipedOnFork() {
  auto* page = static_cast<volatile char*>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (page == MAP_FAILED || madvise(const_cast<char*>(page), 4096, MADV_WIPEONFORK) != 0) {
    return false;
  }
  page[0] = 1;
  pid_t child = fork();
  if (child == 0) _exit(page[0]);
  int status = 0;
  waitpid(child, &status, 0);
  munmap(const_cast<char*>(page), 4096);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ThreadIdTest, AForkedChildHasItsOwnId) {
  std::vector<pid_t (*)()> forks = {fork};
  if (PagesAreWipedOnFork()) {
    forks.push_back(_Fork);
  } else {
    std::printf("_Fork() left out: this kernel does not wipe pages on fork\n");
  }
  for (auto fork_with : forks) {
    ExpectForkedChildHasItsOwnId(fork_with);
    // From another thread too: the child's one thread is a copy of it.
    std::thread([fork_with] { ExpectForkedChildHasItsOwnId(fork_with); }).join();
  }
}

TEST(ThreadNameTest, TheKernelShowsTheNameCutAt15Bytes) {
  const struct {
    const char* given;
    const char* shown;
  } cases[] = {
      {"w", "w"},
      {"exactly-15-byte", "exactly-15-byte"},
      {"sixteen-bytes-xx", "sixteen-bytes-x"},
      {"a name far longer than any kernel keeps", "a name far long"},
      {"with space", "with space"},
      {"", ""},
  };
  ParkedThread other;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // The name is the caller's memory: changing it afterwards changes nothing.
    std::string given = c.given;
    Sys_SetThreadName(other.id, given.data());
    given.assign(given.size(), '#');
    EXPECT_EQ(NameOf(other.id), c.shown) << "named from another thread";

    EXPECT_EQ(OnNewThread([&] {
                Sys_SetThreadName(Sys_GetCurrentThreadID(), c.given);
                return NameOf(Sys_GetCurrentThreadID());
              }),
              c.shown)
        << "named by itself";
    EXPECT_EQ(OnNewThread([&] {
                uint32_t id = Sys_RegisterThread(c.given);
                return NameOf(id);
              }),
              c.shown)
        << "registered";
  }
}

TEST(ThreadNameTest, ANullNameChangesNothing) {
  ParkedThread other;
  Sys_SetThreadName(other.id, "kt-before");
  Sys_SetThreadName(other.id, nullptr);
  EXPECT_EQ(NameOf(other.id), "kt-before");

  EXPECT_EQ(OnNewThread([] {
              uint32_t id = Sys_RegisterThread("kt-before");
              Sys_SetThreadName(id, nullptr);
              EXPECT_EQ(Sys_RegisterThread(nullptr), id);
              return NameOf(id);
            }),
            "kt-before");
}

TEST(ThreadNameTest, AnIdThatIsNoThreadOfThisProcessChangesNothing) {
  // A live process of our own making: its pid is a thread id, of another
  // process.
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    close(hold[1]);
    char byte;
    [[maybe_unused]] ssize_t got = read(hold[0], &byte, 1);  // until the parent closes
    _exit(0);
  }
  close(hold[0]);
  auto childName = [child] {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
  };
  std::string childBefore = childName();

  uint32_t ended = OnNewThread([] { return Sys_GetCurrentThreadID(); });
  ParkedThread other;
  Sys_SetThreadName(other.id, "kt-untouched");
  std::map<uint32_t, std::string> before = NamesOfAllThreads();

  const uint32_t foreign[] = {static_cast<uint32_t>(child), ended, 0, UINT32_MAX,
                              static_cast<uint32_t>(INT32_MAX) + 1u};
  for (uint32_t id : foreign) {
    SCOPED_TRACE(id);
    Sys_SetThreadName(id, "kt-intruder");
    EXPECT_EQ(NamesOfAllThreads(), before);
  }
  EXPECT_EQ(childName(), childBefore);

  close(hold[1]);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
}

}  // namespace
}  // namespace kt_test
