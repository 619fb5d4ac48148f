// Loads and unloads one library in this fresh process and prints how long
// that took, in nanoseconds.
#include <dlfcn.h>
#include <time.h>

#include <cstdio>

static double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  double start = Now();
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  dlclose(library);
  std::printf("%.0f\n", Now() - start);
  return 0;
}
