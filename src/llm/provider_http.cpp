/*
 * Runs one POST through a shared http::Client and maps the outcome. Transport failures and
 * statuses outside 200..299 become LlmError texts that start with the label, and error redacts the
 * secret from each. Streamed bodies are decoded and their event payloads handed to a callback.
 * post and post_events share status_error, so a failed status reads the same from both.
 */
#include "llm/provider_http.h"

#include "llm/redact.h"
#include "llm/sse.h"
#include "text/utf8.h"

namespace keldrun::llm {

ProviderHttp::ProviderHttp(std::string label, std::string secret,
                           std::shared_ptr<const http::Client> client)
    : label_(std::move(label)), secret_(std::move(secret)), client_(std::move(client)) {}

LlmError ProviderHttp::error(std::string text) const {
  return redacted_provider_error(std::move(text), secret_);
}

LlmError ProviderHttp::status_error(int status, std::string_view body) const {
  // The text has the form "{label} returned {status} {phrase}: {body}", and the phrase is left out
  // when http::reason_phrase has none for the status.
  std::string text = label_ + " returned " + std::to_string(status);
  if (const std::string_view reason = http::reason_phrase(status); !reason.empty()) {
    text += ' ';
    text += reason;
  }
  text += ": ";
  // The body is made valid UTF-8 before it is quoted, and then the whole text is redacted.
  text += text::to_valid_utf8(body);
  return error(std::move(text));
}

async::Task<std::expected<std::string, LlmError>> ProviderHttp::post(http::Request request) const {
  auto response = co_await client_->post(std::move(request));
  if (!response) co_return std::unexpected(error(label_ + " request failed: " + response.error().message));
  if (response->status < 200 || response->status > 299) {
    co_return std::unexpected(status_error(response->status, response->body));
  }
  co_return std::move(response->body);
}

async::Task<std::expected<void, LlmError>> ProviderHttp::post_events(
    http::Request request, const std::function<bool(std::string_view)>& on_payload) const {
  auto opened = co_await client_->post_stream(std::move(request));
  if (!opened) {
    co_return std::unexpected(error(label_ + " stream request failed: " + opened.error().message));
  }
  http::BodyStream& body = **opened;
  if (body.status() < 200 || body.status() > 299) {
    // The error body is read to its end for the message; if that read fails, the message quotes an
    // empty body.
    auto rest = co_await body.read_all();
    co_return std::unexpected(status_error(body.status(), rest ? *rest : std::string()));
  }
  // Raw chunks pass through the UTF-8 decoder first, and only its output reaches the event
  // decoder.
  Utf8ChunkDecoder text;
  SseDecoder events;
  // False once the consumer has had enough.
  auto deliver = [&](std::string_view chunk) {
    for (const std::string& payload : events.push(chunk)) {
      if (!on_payload(payload)) return false;
    }
    return true;
  };
  while (true) {
    auto chunk = co_await body.next();
    if (!chunk) {
      co_return std::unexpected(error(label_ + " stream read failed: " + chunk.error().message));
    }
    // An empty optional marks the end of the body.
    if (!*chunk) break;
    // A consumer that stops early gets success, not an error, and the rest of the body is left
    // unread.
    if (!deliver(text.push(**chunk))) co_return std::expected<void, LlmError>();
  }
  if (!deliver(text.finish())) co_return std::expected<void, LlmError>();
  // flush yields an event the body ended without its blank line; it is the last call made, so its
  // return value changes nothing.
  if (auto last = events.flush()) on_payload(*last);
  co_return std::expected<void, LlmError>();
}

// Each call builds a new client with the options the environment holds at that moment.
std::shared_ptr<const http::Client> default_http_client() {
  return std::make_shared<const http::Client>(http::Options::from_env());
}

}  // namespace keldrun::llm
