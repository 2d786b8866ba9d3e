#pragma once
// Names hashed and compared as the gateway compares them (ASCII case ignored, every other byte
// exact), so that a map of names is asked with the name as it came, without a lowered copy:
// the bot asks on every line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "BotText.h"

struct TNameHash {
  using is_transparent = void;
  // Not noexcept, on purpose: a container then keeps each name's hash beside it (libstdc++ does
  // for a hash that may throw), and a look-up walks its bucket without hashing names again.
  std::size_t operator()(std::string_view Name) const {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a over the lowered bytes
    for (const char c : Name) {
      h ^= static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
  }
};

struct TNameEqual {
  using is_transparent = void;
  bool operator()(std::string_view A, std::string_view B) const noexcept { return SameName(A, B); }
};

template <class T>
using TNameMap = std::unordered_map<std::string, T, TNameHash, TNameEqual>;
using TNameSet = std::unordered_set<std::string, TNameHash, TNameEqual>;
