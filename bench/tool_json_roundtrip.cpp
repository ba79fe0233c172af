// Reads a JSON file, then times read + compact write of its text (best of several rounds).
// Prints {"seconds": best, "bytes_out": n}. Driven by bench_json.py, which times the Python
// peers on the same text in the same run.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "json/reader.h"
#include "json/writer.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  std::string text = buf.str();
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  double best = 1e300;
  size_t out_size = 0;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto v = keldrun::json::parse(text);
    if (!v) {
      std::fprintf(stderr, "%s\n", v.error().message.c_str());
      return 1;
    }
    std::string out = keldrun::json::to_string(*v);
    auto t1 = std::chrono::steady_clock::now();
    out_size = out.size();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  std::printf("{\"seconds\": %.9f, \"bytes_out\": %zu}\n", best, out_size);
  return 0;
}
