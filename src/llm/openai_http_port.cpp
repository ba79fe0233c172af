/*
 * Implements the chat-completions port over HTTP and builds the preset adapters on top of it. Each
 * HttpPort fixes its endpoint URL and optional key at construction. send posts the JSON body and
 * parses the reply. send_stream feeds each event payload to an accumulator, forwards text deltas
 * as they arrive and returns the assembled answer. The keyed and local helpers supply the base URL
 * and default model that each preset hands to the adapter.
 */
#include "llm/openai_http_port.h"

#include "json/reader.h"
#include "json/writer.h"
#include "llm/openai_stream.h"
#include "llm/provider_settings.h"

namespace keldrun::llm {

namespace {

// Trailing slashes are stripped first, so "x/v1/", "x/v1//" and "x/v1" all give
// "x/v1/chat/completions".
std::string chat_url(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + "/chat/completions";
}

}  // namespace

HttpPort::HttpPort(std::string base_url, std::optional<std::string> api_key)
    : HttpPort(std::move(base_url), std::move(api_key), default_http_client()) {}

HttpPort::HttpPort(std::string base_url, std::optional<std::string> api_key,
                   std::shared_ptr<const http::Client> client)
    : url_(chat_url(base_url)),
      api_key_(std::move(api_key)),
      http_("openai-compatible", api_key_.value_or(""), std::move(client)) {}

http::Request HttpPort::request_for(const json::Value& body) const {
  http::Request request;
  request.url = url_;
  request.headers.push_back({"content-type", "application/json"});
  // No authorization header is sent for an absent or empty key, and the local presets rely on this
  // because they pass no key.
  if (api_key_ && !api_key_->empty()) {
    request.headers.push_back({"authorization", "Bearer " + *api_key_});
  }
  request.body = json::to_string(body);
  return request;
}

async::Task<std::expected<json::Value, LlmError>> HttpPort::send(json::Value body) const {
  auto text = co_await http_.post(request_for(body));
  if (!text) co_return std::unexpected(std::move(text.error()));
  // A reply that is not JSON becomes an error built by http_.error, with the parser's message
  // appended.
  auto answer = json::parse(*text);
  if (!answer) {
    co_return std::unexpected(
        http_.error("openai-compatible response decode failed: " + answer.error().message));
  }
  co_return std::move(*answer);
}

async::Task<std::expected<json::Value, LlmError>> HttpPort::send_stream(
    json::Value body, const OnDelta& on_delta) const {
  OpenAiStreamAccumulator accumulator;
  // Every payload goes to the accumulator, and only payloads that yield text produce a delta for
  // the caller.
  const std::function<bool(std::string_view)> on_payload = [&](std::string_view payload) {
    if (auto delta = accumulator.push_event(payload)) on_delta(*delta);
    return true;
  };
  auto done = co_await http_.post_events(request_for(body), on_payload);
  if (!done) co_return std::unexpected(std::move(done.error()));
  // The accumulator is consumed to build an answer of the non-streamed shape, so to_response reads
  // both paths the same way.
  co_return std::move(accumulator).finish();
}

// Presets.

namespace {

std::unique_ptr<OpenAiCompatibleAdapter> keyed(LlmProvider provider, std::string_view default_model,
                                               std::string api_key,
                                               std::optional<std::string> model) {
  // The base URL is looked up once, when the preset is built, not on each request.
  auto port = std::make_shared<const HttpPort>(base_url(provider), std::move(api_key));
  return std::make_unique<OpenAiCompatibleAdapter>(
      provider, model ? std::move(*model) : std::string(default_model), std::move(port));
}

// Local presets pass nullopt as the key, and an explicit base takes the place of
// base_url(provider).
std::unique_ptr<OpenAiCompatibleAdapter> local(LlmProvider provider, std::string_view default_model,
                                               std::optional<std::string> model,
                                               std::optional<std::string> base) {
  auto port = std::make_shared<const HttpPort>(base ? std::move(*base) : base_url(provider),
                                               std::nullopt);
  return std::make_unique<OpenAiCompatibleAdapter>(
      provider, model ? std::move(*model) : std::string(default_model), std::move(port));
}

}  // namespace

// These defaults are separate from ModelPolicy's table; for example, this preset defaults to
// "gpt-4o-mini", while the policy's Frontier row for the same provider names "gpt-4o".
std::unique_ptr<OpenAiCompatibleAdapter> OpenAiCompatibleAdapter::openai(
    std::string api_key, std::optional<std::string> model) {
  return keyed(LlmProvider::OpenAi, "gpt-4o-mini", std::move(api_key), std::move(model));
}
std::unique_ptr<OpenAiCompatibleAdapter> OpenAiCompatibleAdapter::mistral(
    std::string api_key, std::optional<std::string> model) {
  return keyed(LlmProvider::Mistral, "mistral-small-latest", std::move(api_key), std::move(model));
}
std::unique_ptr<OpenAiCompatibleAdapter> OpenAiCompatibleAdapter::minimax(
    std::string api_key, std::optional<std::string> model) {
  return keyed(LlmProvider::MiniMax, "MiniMax-Text-01", std::move(api_key), std::move(model));
}
std::unique_ptr<OpenAiCompatibleAdapter> OpenAiCompatibleAdapter::openrouter(
    std::string api_key, std::optional<std::string> model) {
  return keyed(LlmProvider::OpenRouter, "openai/gpt-4o-mini", std::move(api_key),
               std::move(model));
}
std::unique_ptr<OpenAiCompatibleAdapter> OpenAiCompatibleAdapter::huggingface(
    std::string api_key, std::optional<std::string> model) {
  return keyed(LlmProvider::HuggingFace, "meta-llama/Llama-3.3-70B-Instruct", std::move(api_key),
               std::move(model));
}
std::unique_ptr<OpenAiCompatibleAdapter> OpenAiCompatibleAdapter::ollama(
    std::optional<std::string> model, std::optional<std::string> base_url) {
  return local(LlmProvider::Ollama, "mistral", std::move(model), std::move(base_url));
}
std::unique_ptr<OpenAiCompatibleAdapter> OpenAiCompatibleAdapter::lmstudio(
    std::optional<std::string> model, std::optional<std::string> base_url) {
  return local(LlmProvider::LmStudio, "local-model", std::move(model), std::move(base_url));
}

}  // namespace keldrun::llm
