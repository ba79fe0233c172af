// Hashing for string-keyed maps looked up by string_view without building a string.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace keldrun::runtime {

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

}  // namespace keldrun::runtime
