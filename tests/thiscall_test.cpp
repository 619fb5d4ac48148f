// MemAlloc's slots as an MSVC-built client calls them on 32-bit x86: `this`
// in ECX, the arguments pushed right to left, the callee popping them
// (thiscall). The calls are made in assembly, by slot number, so that
// neither this compiler's idea of the class nor its calling convention
// stands in for the client's.
#include <cstdint>
#include <cstring>
#include <string>

#include "capture.h"

namespace kt_test {
namespace {

constexpr int kPushed = 5;  // the most arguments any slot takes (Aux21)

struct SlotCall {
  std::uint32_t result;
  std::int32_t left_on_stack;  // bytes the callee did not pop
};

// Pushes all five `args` (the callee reads its own first ones), calls
// `entry` with `self` in ECX and reports what it left on the stack.
SlotCall CallThiscall(void* self, void* entry, const std::uint32_t (&args)[kPushed]) {
  SlotCall call;
  void* ecx = self;
  __asm__ volatile(
      "movl %%esp, %%edi\n\t"
      "pushl 16(%%ebx)\n\t"
      "pushl 12(%%ebx)\n\t"
      "pushl 8(%%ebx)\n\t"
      "pushl 4(%%ebx)\n\t"
      "pushl (%%ebx)\n\t"
      "call *%%esi\n\t"
      "movl %%edi, %%edx\n\t"
      "subl %%esp, %%edx\n\t"
      "movl %%edi, %%esp\n\t"
      : "=a"(call.result), "=d"(call.left_on_stack), "+c"(ecx)
      : "b"(args), "S"(entry)
      : "edi", "memory", "cc");
  return call;
}

class ThiscallTest : public ::testing::Test {
 protected:
  SlotCall Slot(int slot, int argc, std::uint32_t a = 0, std::uint32_t b = 0, std::uint32_t c = 0,
                std::uint32_t d = 0, std::uint32_t e = 0) {
    void* self = KT_pMemAlloc;
    void* const* vtable = *static_cast<void* const* const*>(self);
    const std::uint32_t args[kPushed] = {a, b, c, d, e};
    SlotCall call = CallThiscall(self, vtable[slot], args);
    // thiscall pops every argument; cdecl would pop none, and stdcall (with
    // `this` on the stack) one more.
    EXPECT_EQ(call.left_on_stack, 4 * (kPushed - argc)) << "slot " << slot;
    return call;
  }
  static std::uint32_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
  static void* Pointer(std::uint32_t value) { return reinterpret_cast<void*>(value); }
};

TEST_F(ThiscallTest, HeapAllocatorSlotsInOrderCalledTheMsvcWay) {
  // 0, 1: Alloc long and short form.
  void* longForm = Pointer(Slot(0, 3, 64, 7, 0xFFFFFFFF).result);
  void* shortForm = Pointer(Slot(1, 1, 64).result);
  ASSERT_NE(longForm, nullptr);
  ASSERT_NE(shortForm, nullptr);
  std::memset(shortForm, 'm', 64);
  // 8: GetSize.
  EXPECT_GE(Slot(8, 1, Address(shortForm)).result, 64u);
  // 7, 6: Expand short and long form, in place when shrinking.
  EXPECT_EQ(Pointer(Slot(7, 2, Address(shortForm), 32).result), shortForm);
  EXPECT_EQ(Pointer(Slot(6, 4, Address(shortForm), 16, 1, 2).result), shortForm);
  // 3, 2: Realloc short and long form keep the contents.
  void* grown = Pointer(Slot(3, 2, Address(shortForm), 4096).result);
  ASSERT_NE(grown, nullptr);
  grown = Pointer(Slot(2, 4, Address(grown), 8192, 1, 2).result);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::memcmp(grown, std::string(16, 'm').data(), 16), 0);
  // 5, 4: Free short and long form.
  Slot(5, 1, Address(grown));
  Slot(4, 3, Address(longForm), 1, 2);
}

TEST_F(ThiscallTest, AuxiliarySlotsAnswerTheirFixedValuesCalledTheMsvcWay) {
  const struct {
    int slot;
    int argc;
    std::int32_t answer;  // ignored for slots that return nothing
    bool returns;
  } cases[] = {
      {9, 2, 0, false},  {10, 0, 0, false}, {11, 1, 0, true},  {12, 2, 0, true},
      {13, 1, 1, true},  {14, 0, 1, true},  {15, 1, 0, true},  {16, 1, 0, false},
      {17, 1, 0, false}, {18, 0, 0, false}, {19, 2, 0, true},  {20, 1, 0, true},
      {21, 5, 0, true},  {22, 0, -2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    SlotCall call = Slot(c.slot, c.argc, 11, 22, 33, 44, 55);
    if (c.returns) {
      EXPECT_EQ(static_cast<std::int32_t>(call.result), c.answer);
    }
  }
}

}  // namespace
}  // namespace kt_test
