/*
 * Tests the HTTP client against a scripted fixture server shared by the whole suite. Each test
 * scripts the server's replies and drives client calls to completion with sync_wait. It then
 * checks the results together with what the server recorded about each request and its connection.
 * The cases cover whole and streamed POSTs, chunk-by-chunk delivery, concurrency, connection
 * reuse, timeouts from the environment, broken or stalled servers, dropped streams, rejected URLs
 * and headers, redaction of credentials from error text, and interrupts.
 */
#include "http/client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/task.h"
#include "fixture_server.h"
#include "http/redact.h"

namespace {

using namespace keldrun;
using keldrun::testing::FixtureServer;

// One server serves the whole suite; SetUp resets it before each test so that scripted replies and
// recorded requests from one test never reach the next.
class HttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new FixtureServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { server_->reset(); }

  // Requests go to the fixture server with a JSON content type and "{}" as the default body.
  static http::Request request(std::string path, std::string body = "{}") {
    return http::Request{
        server_->url(path), {{"Content-Type", "application/json"}}, std::move(body)};
  }

  static FixtureServer* server_;
};

FixtureServer* HttpTest::server_ = nullptr;

using Result = std::expected<http::Response, http::Error>;

// A streamed request read to its end, as one answer.
async::Task<Result> read_stream(const http::Client& client, http::Request request) {
  // post_stream resolves once the head has arrived, and the status is read from the stream after
  // the body is drained; an error from either step is passed through unchanged.
  auto stream = co_await client.post_stream(std::move(request));
  if (!stream) co_return std::unexpected(stream.error());
  auto body = co_await (*stream)->read_all();
  if (!body) co_return std::unexpected(body.error());
  co_return http::Response{(*stream)->status(), *body};
}

TEST_F(HttpTest, PostReturnsStatusAndWholeBodyAndSendsTheRequestAsGiven) {
  server_->script(R"([{"status": 200, "headers": {"Content-Type": "application/json"},
                       "body": "{\"ok\": true, \"text\": \"h\u00e9\"}"}])");
  http::Client client;
  http::Request req{
      server_->url("/v1/chat?alt=sse"),
      {{"Content-Type", "application/json"}, {"X-Custom", "one two"}, {"X-Empty", ""}},
      R"({"model":"m","n":1})"};
  auto response = async::sync_wait(client.post(req));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "{\"ok\": true, \"text\": \"h\xC3\xA9\"}");

  json::Value seen = server_->requests();
  ASSERT_EQ(seen.size(), 1u);
  const json::Value& r = seen.at_index(0);
  EXPECT_EQ(r["method"].get_string(), "POST");
  EXPECT_EQ(r["path"].get_string(), "/v1/chat?alt=sse");
  EXPECT_EQ(r["body"].get_string(), R"({"model":"m","n":1})");
  // The server records header names in lower case; the empty X-Empty must still be sent, and no
  // Expect header may be added.
  EXPECT_EQ(r["headers"]["content-type"].get_string(), "application/json");
  EXPECT_EQ(r["headers"]["x-custom"].get_string(), "one two");
  EXPECT_EQ(r["headers"]["x-empty"].get_string(), "");
  EXPECT_EQ(r["headers"].find("expect"), nullptr);
}

TEST_F(HttpTest, StreamResumesAtTheHeadAndHandsEachChunkAsItArrives) {
  // Every chunk waits for a signal the test sends only after it read the previous one: the
  // stream must return at the head alone, and no chunk can arrive merged with the next.
  server_->script(R"([{"status": 200, "headers": {"Content-Type": "text/event-stream"},
                       "chunks": [{"wait": "go"}, "data: one\n\n", {"wait": "go"},
                                  "data: two\n\n", {"wait": "go"}, "data: three\n\n"]}])");
  http::Client client;
  auto run = [&]() -> async::Task<std::vector<std::string>> {
    auto stream = co_await client.post_stream(request("/stream"));
    EXPECT_TRUE(stream) << stream.error().message;
    if (!stream) co_return {};
    EXPECT_EQ((*stream)->status(), 200);
    std::vector<std::string> got;
    // The signal releases the server's next wait before each read. After the third chunk nothing
    // waits any more, and next yields an empty value, which ends the loop.
    for (;;) {
      server_->signal();
      auto chunk = co_await (*stream)->next();
      EXPECT_TRUE(chunk) << chunk.error().message;
      if (!chunk || !*chunk) break;
      got.push_back(**chunk);
    }
    co_return got;
  };
  EXPECT_EQ(async::sync_wait(run()),
            (std::vector<std::string>{"data: one\n\n", "data: two\n\n", "data: three\n\n"}));
}

