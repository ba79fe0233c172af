// The HTTP client the provider adapters talk through: POST with headers and a body, answered
// either whole or as a stream of body chunks, over libcurl's multi interface and driven by the
// call's executor.
//
// Transfers never block the thread on their own: a request suspends the awaiting coroutine, and
// when no coroutine is ready the executor waits in the call's `Session` (socket readiness),
// which resumes exactly the coroutines whose transfers progressed. Several transfers thus run
// concurrently on the calling thread, and connections are reused between the requests of one
// call. TLS is verified against the system store, proxies come from the environment as libcurl
// reads them, HTTP/2 is used when the server offers it.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.h"

namespace keldrun::http {

namespace detail {
class Session;
}

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string url;
  std::vector<Header> headers;
  std::string body;
};

// A transport failure (refused connection, timeout, broken body, unparsable URL), with the
// client's text. Never carries a header value of the request: credentials are redacted.
struct Error {
  std::string message;
};

struct Response {
  int status = 0;
  std::string body;
};

// Limits a stalled peer cannot outlast. A call reads them when its client is built:
// KELDRUN_CONNECT_TIMEOUT and KELDRUN_READ_TIMEOUT, in seconds (an invalid value keeps the
// default).
struct Options {
  std::chrono::milliseconds connect_timeout{10'000};
  // The longest time without receiving a byte, once connected.
  std::chrono::milliseconds read_timeout{300'000};

  static Options from_env();
};

// The body of a streamed response. Destroying it before the end cancels the transfer.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual int status() const noexcept = 0;
  // The next chunk of the body as it arrived, or nullopt once the body has ended.
  virtual async::Task<std::expected<std::optional<std::string>, Error>> next() = 0;
  // The rest of the body, whole.
  async::Task<std::expected<std::string, Error>> read_all();
};

class Client {
 public:
  explicit Client(Options options = Options::from_env());

  // POST and wait for the whole answer.
  async::Task<std::expected<Response, Error>> post(Request request) const;
  // POST and resume once the status and headers are in; the body follows through the stream.
  async::Task<std::expected<std::unique_ptr<BodyStream>, Error>> post_stream(Request request) const;

  const Options& options() const noexcept { return options_; }

 private:
  Options options_;
};

// The standard reason phrase of a status ("Too Many Requests" for 429), empty when unknown.
std::string_view reason_phrase(int status) noexcept;

// While a guard is alive on this thread, the call's network waits wake at least every 100 ms
// and ask `interrupted`; when it answers true, every transfer of the call ends with an error
// and the caller is expected to give up (the Python binding uses this for pending signals).
class InterruptGuard {
 public:
  explicit InterruptGuard(std::function<bool()> interrupted);
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  // True when a wait of this thread was interrupted since the guard was made.
  bool fired() const noexcept;

 private:
  friend class detail::Session;

  std::function<bool()> interrupted_;
  InterruptGuard* previous_;
  bool fired_ = false;
};

}  // namespace keldrun::http
