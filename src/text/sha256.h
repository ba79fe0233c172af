#pragma once

#include <string>
#include <string_view>

namespace keldrun::text {

// The SHA-256 digest of the bytes of `text`, as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view text);

}  // namespace keldrun::text
