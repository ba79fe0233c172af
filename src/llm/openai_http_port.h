// The chat-completions transport over HTTP: POST {base}/chat/completions with a bearer key.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "llm/openai_compatible.h"
#include "llm/provider_http.h"

namespace keldrun::llm {

class HttpPort final : public OpenAiCompatiblePort {
 public:
  // A default client (timeouts from the environment).
  HttpPort(std::string base_url, std::optional<std::string> api_key);
  HttpPort(std::string base_url, std::optional<std::string> api_key,
           std::shared_ptr<const http::Client> client);

  async::Task<std::expected<json::Value, LlmError>> send(json::Value body) const override;
  async::Task<std::expected<json::Value, LlmError>> send_stream(
      json::Value body, const OnDelta& on_delta) const override;
  std::string_view secret() const override { return http_.secret(); }

  // The URL requests go to: the base without trailing slashes, then "/chat/completions".
  const std::string& url() const noexcept { return url_; }

 private:
  http::Request request_for(const json::Value& body) const;

  std::string url_;
  std::optional<std::string> api_key_;
  ProviderHttp http_;
};

}  // namespace keldrun::llm
