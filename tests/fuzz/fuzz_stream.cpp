// The three stream accumulators behind streamed answers: the first byte picks the provider,
// the rest is a body of server-sent events whose payloads go to that provider's accumulator,
// and its answer is mapped to a response as the adapter does. For the chat-completions and
// generateContent streams, the response's text is the text deltas handed out, in order, unless
// the folded answer is not of the provider's shape at all (a usage object of the wrong types
// does that), which maps to the empty response.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "llm/anthropic.h"
#include "llm/anthropic_stream.h"
#include "llm/gemini.h"
#include "llm/gemini_stream.h"
#include "llm/openai_compatible.h"
#include "llm/openai_stream.h"
#include "llm/sse.h"

namespace {

using namespace keldrun;

std::vector<std::string> payloads_of(std::string_view body) {
  llm::SseDecoder sse;
  std::vector<std::string> payloads = sse.push(body);
  if (auto last = sse.flush()) payloads.push_back(std::move(*last));
  return payloads;
}

template <class Accumulator>
std::string feed(Accumulator& acc, const std::vector<std::string>& payloads) {
  std::string deltas;
  for (const std::string& p : payloads) {
    if (auto delta = acc.push_event(p)) deltas += *delta;
  }
  return deltas;
}

// The response of an answer that is not of the provider's shape.
bool empty_response(const llm::LlmResponse& r) {
  return r.text.empty() && !r.tool_calls && !r.finish_reason && r.usage == llm::LlmUsage{};
}

void check_text(const llm::LlmResponse& r, const std::string& deltas) {
  if (r.text != deltas && !empty_response(r)) {
    fuzz::fail("the streamed text differs from its deltas", r.text + "\n" + deltas);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<std::string> payloads = payloads_of(fuzz::text_of(data + 1, size - 1));
  switch (data[0] % 3) {
    case 0: {
      llm::OpenAiStreamAccumulator acc;
      const std::string deltas = feed(acc, payloads);
      const json::Value answer = std::move(acc).finish();
      check_text(llm::OpenAiCompatibleAdapter::to_response(llm::LlmProvider::OpenAi, "m", answer),
                 deltas);
      break;
    }
    case 1: {
      llm::AnthropicStreamAccumulator acc;
      feed(acc, payloads);
      llm::AnthropicRawResponse raw = std::move(acc).finish();
      (void)llm::AnthropicAdapter::to_response(llm::LlmProvider::Anthropic, "m", raw);
      break;
    }
    default: {
      llm::GeminiStreamAccumulator acc;
      const std::string deltas = feed(acc, payloads);
      llm::GeminiRawResponse raw = std::move(acc).finish();
      check_text(llm::GeminiAdapter::to_response(llm::LlmProvider::Google, "m", raw), deltas);
      break;
    }
  }
  return 0;
}
