// The library's group table set up for the model runner of group_model.h:
// its memory comes from a heap that can refuse a request on demand and that
// frees everything when the table under test goes. One table at a time, on
// one thread.
#ifndef KTBASE_TESTS_GROUP_TABLE_UNDER_TEST_H
#define KTBASE_TESTS_GROUP_TABLE_UNDER_TEST_H

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dbg/group_table.h"

namespace kt_model {

class GroupTableUnderTest {
 public:
  GroupTableUnderTest() { blocks().clear(); }
  ~GroupTableUnderTest() {
    for (void* block : blocks()) std::free(block);
    blocks().clear();
    refuse() = false;
  }
  GroupTableUnderTest(const GroupTableUnderTest&) = delete;
  GroupTableUnderTest& operator=(const GroupTableUnderTest&) = delete;

  // True when the table asked for memory and was refused.
  bool Activate(const char* name, int32_t level) {
    refused() = false;
    table_.Activate(name, level);
    return refused();
  }
  bool IsActive(const char* name, int32_t level) { return table_.IsActive(name, level); }
  void RefuseNextAllocation() { refuse() = true; }
  long Count() { return table_.CountForTesting(); }

 private:
  static std::vector<void*>& blocks() {
    static std::vector<void*> all;
    return all;
  }
  static bool& refuse() {
    static bool flag = false;
    return flag;
  }
  static bool& refused() {
    static bool flag = false;
    return flag;
  }
  static void* Allocate(std::size_t bytes) {
    if (refuse()) {
      refuse() = false;
      refused() = true;
      return nullptr;
    }
    void* block = std::malloc(bytes);
    if (block != nullptr) blocks().push_back(block);
    return block;
  }

  kt::GroupTable table_{&Allocate};
};

}  // namespace kt_model

#endif  // KTBASE_TESTS_GROUP_TABLE_UNDER_TEST_H
