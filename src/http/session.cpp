#include "http/session.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>

#include "async/internal_failure.h"
#include "http/redact.h"

namespace keldrun::http::detail {

namespace {

using Clock = std::chrono::steady_clock;

// A stream whose reader falls behind stops reading from the socket once this much is buffered.
constexpr size_t kStreamBuffer = size_t{1} << 20;
// Easy handles kept for the next requests of the call (each holds buffers worth keeping).
constexpr size_t kIdleHandles = 32;

thread_local InterruptGuard* innermost_guard = nullptr;

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw async::InternalFailure("libcurl could not be initialised");
    }
  });
}

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Header lines go to the wire as they are: a name or value that could end the line early would
// let a value inject headers of its own.
std::optional<Error> check_header(const Header& h) {
  if (h.name.empty() || !std::all_of(h.name.begin(), h.name.end(), is_token_char)) {
    return Error{"invalid request header name"};
  }
  if (h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return Error{"invalid value for request header " + h.name};
  }
  return std::nullopt;
}

// The system's CA bundle. libcurl knows where the distribution it was built on keeps it; a copy
// of libcurl bundled with the Python package may run on a distribution that keeps it elsewhere.
// Empty when libcurl's own default is there.
const std::string& ca_bundle(CURL* easy) {
  static const std::string path = [easy] {
    char* built_in = nullptr;
    curl_easy_getinfo(easy, CURLINFO_CAINFO, &built_in);
    if (built_in == nullptr || access(built_in, R_OK) == 0) return std::string();
    for (const char* known :
         {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
          "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"}) {
      if (access(known, R_OK) == 0) return std::string(known);
    }
    return std::string();
  }();
  return path;
}

std::optional<Error> check_url(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) throw std::bad_alloc();
  std::optional<Error> error;
  const CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    error = Error{std::string("invalid URL: ") + curl_url_strerror(rc)};
  } else {
    char* scheme = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
      const std::string_view s(scheme);
      if (s != "http" && s != "https") {
        error = Error{"invalid URL: only http and https are supported"};
      }
      curl_free(scheme);
    }
  }
  curl_url_cleanup(parsed);
  return error;
}

std::string seconds_text(Clock::duration d) {
  const double seconds = std::chrono::duration<double>(d).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", seconds);
  return buf;
}

}  // namespace

InterruptGuard* current_interrupt_guard() noexcept { return innermost_guard; }

// ---------------------------------------------------------------------------------------------
// Transfer

Transfer::~Transfer() {
  if (session_ != nullptr) session_->remove(*this);
  curl_slist_free_all(headers_);
}

std::optional<Error> Transfer::start(Request&& request, const Options& options) {
  secrets_ = secrets_of(request.headers);
  if (InterruptGuard* guard = current_interrupt_guard(); guard != nullptr && guard->fired()) {
    return Error{"interrupted"};
  }
  if (auto error = check_url(request.url)) return error;
  for (const Header& h : request.headers) {
    if (auto error = check_header(h)) return Error{redacted(std::move(error->message))};
  }
  auto session = Session::current();
  if (!session) return session.error();
  session_ = *session;
  easy_ = session_->acquire_easy();
  configure(std::move(request), options);
  session_->add(*this);
  return std::nullopt;
}

void Transfer::configure(Request&& request, const Options& options) {
  for (const Header& h : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value ("Name:" would drop it).
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    curl_slist* grown = curl_slist_append(headers_, line.c_str());
    if (grown == nullptr) throw std::bad_alloc();
    headers_ = grown;
  }
  // No "Expect: 100-continue" round trip before large bodies.
  headers_ = curl_slist_append(headers_, "Expect:");
  if (headers_ == nullptr) throw std::bad_alloc();
  request_body_ = std::move(request.body);
  read_timeout_ = options.read_timeout;

  CURL* e = easy_;
  curl_easy_setopt(e, CURLOPT_PRIVATE, this);
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  if (const std::string& ca = ca_bundle(e); !ca.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, ca.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, request_body_.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_body_.size()));
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // Several streams to one HTTP/2 host share its connection rather than each opening one. Only
  // over TLS, where the handshake tells whether the host multiplexes: on plain HTTP libcurl
  // would learn it from the first answer only, holding every other request until it came.
  if (request.url.size() >= 8 && strncasecmp(request.url.c_str(), "https://", 8) == 0) {
    curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
  }
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::on_request_ready);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
}

