// The scripted model: answers from a list, in order, repeating the last answer once the script
// runs out. Serves tests and runs without any provider configured.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "llm/gateway.h"

namespace keldrun::llm {

class MockAdapter final : public LlmProviderAdapter {
 public:
  // `stream_chunks[i]`, when present and non-empty, are the pieces a streamed answer i delivers.
  MockAdapter(LlmProvider provider, std::vector<LlmResponse> responses,
              std::vector<std::vector<std::string>> stream_chunks = {});

  LlmProvider provider() const override { return provider_; }
  async::Task<LlmResult> complete(LlmRequest request) const override;
  async::Task<LlmResult> stream(LlmRequest request, const OnDelta& on_delta) const override;

  // How many calls have been answered.
  size_t calls() const noexcept { return cursor_.load(); }

 private:
  // The index of the next answer, or nullopt without a script.
  std::optional<size_t> take() const;

  std::vector<LlmResponse> responses_;
  std::vector<std::vector<std::string>> stream_chunks_;
  mutable std::atomic<size_t> cursor_{0};
  LlmProvider provider_;
};

}  // namespace keldrun::llm
