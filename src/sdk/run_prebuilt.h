// Running one prebuilt agent: the agent with its tools, wrapped in a one-node graph and run to
// its end against the provider the model policy picks (or a scripted model when that provider
// is not configured).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agents/tools.h"
#include "components/prebuilt.h"
#include "llm/gateway.h"
#include "llm/provider.h"

namespace keldrun::sdk {

// The adapter to talk to for a provider and model, or nullptr when the environment does not
// configure that provider (a scripted model stands in).
using AdapterSource =
    std::function<std::unique_ptr<llm::LlmProviderAdapter>(llm::LlmProvider, const std::string&)>;

// Asked while the run waits on the network (at least every 100 ms); answering true ends every
// transfer of the call, so that the caller can give up at once.
using InterruptCheck = std::function<bool()>;

// The model that answers when the provider is not configured: "FINAL: done" every time.
std::unique_ptr<llm::LlmProviderAdapter> scripted_model(llm::LlmProvider provider);

// A prebuilt agent's tools: the planning tool by its name, and for every other name a stand-in
// that acknowledges the call, gated like the agent asks.
std::shared_ptr<const agents::InMemoryToolRegistry> prebuilt_tools(
    const components::PrebuiltAgent& agent);

// Runs the prebuilt agent `name` on `input_json` (any JSON value) with the optional options
// {"provider", "model"}, talking to the provider the model policy picks when the environment
// configures it (its key, or its local switch), and otherwise to a scripted model that answers
// "FINAL: done". Returns {"channels", "resolvedModel": {"model", "provider"}, "status"}.
// Errors: "unknown prebuilt agent '{}'", "invalid input JSON: {}", the options' override
// messages, "runtime error: {}", and "interrupted" when `interrupted` answered true. A model's
// failure is not an error: it is written as {"error": message} into the agent's output channel.
std::expected<std::string, std::string> run_prebuilt(std::string_view name,
                                                     std::string_view input_json,
                                                     std::optional<std::string_view> options_json,
                                                     InterruptCheck interrupted = {});

// The same, talking to the adapter `adapters` gives for the chosen provider and
// model (nullptr: the scripted model).
std::expected<std::string, std::string> run_prebuilt_with(
    std::string_view name, std::string_view input_json,
    std::optional<std::string_view> options_json, const AdapterSource& adapters);

}  // namespace keldrun::sdk
