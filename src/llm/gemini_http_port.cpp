/*
 * Sends generateContent calls over HTTP. url and request_for build the POST from the base URL, the
 * model and the JSON body, and generate decodes one whole answer with read_gemini_response.
 * generate_stream feeds each event payload through a GeminiStreamAccumulator, forwards its text to
 * on_delta, and returns the folded answer once the stream ends.
 */
#include "llm/gemini_http_port.h"

#include "json/reader.h"
#include "json/writer.h"
#include "llm/gemini_stream.h"

namespace keldrun::llm {

namespace {

// Stripping every trailing slash lets url add "/models/" with exactly one slash: "x/v1//" becomes
// "x/v1".
std::string without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

std::string percent_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Letters, digits and -._~ pass through; every other byte, including '/', ':' and '?', becomes
  // %XX in uppercase hex, so "a/b:c" becomes "a%2Fb%3Ac".
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

HttpGeminiPort::HttpGeminiPort(std::string api_key, std::string base_url)
    : HttpGeminiPort(std::move(api_key), std::move(base_url), default_http_client()) {}

HttpGeminiPort::HttpGeminiPort(std::string api_key, std::string base_url,
                               std::shared_ptr<const http::Client> client)
    : api_key_(std::move(api_key)),
      base_url_(without_trailing_slashes(base_url)),
      http_("gemini", api_key_, std::move(client)) {}

std::string HttpGeminiPort::url(std::string_view model, bool stream) const {
  return base_url_ + "/models/" + percent_encoded(model) +
         (stream ? ":streamGenerateContent?alt=sse" : ":generateContent");
}

http::Request HttpGeminiPort::request_for(std::string_view model, bool stream,
                                          const json::Value& body) const {
  http::Request request;
  request.url = url(model, stream);
  request.headers = {{"x-goog-api-key", api_key_}, {"content-type", "application/json"}};
  request.body = json::to_string(body);
  return request;
}

async::Task<std::expected<GeminiRawResponse, LlmError>> HttpGeminiPort::generate(
    std::string model, json::Value body) const {
  auto text = co_await http_.post(request_for(model, false, body));
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto raw = json::read_text<GeminiRawResponse>(*text, read_gemini_response);
  if (!raw) {
    // A body that is not a valid answer becomes a provider error carrying the decoder's message.
    co_return std::unexpected(http_.error("gemini response decode failed: " + raw.error().message));
  }
  co_return std::move(*raw);
}

async::Task<std::expected<GeminiRawResponse, LlmError>> HttpGeminiPort::generate_stream(
    std::string model, json::Value body, const OnDelta& on_delta) const {
  GeminiStreamAccumulator accumulator;
  // The accumulator lives in this coroutine frame and sees every payload; the callback returns
  // true for each one and forwards only payloads that add text.
  const std::function<bool(std::string_view)> on_payload = [&](std::string_view payload) {
    if (auto delta = accumulator.push_event(payload)) on_delta(*delta);
    return true;
  };
  auto done = co_await http_.post_events(request_for(model, true, body), on_payload);
  if (!done) co_return std::unexpected(std::move(done.error()));
  // finish() runs only after post_events succeeded, so a failed stream returns its error without a
  // partial answer.
  co_return std::move(accumulator).finish();
}

}  // namespace keldrun::llm
