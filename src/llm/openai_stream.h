// Folds the events of a streamed chat completion back into one answer of the non-streamed
// shape, handing out each piece of text as it arrives.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "llm/types.h"

namespace keldrun::llm {

// Tool-call and content-block slots are indexed by the server; an index beyond this is not a
// real answer and is ignored rather than allocated.
inline constexpr size_t kMaxStreamSlots = 1024;

// Reads a chat-completions "usage" member into `usage`; false when it is there with the wrong
// shape (absent or null is fine and reads as zeros).
bool read_chat_usage(const json::Value& v, LlmUsage& usage);

class OpenAiStreamAccumulator {
 public:
  // The text delta of one event's payload, if it carries one. "[DONE]" and payloads that are
  // not JSON yield nothing.
  std::optional<std::string> push_event(std::string_view payload);
  // {"choices":[{"message":{"content":..., "tool_calls"?:[...]}, "finish_reason":...}],
  //  "usage"?:...}; calls that got neither an id nor a name are dropped.
  json::Value finish() &&;

 private:
  struct PartialCall {
    std::string id;
    std::string name;
    std::string arguments;
  };
  std::string text_;
  std::vector<PartialCall> tool_calls_;
  std::optional<std::string> finish_reason_;
  std::optional<json::Value> usage_;
};

}  // namespace keldrun::llm
