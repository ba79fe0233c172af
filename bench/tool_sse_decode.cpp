// Decodes a recorded server-sent-events body as the provider adapters do: the bytes fed in
// 16 KiB chunks through the UTF-8 chunk decoder and the event decoder, and every payload but
// the final "[DONE]" parsed as JSON. Prints the best CPU time of three (the machine is shared:
// waits for a core are not the decoder's) and the event count.
//
//   tool_sse_decode FILE [--no-parse]    (--no-parse: decoding alone, payloads left as text)
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "llm/sse.h"

namespace {

using namespace keldrun;

size_t decode(const std::string& body, bool parse) {
  constexpr size_t kChunk = 16 * 1024;
  llm::Utf8ChunkDecoder text;
  llm::SseDecoder events;
  size_t parsed = 0;
  auto consume = [&](std::vector<std::string> payloads) {
    for (const std::string& p : payloads) {
      if (p.starts_with("[DONE]")) continue;
      ++parsed;
      if (!parse) continue;
      auto value = json::parse(p);
      if (!value) {
        std::fprintf(stderr, "unparsable payload\n");
        std::exit(1);
      }
    }
  };
  for (size_t at = 0; at < body.size(); at += kChunk) {
    consume(events.push(text.push(std::string_view(body).substr(at, kChunk))));
  }
  consume(events.push(text.finish()));
  if (auto last = events.flush()) consume({*last});
  return parsed;
}

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  const bool parse = !(argc == 3 && std::string_view(argv[2]) == "--no-parse");
  if (argc != 2 && parse) {
    std::fprintf(stderr, "usage: tool_sse_decode FILE [--no-parse]\n");
    return 1;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::string body;
  char block[1 << 16];
  for (size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) body.append(block, n);
  std::fclose(in);
  double best = 1e9;
  size_t events = 0;
  for (int i = 0; i < 3; ++i) {
    const double t0 = cpu_seconds();
    events = decode(body, parse);
    best = std::min(best, cpu_seconds() - t0);
  }
  std::printf("{\"seconds\": %.6f, \"events\": %zu}\n", best, events);
  return 0;
}
