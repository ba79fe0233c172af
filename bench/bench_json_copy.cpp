// The cost of copying a JSON value must not depend on its size: copies share the payload.
#include <chrono>
#include <cstdio>
#include <string>

#include "json/value.h"

namespace {

// Builds an object whose "items" array holds bytes / 100 strings, each of 90 copies of one letter
// cycling from 'a' to 'z'. make(1'000) gives 10 strings; make(10'000'000) gives 100,000 strings,
// about 9 MB of characters.
keldrun::json::Value make(size_t bytes) {
  keldrun::json::Array items;
  size_t n = bytes / 100;
  for (size_t i = 0; i < n; ++i) items.push_back(keldrun::json::Value(std::string(90, 'a' + i % 26)));
  return keldrun::json::Value(keldrun::json::Object{{"items", keldrun::json::Value(std::move(items))}});
}

double ns_per_copy(const keldrun::json::Value& v) {
  constexpr int kCopies = 2'000'000;
  auto t0 = std::chrono::steady_clock::now();
  size_t sink = 0;
  for (int i = 0; i < kCopies; ++i) {
    keldrun::json::Value copy = v;
    // Summing each copy's size gives the copies an observable use. The print below runs only if
    // nothing was summed.
    sink += copy.size();
  }
  auto t1 = std::chrono::steady_clock::now();
  if (sink == 0) std::puts("");
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / kCopies;
}

}  // namespace

int main() {
  auto small = make(1'000);
  auto large = make(10'000'000);
  double s = ns_per_copy(small);
  double l = ns_per_copy(large);
  // The ratio is the large value's copy time over the small one's. A ratio near 1 means copying
  // does not grow with payload size.
  std::printf(
      "{\"task\": \"json value copy (10 MB vs 1 KB value)\", \"size\": \"10 MB\", "
      "\"ours\": \"%.1f ns/copy\", \"peer\": \"1 KB value: %.1f ns/copy\", \"ratio\": \"%.2f\"}\n",
      l, s, l / s);
  return 0;
}
