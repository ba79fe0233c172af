/*
 * Implements the HTTP client on top of the session's Transfer. A whole POST starts a transfer and
 * waits for its end. A streamed POST waits only for the head and then hands the transfer to a
 * StreamedBody, which yields the buffered bytes chunk by chunk. Timeouts are read from the
 * environment when a client is built, and reason_phrase maps a status to its standard text by
 * binary search.
 */
#include "http/client.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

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
  // strtod parses forms like "2.5", and trailing spaces and tabs are skipped next; anything else
  // after the number rejects it. "2.5 " gives 2500 ms, "0.0001" rounds to 0 and is raised to 1 ms,
  // and "10s" gives nullopt.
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
  // Gives nullopt while nothing can be handed over. Otherwise it hands over buffered bytes first,
  // then the transfer's error, then the end marker, so data received before a failure still
  // reaches the reader. Taking the body also resumes a transfer paused for a full buffer.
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
    // until resumes this coroutine only once Data is satisfied, so take has a chunk to give at
    // this point.
    co_return *take();
  }

  std::unique_ptr<Transfer> transfer_;
};

async::Task<std::expected<Response, Error>> post_whole(Request request, Options options) {
  // Lives in this coroutine's frame and ends with it; the streamed variant below puts its transfer
  // on the heap so the stream can own it.
  Transfer transfer(false);
  if (auto error = transfer.start(std::move(request), options)) co_return std::unexpected(*error);
  co_await transfer.until(Transfer::Want::End);
  // An error recorded at the end takes precedence over any partial body that arrived.
  if (transfer.error()) co_return std::unexpected(*transfer.error());
  co_return Response{transfer.status(), transfer.take_body()};
}

async::Task<std::expected<std::unique_ptr<BodyStream>, Error>> post_streamed(Request request,
                                                                             Options options) {
  // Heap-allocated because it must outlive this coroutine inside the returned StreamedBody.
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

// Appends chunks until the end marker. On an error the bytes gathered so far are dropped and only
// the error is returned.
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
  struct Phrase {
    int status;
    std::string_view text;
  };
  // Sorted by status, as lower_bound below requires; an entry out of order would make lookups
  // miss.
  static constexpr Phrase kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  const auto* found = std::lower_bound(std::begin(kPhrases), std::end(kPhrases), status,
                                       [](const Phrase& p, int s) { return p.status < s; });
  // lower_bound finds the first entry not below status, so equality is still checked: 430 lands on
  // 431 and yields an empty text.
  return found != std::end(kPhrases) && found->status == status ? found->text : "";
}

}  // namespace keldrun::http
