/*
 * Answers from a fixed script: take() hands out indexes from one atomic counter, clamped to the
 * last response, and complete and stream both return that response as an already finished task.
 */
#include "llm/mock_adapter.h"

#include <algorithm>

namespace keldrun::llm {

MockAdapter::MockAdapter(LlmProvider provider, std::vector<LlmResponse> responses,
                         std::vector<std::vector<std::string>> stream_chunks)
    : responses_(std::move(responses)),
      stream_chunks_(std::move(stream_chunks)),
      provider_(provider) {}

std::optional<size_t> MockAdapter::take() const {
  if (responses_.empty()) return std::nullopt;
  // With 3 responses, calls 1 to 3 get indexes 0, 1 and 2, and every later call gets 2; an empty
  // script returns before the counter moves, so calls() does not count those.
  const size_t n = cursor_.fetch_add(1);
  return std::min(n, responses_.size() - 1);
}

namespace {
LlmError no_responses() { return LlmError::provider_error("mock adapter has no responses"); }
}  // namespace

async::Task<LlmResult> MockAdapter::complete(LlmRequest) const {
  auto index = take();
  if (!index) return async::ready_task(LlmResult(std::unexpected(no_responses())));
  return async::ready_task(LlmResult(responses_[*index]));
}

async::Task<LlmResult> MockAdapter::stream(LlmRequest, const OnDelta& on_delta) const {
  auto index = take();
  if (!index) return async::ready_task(LlmResult(std::unexpected(no_responses())));
  const LlmResponse& response = responses_[*index];
  // Chunks scripted for this index win; otherwise the whole text goes out as one delta, and an
  // empty text sends none.
  if (*index < stream_chunks_.size() && !stream_chunks_[*index].empty()) {
    for (const std::string& piece : stream_chunks_[*index]) on_delta(piece);
  } else if (!response.text.empty()) {
    on_delta(response.text);
  }
  return async::ready_task(LlmResult(response));
}

}  // namespace keldrun::llm
