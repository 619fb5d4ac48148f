// A C++ client built against the installed tree through find_package: it
// puts its own allocator behind the library's locked entry points.
#include <cstdio>
#include <cstdlib>

#include <ktbase.h>

namespace {

class Counting final : public MemAlloc {
 public:
  int calls = 0;
  void* Alloc(size_t n, uint32_t, uint32_t) override { return Alloc(n); }
  void* Alloc(size_t n) override { ++calls; return std::malloc(n); }
  void* Realloc(void* p, size_t n, uint32_t, uint32_t) override { return Realloc(p, n); }
  void* Realloc(void* p, size_t n) override { ++calls; return std::realloc(p, n); }
  void Free(void* p, uint32_t, uint32_t) override { Free(p); }
  void Free(void* p) override { ++calls; std::free(p); }
  void* Expand(void*, size_t, uint32_t, uint32_t) override { return nullptr; }
  void* Expand(void*, size_t) override { return nullptr; }
  size_t GetSize(void*) override { return 0; }
  void Aux09(uint32_t, uint32_t) override {}
  void Aux10() override {}
  int32_t Aux11(uint32_t) override { return 0; }
  int32_t Aux12(uint32_t, uint32_t) override { return 0; }
  int32_t Aux13(uint32_t) override { return 1; }
  int32_t Aux14() override { return 1; }
  int32_t Aux15(uint32_t) override { return 0; }
  void Aux16(uint32_t) override {}
  void Aux17(uint32_t) override {}
  void Aux18() override {}
  int32_t Aux19(uint32_t, uint32_t) override { return 0; }
  int32_t Aux20(uint32_t) override { return 0; }
  int32_t Aux21(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
  int32_t Aux22() override { return -2; }
};

}  // namespace

int main() {
  Counting counting;
  MemAlloc* previous = KT_pMemAlloc;
  KT_pMemAlloc = &counting;
  Sys_Free(Sys_Realloc(Sys_Alloc(16), 64));
  KT_pMemAlloc = previous;
  if (counting.calls != 3) return 1;
  std::printf("C++ consumer (find_package) ran against ktbase %s\n", KTBASE_VERSION_STRING);
  return 0;
}
