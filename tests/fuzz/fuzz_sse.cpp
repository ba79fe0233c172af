// The server-sent-events decoder behind the streamed answers: a body cut into chunks anywhere
// (the first byte seeds the cuts) gives the same text and the same event payloads as the body
// in one piece, since characters and CR LF pairs cut between chunks are put back together.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "llm/sse.h"

namespace {

struct Decoded {
  std::string text;
  std::vector<std::string> payloads;
};

Decoded decode(std::string_view body, uint8_t seed, bool whole) {
  keldrun::llm::Utf8ChunkDecoder utf8;
  keldrun::llm::SseDecoder sse;
  Decoded out;
  auto feed = [&](const std::string& text) {
    out.text += text;
    for (std::string& p : sse.push(text)) out.payloads.push_back(std::move(p));
  };
  uint32_t state = seed * 2654435761u + 1;
  size_t at = 0;
  while (at < body.size()) {
    state = state * 1103515245u + 12345u;
    size_t len = whole ? body.size() : 1 + (state >> 16) % 7;
    len = std::min(len, body.size() - at);
    feed(utf8.push(body.substr(at, len)));
    at += len;
  }
  feed(utf8.finish());
  if (std::optional<std::string> last = sse.flush()) out.payloads.push_back(std::move(*last));
  if (!sse.buffer().empty()) keldrun::fuzz::fail("the buffer holds text after the flush");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view body = keldrun::fuzz::text_of(data + 1, size - 1);
  Decoded whole = decode(body, data[0], true);
  Decoded cut = decode(body, data[0], false);
  if (cut.text != whole.text) keldrun::fuzz::fail("chunking changed the text");
  if (cut.payloads != whole.payloads) keldrun::fuzz::fail("chunking changed the payloads");
  return 0;
}
