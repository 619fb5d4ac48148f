// A reference model of the message groups, and a runner that decodes a byte
// string into activations and questions, puts them to a table and checks
// every answer against the model. The randomized model tests and the fuzz
// target share it, so both hold the table to the same rules.
//
// The model is deliberately naive (a map keyed by the folded name) and must
// not share code with the table it checks. Header-only, standard library
// only: the fuzz target builds it with another compiler.
#ifndef KTBASE_TESTS_GROUP_MODEL_H
#define KTBASE_TESTS_GROUP_MODEL_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kt_model {

// The key under which a name counts: 'A'-'Z' as 'a'-'z', every other byte
// as it is, and only the first 47 characters.
inline std::string GroupKey(std::string_view name) {
  std::string key(name.substr(0, 47));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

class GroupModel {
 public:
  void Activate(const std::string& name, int32_t level) {
    if (name == "*") {
      default_level_ = level;
    } else {
      levels_[GroupKey(name)] = level;
    }
  }
  bool Has(const std::string& name) const { return levels_.count(GroupKey(name)) != 0; }
  // "*" is never a key, so it finds the default level like any name
  // without an entry.
  int32_t Level(const std::string& name) const {
    auto found = levels_.find(GroupKey(name));
    return found != levels_.end() ? found->second : default_level_;
  }
  std::size_t size() const { return levels_.size(); }

 private:
  std::map<std::string, int32_t> levels_;
  int32_t default_level_ = 0;
};

// Reads the input one byte at a time; past its end every byte reads 0.
class ByteSource {
 public:
  ByteSource(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = w << 8 | Byte();
    return w;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Names that sit at the edges of the comparison: case variants, the
// neighbours of the letters in ASCII ('@' '[' '`' '{'), bytes above 0x7F
// that differ only by 0x20 as letters do, the empty name and asterisks.
inline const std::vector<std::string>& GroupNamePool() {
  static const std::vector<std::string> pool = {
      "net",  "Net", "NET",  "nEt",    "render", "RENDER", "*",    "",     "**",
      "*x",   "x*",  "\xC4", "\xE4",   "\xC4x",  "\xE4X",  "\x80", "\xFF", "\x7F",
      "@",    "[",   "`",    "{",      "Z",      "z",      "Zz[",  "a",    "A",
      "_net", "net_", "net ", "groups", "group",  "GROUPS", "\xC3\xA9t\xC3\xA9",
      // around the first 8 characters, which a search compares together
      "abcdefg", "abcdefgh", "abcdefghi", "ABCDEFGH", "abcdefg@", "abcdefg[", "abcdefgh\xC4",
      "abcdefgh\xE4", "abcdefg\x7F", "abcdefg\x80"};
  return pool;
}

// A name drawn from the mix the table must tell apart.
inline std::string DrawGroupName(ByteSource& in) {
  const auto& pool = GroupNamePool();
  uint8_t how = in.Byte();
  switch (how % 5) {
    case 0:
      return pool[in.Byte() % pool.size()];
    case 1: {  // a pool name with some letters' case flipped
      std::string name = pool[in.Byte() % pool.size()];
      unsigned flips = in.Byte();
      flips |= unsigned{in.Byte()} << 8;
      for (std::size_t i = 0; i < name.size() && i < 10; ++i) {
        char& c = name[i];
        if ((flips >> i & 1) && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
      }
      return name;
    }
    case 2: {  // 45 to 52 characters, or far more, agreeing on a long stem
      static const std::size_t lengths[] = {45, 46, 47, 48, 49, 52, 64, 200};
      std::size_t length = lengths[in.Byte() % 8];
      std::string name(length, 'L');
      if (how & 0x40) name[0] = 'l';
      // Vary one character before, at or after the 47th.
      static const std::size_t places[] = {0, 44, 45, 46, 47, 48, 63, 199};
      std::size_t place = places[in.Byte() % 8];
      if (place < length) name[place] = static_cast<char>("xXyY\xC4\xE4"[in.Byte() % 6]);
      return name;
    }
    default: {  // a short name over a small alphabet, so that names recur
      static const char alphabet[] = {'a', 'A', 'b', 'B', 'z', 'Z', '@', '[', '`', '{',
                                      '*', '\x7F', '\x80', '\xC4', '\xE4', '\xFF'};
      std::size_t length = in.Byte() % 5;
      std::string name;
      for (std::size_t i = 0; i < length; ++i) {
        name += alphabet[in.Byte() % sizeof alphabet];
      }
      return name;
    }
  }
}

inline int32_t DrawLevel(ByteSource& in) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  uint8_t how = in.Byte();
  switch (how % 4) {
    case 0: {
      static const int32_t edges[] = {kMin, kMin + 1, -1, 0, 1, kMax - 1, kMax, -2};
      return edges[in.Byte() % 8];
    }
    case 1:
      return static_cast<int32_t>(in.Word());
    default:
      return static_cast<int32_t>(in.Byte() % 9) - 4;  // -4 to 4
  }
}

// What the runner needs of a table. `Activate` reports whether it was
// refused memory: a refused activation must change nothing.
//   bool Activate(const char* name, int32_t level);
//   bool IsActive(const char* name, int32_t level);
//   void RefuseNextAllocation();     (a table that cannot refuse ignores it)
//   long Count();                    (-1 when the table cannot tell)

inline std::string Quote(const std::string& name) {
  static const char hex[] = "0123456789abcdef";
  std::string shown = "\"";
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      shown += "\\x";
      shown += hex[c >> 4];
      shown += hex[c & 15];
    }
  }
  return shown + "\" (" + std::to_string(name.size()) + " characters)";
}

// Checks that `table` answers as the model does for `name`: active at its
// level, and inactive one above.
template <typename Table>
std::string CheckName(Table& table, const GroupModel& model, const std::string& name,
                      std::size_t step) {
  int32_t level = model.Level(name);
  std::string where = "step " + std::to_string(step) + ", name " + Quote(name) + ", level " +
                      std::to_string(level) + ": ";
  if (!table.IsActive(name.c_str(), level)) return where + "inactive at its own level";
  if (level < std::numeric_limits<int32_t>::max() && table.IsActive(name.c_str(), level + 1)) {
    return where + "active one level above its own";
  }
  return {};
}

// Runs the operations that `data` encodes; the first disagreement with the
// model, or an empty string.
template <typename Table>
std::string RunGroupOperations(Table& table, const uint8_t* data, std::size_t size) {
  ByteSource in(data, size);
  GroupModel model;
  std::vector<std::string> seen;  // names activated so far
  for (std::size_t step = 0; !in.empty(); ++step) {
    uint8_t op = in.Byte();
    switch (op % 8) {
      case 0:
      case 1:
      case 2: {
        std::string name = DrawGroupName(in);
        int32_t level = DrawLevel(in);
        bool had = model.Has(name);
        if (table.Activate(name.c_str(), level)) {
          if (had || name == "*") {
            return "step " + std::to_string(step) + ": activating " + Quote(name) +
                   ", which needs no new entry, asked for memory";
          }
        } else {
          model.Activate(name, level);
          seen.push_back(name);
        }
        break;
      }
      case 3:
        table.RefuseNextAllocation();
        break;
      case 4:
      case 5: {
        std::string name = DrawGroupName(in);
        if (std::string failure = CheckName(table, model, name, step); !failure.empty()) {
          return failure;
        }
        // Any level, compared with the model's answer.
        int32_t asked = DrawLevel(in);
        if (table.IsActive(name.c_str(), asked) != (model.Level(name) >= asked)) {
          return "step " + std::to_string(step) + ", name " + Quote(name) + ": wrong answer at " +
                 std::to_string(asked) + " for level " + std::to_string(model.Level(name));
        }
        break;
      }
      case 6:
        if (!seen.empty()) {
          const std::string& name = seen[in.Byte() % seen.size()];
          if (std::string failure = CheckName(table, model, name, step); !failure.empty()) {
            return failure;
          }
        }
        break;
      case 7: {
        long count = table.Count();
        if (count >= 0 && static_cast<std::size_t>(count) != model.size()) {
          return "step " + std::to_string(step) + ": " + std::to_string(count) +
                 " entries where the model has " + std::to_string(model.size());
        }
        break;
      }
    }
  }
  for (const std::string& name : seen) {
    if (std::string failure = CheckName(table, model, name, ~std::size_t{0}); !failure.empty()) {
      return "at the end: " + failure;
    }
  }
  return {};
}

}  // namespace kt_model

#endif  // KTBASE_TESTS_GROUP_MODEL_H
