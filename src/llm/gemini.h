// The generateContent adapter. The model is part of the URL; messages become "contents" of
// "parts", tools "functionDeclarations", structured output a response schema in the generation
// settings. Function calls come back without ids, so ids are made up from their position; inline
// media the model produces comes back as content blocks.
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

struct GeminiInlineData {
  std::string mime_type;
  std::string data;
};

struct GeminiFunctionCall {
  std::string name;
  json::Value args;  // null when missing
};

struct GeminiPart {
  std::optional<std::string> text;
  std::optional<GeminiInlineData> inline_data;
  std::optional<GeminiFunctionCall> function_call;
};

struct GeminiCandidate {
  bool has_content = false;
  std::vector<GeminiPart> parts;
  std::optional<std::string> finish_reason;
};

struct GeminiUsage {
  std::optional<uint32_t> prompt_token_count;
  std::optional<uint32_t> candidates_token_count;
  std::optional<uint32_t> cached_content_token_count;
};

struct GeminiRawResponse {
  std::vector<GeminiCandidate> candidates;
  std::optional<GeminiUsage> usage_metadata;
};

// Readers of the answer's records, in the reader's words (every key is optional).
std::expected<GeminiRawResponse, json::Error> read_gemini_response(const json::Node& node);
std::expected<GeminiUsage, json::Error> read_gemini_usage(const json::Node& node);
std::expected<GeminiFunctionCall, json::Error> read_gemini_function_call(const json::Node& node);

class GeminiPort {
 public:
  virtual ~GeminiPort() = default;
  // The key the port sends, redacted from everything the adapter hands out; empty for none.
  virtual std::string_view secret() const { return {}; }
  virtual async::Task<std::expected<GeminiRawResponse, LlmError>> generate(
      std::string model, json::Value body) const = 0;
  virtual async::Task<std::expected<GeminiRawResponse, LlmError>> generate_stream(
      std::string model, json::Value body, const OnDelta& on_delta) const = 0;
};

class GeminiAdapter final : public LlmProviderAdapter {
 public:
  static constexpr std::string_view kDefaultModel = "gemini-2.5-flash";

  GeminiAdapter(std::string default_model, std::unique_ptr<GeminiPort> port);

  // GEMINI_API_KEY, or else GOOGLE_API_KEY (a set empty value is used as it is), and the base
  // from GOOGLE_GEMINI_BASE_URL or the public one.
  static std::expected<std::unique_ptr<GeminiAdapter>, LlmError> from_env();

  LlmProvider provider() const override { return LlmProvider::Google; }
  async::Task<LlmResult> complete(LlmRequest request) const override;
  async::Task<LlmResult> stream(LlmRequest request, const OnDelta& on_delta) const override;

  // The request's model when it names a Gemini model, otherwise the default.
  std::string choose_model(const std::string& requested) const;
  static json::Value build_request_body(const LlmRequest& request);
  static LlmResponse to_response(LlmProvider provider, std::string model,
                                 const GeminiRawResponse& raw);

  const std::string& default_model() const noexcept { return default_model_; }

 private:
  std::string default_model_;
  std::unique_ptr<GeminiPort> port_;
};

}  // namespace keldrun::llm
