/*
 * Carries messages-API requests over HTTP through ProviderHttp. A call is either one POST whose
 * whole body is decoded, or an event stream fed through AnthropicStreamAccumulator. request_for
 * builds the request both paths share: fixed url, key, version and JSON content-type headers, and
 * the compact JSON body. Decode and stream failures become LlmErrors through http_.error.
 */
#include "llm/anthropic_http_port.h"

#include "json/reader.h"
#include "json/writer.h"
#include "llm/anthropic_stream.h"

namespace keldrun::llm {

HttpAnthropicPort::HttpAnthropicPort(std::string api_key, std::string base_url)
    : HttpAnthropicPort(std::move(api_key), std::move(base_url), default_http_client()) {}

// http_ is handed the api_key_ member, which is initialized first only because it is declared
// before http_ in the class.
HttpAnthropicPort::HttpAnthropicPort(std::string api_key, std::string base_url,
                                     std::shared_ptr<const http::Client> client)
    : api_key_(std::move(api_key)),
      url_(std::move(base_url) + "/v1/messages"),
      http_("anthropic", api_key_, std::move(client)) {}

http::Request HttpAnthropicPort::request_for(const json::Value& body) const {
  http::Request request;
  request.url = url_;
  request.headers = {{"x-api-key", api_key_},
                     {"anthropic-version", std::string(kApiVersion)},
                     {"content-type", "application/json"}};
  request.body = json::to_string(body);
  return request;
}

async::Task<std::expected<AnthropicRawResponse, LlmError>> HttpAnthropicPort::create(
    AnthropicCreateParams params) const {
  auto text = co_await http_.post(request_for(AnthropicAdapter::build_request_body(params)));
  if (!text) co_return std::unexpected(std::move(text.error()));
  // A body that fails to decode becomes a provider error carrying the reader's message.
  auto raw = json::read_text<AnthropicRawResponse>(*text, read_anthropic_response);
  if (!raw) {
    co_return std::unexpected(http_.error("anthropic response decode failed: " + raw.error().message));
  }
  co_return std::move(*raw);
}

async::Task<std::expected<AnthropicRawResponse, LlmError>> HttpAnthropicPort::create_stream(
    AnthropicCreateParams params, const OnDelta& on_delta) const {
  json::Value body = AnthropicAdapter::build_request_body(params);
  // The stream flag is added only here, so create and create_stream share build_request_body.
  body.object_mut().insert_or_assign("stream", true);
  AnthropicStreamAccumulator accumulator;
  // Each event payload goes to the accumulator, and any delta it produces is forwarded at once.
  // The return value is false as soon as the accumulator has recorded an error.
  const std::function<bool(std::string_view)> on_payload = [&](std::string_view payload) {
    if (auto delta = accumulator.push_event(payload)) on_delta(*delta);
    return !accumulator.error();
  };
  auto done = co_await http_.post_events(request_for(body), on_payload);
  if (!done) co_return std::unexpected(std::move(done.error()));
  // A transport that finished cleanly still fails when the accumulator rejected an event.
  if (accumulator.error()) {
    co_return std::unexpected(http_.error("anthropic stream read failed: " + *accumulator.error()));
  }
  // finish is called on the moved accumulator, so the accumulator is not used after this point.
  co_return std::move(accumulator).finish();
}

}  // namespace keldrun::llm