TEST_F(HttpTest, ErrorStatusesComeWithTheirBody) {
  server_->script(R"([{"status": 429, "body": "{\"error\": \"slow down\"}"},
                      {"status": 401, "chunks": ["{\"error\":", " \"bad key\"}"]}])");
  http::Client client;
  auto run = [&]() -> async::Task<std::pair<http::Response, std::string>> {
    auto whole = co_await client.post(request("/a"));
    auto stream = co_await client.post_stream(request("/b"));
    // An error status still opens the stream and its body arrives in full; statuses are not turned
    // into errors.
    EXPECT_EQ((*stream)->status(), 401);
    auto rest = co_await (*stream)->read_all();
    co_return std::pair{*whole, *rest};
  };
  auto [whole, streamed] = async::sync_wait(run());
  EXPECT_EQ(whole.status, 429);
  EXPECT_EQ(whole.body, R"({"error": "slow down"})");
  EXPECT_EQ(streamed, R"({"error": "bad key"})");
  EXPECT_EQ(http::reason_phrase(429), "Too Many Requests");
  EXPECT_EQ(http::reason_phrase(401), "Unauthorized");
  EXPECT_EQ(http::reason_phrase(503), "Service Unavailable");
  // A code without a known phrase gives an empty string.
  EXPECT_EQ(http::reason_phrase(299), "");
}

TEST_F(HttpTest, EightRequestsRunAtOnce) {
  // The server answers none of them before all eight are open: run one after another they would
  // each wait out the server's barrier limit and get 504.
  constexpr int kRequests = 8;
  std::string replies = "[";
  for (int i = 0; i < kRequests; ++i) {
    // Each reply waits at a barrier of eight, so all eight requests must be open at once for any
    // of them to be answered.
    replies += std::string(i ? "," : "") + R"({"barrier": 8, "chunks": ["part ", "two"]})";
  }
  server_->script(replies + "]");
  http::Client client;
  std::vector<async::Task<Result>> tasks;
  for (int i = 0; i < kRequests; ++i) {
    // Odd indexes use post and even ones a read stream, so both kinds are held open together.
    tasks.push_back(i % 2 ? client.post(request("/w")) : read_stream(client, request("/s")));
  }
  auto results = async::sync_wait(async::when_all(std::move(tasks)));
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "part two");
  }
}

TEST_F(HttpTest, RequestsOfOneCallShareTheirConnection) {
  server_->script(R"([{"body": "1"}, {"body": "2"}, {"chunks": ["3"]}, {"body": "4"}])");
  http::Client client;
  auto run = [&]() -> async::Task<std::string> {
    std::string bodies;
    for (int i = 0; i < 4; ++i) {
      if (i == 2) {
        auto stream = co_await client.post_stream(request("/s"));
        bodies += *co_await (*stream)->read_all();
      } else {
        bodies += (co_await client.post(request("/p")))->body;
      }
    }
    co_return bodies;
  };
  EXPECT_EQ(async::sync_wait(run()), "1234");
  json::Value seen = server_->requests();
  ASSERT_EQ(seen.size(), 4u);
  for (size_t i = 1; i < 4; ++i) {
    // The server tags each request with its connection, and all four, the streamed one included,
    // must share the first one's.
    EXPECT_EQ(seen.at_index(i)["connection"], seen.at_index(0)["connection"]) << i;
  }
}

