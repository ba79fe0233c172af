#pragma once

#include <string_view>
#include <vector>

namespace keldrun::text {

// The text without its leading White_Space characters; a view into `text`.
std::string_view trim_start(std::string_view text);

// The text without its trailing White_Space characters; a view into `text`.
std::string_view trim_end(std::string_view text);

// The text without leading and trailing White_Space characters; a view into `text`.
std::string_view trim(std::string_view text);

// The non-empty runs of characters between White_Space characters, in order; views into `text`.
std::vector<std::string_view> split_whitespace(std::string_view text);

}  // namespace keldrun::text
