#pragma once

#include <string>
#include <string_view>

namespace keldrun::text {

// Full Unicode lower-casing, independent of any locale: U+1E9E becomes U+00DF, U+0130 becomes
// "i" followed by U+0307, and a capital sigma at the end of a word becomes U+03C2. Bytes that
// are not well-formed UTF-8 come out as U+FFFD, so the result is always well-formed.
std::string to_lower(std::string_view text);

// Full Unicode upper-casing, independent of any locale: U+00DF becomes "SS", U+FB01 becomes
// "FI". Bytes that are not well-formed UTF-8 come out as U+FFFD.
std::string to_upper(std::string_view text);

}  // namespace keldrun::text
