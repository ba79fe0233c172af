// Times the adapters' parsing of a recorded provider answer (best of several rounds).
//   tool_llm_parse KIND FILE ROUNDS
// KIND: openai-stream, anthropic-stream, gemini-stream (an event-stream body: fed in 4 KiB
// chunks through the text and event decoders, the stream accumulator and the response
// mapping), or openai-response, anthropic-response, gemini-response (a whole JSON answer:
// read and mapped). Prints {"seconds": best, "events": payloads per round, "text": bytes of
// text in the mapped response}. Driven by bench_llm.py, which times the providers' official
// Python SDKs on the same bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "json/reader.h"
#include "llm/anthropic.h"
#include "llm/anthropic_stream.h"
#include "llm/gemini.h"
#include "llm/gemini_stream.h"
#include "llm/openai_compatible.h"
#include "llm/openai_stream.h"
#include "llm/sse.h"

using namespace keldrun;
using namespace keldrun::llm;

namespace {

template <class Accumulator, class Map>
LlmResponse accumulate(const std::string& body, size_t& events, Map map) {
  Utf8ChunkDecoder text;
  SseDecoder decoder;
  Accumulator acc;
  std::string delivered;
  auto feed = [&](const std::string& payload) {
    ++events;
    if (auto d = acc.push_event(payload)) delivered += *d;
  };
  for (size_t at = 0; at < body.size(); at += 4096) {
    for (const std::string& p : decoder.push(text.push(std::string_view(body).substr(at, 4096)))) {
      feed(p);
    }
  }
  for (const std::string& p : decoder.push(text.finish())) feed(p);
  if (auto last = decoder.flush()) feed(*last);
  return map(std::move(acc).finish());
}

LlmResponse run(const std::string& kind, const std::string& body, size_t& events) {
  if (kind == "openai-stream") {
    return accumulate<OpenAiStreamAccumulator>(body, events, [](json::Value answer) {
      return OpenAiCompatibleAdapter::to_response(LlmProvider::OpenAi, "m", answer);
    });
  }
  if (kind == "anthropic-stream") {
    return accumulate<AnthropicStreamAccumulator>(body, events, [](AnthropicRawResponse raw) {
      return AnthropicAdapter::to_response(LlmProvider::Anthropic, "m", raw);
    });
  }
  if (kind == "gemini-stream") {
    return accumulate<GeminiStreamAccumulator>(body, events, [](GeminiRawResponse raw) {
      return GeminiAdapter::to_response(LlmProvider::Google, "m", raw);
    });
  }
  events = 1;
  if (kind == "openai-response") {
    auto answer = json::parse(body);
    if (!answer) throw std::runtime_error(answer.error().message);
    return OpenAiCompatibleAdapter::to_response(LlmProvider::OpenAi, "m", *answer);
  }
  if (kind == "anthropic-response") {
    auto raw = json::read_text<AnthropicRawResponse>(body, read_anthropic_response);
    if (!raw) throw std::runtime_error(raw.error().message);
    return AnthropicAdapter::to_response(LlmProvider::Anthropic, "m", *raw);
  }
  if (kind == "gemini-response") {
    auto raw = json::read_text<GeminiRawResponse>(body, read_gemini_response);
    if (!raw) throw std::runtime_error(raw.error().message);
    return GeminiAdapter::to_response(LlmProvider::Google, "m", *raw);
  }
  throw std::runtime_error("unknown kind " + kind);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s KIND FILE ROUNDS\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string body = buf.str();
  const int rounds = std::max(1, std::atoi(argv[3]));
  double best = 1e300;
  size_t events = 0;
  size_t text = 0;
  try {
    for (int i = 0; i < rounds; ++i) {
      events = 0;
      const auto t0 = std::chrono::steady_clock::now();
      LlmResponse r = run(kind, body, events);
      const auto t1 = std::chrono::steady_clock::now();
      text = r.text.size() + (r.tool_calls ? r.tool_calls->size() : 0);
      best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::printf("{\"seconds\": %.9f, \"events\": %zu, \"text\": %zu}\n", best, events, text);
  return 0;
}
