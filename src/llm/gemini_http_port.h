// The generateContent transport over HTTP: POST {base}/models/{model}:generateContent, or
// :streamGenerateContent?alt=sse for events, with the key in "x-goog-api-key".
#pragma once

#include <memory>
#include <string>

#include "llm/gemini.h"
#include "llm/provider_http.h"

namespace keldrun::llm {

class HttpGeminiPort final : public GeminiPort {
 public:
  // A default client (timeouts from the environment); `base_url` includes the version path.
  HttpGeminiPort(std::string api_key, std::string base_url);
  HttpGeminiPort(std::string api_key, std::string base_url,
                 std::shared_ptr<const http::Client> client);

  async::Task<std::expected<GeminiRawResponse, LlmError>> generate(
      std::string model, json::Value body) const override;
  async::Task<std::expected<GeminiRawResponse, LlmError>> generate_stream(
      std::string model, json::Value body, const OnDelta& on_delta) const override;
  std::string_view secret() const override { return http_.secret(); }

  // The URL of a model's call. The model is percent-encoded, so that no model name can reach
  // another path or query of the API.
  std::string url(std::string_view model, bool stream) const;

 private:
  http::Request request_for(std::string_view model, bool stream, const json::Value& body) const;

  std::string api_key_;
  std::string base_url_;
  ProviderHttp http_;
};

}  // namespace keldrun::llm
