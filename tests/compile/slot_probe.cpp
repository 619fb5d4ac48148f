// An allocator whose every slot is its own, for the compiler to show the
// order of the slots.
#include "ktbase.h"

class Probe final : public MemAlloc {
 public:
  void *Alloc(size_t, uint32_t, uint32_t) override;
  void *Alloc(size_t) override;
  void *Realloc(void *, size_t, uint32_t, uint32_t) override;
  void *Realloc(void *, size_t) override;
  void Free(void *, uint32_t, uint32_t) override;
  void Free(void *) override;
  void *Expand(void *, size_t, uint32_t, uint32_t) override;
  void *Expand(void *, size_t) override;
  size_t GetSize(void *) override;
  void Aux09(uint32_t, uint32_t) override;
  void Aux10() override;
  int32_t Aux11(uint32_t) override;
  int32_t Aux12(uint32_t, uint32_t) override;
  int32_t Aux13(uint32_t) override;
  int32_t Aux14() override;
  int32_t Aux15(uint32_t) override;
  void Aux16(uint32_t) override;
  void Aux17(uint32_t) override;
  void Aux18() override;
  int32_t Aux19(uint32_t, uint32_t) override;
  int32_t Aux20(uint32_t) override;
  int32_t Aux21(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override;
  int32_t Aux22() override;
};

// The vtable is laid out where the first of these is defined.
void *Probe::Alloc(size_t) { return nullptr; }
