/*
 * Lower- and upper-cases UTF-8 text by first asking whether every byte is below 0x80. All-ASCII
 * text is mapped byte by byte here. Anything else is first repaired to well-formed UTF-8 if
 * needed, then handed to ICU's full case mapping in the root locale. Both public functions share
 * this one dispatch, so a pure-ASCII input never reaches ICU.
 */
#include "text/case_mapping.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "text/utf8.h"

namespace keldrun::text {

namespace {

bool is_ascii(std::string_view text) {
  // No early exit: the loop vectorises, and all-ASCII text (the common case) is read in full
  // anyway.
  unsigned char seen = 0;
  for (const char c : text) seen |= static_cast<unsigned char>(c);
  return seen < 0x80;
}

enum class Mapping { kLower, kUpper };

std::string map_ascii(std::string_view text, Mapping mapping) {
  const unsigned char first = mapping == Mapping::kLower ? 'A' : 'a';
  std::string out(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Unsigned wrap-around turns the range test into one compare. When lower-casing, first is 'A':
    // 'Z' (0x5A) gives 25 and is changed, while '@' (0x40) wraps to 255 and is kept. Flipping bit
    // 0x20 then swaps the case.
    const bool change = static_cast<unsigned char>(c - first) < 26;
    out[i] = static_cast<char>(change ? c ^ 0x20 : c);
  }
  return out;
}

std::string map_unicode(std::string_view text, Mapping mapping) {
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = to_valid_utf8(text);
    text = repaired;
  }
  // ICU takes lengths as int32_t, so longer input is refused before the cast below.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    throw std::length_error("case mapping: text longer than 2 GiB");
  }
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  const icu::StringPiece source(text.data(), static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  // "" selects the root locale: no Turkish, Lithuanian or other tailoring.
  if (mapping == Mapping::kLower) {
    icu::CaseMap::utf8ToLower("", 0, source, sink, nullptr, status);
  } else {
    icu::CaseMap::utf8ToUpper("", 0, source, sink, nullptr, status);
  }
  if (U_FAILURE(status)) {
    throw std::runtime_error(std::string("case mapping failed: ") + u_errorName(status));
  }
  return out;
}

std::string map_case(std::string_view text, Mapping mapping) {
  return is_ascii(text) ? map_ascii(text, mapping) : map_unicode(text, mapping);
}

}  // namespace

std::string to_lower(std::string_view text) { return map_case(text, Mapping::kLower); }

std::string to_upper(std::string_view text) { return map_case(text, Mapping::kUpper); }

}  // namespace keldrun::text
