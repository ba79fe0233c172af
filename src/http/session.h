// The network side of one call: a libcurl multi handle (with its connection cache) serving as
// the executor's I/O waiter, and the transfers running in it.
//
// A session is made on the first request of a `sync_wait` and owned by its executor, so the
// connections of one call are reused between its requests and closed when the call ends.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <coroutine>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "async/executor.h"
#include "http/client.h"

namespace keldrun::http::detail {

class Session;

// One POST in flight. Lives in the awaiting coroutine's frame (whole answers) or in the body
// stream; destroying it removes it from its session, cancelling it if it still runs.
class Transfer {
 public:
  enum class Want { Head, Data, End };

  explicit Transfer(bool streamed) noexcept : streamed_(streamed) {}
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Starts the request in the current call's session; an error when it cannot start.
  std::optional<Error> start(Request&& request, const Options& options);

  bool satisfied(Want want) const noexcept;
  // Suspends until `want` holds (the head is in, data or the end arrived, the transfer ended).
  struct Awaiter {
    Transfer& transfer;
    Want want;
    bool await_ready() const noexcept { return transfer.satisfied(want); }
    void await_suspend(std::coroutine_handle<> handle) noexcept;
    void await_resume() const noexcept {}
  };
  Awaiter until(Want want) noexcept { return Awaiter{*this, want}; }

  int status() const noexcept { return status_; }
  // The status and headers are in.
  bool head() const noexcept { return head_; }
  bool ended() const noexcept { return ended_; }
  const std::optional<Error>& error() const noexcept { return error_; }
  // The body received and not yet taken.
  std::string take_body();

 private:
  friend class Session;

  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static int on_request_ready(void* self, char*, char*, int, int);
  static int on_progress(void* self, curl_off_t, curl_off_t now_down, curl_off_t,
                         curl_off_t now_up);

  void configure(Request&& request, const Options& options);
  void wake() noexcept;
  // Ends the transfer (already out of the multi handle) and wakes its waiter.
  void finish(std::optional<Error> error);
  Error error_of(CURLcode code) const;
  std::string redacted(std::string text) const;

  const bool streamed_;
  Session* session_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string request_body_;
  std::vector<std::string> secrets_;
  char error_buffer_[CURL_ERROR_SIZE] = {};

  int status_ = 0;
  bool head_ = false;
  bool ended_ = false;
  bool paused_ = false;
  std::optional<Error> error_;
  std::string body_;

  // Idle-read tracking: the clock starts once the connection is up and restarts at every byte.
  std::chrono::steady_clock::duration read_timeout_{};
  std::chrono::steady_clock::time_point last_activity_{};
  bool connected_ = false;
  curl_off_t seen_down_ = 0;
  curl_off_t seen_up_ = 0;

  std::coroutine_handle<> waiter_;
  async::Executor* executor_ = nullptr;
  Want want_ = Want::End;

  // The session's list of running transfers.
  Transfer* prev_ = nullptr;
  Transfer* next_ = nullptr;
};

class Session final : public async::IoWaiter {
 public:
  Session();
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The session of the executor running on this thread, made and installed on first use; an
  // error when there is no executor or it already waits on something else.
  static std::expected<Session*, Error> current();

  bool wait(async::Executor& executor) override;

  // Lets a paused stream go on (its reader took what was buffered).
  void resume(Transfer& transfer);

 private:
  friend class Transfer;

  CURL* acquire_easy();
  void release_easy(CURL* easy);
  void add(Transfer& transfer);
  // Takes a transfer out of the multi handle (cancelling it if it still runs).
  void remove(Transfer& transfer);
  void drain_finished();
  void expire_idle(std::chrono::steady_clock::time_point now);
  void fail_all(const std::string& message);
  bool anyone_waiting() const noexcept;
  int poll_timeout_ms(std::chrono::steady_clock::time_point now, bool guarded) const;

  CURLM* multi_;
  Transfer* running_ = nullptr;
  std::vector<CURL*> idle_easy_;
};

// The innermost interrupt guard of this thread, or nullptr.
InterruptGuard* current_interrupt_guard() noexcept;

}  // namespace keldrun::http::detail
