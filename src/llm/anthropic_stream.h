// Folds the typed events of a streamed messages-API answer (block starts, text and JSON deltas,
// message start and delta with usage) back into one answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "llm/anthropic.h"

namespace keldrun::llm {

class AnthropicStreamAccumulator {
 public:
  // The text of a text delta (also an empty one); nothing for every other event and for
  // payloads that are not JSON. An "error" event is kept in `error()`: the server gave up on
  // the answer, and what came before it is not the whole answer.
  std::optional<std::string> push_event(std::string_view payload);
  // Overwrites each count that `usage` holds; a usage with a member that is not a
  // non-negative 32-bit integer (or null) is ignored whole.
  void merge_usage(const json::Value& usage);
  // Makes sure block `index` exists; false (nothing done) for an index no answer reaches.
  bool ensure_block(size_t index);
  // The answer; a tool_use block's input is its JSON pieces parsed, or {} when they are empty
  // or broken.
  AnthropicRawResponse finish() &&;

  // "{error type}: {message}" of an error event, once one arrived.
  const std::optional<std::string>& error() const noexcept { return error_; }

 private:
  std::vector<AnthropicContentBlock> blocks_;
  std::vector<std::string> partial_json_;
  std::optional<std::string> stop_reason_;
  AnthropicUsage usage_;
  std::optional<std::string> error_;
};

}  // namespace keldrun::llm
