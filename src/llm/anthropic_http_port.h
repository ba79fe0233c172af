// The messages-API transport over HTTP: POST {base}/v1/messages with the key in "x-api-key".
#pragma once

#include <memory>
#include <string>

#include "llm/anthropic.h"
#include "llm/provider_http.h"

namespace keldrun::llm {

class HttpAnthropicPort final : public AnthropicPort {
 public:
  static constexpr std::string_view kApiVersion = "2023-06-01";

  // A default client (timeouts from the environment).
  HttpAnthropicPort(std::string api_key, std::string base_url);
  HttpAnthropicPort(std::string api_key, std::string base_url,
                    std::shared_ptr<const http::Client> client);

  async::Task<std::expected<AnthropicRawResponse, LlmError>> create(
      AnthropicCreateParams params) const override;
  async::Task<std::expected<AnthropicRawResponse, LlmError>> create_stream(
      AnthropicCreateParams params, const OnDelta& on_delta) const override;
  std::string_view secret() const override { return http_.secret(); }

  const std::string& url() const noexcept { return url_; }

 private:
  http::Request request_for(const json::Value& body) const;

  std::string api_key_;
  std::string url_;
  ProviderHttp http_;
};

}  // namespace keldrun::llm
