// Each adapter's mapping of a provider's one-shot answer: the first byte picks the provider, the
// rest is the answer's JSON. Any text maps to a response or is refused; nothing else happens.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "json/reader.h"
#include "json/record.h"
#include "llm/anthropic.h"
#include "llm/gemini.h"
#include "llm/openai_compatible.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace keldrun;
  if (size == 0) return 0;
  auto doc = json::parse_document(fuzz::text_of(data + 1, size - 1));
  if (!doc) return 0;
  const json::Node node(**doc);
  llm::LlmResponse r;
  switch (data[0] % 3) {
    case 0:
      r = llm::OpenAiCompatibleAdapter::to_response(llm::LlmProvider::OpenAi, "m", (*doc)->root());
      break;
    case 1:
      if (auto raw = llm::read_anthropic_response(node)) {
        r = llm::AnthropicAdapter::to_response(llm::LlmProvider::Anthropic, "m", *raw);
      } else if (raw.error().message.empty()) {
        fuzz::fail("a refused answer without a message");
      }
      break;
    default:
      if (auto raw = llm::read_gemini_response(node)) {
        r = llm::GeminiAdapter::to_response(llm::LlmProvider::Google, "m", *raw);
      } else if (raw.error().message.empty()) {
        fuzz::fail("a refused answer without a message");
      }
      break;
  }
  if (r.tool_calls && r.tool_calls->empty()) fuzz::fail("tool calls present but empty");
  return 0;
}
