// The machine as Linux reports it.
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "host.h"

namespace kt_test {

unsigned ProcessorsOnline() { return static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)); }

std::size_t UsableHeapSize(void* block) { return malloc_usable_size(block); }

bool RunThisProgramAgain(const char* filter, const char* marker) {
  char self[4096] = {};
  // readlink adds no terminator, so one byte fewer is offered and the zeroed array supplies it.
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return false;
  // The child inherits the variable through the environment. It is removed again after the run, so
  // later children of this process do not see it.
  setenv(marker, "1", 1);
  std::string command = std::string("'") + self + "' --gtest_filter=" + filter + " > /dev/null 2>&1";
  int status = std::system(command.c_str());
  unsetenv(marker);
  return status == 0;
}

std::string ThreadNameOf(std::uint32_t id) {
  std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
  std::string name;
  // Also the way out for a thread that has already ended: its comm file is gone and the read
  // fails.
  if (!std::getline(comm, name)) return "<none>";
  return name;
}

// The file stays behind if the process dies, with whatever else was written.
struct BuiltInOutputCapture::State {
  std::string path;
  int saved = -1;
};

BuiltInOutputCapture::BuiltInOutputCapture() : state_(new State) {
  char path[] = "/tmp/ktbase-stderr-XXXXXX";
  int fd = mkstemp(path);
  state_->path = path;
  // Text still buffered must leave for the old destination before descriptor 2 changes.
  std::fflush(stderr);
  state_->saved = dup(STDERR_FILENO);
  // Appending, so that writes from several threads never overwrite each other.
  int appending = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  // Replacing descriptor 2 itself catches stdio and direct writes alike. The duplicate does not
  // carry O_CLOEXEC, so child processes write to the file too.
  dup2(appending, STDERR_FILENO);
  close(appending);
  close(fd);
}

BuiltInOutputCapture::~BuiltInOutputCapture() {
  Finish();
  std::remove(state_->path.c_str());
  delete state_;
}

std::string BuiltInOutputCapture::Finish() {
  // A second call, such as the destructor's, skips the restoring and only reads the file again.
  if (state_->saved >= 0) {
    std::fflush(stderr);
    dup2(state_->saved, STDERR_FILENO);
    close(state_->saved);
    state_->saved = -1;
  }
  std::ifstream in(state_->path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

GuardedBytes::GuardedBytes(std::size_t size, bool guarded)
    : size_(size), page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
  void* pages = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // A larger size would put data() before the mapping. With 4096-byte pages and size 10, data() is
  // pages_ + 4086 and its last byte is pages_ + 4095.
  if (pages == MAP_FAILED || size > page_) {
    std::perror("GuardedBytes");
    std::abort();
  }
  pages_ = static_cast<char*>(pages);
  if (guarded) Guard();
}

void GuardedBytes::Guard() {
  if (mprotect(pages_ + page_, page_, PROT_NONE) != 0) {
    std::perror("GuardedBytes");
    std::abort();
  }
}

GuardedBytes::~GuardedBytes() { munmap(pages_, 2 * page_); }

}  // namespace kt_test
