// Waiting for a child process without waiting for ever.
#ifndef KTBASE_TESTS_CHILD_PROCESS_H
#define KTBASE_TESTS_CHILD_PROCESS_H

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace kt_test {

inline constexpr int kKilledAtDeadline = -1000;

// The child's exit status; minus the signal number if a signal ended it;
// kKilledAtDeadline if it was still running at the deadline (it is killed).
inline int WaitForExit(pid_t child, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t got = waitpid(child, &status, WNOHANG);
    if (got == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    if (got < 0) return kKilledAtDeadline;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return kKilledAtDeadline;
    }
    timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

// Polls `done` until it holds or `limit` has passed; true if it held.
template <typename Done>
bool WaitUntil(Done done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Runs `body` in a process of its own, for a fresh library state and
// fork handlers of its own: 0 when `body` returned 0.
template <typename Body>
int InOwnProcess(Body body, std::chrono::seconds limit) {
  pid_t process = fork();
  if (process == -1) return kKilledAtDeadline;
  if (process == 0) _exit(body() == 0 ? 0 : 1);
  return WaitForExit(process, limit);
}

// Ends a child forked from a process with other threads. Not _exit():
// under ThreadSanitizer it reports the parent's threads, of which the child
// has only the records, as leaked, and changes the status.
[[noreturn]] inline void EndForkedChild(int status) {
  syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

}  // namespace kt_test

#endif  // KTBASE_TESTS_CHILD_PROCESS_H
