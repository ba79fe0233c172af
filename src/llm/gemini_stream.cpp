/*
 * Folds streamed generateContent events into one GeminiRawResponse. push_event reads each payload
 * as a partial answer, appending text and function calls and overwriting usage and finish reason.
 * finish() packs what was gathered into a single candidate.
 */
#include "llm/gemini_stream.h"

#include "json/reader.h"

namespace keldrun::llm {

using json::Node;
using json::Value;

std::optional<std::string> GeminiStreamAccumulator::push_event(std::string_view payload) {
  auto parsed = json::parse(payload);
  if (!parsed) return std::nullopt;
  const Value& event = *parsed;
  if (const Value* usage = event.find("usageMetadata")) {
    // Each readable usageMetadata replaces the earlier one whole; an unreadable one is skipped.
    if (auto read = read_gemini_usage(Node(*usage))) usage_ = *read;
  }
  const Value& candidates = event["candidates"];
  if (!candidates.is_array() || candidates.size() == 0) return std::nullopt;
  const Value& first = candidates[0];
  if (auto reason = first["finishReason"].get_string()) finish_reason_ = std::string(*reason);
  std::string delta;
  const Value& parts = first["content"]["parts"];
  if (parts.is_array()) {
    for (const Value& part : parts.as_array()) {
      if (auto text = part["text"].get_string()) delta += *text;
      if (const Value* call = part.find("functionCall")) {
        if (auto read = read_gemini_function_call(Node(*call))) {
          function_calls_.push_back(std::move(*read));
        }
      }
    }
  }
  // Events without text, such as ones carrying only a call or usage, return nothing instead of an
  // empty string.
  if (delta.empty()) return std::nullopt;
  text_ += delta;
  return delta;
}

GeminiRawResponse GeminiStreamAccumulator::finish() && {
  GeminiCandidate candidate;
  // has_content is set even when no text or call arrived, so the answer always has exactly one
  // candidate.
  candidate.has_content = true;
  if (!text_.empty()) candidate.parts.push_back(GeminiPart{std::move(text_), {}, {}});
  for (GeminiFunctionCall& call : function_calls_) {
    candidate.parts.push_back(GeminiPart{{}, {}, std::move(call)});
  }
  candidate.finish_reason = std::move(finish_reason_);
  GeminiRawResponse raw;
  raw.candidates.push_back(std::move(candidate));
  raw.usage_metadata = usage_;
  return raw;
}

}  // namespace keldrun::llm