bool Transfer::satisfied(Want want) const noexcept {
  switch (want) {
    case Want::Head:
      return head_ || ended_;
    case Want::Data:
      return !body_.empty() || ended_;
    case Want::End:
      return ended_;
  }
  return ended_;
}

void Transfer::Awaiter::await_suspend(std::coroutine_handle<> handle) noexcept {
  transfer.waiter_ = handle;
  transfer.want_ = want;
  transfer.executor_ = async::Executor::current();
}

void Transfer::wake() noexcept {
  if (waiter_ && satisfied(want_)) {
    executor_->schedule(std::exchange(waiter_, nullptr));
  }
}

void Transfer::finish(std::optional<Error> error) {
  ended_ = true;
  error_ = std::move(error);
  wake();
}

std::string Transfer::take_body() {
  std::string taken = std::move(body_);
  body_.clear();
  if (paused_ && session_ != nullptr) session_->resume(*this);
  return taken;
}

std::string Transfer::redacted(std::string text) const { return redact(std::move(text), secrets_); }

Error Transfer::error_of(CURLcode code) const {
  std::string text =
      error_buffer_[0] != '\0' ? std::string(error_buffer_) : curl_easy_strerror(code);
  return Error{redacted(std::move(text))};
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const size_t n = size * count;
  t->last_activity_ = Clock::now();
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK", "HTTP/2 429": every status line of the answer (1xx ones included).
    const size_t space = line.find(' ');
    int status = 0;
    if (space != std::string_view::npos) {
      std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
    }
    t->status_ = status;
  } else if ((line == "\r\n" || line == "\n") && t->status_ >= 200 && !t->head_) {
    t->head_ = true;
    t->wake();
  }
  return n;
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const size_t n = size * count;
  t->last_activity_ = Clock::now();
  if (t->streamed_ && t->body_.size() >= kStreamBuffer) {
    // libcurl hands these bytes again once the reader took the buffer and resumed us.
    t->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t->body_.append(data, n);
  t->head_ = true;
  t->wake();
  return n;
}

int Transfer::on_request_ready(void* self, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(self);
  t->connected_ = true;
  t->last_activity_ = Clock::now();
  return CURL_PREREQFUNC_OK;
}

int Transfer::on_progress(void* self, curl_off_t, curl_off_t now_down, curl_off_t,
                          curl_off_t now_up) {
  auto* t = static_cast<Transfer*>(self);
  // Sending a large body counts as activity as much as receiving.
  if (now_down != t->seen_down_ || now_up != t->seen_up_) {
    t->seen_down_ = now_down;
    t->seen_up_ = now_up;
    t->last_activity_ = Clock::now();
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Session

Session::Session() {
  init_curl();
  multi_ = curl_multi_init();
  if (multi_ == nullptr) throw async::InternalFailure("libcurl could not make a multi handle");
}

Session::~Session() {
  // Transfers still alive belong to coroutines that will never run again (the call ended
  // abnormally) or to streams kept past their call: they end with an error, and nobody is woken.
  while (running_ != nullptr) {
    Transfer& t = *running_;
    remove(t);
    t.waiter_ = nullptr;
    t.ended_ = true;
    t.error_ = Error{"the call that started this request has ended"};
  }
  for (CURL* e : idle_easy_) curl_easy_cleanup(e);
  curl_multi_cleanup(multi_);
}

std::expected<Session*, Error> Session::current() {
  async::Executor* executor = async::Executor::current();
  if (executor == nullptr) return std::unexpected(Error{"no call is running on this thread"});
  if (async::IoWaiter* io = executor->io_waiter()) {
    if (auto* session = dynamic_cast<Session*>(io)) return session;
    return std::unexpected(Error{"this call waits on another kind of I/O"});
  }
  auto session = std::make_unique<Session>();
  Session* raw = session.get();
  executor->adopt_io_waiter(std::move(session));
  return raw;
}

CURL* Session::acquire_easy() {
  if (!idle_easy_.empty()) {
    CURL* e = idle_easy_.back();
    idle_easy_.pop_back();
    return e;
  }
  CURL* e = curl_easy_init();
  if (e == nullptr) throw std::bad_alloc();
  return e;
}

void Session::release_easy(CURL* easy) {
  if (idle_easy_.size() < kIdleHandles) {
    curl_easy_reset(easy);
    idle_easy_.push_back(easy);
  } else {
    curl_easy_cleanup(easy);
  }
}

void Session::add(Transfer& t) {
  t.next_ = running_;
  if (running_ != nullptr) running_->prev_ = &t;
  running_ = &t;
  t.last_activity_ = Clock::now();
  if (curl_multi_add_handle(multi_, t.easy_) != CURLM_OK) {
    throw async::InternalFailure("libcurl refused a transfer");
  }
}

void Session::remove(Transfer& t) {
  if (t.prev_ != nullptr) t.prev_->next_ = t.next_;
  if (t.next_ != nullptr) t.next_->prev_ = t.prev_;
  if (running_ == &t) running_ = t.next_;
  t.prev_ = t.next_ = nullptr;
  curl_multi_remove_handle(multi_, t.easy_);
  release_easy(t.easy_);
  t.easy_ = nullptr;
  t.session_ = nullptr;
  t.paused_ = false;
}

void Session::resume(Transfer& t) {
  t.paused_ = false;
  t.last_activity_ = Clock::now();
  curl_easy_pause(t.easy_, CURLPAUSE_CONT);
}

void Session::drain_finished() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    const CURLcode code = msg->data.result;  // the message dies with the handle's removal
    Transfer* t = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &t);
    std::optional<Error> error;
    if (code == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      t->status_ = static_cast<int>(status);
      t->head_ = true;
    } else {
      error = t->error_of(code);
    }
    remove(*t);
    t->finish(std::move(error));
  }
}

