// The gateway: the one door through which agents talk to language models. It keeps one adapter
// per provider, optionally resolves media references first, and hands each request to the
// adapter its provider names, for a whole answer or one streamed piece by piece.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "async/task.h"
#include "llm/types.h"

namespace keldrun::llm {

// Receives each piece of assistant text of a streamed answer, in arrival order, before the
// stream completes. Borrowed for the duration of one call.
using OnDelta = std::function<void(std::string_view)>;

class LlmGateway {
 public:
  virtual ~LlmGateway() = default;
  virtual async::Task<LlmResult> complete(LlmRequest request) const = 0;
  virtual async::Task<LlmResult> stream(LlmRequest request, const OnDelta& on_delta) const = 0;
};

class LlmProviderAdapter {
 public:
  virtual ~LlmProviderAdapter() = default;
  virtual LlmProvider provider() const = 0;
  virtual async::Task<LlmResult> complete(LlmRequest request) const = 0;
  virtual async::Task<LlmResult> stream(LlmRequest request, const OnDelta& on_delta) const = 0;
};

// Turns media references (artifact ids) into sources an adapter can send.
class MediaResolver {
 public:
  virtual ~MediaResolver() = default;
  virtual async::Task<std::expected<MediaSource, LlmError>> resolve_source(
      const MediaSource& source) const = 0;
};

class DefaultLlmGateway final : public LlmGateway {
 public:
  DefaultLlmGateway() = default;

  // Stores the adapter under the provider it reports; a later registration replaces an
  // earlier one for the same provider.
  void register_adapter(std::unique_ptr<LlmProviderAdapter> adapter);
  // Every request's media sources go through `resolver` before reaching an adapter.
  void set_media_resolver(std::shared_ptr<const MediaResolver> resolver) {
    media_resolver_ = std::move(resolver);
  }

  async::Task<LlmResult> complete(LlmRequest request) const override;
  async::Task<LlmResult> stream(LlmRequest request, const OnDelta& on_delta) const override;

 private:
  async::Task<LlmResult> dispatch(LlmRequest request, const OnDelta* on_delta) const;

  std::unordered_map<LlmProvider, std::unique_ptr<LlmProviderAdapter>> adapters_;
  std::shared_ptr<const MediaResolver> media_resolver_;
};

}  // namespace keldrun::llm
