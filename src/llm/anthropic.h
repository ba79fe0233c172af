// The messages-API adapter. The system prompt travels as its own list of blocks, tool results as
// user messages and tool calls as content blocks; prompt caching is asked for with markers and
// structured output by forcing a call of a tool whose schema is the wanted one.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/task.h"
#include "json/error.h"
#include "json/record.h"
#include "json/value.h"
#include "llm/gateway.h"
#include "llm/types.h"

namespace keldrun::llm {

struct AnthropicMessage {
  std::string role;     // "assistant" or "user"
  json::Value content;  // a string or an array of blocks
};

struct AnthropicSystemBlock {
  std::string text;
  bool cache = false;
};

struct AnthropicTool {
  std::string name;
  std::optional<std::string> description;
  json::Value input_schema;
  bool cache = false;
};

struct AnthropicCreateParams {
  std::string model;
  std::vector<AnthropicMessage> messages;
  std::optional<std::vector<AnthropicSystemBlock>> system;
  std::optional<std::vector<AnthropicTool>> tools;  // never empty when present
  std::optional<json::Value> tool_choice;
  uint32_t max_tokens = 16000;
};

struct AnthropicContentBlock {
  std::string type;
  std::optional<std::string> text;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<json::Value> input;
};

struct AnthropicUsage {
  uint32_t input_tokens = 0;
  uint32_t output_tokens = 0;
  std::optional<uint32_t> cache_read_input_tokens;
  std::optional<uint32_t> cache_creation_input_tokens;
};

struct AnthropicRawResponse {
  std::vector<AnthropicContentBlock> content;
  std::optional<std::string> stop_reason;
  AnthropicUsage usage;
};

// Reads an answer of the messages API ("content" and "usage" required), in the reader's words.
std::expected<AnthropicRawResponse, json::Error> read_anthropic_response(const json::Node& node);

class AnthropicPort {
 public:
  virtual ~AnthropicPort() = default;
  // The key the port sends, redacted from everything the adapter hands out; empty for none.
  virtual std::string_view secret() const { return {}; }
  virtual async::Task<std::expected<AnthropicRawResponse, LlmError>> create(
      AnthropicCreateParams params) const = 0;
  virtual async::Task<std::expected<AnthropicRawResponse, LlmError>> create_stream(
      AnthropicCreateParams params, const OnDelta& on_delta) const = 0;
};

class AnthropicAdapter final : public LlmProviderAdapter {
 public:
  static constexpr std::string_view kDefaultModel = "claude-opus-4-8";

  AnthropicAdapter(std::string default_model, std::unique_ptr<AnthropicPort> port);

  // ANTHROPIC_API_KEY (an empty value is used as it is) and the base from ANTHROPIC_BASE_URL or
  // the public one; "ANTHROPIC_API_KEY is not set" otherwise.
  static std::expected<std::unique_ptr<AnthropicAdapter>, LlmError> from_env();

  LlmProvider provider() const override { return LlmProvider::Anthropic; }
  async::Task<LlmResult> complete(LlmRequest request) const override;
  async::Task<LlmResult> stream(LlmRequest request, const OnDelta& on_delta) const override;

  static AnthropicCreateParams build_params(const std::string& default_model,
                                            const LlmRequest& request);
  static json::Value build_request_body(const AnthropicCreateParams& params);
  static LlmResponse to_response(LlmProvider provider, std::string model,
                                 const AnthropicRawResponse& raw);

  const std::string& default_model() const noexcept { return default_model_; }

 private:
  std::string default_model_;
  std::unique_ptr<AnthropicPort> port_;
};

// The "source" object of an image or document block; nothing for an artifact reference.
std::optional<json::Value> anthropic_source(const MediaSource& source);

// The description of the tool that carries structured output.
inline constexpr std::string_view kStructuredOutputToolDescription =
    "Return the final result by calling this tool with arguments matching its schema.";

}  // namespace keldrun::llm
