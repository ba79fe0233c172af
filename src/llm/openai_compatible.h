// One adapter for every provider that speaks the chat-completions dialect: OpenAI, Mistral,
// MiniMax, OpenRouter, the Hugging Face router and the local Ollama and LM Studio servers. They
// differ only in base URL, key, default model and the provider the adapter reports, which the
// presets fix. Both the whole and the streamed answer end in the same response mapping.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "async/task.h"
#include "json/value.h"
#include "llm/gateway.h"
#include "llm/types.h"

namespace keldrun::llm {

// The transport, behind an interface so that tests can stand in for the network.
class OpenAiCompatiblePort {
 public:
  virtual ~OpenAiCompatiblePort() = default;
  // The key the port sends, redacted from everything the adapter hands out; empty for none.
  virtual std::string_view secret() const { return {}; }
  // The provider's answer to `body`.
  virtual async::Task<std::expected<json::Value, LlmError>> send(json::Value body) const = 0;
  // An answer of the non-streamed shape, assembled from the event stream; text deltas go to
  // `on_delta` as they arrive.
  virtual async::Task<std::expected<json::Value, LlmError>> send_stream(
      json::Value body, const OnDelta& on_delta) const = 0;
};

class OpenAiCompatibleAdapter final : public LlmProviderAdapter {
 public:
  OpenAiCompatibleAdapter(LlmProvider provider, std::string default_model,
                          std::shared_ptr<const OpenAiCompatiblePort> port);

  // Keyed presets; the base comes from the provider's base-URL variable or the public default.
  static std::unique_ptr<OpenAiCompatibleAdapter> openai(std::string api_key,
                                                         std::optional<std::string> model = {});
  static std::unique_ptr<OpenAiCompatibleAdapter> mistral(std::string api_key,
                                                          std::optional<std::string> model = {});
  static std::unique_ptr<OpenAiCompatibleAdapter> minimax(std::string api_key,
                                                          std::optional<std::string> model = {});
  static std::unique_ptr<OpenAiCompatibleAdapter> openrouter(
      std::string api_key, std::optional<std::string> model = {});
  static std::unique_ptr<OpenAiCompatibleAdapter> huggingface(
      std::string api_key, std::optional<std::string> model = {});
  // Local servers, sent no key; an absent base means OLLAMA_HOST / LMSTUDIO_BASE_URL or the
  // local default.
  static std::unique_ptr<OpenAiCompatibleAdapter> ollama(
      std::optional<std::string> model = {}, std::optional<std::string> base_url = {});
  static std::unique_ptr<OpenAiCompatibleAdapter> lmstudio(
      std::optional<std::string> model = {}, std::optional<std::string> base_url = {});

  LlmProvider provider() const override { return provider_; }
  async::Task<LlmResult> complete(LlmRequest request) const override;
  async::Task<LlmResult> stream(LlmRequest request, const OnDelta& on_delta) const override;

  const std::string& default_model() const noexcept { return default_model_; }

  // The answer mapped to a response; an answer of another shape gives an empty response.
  static LlmResponse to_response(LlmProvider provider, std::string model,
                                 const json::Value& answer);

 private:
  LlmProvider provider_;
  std::string default_model_;
  std::shared_ptr<const OpenAiCompatiblePort> port_;
};

// The model sent: the request's, unless it is empty or plainly meant for another provider
// (a "claude-" name or one of the mock's names, without a vendor path).
std::string choose_chat_model(const std::string& requested, const std::string& default_model);

// The chat-completions body of a request (keys sorted when written).
json::Value build_request_body(const LlmRequest& request, const std::string& default_model);

// "data:{media type};base64,{data}".
std::string data_url(const MediaSource& source);

}  // namespace keldrun::llm
