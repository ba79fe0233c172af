// Which adapter a run talks to: the provider's own, when the environment holds what it needs
// (its key, or the switch of a local server), built afresh from the environment.
#pragma once

#include <memory>
#include <string>

#include "llm/gateway.h"
#include "llm/provider.h"

namespace keldrun::llm {

// The adapter of `provider` with `model` as its default (an empty model keeps the adapter's
// own default), or nullptr when the provider's key is not set (an empty key counts as set),
// its local switch is not exactly "1", or the provider is the mock. The caller then stands a
// scripted model in.
std::unique_ptr<LlmProviderAdapter> adapter_from_env(LlmProvider provider,
                                                     const std::string& model);

}  // namespace keldrun::llm