// Sets an environment variable for the scope of a test.
class ScopedEnv {
 public:
  // Saves the current value, then sets the new one or, for a null value, unsets the name; the
  // destructor puts back the saved value, or unsets the name if there was none.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object, as the string literals used
  // here do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HttpOptions, TimeoutsFromTheEnvironmentInSecondsInvalidOnesIgnored) {
  struct Case {
    const char* value;
    long long expected_ms;
  };
  // Values are seconds turned into milliseconds: 2.5 gives 2500, a leading space is accepted, and
  // 0.0001 gives 1 rather than 0. Empty, non-numeric, trailing-unit, zero, negative, nan and 1e300
  // values all fall back to the 300,000 ms default, as an unset variable does.
  const Case cases[] = {{"2.5", 2500},   {" 3", 3000},     {"0.0001", 1},     {nullptr, 300'000},
                        {"", 300'000},   {"abc", 300'000}, {"5s", 300'000},   {"0", 300'000},
                        {"-1", 300'000}, {"nan", 300'000}, {"1e300", 300'000}};
  for (const Case& c : cases) {
    ScopedEnv env("KELDRUN_READ_TIMEOUT", c.value);
    EXPECT_EQ(http::Options::from_env().read_timeout.count(), c.expected_ms)
        << (c.value ? c.value : "(unset)");
  }
  ScopedEnv connect("KELDRUN_CONNECT_TIMEOUT", "0.25");
  ScopedEnv read("KELDRUN_READ_TIMEOUT", "oops");
  // An invalid read timeout does not affect a valid connect timeout, so 0.25 s gives 250 ms;
  // without the environment, the connect timeout defaults to 10,000 ms.
  EXPECT_EQ(http::Options::from_env().connect_timeout.count(), 250);
  EXPECT_EQ(http::Options::from_env().read_timeout.count(), 300'000);
  EXPECT_EQ(http::Options().connect_timeout.count(), 10'000);
}

TEST_F(HttpTest, AStalledServerRunsIntoTheReadTimeout) {
  server_->script(R"([{"chunks": ["partial", {"stall": true}]},
                      {"chunks": ["data: a\n\n", {"stall": true}]}])");
  // With 0.3 s, the whole post times out after its partial body, and the stream hands over its
  // first chunk before the second read times out; the message quotes the setting.
  ScopedEnv env("KELDRUN_READ_TIMEOUT", "0.3");
  http::Client client;
  auto run = [&]() -> async::Task<std::vector<std::string>> {
    std::vector<std::string> seen;
    auto whole = co_await client.post(request("/w"));
    seen.push_back(whole ? "answered" : whole.error().message);
    auto stream = co_await client.post_stream(request("/s"));
    auto first = co_await (*stream)->next();
    seen.push_back(**first);
    auto second = co_await (*stream)->next();
    seen.push_back(second ? "more" : second.error().message);
    co_return seen;
  };
  const std::string timeout = "timed out: no data received for 0.3 seconds";
  EXPECT_EQ(async::sync_wait(run()), (std::vector<std::string>{timeout, "data: a\n\n", timeout}));
}

TEST_F(HttpTest, ABodyCutShortIsAnErrorAfterTheBytesThatArrived) {
  server_->script(R"([{"chunks": ["data: a\n\n", {"close": true}]}])");
  http::Client client;
  auto run = [&]() -> async::Task<std::pair<std::string, std::string>> {
    auto stream = co_await client.post_stream(request("/s"));
    std::string got;
    for (;;) {
      auto chunk = co_await (*stream)->next();
      // When the server closes mid-body, an error must follow the first chunk rather than a clean
      // end.
      if (!chunk) co_return std::pair{got, chunk.error().message};
      if (!*chunk) co_return std::pair{got, std::string("clean end")};
      got += **chunk;
    }
  };
  auto [got, error] = async::sync_wait(run());
  EXPECT_EQ(got, "data: a\n\n");
  EXPECT_NE(error, "clean end");
  EXPECT_FALSE(error.empty());

  // A server that hangs up without answering.
  server_->script(R"([{"close": true}, {"close": true}])");
  auto whole = async::sync_wait(client.post(request("/w")));
  ASSERT_FALSE(whole);
  // This is libcurl's text for a connection closed before any reply; the streamed call must fail
  // the same way rather than return a stream.
  EXPECT_EQ(whole.error().message, "Empty reply from server");
  auto stream = async::sync_wait(client.post_stream(request("/s")));
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().message, "Empty reply from server");
}

TEST_F(HttpTest, AStreamNotBeingReadHoldsItsBytesUntilItIs) {
  // While the reader waits on another request, the stream's bytes pile up to the point where it
  // stops reading from the socket; reading again lets it go on, nothing lost or reordered.
  std::string chunks;
  std::string expected;
  // Twenty-four chunks of 256 KiB each, 6 MiB in all, each made of one letter, so lost or
  // reordered bytes change the result.
  for (int i = 0; i < 24; ++i) {
    const std::string part(256 * 1024, static_cast<char>('a' + i));
    chunks += std::string(i ? "," : "") + "\"" + part + "\"";
    expected += part;
  }
  server_->script("[{\"path\": \"/s\", \"chunks\": [" + chunks +
                  "]}, {\"path\": \"/w\", \"delay\": 0.2, \"body\": \"done\"}]");
  http::Client client;
  auto run = [&]() -> async::Task<std::pair<std::string, std::string>> {
    auto stream = co_await client.post_stream(request("/s"));
    std::string body = **co_await (*stream)->next();
    // While this request waits out the server's 0.2 s delay, the stream is not read, and its bytes
    // must pile up without being lost.
    auto other = co_await client.post(request("/w"));
    body += *co_await (*stream)->read_all();
    co_return std::pair{other->body, body};
  };
  auto [other, body] = async::sync_wait(run());
  EXPECT_EQ(other, "done");
  EXPECT_EQ(body.size(), expected.size());
  // Compared with EXPECT_TRUE so that a mismatch does not print both 6 MiB strings.
  EXPECT_TRUE(body == expected);
}

TEST_F(HttpTest, DroppingAStreamCancelsItsTransfer) {
  // The rest of the first body comes only after the stream is gone: a transfer left running
  // would write it into a freed stream, and its connection could not serve the next request.
  server_->script(R"([{"chunks": ["a", {"wait": "go"}, "b", {"wait": "go"}, "c"]},
                      {"body": "after"}])");
  http::Client client;
  auto run = [&]() -> async::Task<std::string> {
    {
      // The stream is destroyed at the closing brace after one chunk, before the server is allowed
      // to send the rest.
      auto stream = co_await client.post_stream(request("/s"));
      auto first = co_await (*stream)->next();
      EXPECT_EQ(**first, "a");
    }
    // Releases both remaining waits, so "b" and "c" are sent only after the stream is gone.
    server_->signal("go", 2);
    auto next = co_await client.post(request("/w"));
    co_return next ? next->body : next.error().message;
  };
  EXPECT_EQ(async::sync_wait(run()), "after");
  json::Value seen = server_->requests();
  ASSERT_EQ(seen.size(), 2u);
  // The dropped transfer's connection is not reused for the next request.
  EXPECT_NE(seen.at_index(0)["connection"], seen.at_index(1)["connection"]);
}

int refused_port() {
  // A port that was just free: nothing listens there.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 lets the system pick a free loopback port; after getsockname reads it,
  // closing the socket leaves nothing listening there.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(HttpErrors, BadRequestsAndRefusedConnectionsAreCleanErrors) {
  struct Case {
    std::string url;
    std::vector<http::Header> headers;
    std::string expected;  // a prefix of the message
  };
  const std::string refused = "http://127.0.0.1:" + std::to_string(refused_port()) + "/v1";
  // Port 99999 is outside the 16-bit range, ftp has its own message, and a CR LF in a header value
  // or a space in a header name is refused; each expected text is a message prefix.
  const std::vector<Case> cases = {
      {refused, {}, "Failed to connect to 127.0.0.1 port"},
      {"not a url", {}, "invalid URL: "},
      {"http://127.0.0.1:99999/x", {}, "invalid URL: "},
      {"http://", {}, "invalid URL: "},
      {"ftp://127.0.0.1/x", {}, "invalid URL: only http and https are supported"},
      {"file:///etc/passwd", {}, "invalid URL: "},
      {refused, {{"X-Bad", "a\r\nInjected: 1"}}, "invalid value for request header X-Bad"},
      {refused, {{"Bad Name", "v"}}, "invalid request header name"},
  };
  http::Client client;
  for (const Case& c : cases) {
    auto whole = async::sync_wait(client.post(http::Request{c.url, c.headers, "{}"}));
    ASSERT_FALSE(whole) << c.url;
    EXPECT_TRUE(whole.error().message.starts_with(c.expected)) << whole.error().message;
    auto stream = async::sync_wait(client.post_stream(http::Request{c.url, c.headers, "{}"}));
    ASSERT_FALSE(stream) << c.url;
    // A failing streamed call must give the same message as the whole one.
    EXPECT_EQ(stream.error().message, whole.error().message);
  }
}

TEST(HttpErrors, CredentialsNeverReachAFailureText) {
  // libcurl echoes the proxy URL in this failure; here it holds the bearer token.
  ScopedEnv proxy("http_proxy", "sklive123secret://127.0.0.1:9");
  // Both spellings of no_proxy are unset, so the proxy is used even for 127.0.0.1.
  ScopedEnv no_proxy("no_proxy", nullptr);
  ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
  http::Client client;
  auto r = async::sync_wait(client.post(
      http::Request{"http://127.0.0.1:1/v1", {{"Authorization", "Bearer sklive123secret"}}, "{}"}));
  ASSERT_FALSE(r);
  // Only the proxy scheme is replaced by [redacted]; the host and port stay.
  EXPECT_EQ(r.error().message, "Unsupported proxy scheme for '[redacted]://127.0.0.1:9'");

  const std::vector<http::Header> headers = {{"authorization", "Bearer tok-1"},
                                             {"X-Api-Key", "key-2"},
                                             {"x-goog-api-key", "key-3"},
                                             {"X-Other", "bearer tok-4"},
                                             {"Content-Type", "application/json"}};
  const auto secrets = http::detail::secrets_of(headers);
  // As the expected text shows, the whole "Bearer tok-1" is replaced once and the bare tok-1
  // again, key-2key-3 gives two markers, tok-4 from X-Other is replaced too, and the content
  // type's value is left alone.
  EXPECT_EQ(
      http::detail::redact("a Bearer tok-1 b tok-1 key-2key-3 tok-4 application/json", secrets),
      "a [redacted] b [redacted] [redacted][redacted] [redacted] application/json");
}

TEST_F(HttpTest, AnInterruptEndsEveryTransferOfTheCall) {
  server_->script(R"([{"chunks": ["x", {"stall": true}]}, {"chunks": [{"stall": true}]}])");
  http::Client client;
  int asked = 0;
  // The guard's check returns true on its fifth call. The client keeps asking while the transfers
  // stall, so both stalled transfers end as interrupted.
  http::InterruptGuard guard([&] { return ++asked == 5; });
  std::vector<async::Task<Result>> tasks;
  tasks.push_back(client.post(request("/w")));
  tasks.push_back(read_stream(client, request("/s")));
  auto results = async::sync_wait(async::when_all(std::move(tasks)));
  EXPECT_TRUE(guard.fired());
  EXPECT_GE(asked, 5);
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "interrupted");
  }
  // The call is over: what it starts afterwards fails at once.
  auto late = async::sync_wait(client.post(request("/late")));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "interrupted");
}

}  // namespace
