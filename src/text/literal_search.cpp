/*
 * Builds the KMP failure table once in the constructor and reuses it for every count or contains
 * call, each of which walks the text once without backing up.
 */
#include "text/literal_search.h"

#include <utility>

namespace keldrun::text {

LiteralSearcher::LiteralSearcher(std::string needle) : needle_(std::move(needle)) {
  fail_.assign(needle_.size(), 0);
  size_t k = 0;
  for (size_t i = 1; i < needle_.size(); ++i) {
    while (k > 0 && needle_[i] != needle_[k]) k = fail_[k - 1];
    if (needle_[i] == needle_[k]) ++k;
    fail_[i] = k;
  }
}

bool LiteralSearcher::contains(std::string_view text) const noexcept {
  return needle_.empty() || count(text, 1) == 1;
}

size_t LiteralSearcher::count(std::string_view text, size_t limit) const noexcept {
  if (needle_.empty()) return 0;
  size_t found = 0;
  size_t k = 0;
  for (size_t i = 0; i < text.size() && found < limit; ++i) {
    while (k > 0 && text[i] != needle_[k]) k = fail_[k - 1];
    if (text[i] == needle_[k]) ++k;
    if (k == needle_.size()) {
      ++found;
      // Resetting k to 0 rather than to a border keeps matches non-overlapping: the needle "aa"
      // counts 2 in "aaaa", not 3.
      k = 0;
    }
  }
  return found;
}

}  // namespace keldrun::text
