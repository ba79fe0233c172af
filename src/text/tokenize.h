#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace keldrun::text {

// The maximal runs of alphanumeric characters (see is_alphanumeric), each lower-cased on its own
// with to_lower, in order of appearance and with repeats kept. Everything else (white space,
// punctuation, underscore, symbols, emoji, combining marks that are not alphabetic, invalid
// bytes) separates tokens and is dropped.
std::vector<std::string> tokenize(std::string_view text);

}  // namespace keldrun::text
