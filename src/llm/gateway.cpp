/*
 * Routes each model request to the adapter registered for its provider, after optionally resolving
 * its media through the media resolver. complete and stream share dispatch, where a null delta
 * callback selects the whole-answer path.
 */
#include "llm/gateway.h"

#include "llm/media.h"

namespace keldrun::llm {

void DefaultLlmGateway::register_adapter(std::unique_ptr<LlmProviderAdapter> adapter) {
  const LlmProvider provider = adapter->provider();
  adapters_[provider] = std::move(adapter);
}

async::Task<LlmResult> DefaultLlmGateway::complete(LlmRequest request) const {
  return dispatch(std::move(request), nullptr);
}

async::Task<LlmResult> DefaultLlmGateway::stream(LlmRequest request,
                                                 const OnDelta& on_delta) const {
  return dispatch(std::move(request), &on_delta);
}

async::Task<LlmResult> DefaultLlmGateway::dispatch(LlmRequest request,
                                                   const OnDelta* on_delta) const {
  // Media is resolved before the adapter lookup, so a request for an unregistered provider still
  // reports a failed resolution first.
  if (media_resolver_) {
    auto resolved = co_await resolve_request_media(request, *media_resolver_);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  }
  auto it = adapters_.find(request.provider);
  if (it == adapters_.end()) co_return std::unexpected(LlmError::no_adapter(request.provider));
  if (on_delta != nullptr) co_return co_await it->second->stream(std::move(request), *on_delta);
  co_return co_await it->second->complete(std::move(request));
}

}  // namespace keldrun::llm
