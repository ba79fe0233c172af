// The engine's HTTP client, driven by bench_http.py against tool_http_server:
//
//   tool_http_client post URL SECONDS   one-shot POSTs one after another on one keep-alive
//                                       connection for about SECONDS; prints the count and time;
//   tool_http_client fanout URL N       one streamed request alone, then N at once on one
//                                       thread; prints both wall times (best of three).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "async/task.h"
#include "http/client.h"

namespace {

using namespace keldrun;
using Clock = std::chrono::steady_clock;

// One fixed JSON body shared by every request, so each POST in both modes sends the same bytes.
const std::string kBody =
    R"({"model":"m","messages":[{"role":"user","content":"Say hello."}],"max_tokens":16})";

// Builds a fresh request for each call. round_trips and streamed both use it, so the post and
// fanout modes send identical headers and body.
http::Request request(const std::string& url) {
  return http::Request{
      url, {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}}, kBody};
}

// Any failed request ends the process with exit code 1, so a run never prints numbers from a
// partial benchmark.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

async::Task<long> round_trips(const http::Client& client, const std::string& url, double seconds) {
  // The 200 warm-up posts are not counted here. main adds them to the printed count, and its timer
  // includes them.
  for (int i = 0; i < 200; ++i) co_await client.post(request(url));  // warm up
  long count = 0;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  // The clock is checked only every 100 requests, so the loop can overrun `seconds` by up to 100
  // round trips, and count is always a multiple of 100.
  while (Clock::now() < end) {
    for (int i = 0; i < 100; ++i) {
      auto r = co_await client.post(request(url));
      // Either a transport error or any status other than 200 ends the whole run.
      if (!r || r->status != 200)
        fail(r ? "status " + std::to_string(r->status) : r.error().message);
      ++count;
    }
  }
  co_return count;
}

// Opens a streamed POST, reads the body to its end and returns its byte count. The size itself is
// never checked.
async::Task<size_t> streamed(const http::Client& client, const std::string& url) {
  auto stream = co_await client.post_stream(request(url));
  if (!stream) fail(stream.error().message);
  auto body = co_await (*stream)->read_all();
  if (!body) fail(body.error().message);
  co_return body->size();
}

// Runs `run` three times and returns the shortest wall time in seconds. The 1e9 start is above any
// real time.
double best_of_three(auto&& run) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) fail("usage: tool_http_client post|fanout URL SECONDS|N");
  const std::string mode = argv[1];
  const std::string url = argv[2];
  const http::Client client;
  if (mode == "post") {
    const auto t0 = Clock::now();
    // t0 is taken before sync_wait, so `seconds` covers the warm-up too, which matches the count +
    // 200 printed below.
    const long count = async::sync_wait(round_trips(client, url, std::atof(argv[3])));
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("{\"requests\": %ld, \"seconds\": %.6f}\n", count + 200, seconds);
    return 0;
  }
  const int n = std::atoi(argv[3]);
  const double single = best_of_three([&] { async::sync_wait(streamed(client, url)); });
  // Creates n streamed tasks and awaits them together with when_all on this one thread. The result
  // is the time for all of them against the single-request time above.
  const double all = best_of_three([&] {
    std::vector<async::Task<size_t>> tasks;
    for (int i = 0; i < n; ++i) tasks.push_back(streamed(client, url));
    async::sync_wait(async::when_all(std::move(tasks)));
  });
  std::printf("{\"single\": %.6f, \"all\": %.6f}\n", single, all);
  return 0;
}
