// The HTTP exchange all provider ports share: POST a JSON body, turn transport failures and
// non-2xx statuses into the provider's error texts, and return either the whole body or the
// data payloads of a server-sent-event stream. The key is redacted from every error text.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "async/task.h"
#include "http/client.h"
#include "llm/types.h"

namespace keldrun::llm {

class ProviderHttp {
 public:
  // `label` starts every error text ("openai-compatible request failed: ...").
  ProviderHttp(std::string label, std::string secret, std::shared_ptr<const http::Client> client);

  // The body of a 2xx answer.
  async::Task<std::expected<std::string, LlmError>> post(http::Request request) const;
  // Calls `on_payload` with the data payload of each event of a 2xx answer, in order, the last
  // event included when the body ends without its blank line. Reading stops early once
  // `on_payload` returns false.
  async::Task<std::expected<void, LlmError>> post_events(
      http::Request request, const std::function<bool(std::string_view)>& on_payload) const;

  // A provider error with the key redacted.
  LlmError error(std::string text) const;
  const std::string& label() const noexcept { return label_; }
  const std::string& secret() const noexcept { return secret_; }

 private:
  LlmError status_error(int status, std::string_view body) const;

  std::string label_;
  std::string secret_;
  std::shared_ptr<const http::Client> client_;
};

// A client built from the environment's timeouts, shared by the ports one adapter owns.
std::shared_ptr<const http::Client> default_http_client();

}  // namespace keldrun::llm
