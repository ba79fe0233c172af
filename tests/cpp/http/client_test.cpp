#include "http/client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "async/task.h"
#include "fixture_server.h"

namespace {

using namespace keldrun;
using keldrun::testing::FixtureServer;

class HttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new FixtureServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { server_->reset(); }

  static http::Request request(std::string path, std::string body = "{}") {
    return http::Request{server_->url(path), {{"Content-Type", "application/json"}}, std::move(body)};
  }

  static FixtureServer* server_;
};

FixtureServer* HttpTest::server_ = nullptr;

TEST_F(HttpTest, PostReturnsStatusAndWholeBodyAndSendsTheRequestAsGiven) {
  server_->script(R"([{"status": 200, "headers": {"Content-Type": "application/json"},
                       "body": "{\"ok\": true, \"text\": \"h\u00e9\"}"}])");
  http::Client client;
  http::Request req{server_->url("/v1/chat?alt=sse"),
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
  EXPECT_EQ(r["headers"]["content-type"].get_string(), "application/json");
  EXPECT_EQ(r["headers"]["x-custom"].get_string(), "one two");
  EXPECT_EQ(r["headers"]["x-empty"].get_string(), "");
  EXPECT_EQ(r["headers"].find("expect"), nullptr);
}

}  // namespace
