// Streamed completions through one chat-completions adapter, all on the calling thread:
//   tool_llm_concurrent BASE_URL N
// first one alone, then N at once. Prints {"one": seconds, "all": seconds, "ok": completed}.
// Driven by bench_llm.py, which serves the answers from the scripted test server with a delay.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "async/task.h"
#include "llm/openai_compatible.h"

using namespace keldrun;
using namespace keldrun::llm;

namespace {

async::Task<LlmResult> one(const OpenAiCompatibleAdapter& adapter, size_t& pieces) {
  LlmRequest request;
  request.provider = LlmProvider::LmStudio;
  LlmMessage m;
  m.role = "user";
  m.content = "hi";
  request.messages.push_back(m);
  co_return co_await adapter.stream(request, [&](std::string_view) { ++pieces; });
}

async::Task<std::vector<LlmResult>> many(const OpenAiCompatibleAdapter& adapter, size_t n,
                                         size_t& pieces) {
  std::vector<async::Task<LlmResult>> tasks;
  for (size_t i = 0; i < n; ++i) tasks.push_back(one(adapter, pieces));
  co_return co_await async::when_all(std::move(tasks));
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BASE_URL N\n", argv[0]);
    return 2;
  }
  auto adapter = OpenAiCompatibleAdapter::lmstudio(std::nullopt, std::string(argv[1]));
  const size_t n = std::stoul(argv[2]);
  size_t pieces = 0;
  auto t0 = std::chrono::steady_clock::now();
  LlmResult first = async::sync_wait(one(*adapter, pieces));
  const double alone = seconds_since(t0);
  if (!first) {
    std::fprintf(stderr, "%s\n", first.error().to_string().c_str());
    return 1;
  }
  t0 = std::chrono::steady_clock::now();
  std::vector<LlmResult> results = async::sync_wait(many(*adapter, n, pieces));
  const double all = seconds_since(t0);
  size_t ok = 0;
  for (const LlmResult& r : results) {
    if (r && !r->text.empty()) ++ok;
    if (!r) std::fprintf(stderr, "%s\n", r.error().to_string().c_str());
  }
  std::printf("{\"one\": %.6f, \"all\": %.6f, \"ok\": %zu}\n", alone, all, ok);
  return 0;
}
