// Folds the events of a streamed generateContent answer (each a partial answer of the same
// shape) into one answer: text concatenated, function calls collected, the last finish reason
// and usage kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/gemini.h"

namespace keldrun::llm {

class GeminiStreamAccumulator {
 public:
  // The text this event adds, when it adds any. Inline media in streamed parts is not kept.
  std::optional<std::string> push_event(std::string_view payload);
  // One candidate whose parts are the text (when there is any) and then the calls in order.
  GeminiRawResponse finish() &&;

 private:
  std::string text_;
  std::vector<GeminiFunctionCall> function_calls_;
  std::optional<std::string> finish_reason_;
  std::optional<GeminiUsage> usage_;
};

}  // namespace keldrun::llm
