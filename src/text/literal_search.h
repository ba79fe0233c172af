#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace keldrun::text {

// Exact byte-wise substring search (Knuth-Morris-Pratt). Every search is linear in the text
// whatever the needle, so a configured needle such as "aaa...ab" cannot make a long input
// expensive the way a naive search can.
class LiteralSearcher {
 public:
  explicit LiteralSearcher(std::string needle);

  const std::string& needle() const noexcept { return needle_; }

  // Whether the needle occurs in `text`; the empty needle occurs in every text.
  bool contains(std::string_view text) const noexcept;

  // Non-overlapping occurrences from the left, each search resuming right after the previous
  // match; at most `limit` of them. The empty needle counts none.
  size_t count(std::string_view text, size_t limit) const noexcept;

 private:
  std::string needle_;
  std::vector<size_t> fail_;  // longest proper border of each prefix
};

}  // namespace keldrun::text