void Session::expire_idle(Clock::time_point now) {
  for (Transfer* t = running_; t != nullptr;) {
    Transfer* next = t->next_;
    if (t->connected_ && !t->paused_ && now - t->last_activity_ >= t->read_timeout_) {
      remove(*t);
      t->finish(
          Error{"timed out: no data received for " + seconds_text(t->read_timeout_) + " seconds"});
    }
    t = next;
  }
}

void Session::fail_all(const std::string& message) {
  while (running_ != nullptr) {
    Transfer& t = *running_;
    remove(t);
    t.finish(Error{message});
  }
}

bool Session::anyone_waiting() const noexcept {
  for (const Transfer* t = running_; t != nullptr; t = t->next_) {
    if (t->waiter_) return true;
  }
  return false;
}

int Session::poll_timeout_ms(Clock::time_point now, bool guarded) const {
  // libcurl wakes the poll for its own timers (connect timeout, retransmits) by itself.
  Clock::duration limit = guarded ? std::chrono::milliseconds(100) : std::chrono::seconds(1);
  for (const Transfer* t = running_; t != nullptr; t = t->next_) {
    if (t->connected_ && !t->paused_)
      limit = std::min(limit, t->last_activity_ + t->read_timeout_ - now);
  }
  if (limit <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(limit).count());
}

bool Session::wait(async::Executor& executor) {
  InterruptGuard* guard = current_interrupt_guard();
  for (;;) {
    int running = 0;
    curl_multi_perform(multi_, &running);
    drain_finished();
    expire_idle(Clock::now());
    if (guard != nullptr && guard->interrupted_ && guard->interrupted_()) {
      guard->fired_ = true;
      fail_all("interrupted");
    }
    if (executor.ready_count() > 0) return true;
    // Only a transfer somebody awaits can make a coroutine ready again.
    if (!anyone_waiting()) return false;
    curl_multi_poll(multi_, nullptr, 0, poll_timeout_ms(Clock::now(), guard != nullptr), nullptr);
  }
}

}  // namespace keldrun::http::detail

namespace keldrun::http {

InterruptGuard::InterruptGuard(std::function<bool()> interrupted)
    : interrupted_(std::move(interrupted)), previous_(detail::innermost_guard) {
  detail::innermost_guard = this;
}

InterruptGuard::~InterruptGuard() { detail::innermost_guard = previous_; }

bool InterruptGuard::fired() const noexcept { return fired_; }

}  // namespace keldrun::http
