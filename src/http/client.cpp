#include "http/client.h"

#include <cmath>
#include <cstdlib>

#include "http/session.h"

namespace keldrun::http {

namespace {

using detail::Transfer;
using Chunk = std::expected<std::optional<std::string>, Error>;

// Seconds from the environment (fractions allowed); nullopt when unset or not a positive number.
std::optional<std::chrono::milliseconds> seconds_from_env(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  while (*end == ' ' || *end == '\t') ++end;
  // Beyond a million seconds a limit means no limit; larger values would overflow libcurl's.
  if (*end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 1e6) return std::nullopt;
  return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
}

class StreamedBody final : public BodyStream {
 public:
  explicit StreamedBody(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}

  int status() const noexcept override { return transfer_->status(); }

  async::Task<Chunk> next() override {
    // What already arrived is handed over without a coroutine frame.
    if (auto chunk = take()) return async::Task<Chunk>::ready(std::move(*chunk));
    return wait_next();
  }

 private:
  std::optional<Chunk> take() {
    if (transfer_->satisfied(Transfer::Want::Data)) {
      std::string data = transfer_->take_body();
      if (!data.empty()) return Chunk(std::move(data));
      if (transfer_->error()) return Chunk(std::unexpected(*transfer_->error()));
      return Chunk(std::nullopt);
    }
    return std::nullopt;
  }

  async::Task<Chunk> wait_next() {
    co_await transfer_->until(Transfer::Want::Data);
    co_return *take();
  }

  std::unique_ptr<Transfer> transfer_;
};

async::Task<std::expected<Response, Error>> post_whole(Request request, Options options) {
  Transfer transfer(false);
  if (auto error = transfer.start(std::move(request), options)) co_return std::unexpected(*error);
  co_await transfer.until(Transfer::Want::End);
  if (transfer.error()) co_return std::unexpected(*transfer.error());
  co_return Response{transfer.status(), transfer.take_body()};
}

async::Task<std::expected<std::unique_ptr<BodyStream>, Error>> post_streamed(Request request,
                                                                             Options options) {
  auto transfer = std::make_unique<Transfer>(true);
  if (auto error = transfer->start(std::move(request), options)) co_return std::unexpected(*error);
  co_await transfer->until(Transfer::Want::Head);
  // A failure after the head is the stream's to report, after the bytes that did arrive.
  if (!transfer->head() && transfer->error()) co_return std::unexpected(*transfer->error());
  co_return std::make_unique<StreamedBody>(std::move(transfer));
}

}  // namespace

Options Options::from_env() {
  Options options;
  if (auto v = seconds_from_env("KELDRUN_CONNECT_TIMEOUT")) options.connect_timeout = *v;
  if (auto v = seconds_from_env("KELDRUN_READ_TIMEOUT")) options.read_timeout = *v;
  return options;
}

async::Task<std::expected<std::string, Error>> BodyStream::read_all() {
  std::string all;
  for (;;) {
    Chunk chunk = co_await next();
    if (!chunk) co_return std::unexpected(std::move(chunk.error()));
    if (!*chunk) co_return all;
    all += **chunk;
  }
}

Client::Client(Options options) : options_(std::move(options)) {}

// The options are copied into the task, which may outlive a temporary client.
async::Task<std::expected<Response, Error>> Client::post(Request request) const {
  return post_whole(std::move(request), options_);
}

async::Task<std::expected<std::unique_ptr<BodyStream>, Error>> Client::post_stream(
    Request request) const {
  return post_streamed(std::move(request), options_);
}

std::string_view reason_phrase(int status) noexcept {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace keldrun::http
