#pragma once

namespace keldrun::text {

// The Unicode White_Space property (so U+00A0 and U+3000 count, U+200B and U+FEFF do not).
bool is_white_space(char32_t c);

// The Unicode Alphabetic property (letters, letter numbers such as U+2160, many marks).
bool is_alphabetic(char32_t c);

// Characters with a numeric value of any kind: decimal digits, other digits such as U+00B2,
// fractions such as U+00BD, numeric ideographs.
bool is_numeric(char32_t c);

// Alphabetic or numeric: the characters that make up tokens.
bool is_alphanumeric(char32_t c);

}  // namespace keldrun::text
